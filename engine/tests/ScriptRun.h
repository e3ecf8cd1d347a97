// A child program run to its end through a bash script, as the tests of programs start them: the
// script is written into a folder of the test's own as run.sh, and its standard output and error,
// kept beside it in stdout and stderr, are read back.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

struct ScriptRun {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string output;
    std::string errors;
    double seconds = 0; // from start to end, wall-clock
};

// A file's bytes; empty where it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline ScriptRun runBashScript(const std::string& folder, const std::string& script)
{
    const std::string path = folder + "/run.sh";
    std::ofstream(path) << script;
    ScriptRun run;
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("bash '" + path + "' > '" + folder + "/stdout' 2> '" + folder + "/stderr'").c_str());
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = slurp(folder + "/stdout");
    run.errors = slurp(folder + "/stderr");
    return run;
}
