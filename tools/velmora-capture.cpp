// velmora-capture: the production as a video file with its music, rendered offscreen at a fixed rate:
// the engine's capture way (HostCapture) run on Velmora, with what only Velmora has: its data/ tree
// checked before anything is rendered, its photo stack in the memory estimate, its choreography's
// boundaries, which no frame is left to show, and its frames drawn where the capture wants them.
//   velmora-capture [options] [-y | -n] OUT, velmora-capture --join [-y | -n] OUT SEGMENT... (see --help)
#include <zf_engine/HostCapture.h>
#include "Choreography.h"
#include "DataFolder.h"
#include "StartrailStack.h"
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
    // The store of kept pictures is sized from the memory there is, half of it at most; a capture holds
    // x264's frames beside it and tells it there is at most 1800 MiB: up to 1920x1080 the 70 pictures
    // of its base store fit in that, at 2560x1440 64, at 3840x2160 28 (0.9 GB, where the base store
    // would take 2.3), which keeps a 4K capture under 3 GB. The frames that would read the others sample their
    // photos themselves: the same pictures, but for 1 in a byte here and there in the fades. And no
    // more than the base store: the pieces beyond it spare the real demo's slow frames, while a
    // capture's frames come at the rate asked whatever they cost; at 1920x1080 they made a capture
    // no faster (1.30 against 1.27 times, 20 to 40 s) and 340 MB larger.
    hooks.loaded = [](zf_engine::Demo& demo, unsigned long long available) {
        const unsigned long long storeMemory = 1800ULL << 20;
        if (Startrail* scene = static_cast<MyDemo&>(demo).getStartrail())
            scene->getStack().setLimits(
                {0, static_cast<long long>(available > 0 && available < storeMemory ? available : storeMemory),
                 StartrailPlanner::baseSlots});
    };
    return zf_engine::HostCapture::run(production, tool.getTool(), std::vector<std::string>(argv + 1, argv + argc),
                                       hooks);
}
