// velmora-capture: the production as a video file with its music, rendered offscreen at a fixed rate:
// the engine's capture way (HostCapture) run on Velmora, with what only Velmora has: its data/ tree
// checked before anything is rendered, its photo stack in the memory estimate, its choreography's
// boundaries, which no frame is left to show, and its frames drawn where the capture wants them.
//   velmora-capture [options] [-y | -n] OUT, velmora-capture --join [-y | -n] OUT SEGMENT... (see --help)
#include <zf_engine/HostCapture.h>
#include "Choreography.h"
#include "DataFolder.h"
#include "ToolArguments.h"
#include "duskmere.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const ToolArguments tool("velmora-capture");
    zf_engine::Production production;
    production.name = tool.getTool();
    production.make = [](int width, int height) { return new MyDemo(width, height); };
    production.track = ToolArguments::musicPath;
    production.length = Choreography::sceneEnd;

    zf_engine::HostCapture::Hooks hooks;
    hooks.command = tool.getTool();
    hooks.check = [](std::string& problem) { return DataFolder::check(false, problem); };
    hooks.boundaries.assign(Choreography::boundaries, Choreography::boundaries + Choreography::boundaryCount);
    // The photo stack and the kept pictures beside it, some 1.6 GB at 1920x1080, with a margin.
    hooks.productionBytes = 2ULL << 30;
    // The kept stack draws its passes into framebuffers of its own and gives the caller's back.
    hooks.drawsIntoBoundFramebuffer = true;
    return zf_engine::HostCapture::run(production, tool.getTool(), std::vector<std::string>(argv + 1, argv + argc),
                                       hooks);
}
