// GLSL compilers' info logs in the form editors and terminals jump to: "PATH:LINE: error: ...".
// Drivers place a message by the source string and line in several ways: Mesa "0:12(5): error: ...",
// NVIDIA "0(12) : error C0000: ...", AMD and others "ERROR: 0:12: ...".
#pragma once

#include <string>
#include <vector>

namespace zf_engine {

class ShaderLog {
public:
    // Each non-empty line of `log`, compiled from the file at `path`, as "PATH:LINE: MESSAGE" when the
    // line names a place in the source, otherwise as "PATH: MESSAGE". Control characters are escaped as
    // \xNN, so a log that quotes a damaged source cannot drive the terminal. Lines end in '\n'.
    // A message in source string n (1 or more, as a "#line L n" directive numbers it) is placed in
    // sources[n - 1] instead, when there is one.
    static std::string located(const std::string& path, const std::string& log,
                               const std::vector<std::string>& sources = {});
    // Control characters other than tab as \xNN.
    static std::string escaped(const std::string& text);
};

} // namespace zf_engine
