/*
 * Builds a GL program from shader files, then feeds it uniforms and textures. Stages are added
 * first, compile links them, and use must come before setParam or addTexture, because glUniform
 * calls write to the program in use. The GL name lives in a shared Owner that also lists each
 * stage's path, type and defines. Failures in linking are printed rather than returned, so callers
 * ask isLinked.
 */
#include "ShaderProgram.h"

#include "Shader.h"
#include "ShaderError.h"
#include "Texture.h"

#include <GL/glew.h>

#include <cassert>
#include <cstdio>

namespace zf_engine {

// Runs when the last shared pointer to the Owner goes, which may be later than the ShaderProgram's
// own end.
ShaderProgram::Owner::~Owner()
{
    glDeleteProgram(id);
}

ShaderProgram::ShaderProgram() : textureUnit(0), owner(std::make_shared<Owner>())
{
    // The name is set before enrolment, so the Owner is not enrolled without one.
    owner->id = glCreateProgram();
    enrol(owner);
}

ShaderProgram::~ShaderProgram() = default;

void ShaderProgram::addShader(const char* path, unsigned int type)
{
    attach(path, type, std::string());
}

void ShaderProgram::addShader(const char* path, unsigned int type, const std::string& defines)
{
    attach(path, type, defines);
}

void ShaderProgram::attach(const char* path, unsigned int type, const std::string& defines)
{
    // GL keeps an attached shader alive until the program is deleted, so the stage can go at once.
    Shader shader(path, type, defines);
    glAttachShader(id(), shader.getShaderId());
    // The stage is recorded whether or not it compiled; a null path is stored as an empty string.
    if (owner)
        owner->stages.push_back({path ? path : "", type, defines});
    ShaderRegistry::recordChange();
}

bool ShaderProgram::isLinked() const
{
    GLint status = 0;
    glGetProgramiv(id(), GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

void ShaderProgram::compile()
{
    GLint status = 0;
    glLinkProgram(id());
    ShaderRegistry::recordChange();
    glGetProgramiv(id(), GL_LINK_STATUS, &status);
    if (!status) {
        std::puts("Link error");
        ShaderError::errorStr(id(), PROGRAM_ERROR);
    }
    // Validation runs after a failed link too.
    status = 0;
    // Validation judges the program against the GL state of this moment, so its result can differ
    // from that at draw time.
    glValidateProgram(id());
    glGetProgramiv(id(), GL_VALIDATE_STATUS, &status);
    if (!status) {
        std::puts("Validate error");
        ShaderError::errorStr(id(), PROGRAM_ERROR);
    }
}

void ShaderProgram::use()
{
    glUseProgram(id());
    textureUnit = 0;
}

unsigned int ShaderProgram::getProgramID() const
{
    return id();
}

void ShaderProgram::setParam(const char* name, float value)
{
    // An unknown or optimised-out name gives location -1, which glUniform calls silently ignore;
    // this holds for the other overloads too.
    glUniform1f(glGetUniformLocation(id(), name), value);
}

void ShaderProgram::setParam(const char* name, int value)
{
    glUniform1i(glGetUniformLocation(id(), name), value);
}

void ShaderProgram::setParam(const char* name, float x, float y)
{
    glUniform2f(glGetUniformLocation(id(), name), x, y);
}

void ShaderProgram::setParam(const char* name, Matrix value)
{
    // GL_FALSE passes the values untransposed, so GL reads them column by column.
    glUniformMatrix4fv(glGetUniformLocation(id(), name), 1, GL_FALSE, value.matrix());
}

// Each call takes the next unit: after use(), the first texture gets unit 0 and the second unit 1.
// Skipping use() between frames would keep the count rising.
void ShaderProgram::addTexture(const char* sampler, unsigned int texture)
{
    glActiveTexture(GL_TEXTURE0 + textureUnit);
    glBindTexture(GL_TEXTURE_2D, texture);
    setParam(sampler, textureUnit);
    ++textureUnit;
}

void ShaderProgram::addTexture(const char* sampler, Texture* texture)
{
    assert(texture && "ShaderProgram::addTexture(): no texture");
    addTexture(sampler, texture->getTexID());
}

} // namespace zf_engine
