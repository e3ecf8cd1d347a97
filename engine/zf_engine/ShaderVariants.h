// Programs built from one pair of GLSL files, each with its own #define lines, built on first use
// and kept: a shader written once for every case, compiled into lean programs for the cases that
// come up. On a software renderer every branch of a shader costs every pixel, taken or not, so a
// program that leaves out what a draw does not use is the cheap way to skip it.
#pragma once

#include <map>
#include <string>

#include "ShaderProgram.h"

namespace zf_engine {

class ShaderVariants {
public:
    // Reads nothing yet; needs a current GL context from the first get on.
    ShaderVariants(std::string vertexPath, std::string fragmentPath);

    // The program built from the files with `defines` (see ShaderProgram::addShader), or nullptr when
    // it does not link; the answer is kept either way, so a file is read once per set of defines.
    ShaderProgram* get(const std::string& defines);
    // Forgets every program, for files that changed: the next get reads them anew.
    void clear();

private:
    std::string vertexPath;
    std::string fragmentPath;
    struct Build {
        ShaderProgram program;
        bool linked;
    };
    std::map<std::string, Build> builds;
};

} // namespace zf_engine
