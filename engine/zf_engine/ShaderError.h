// Prints the GL info log of a shader or of a program on standard output.
#pragma once

namespace zf_engine {

// Which kind of GL object a name belongs to. Only PROGRAM_ERROR selects the program log; every other
// value, in range or not, selects the shader log, so the type is fixed at int to hold any value.
enum ERROR_TYPE : int { SHADER_ERROR = 0, PROGRAM_ERROR = 1 };

class ShaderError {
public:
    ShaderError();
    ~ShaderError();

    // Prints the info log of the shader or program `id` as one line; an empty log prints an empty line.
    static void errorStr(unsigned int id, ERROR_TYPE type);
};

} // namespace zf_engine
