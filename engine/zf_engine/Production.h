// What a production tells the host (Host::run) about itself: how to make its Demo, its music, and for
// the studio the times worth jumping to and a line of status. The host owns everything else: the
// window, the clock, the frame loop and the ways to run it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zf_engine {

class Demo;

// Every member has a default, so that a production names only what it has: {name, make, track}.
struct Production {
    // Makes the production for a drawable of width x height pixels, once the GL context is current;
    // the host then calls its init(), before the clock starts. The Demo lives until the process ends.
    using Factory = std::function<Demo*(int width, int height)>;

    // The program's name: it starts every message and titles the window. Empty: the program's file name.
    std::string name{};
    Factory make{};
    // The music, an MP3 read relative to the working directory; it sets the timeline's length. Empty:
    // none, and the timeline runs on a clock of its own for `length` seconds.
    std::string track{};
    // The timeline's length without music, in seconds; 0 runs it until Escape.
    double length = 0;
    // Times the studio's Page Up and Page Down go to, in increasing order.
    std::vector<double> cues{};
    // A few words on the timeline at t for the studio's title (a part's name, a row); may be empty.
    std::function<std::string(double t)> status{};
    // The window's title. Empty: the name.
    std::string title{};
    // For a production whose play is fixed as its own loop ran it before the host (Velmora); left
    // false, the host plays as docs/host.md says. The command line is not read: it always plays, full
    // screen, whatever the arguments (no other way, no --help).
    bool ignoresArguments = false;
    // Play: the frame is only what the scenes draw. The host sets no viewport (the window's, set once
    // when it opened, is not followed on resizes) and clears nothing, so a time where no scene runs
    // shows whatever the back buffer held.
    bool playsBare = false;
    // Play: t counts the whole milliseconds of SDL's tick counter since the music started, instead of
    // following the track's position.
    bool playsOnTicks = false;
    // The factory gets the window's size rather than its drawable's (they differ on scaled displays).
    bool makesAtWindowSize = false;
};

} // namespace zf_engine
