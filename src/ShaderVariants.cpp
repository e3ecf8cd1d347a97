/*
 * Builds one program from a fixed pair of shader files for each distinct text of defines and keeps
 * it with its link result, so a failed build gives null again without another compile until
 * clear().
 */
#include "ShaderVariants.h"

#include <GL/glew.h>

#include <utility>

namespace zf_engine {

ShaderVariants::ShaderVariants(std::string vertexPath, std::string fragmentPath)
    : vertexPath(std::move(vertexPath)), fragmentPath(std::move(fragmentPath))
{
}

ShaderProgram* ShaderVariants::get(const std::string& defines)
{
    auto found = programs.find(defines);
    if (found == programs.end()) {
        ShaderProgram program;
        program.addShader(vertexPath.c_str(), GL_VERTEX_SHADER, defines);
        program.addShader(fragmentPath.c_str(), GL_FRAGMENT_SHADER, defines);
        program.compile();
        GLint status = 0;
        glGetProgramiv(program.getProgramID(), GL_LINK_STATUS, &status);
        found = programs.emplace(defines, std::move(program)).first;
        linked[defines] = status == GL_TRUE;
    }
    return linked[defines] ? &found->second : nullptr;
}

// Destroys the programs, so pointers handed out by get() must not be used afterwards.
void ShaderVariants::clear()
{
    programs.clear();
    linked.clear();
}

} // namespace zf_engine
