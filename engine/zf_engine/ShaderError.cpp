#include "ShaderError.h"

#include "Printable.h"

#include <GL/glew.h>

#include <cstdio>
#include <vector>

namespace zf_engine {

ShaderError::ShaderError() {}

ShaderError::~ShaderError() {}

void ShaderError::errorStr(unsigned int id, ERROR_TYPE type)
{
    const bool program = type == PROGRAM_ERROR;
    GLint length = 0;
    if (program)
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
    // GL has no log to give: keep the line so the diagnostics keep their shape.
    if (length <= 0) {
        std::puts("");
        return;
    }
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    if (program)
        glGetProgramInfoLog(id, length, nullptr, log.data());
    else
        glGetShaderInfoLog(id, length, nullptr, log.data());
    // Logs quote the source, and so whatever bytes it holds.
    std::puts(printable(log.data()).c_str());
}

} // namespace zf_engine
