// The host that runs a production: it owns the window, the clock, the frame loop and the ways to run
// it, chosen on the command line (HostCommand): play it, full screen or in a window, or render frames
// at given times to PNG files. A production's main is one call:
//   int main(int argc, char** argv)
//   {
//       return zf_engine::Host::run(argc, argv, {"mydemo", [](int w, int h) { return new MyDemo(w, h); },
//                                                "data/music.mp3"});
//   }
#pragma once

#include "HostWay.h"
#include "Production.h"

#include <vector>

namespace zf_engine {

class Host {
public:
    // Runs the production the way the command line asks (it only plays, full screen, when the
    // production ignores its arguments) and returns the process's exit status: 0, 1
    // when the display, the window, the production or an output fails (one line on standard error),
    // 2 for a command line the host cannot follow (a line naming the fault, then the usage). `ways`
    // are the ways installed components add (the studio, the capture), chosen by their names.
    static int run(int argc, char** argv, const Production& production, const std::vector<HostWay>& ways = {});
};

} // namespace zf_engine
