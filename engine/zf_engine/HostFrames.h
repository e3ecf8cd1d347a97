// The host's frame way: the production's frames at chosen times, rendered offscreen (no display, no
// audio) into a hidden window of the given size and written as PNG files through Screenshot, in the
// order the times were given. Each is drawn as the play way draws it: from a cleared screen, by
// Demo::show at its time, then presented.
#pragma once

#include "HostCommand.h"
#include "HostStage.h"

#include <string>

namespace zf_engine {

class HostFrames {
public:
    HostFrames(HostStage& stage, const HostCommand& command) : stage(stage), command(command) {}

    // Writes DIR/frame_NNNNNN.png for each time (NNNNNN: the time in whole milliseconds), saying so on
    // standard output, one line a frame. Every frame's file is checked before the production loads: a
    // FIFO, a device or a folder there, or a frame that exists under -n, ends the run at once. Returns
    // 0, or 1 when the folder, a frame's file, the context or the production cannot be had, or a frame
    // or standard output could not be written (one line on standard error each; a frame that fails
    // leaves no file, whole or cut, and the others are still written). A stop signal while it loads
    // ends the process at once; later, the run ends after the frame in hand, with "NAME: interrupted"
    // and 128 + the signal.
    int run();

    // The frame way for a program that reads its own command line (velmora-frame): `command` holds
    // the size, the folder, -y or -n and the times. Makes the stage, which with its window lasts until
    // the process ends, and runs. The standard streams must be open and the stop signals installed
    // (StandardStreams, StopSignals), as Host::run does it.
    static int run(const Production& production, const std::string& name, const HostCommand& command);

    // The file a frame at time t goes to.
    static std::string framePath(const std::string& dir, double t);

private:
    HostStage& stage;
    const HostCommand& command;
};

} // namespace zf_engine
