// One GLSL stage read from a file and compiled into a GL shader object.
#pragma once

#include <string>

namespace zf_engine {

// Owns its GL shader, so it cannot be copied.
class Shader {
public:
    // Reads the file at path and compiles it as a shader of the given GL type. The file's final line
    // end ("\n" or "\r\n"), if it has one, is not part of the source. A failed compile prints "Shader
    // error", the source and the log on standard output, control characters escaped; the shader object
    // exists either way. A file that cannot be read (see readSource), or whose macros would expand
    // beyond a million tokens (see MacroGrowth), is one line on standard error and is not compiled.
    Shader(const char* path, unsigned int type);
    // The same, compiled with `defines` (lines such as "#define NAME 1\n") placed after the file's
    // #version line, or before its text when it has none. Line numbers in the log stay the file's.
    Shader(const char* path, unsigned int type, const std::string& defines);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    unsigned int getShaderId() const;

    // The file's text without its final line end. A file that cannot be opened or read, is not a
    // regular file, is larger than a few MB, or is empty, gives an empty source and one line on
    // standard error. Every file read, readable or not, is recorded in the ShaderRegistry, so that a
    // prelude a production reads this way is watched with its shader files.
    static std::string readSource(const char* path);
    // source with defines placed as the constructor places them.
    static std::string withDefines(const std::string& source, const std::string& defines);

private:
    // readSource, false when the file could not give a source (its line printed).
    static bool readSource(const char* path, std::string& text);

    unsigned int shaderId;
};

} // namespace zf_engine
