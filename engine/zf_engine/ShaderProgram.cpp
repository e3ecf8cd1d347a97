#include "ShaderProgram.h"

#include "Shader.h"
#include "ShaderError.h"
#include "Texture.h"

#include <GL/glew.h>

#include <cassert>
#include <cstdio>

namespace zf_engine {

ShaderProgram::Owner::~Owner()
{
    glDeleteProgram(id);
}

ShaderProgram::ShaderProgram() : programId(glCreateProgram()), textureUnit(0), owner(new Owner{programId}) {}

ShaderProgram::~ShaderProgram() = default;

void ShaderProgram::addShader(const char* path, unsigned int type)
{
    // GL keeps an attached shader alive until the program is deleted, so the stage can go at once.
    Shader shader(path, type);
    glAttachShader(programId, shader.getShaderId());
}

void ShaderProgram::addShader(const char* path, unsigned int type, const std::string& defines)
{
    Shader shader(path, type, defines);
    glAttachShader(programId, shader.getShaderId());
}

bool ShaderProgram::isLinked() const
{
    GLint status = 0;
    glGetProgramiv(programId, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

void ShaderProgram::compile()
{
    GLint status = 0;
    glLinkProgram(programId);
    glGetProgramiv(programId, GL_LINK_STATUS, &status);
    if (!status) {
        std::puts("Link error");
        ShaderError::errorStr(programId, PROGRAM_ERROR);
    }
    // Validation runs after a failed link too.
    status = 0;
    glValidateProgram(programId);
    glGetProgramiv(programId, GL_VALIDATE_STATUS, &status);
    if (!status) {
        std::puts("Validate error");
        ShaderError::errorStr(programId, PROGRAM_ERROR);
    }
}

void ShaderProgram::use()
{
    glUseProgram(programId);
    textureUnit = 0;
}

unsigned int ShaderProgram::getProgramID() const
{
    return programId;
}

void ShaderProgram::setParam(const char* name, float value)
{
    glUniform1f(glGetUniformLocation(programId, name), value);
}

void ShaderProgram::setParam(const char* name, int value)
{
    glUniform1i(glGetUniformLocation(programId, name), value);
}

void ShaderProgram::setParam(const char* name, float x, float y)
{
    glUniform2f(glGetUniformLocation(programId, name), x, y);
}

void ShaderProgram::setParam(const char* name, Matrix value)
{
    glUniformMatrix4fv(glGetUniformLocation(programId, name), 1, GL_FALSE, value.matrix());
}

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
