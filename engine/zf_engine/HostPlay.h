// The host's play way: the production full screen (or in a resizable window) from the start of its
// music to the end, frame after frame as fast as the driver presents them, each at the time the track's
// clock gives. Escape ends the run after the frame it was noticed in, and so does the end of the music.
// Full screen the window system's quit request is ignored, as there is no window to close; in a
// window its close button ends the run. A production whose play is fixed (Production::playsBare,
// playsOnTicks) gets its frames without the host's viewport and clear, and its time from SDL's ticks.
// Where no display can be reached it says so and does not play unseen.
#pragma once

#include "HostCommand.h"
#include "HostStage.h"

namespace zf_engine {

class HostPlay {
public:
    HostPlay(HostStage& stage, const HostCommand& command) : stage(stage), command(command) {}

    // Brings up SDL's video (and audio for a production with music), plays, and shuts SDL down.
    // Returns the exit status: 0 after a run, 1 when there is no display (SDL fell back to a driver
    // that shows nothing and SDL_VIDEODRIVER did not ask for it), window or production, 128 + a stop
    // signal that ended the run after the frame in hand.
    // Without an audio device or a playable track the run, like the music, ends after one frame, with
    // a warning that says why.
    int run();

private:
    HostStage& stage;
    const HostCommand& command;
};

} // namespace zf_engine
