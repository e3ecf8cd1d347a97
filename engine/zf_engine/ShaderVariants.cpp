/*
 * Builds a program the first time a set of defines is asked for and answers later requests from a
 * map, failed links included.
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
    auto found = builds.find(defines);
    if (found == builds.end()) {
        ShaderProgram program;
        program.addShader(vertexPath.c_str(), GL_VERTEX_SHADER, defines);
        program.addShader(fragmentPath.c_str(), GL_FRAGMENT_SHADER, defines);
        program.compile();
        // Read before the move below, which leaves `program` without its GL program.
        const bool linked = program.isLinked();
        found = builds.emplace(defines, Build{std::move(program), linked}).first;
    }
    // Map entries do not move, so the pointer holds until clear().
    return found->second.linked ? &found->second.program : nullptr;
}

void ShaderVariants::clear()
{
    builds.clear();
}

} // namespace zf_engine
