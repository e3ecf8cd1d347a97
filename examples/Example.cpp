/*
 * Runs one scene as a complete program, either played in a window or drawn once and saved as a
 * PNG. The command line is checked in full before SDL starts, so a bad one costs no window. After
 * that the order is fixed: video, window, drawable size, scene, demo, and the same backwards on
 * the way out. Both modes hand the time in seconds to the demo's show(); they differ only in where
 * that time comes from and where the picture goes. The folder name kept at the start of the run is
 * what later file lookups are built on.
 */
#include "Example.h"

#include <zf_engine/Demo.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/OutputFile.h>
#include <zf_engine/Printable.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/StandardStreams.h>
#include <zf_engine/StopSignals.h>

#include <GL/glew.h>
#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// The folder of the running example's files, and the name it reports under (example-NAME).
std::string exampleFolder;
std::string exampleName;

// The production's frame, reduced to one scene that is always on.
class ExampleDemo : public zf_engine::Demo {
public:
    ExampleDemo(int width, int height, std::shared_ptr<zf_engine::Scene> scene)
        : Demo(width, height), scene(std::move(scene))
    {
        // The state the demo's production sets for its whole run.
        glClearColor(0, 0, 0, 0);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_PROGRAM_POINT_SIZE);
    }

    void init() override
    {
        // Times handed to show() start at 0 or later, so a scene spanning -1 to infinity covers
        // each of them.
        scene->start = -1.0;
        scene->end = HUGE_VAL;
        scenes.push_back(scene.get());
    }

private:
    // Keeps the scene alive for as long as the demo, since the list filled in init() gets only the
    // raw pointer.
    std::shared_ptr<zf_engine::Scene> scene;
};

// Accepts text only if strtod consumes it to the end: "2.5" passes, while "2.5s", "" and "nan"
// fail. t is overwritten even when the result is false.
bool parseTime(const char* text, double& t)
{
    char* end = nullptr;
    t = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(t) && t >= 0 && t < 1e6;
}

int play(zf_engine::GLWindow& window, zf_engine::Demo& demo)
{
    // Taken after the scene has loaded, so playback begins near t = 0 however long loading took.
    // The unsigned subtraction below stays right across one wrap of the counter.
    const Uint32 startTick = SDL_GetTicks();
    zf_engine::StopSignals::setPolling(true);
    while (!zf_engine::StopSignals::received()) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                return 0;
        }
        demo.show((SDL_GetTicks() - startTick) / 1000.0);
        window.swap();
    }
    return zf_engine::StopSignals::exitStatus();
}

int renderFrame(zf_engine::Demo& demo, double t, int width, int height, const std::string& out)
{
    const auto start = std::chrono::steady_clock::now();
    demo.show(t);
    // GL may queue its work, so without this wait the measured time would cover little more than
    // issuing the commands.
    glFinish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // No swap happens in this mode, so the finished frame is still in the back buffer.
    glReadBuffer(GL_BACK);
    const zf_engine::Screenshot shot(width, height);
    std::string error;
    if (!shot.save(out, 9, error)) {
        std::fprintf(stderr, "%s: %s\n", exampleName.c_str(), zf_engine::printable(error).c_str());
        return 1;
    }
    std::printf("%s: %s  t %.3f  drawn in %.1f ms\n", exampleName.c_str(), zf_engine::printable(out, 200).c_str(), t,
                seconds * 1000);
    return 0;
}

} // namespace

int Example::run(int argc, char** argv, const char* folder, const Factory& make)
{
    zf_engine::StandardStreams::openClosed();
    // A stop signal ends the run: at once while the scene loads, after the frame in hand while it plays.
    zf_engine::StopSignals::install();
    // Set before the factory runs, because a scene's constructor may already call path().
    exampleFolder = folder;
    exampleName = std::string("example-") + folder;
    const char* name = exampleName.c_str();
    const std::string usage = std::string("usage: ") + name + " [--size WxH] [--frame T --out FILE.png]";
    int width = 1280;
    int height = 720;
    // Negative means no --frame was given; parseTime refuses negative times, so the sign alone can
    // tell the modes apart.
    double frameTime = -1.0;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last without its value falls through to the "unexpected" branch.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n  Plays in a window until Escape; with --frame, writes the frame at T seconds to FILE.png.\n",
                        usage.c_str());
            return 0;
        } else if (arg == "--size" && hasValue) {
            if (!zf_engine::GLWindow::parseSize(argv[++i], width, height)) {
                std::fprintf(stderr, "%s: --size %s: expected WxH, e.g. 1280x720\n", name,
                             zf_engine::printable(argv[i], 200).c_str());
                return 2;
            }
        } else if (arg == "--frame" && hasValue) {
            if (!parseTime(argv[++i], frameTime)) {
                std::fprintf(stderr, "%s: --frame %s: expected a time in seconds (0 or more)\n", name,
                             zf_engine::printable(argv[i], 200).c_str());
                return 2;
            }
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "%s: unexpected \"%s\"\n%s\n", name, zf_engine::printable(arg, 200).c_str(),
                         usage.c_str());
            return 2;
        }
    }
    const bool oneFrame = frameTime >= 0;
    // With --frame 2 alone this compares true with false and stops; an empty --out value counts as
    // none.
    if (oneFrame != !out.empty()) {
        std::fprintf(stderr, "%s: --frame and --out go together\n%s\n", name, usage.c_str());
        return 2;
    }

    std::string error;
    // A device, a FIFO or a folder at --out is refused before anything is drawn.
    if (oneFrame && !zf_engine::OutputFile::check(out, zf_engine::OutputFile::REPLACE_EXISTING, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", name, zf_engine::printable(out, 200).c_str(), error.c_str());
        return 1;
    }
    if (oneFrame ? !zf_engine::GLWindow::initHiddenVideo(error) : SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, oneFrame ? error.c_str() : SDL_GetError());
        return 1;
    }
    int status = 1;
    {
        zf_engine::GLWindow window(name, width, height,
                                   oneFrame ? zf_engine::GLWindow::HIDDEN : zf_engine::GLWindow::WINDOWED);
        if (window.isOpen()) {
            // The drawable can differ in pixels from the size asked for, and the scene and
            // screenshot need the real one.
            window.getDrawableSize(width, height);
            try {
                ExampleDemo demo(width, height, make(width, height));
                demo.init();
                status = oneFrame ? renderFrame(demo, frameTime, width, height, out) : play(window, demo);
            } catch (const std::exception& failure) {
                // A scene's files that cannot be made or read (the engine's loaders throw for a mesh
                // that names what it lacks) end the example with the reason, not with an abort.
                std::fprintf(stderr, "%s: %s\n", name, failure.what());
            }
        } else {
            std::fprintf(stderr, "%s: %dx%d: %s\n", name, width, height, window.getError().c_str());
        }
        // The scene's GL objects go with the demo, before the context they live in.
    }
    SDL_Quit();
    // A stop signal takes precedence over the status of the run itself.
    return zf_engine::StopSignals::received() ? zf_engine::StopSignals::exitStatus() : status;
}

// Valid once run() has stored the folder. SDL's base path ends in a separator, so none is added;
// if SDL has none, the result is relative to the working directory.
std::string Example::path(const char* file)
{
    std::string folder;
    if (char* base = SDL_GetBasePath()) {
        folder = base;
        SDL_free(base);
    }
    return folder + "examples/" + exampleFolder + "/" + file;
}
