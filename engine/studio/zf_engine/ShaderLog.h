// GLSL compilers' info logs in the form editors and terminals jump to: "PATH:LINE: error: ...".
// Drivers place a message by the source string and line in several ways: Mesa "0:12(5): error: ...",
// NVIDIA "0(12) : error C0000: ...", AMD and others "ERROR: 0:12: ...".
#pragma once

#include <string>

namespace zf_engine {

class ShaderLog {
public:
    // Each non-empty line of `log`, compiled from the file at `path`, as "PATH:LINE: MESSAGE" when the
    // line names a place in the source, otherwise as "PATH: MESSAGE". Control characters are escaped as
    // \xNN, so a log that quotes a damaged source cannot drive the terminal. Lines end in '\n'.
    static std::string located(const std::string& path, const std::string& log);
    // Control characters other than tab as \xNN.
    static std::string escaped(const std::string& text);
};

} // namespace zf_engine
