// Velmora: the production played by the engine's host, full screen from the start of its music to the
// end, or until Escape. It plays as its own loop always did: no arguments read, the frames only what
// the scenes draw, the time in whole milliseconds since the music started, MyDemo made at the window's
// size.
#include <zf_engine/Host.h>

#include "Choreography.h"
#include "duskmere.h"

int main(int argc, char** argv)
{
    zf_engine::Production velmora;
    velmora.name = "velmora";
    velmora.title = "Velmora";
    velmora.make = [](int width, int height) { return new MyDemo(width, height); };
    velmora.track = Choreography::musicPath;
    velmora.ignoresArguments = true;
    velmora.playsBare = true;
    velmora.playsOnTicks = true;
    velmora.makesAtWindowSize = true;
    return zf_engine::Host::run(argc, argv, velmora);
}
