#include "Shader.h"

#include "InputFile.h"
#include "MacroGrowth.h"
#include "Printable.h"
#include "ShaderError.h"
#include "ShaderRegistry.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zf_engine {

namespace {

// A shader is text of some hundred lines; a file of more than this is no shader, and is not read whole.
constexpr std::size_t maxSourceBytes = 4 << 20;
// What GL's preprocessor may make of a source: the largest shader here comes to a few thousand tokens.
// A million is far beyond any, and still well within what GL's preprocessor and compiler handle.
constexpr std::uint64_t maxExpandedTokens = 1 << 20;

} // namespace

std::string Shader::readSource(const char* path)
{
    std::string text;
    readSource(path, text);
    return text;
}

bool Shader::readSource(const char* path, std::string& text)
{
    InputFile file(path);
    text.clear();
    if (!file.readAll(maxSourceBytes, text)) {
        std::fprintf(stderr, "Shader::Shader(): %s: %s\n", path, file.getError().c_str());
        text.clear();
        // Watched all the same: the file that is missing now may be saved later.
        ShaderRegistry::recordFile(path, text);
        return false;
    }
    if (text.empty()) {
        std::fprintf(stderr, "Shader::Shader(): %s: empty file\n", path);
        ShaderRegistry::recordFile(path, text);
        return false;
    }
    // The final line end is not part of the source; a file that has none keeps its last character.
    if (text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    ShaderRegistry::recordFile(path, text);
    return true;
}

std::string Shader::withDefines(const std::string& source, const std::string& defines)
{
    if (defines.empty())
        return source;
    std::string block = defines;
    if (block.back() != '\n')
        block += '\n';
    // #version must stay the first statement; #line gives the next line the number it has in the file.
    if (source.compare(0, 8, "#version") == 0) {
        const std::size_t end = source.find('\n');
        if (end == std::string::npos)
            return source + "\n" + block;
        return source.substr(0, end + 1) + block + "#line 2\n" + source.substr(end + 1);
    }
    return block + "#line 1\n" + source;
}

Shader::Shader(const char* path, unsigned int type) : Shader(path, type, std::string()) {}

Shader::Shader(const char* path, unsigned int type, const std::string& defines) : shaderId(0)
{
    std::string text;
    const bool read = readSource(path, text);
    shaderId = glCreateShader(type);
    // An unreadable file has had its line; compiling nothing would only add a syntax error about an
    // empty source. The shader stays uncompiled, and a program it is linked into fails to link.
    if (!read)
        return;
    const std::string buffer = withDefines(text, defines);
    // As a C string: GL and the diagnostics both read the source up to its first NUL.
    const char* source = buffer.c_str();
    if (MacroGrowth::expandedTokens(source, maxExpandedTokens) > maxExpandedTokens) {
        std::fprintf(stderr, "Shader::Shader(): %s: its macros expand to more than %llu tokens; not compiled\n",
                     printable(path, 200).c_str(), static_cast<unsigned long long>(maxExpandedTokens));
        return;
    }
    glShaderSource(shaderId, 1, &source, nullptr);
    glCompileShader(shaderId);
    GLint compiled = 0;
    glGetShaderiv(shaderId, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        std::puts("Shader error");
        // Whole, as GL read it, but a control character in the file cannot reach the terminal as one.
        std::puts(printable(source).c_str());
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
