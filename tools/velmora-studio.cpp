// velmora-studio: the production in the engine's studio (HostStudio), for the people who make it.
//   velmora-studio [--window WxH | --fullscreen] [--start T] [--loop] [--mute] [--frame-budget MS]
//                  [--tracks FILE]
// Run from a folder that holds data/. What is Velmora's here: the production, its cues and title, the
// frames its shader programs are tried on and the way a new build reaches its scene.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "Choreography.h"
#include "DataFolder.h"
#include "StartrailShaders.h"
#include "ToolArguments.h"
#include "studio/StudioProduction.h"
#include <zf_engine/HostStudio.h>
#include <zf_engine/Production.h>
#include <zf_engine/ShaderProgram.h>

namespace {

const char* const program = "velmora-studio";

// Start-up progress: rewritten in place on a terminal, a line a quarter otherwise (a log file).
void showProgress(int loaded, int total)
{
    static const bool terminal = isatty(STDERR_FILENO);
    if (terminal) {
        std::fprintf(stderr, "\rvelmora-studio: %d of %d photos loaded", loaded, total);
        if (loaded == total)
            std::fputc('\n', stderr);
    } else if (loaded == total || (loaded * 4) / total != ((loaded - 1) * 4) / total) {
        std::fprintf(stderr, "velmora-studio: %d of %d photos loaded\n", loaded, total);
    }
}

// The photo layers the shader samples for these uniforms. Gives their count, and the first and last in
// first and last.
int sampledLayers(const StartrailUniforms& u, int& first, int& last)
{
    const Choreography::Layers layers = Choreography::layersOf(u);
    first = last = -1;
    for (int i = 0; i < Choreography::photoCount; ++i)
        if (layers.test(static_cast<std::size_t>(i))) {
            if (first < 0)
                first = i;
            last = i;
        }
    return static_cast<int>(layers.count());
}

// The title's words for t: the row and the photo layers it samples.
std::string status(double t)
{
    const StartrailUniforms u = Choreography::uniformsAt(t);
    int first = 0;
    int last = 0;
    const int count = sampledLayers(u, first, last);
    char text[96];
    if (count == 0)
        std::snprintf(text, sizeof text, "row %d | no layers", u.row);
    else
        std::snprintf(text, sizeof text, "row %d | layers %d-%d (%d)", u.row, first, last, count);
    return text;
}

// The production lives until the process ends; held here it stays reachable to the end, so leak
// checkers do not mistake it for lost memory, and the studio's programs reach its scene.
StudioProduction* liveProduction = nullptr;

Startrail* scene()
{
    return liveProduction ? liveProduction->getStartrail() : nullptr;
}

// The scene's two programs: the one that draws the screen and the one that builds the kept picture,
// each built after the production's prelude, as the scene builds them.
std::vector<zf_engine::ShaderGuard::Program> programs()
{
    const std::string prelude = StartrailShaders().prelude();
    return {{"ubershader", "data/shaders/ubershader.vs", "data/shaders/ubershader.fs", StudioProduction::screenUniforms,
             [](zf_engine::ShaderProgram* next) { return scene()->replaceProgram(next); }, prelude},
            {"startrailstack", "data/shaders/startrailstack.vs", "data/shaders/startrailstack.fs",
             StudioProduction::stackUniforms,
             [](zf_engine::ShaderProgram* next) { return scene()->replaceStackProgram(next); }, prelude}};
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    zf_engine::Production production;
    production.name = program;
    production.make = [](int width, int height) {
        liveProduction = new StudioProduction(width, height);
        return liveProduction;
    };
    production.track = ToolArguments::musicPath;
    production.length = Choreography::sceneEnd;
    // Page Up and Page Down go to the first millisecond of every row after a boundary (a boundary
    // itself is a black frame between two rows).
    for (double boundary : Choreography::boundaries)
        production.cues.push_back(boundary + 0.001);
    production.status = status;

    zf_engine::HostStudio::Options options;
    options.title = "Velmora studio";
    options.about = "Plays the production in a window, from a folder that holds data/.";
    // Without its data the production would draw black and wrong pictures: say so and stop.
    options.canStart = [] {
        std::string missing;
        if (DataFolder::check(false, missing))
            return true;
        std::fprintf(stderr, "velmora-studio: %s\n", missing.c_str());
        return false;
    };
    options.programs = programs;
    // Row 6 shakes the logo by drand48; drawn from a sequence seeded by the time, a frame is the same
    // every time it is shown, so a paused frame stands still.
    options.beforeFrame = [](double t) { srand48(std::llround(t * 1000)); };
    options.place = [](double t) {
        const std::string place = "row " + std::to_string(Choreography::uniformsAt(t).row);
        srand48(std::llround(t * 1000));
        return place;
    };
    for (const Choreography::Grid& grid : Choreography::grids)
        options.grids.push_back({grid.first, grid.period, grid.end});
    Startrail::loadProgress = showProgress;
    return zf_engine::HostStudio::run(production, program, args, options);
}
