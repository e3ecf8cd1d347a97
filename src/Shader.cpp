#include "Shader.h"

#include "ShaderError.h"

#include <GL/glew.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zf_engine {

// A source that comes out empty makes the compile that follows fail with the usual diagnostics.
std::string Shader::readSource(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "Shader::Shader(): %s: cannot open: %s\n", path, std::strerror(errno));
        return {};
    }
    std::string text;
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, count);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "Shader::Shader(): %s: cannot read: %s\n", path, std::strerror(error));
        return {};
    }
    if (text.empty()) {
        std::fprintf(stderr, "Shader::Shader(): %s: empty file\n", path);
        return {};
    }
    text.pop_back();
    return text;
}

Shader::Shader(const char* path, unsigned int type) : shaderId(0)
{
    const std::string buffer = readSource(path);
    // As a C string: GL and the diagnostics both read the source up to its first NUL.
    const char* source = buffer.c_str();
    shaderId = glCreateShader(type);
    glShaderSource(shaderId, 1, &source, nullptr);
    glCompileShader(shaderId);
    GLint compiled = 0;
    glGetShaderiv(shaderId, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        std::puts("Shader error");
        std::puts(source);
        ShaderError::errorStr(shaderId, SHADER_ERROR);
    }
}

Shader::~Shader()
{
    glDeleteShader(shaderId);
}

unsigned int Shader::getShaderId() const
{
    return shaderId;
}

} // namespace zf_engine
