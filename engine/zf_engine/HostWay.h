// A way of running a production that lives outside the host's core: the studio and the capture, each
// an installed component with dependencies of its own (Dear ImGui, FFmpeg), so that a production
// without them still builds and plays. A component hands its way to Host::run:
//   return zf_engine::Host::run(argc, argv, production, {zf_engine::HostStudio::way()});
// and the host gives it the command line's first word, its usage lines and its paragraph of help.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zf_engine {

struct Production;

struct HostWay {
    // Runs the way and returns the process's exit status (2 for a line it cannot follow). `program`
    // is the name messages start with; `args` are the words after the way's name. Standard streams
    // are open and the stop signals installed when it is called.
    using Runner = std::function<int(const Production& production, const std::string& program,
                                     const std::vector<std::string>& args)>;

    // The command line's first word that selects it: "studio", "capture".
    std::string name;
    // Its usage, the words after "PROGRAM NAME": "[--start T] [--loop]"; may be empty.
    std::string usage;
    // Its lines in the help's list of ways, each starting with two spaces and ending with a line end.
    std::string help;
    Runner run;
};

} // namespace zf_engine
