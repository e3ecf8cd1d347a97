// velmora-frame: renders frames of the production offscreen, without audio, to PNG files.
//   velmora-frame [--size WxH] [--out DIR] T...
// Run from a folder that holds data/. Each time T (seconds) is drawn through Demo::show into a hidden
// window of the given size (default 1280x720), cleared first as the demo's screen is black where no
// scene runs, and written to DIR/frame_NNNNNN.png, NNNNNN being T in whole milliseconds (DIR defaults
// to the current folder). Any failure to write is one line on standard error and exit status 1.
#include <GL/glew.h>
#include <SDL.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zf_engine/GLWindow.h>
#include <zf_engine/Printable.h>
#include <zf_engine/Screenshot.h>
#include "duskmere.h"

namespace {

const char* const usage = "usage: velmora-frame [--size WxH] [--out DIR] T...";

bool parseTime(const char* text, double& t)
{
    char* end = nullptr;
    t = std::strtod(text, &end);
    // Frame names hold whole milliseconds, so a time needs a sensible, non-negative millisecond count.
    return end != text && *end == '\0' && std::isfinite(t) && t >= 0 && t < 1e9;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A command-line word quoted in a message, safe for the terminal.
std::string quoted(const char* word)
{
    return zf_engine::printable(word, 200);
}

// Everything printed to standard output reached it; otherwise one line says why (a full disk, a closed
// pipe).
bool outputWritten()
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(stderr, "velmora-frame: standard output: cannot write: %s\n",
                 std::strerror(errno ? errno : EIO));
    return false;
}

} // namespace

// The production and its window live until the process ends, as in the demo; held here they stay
// reachable to the end, so leak checkers do not mistake them for lost memory.
MyDemo* liveProduction = nullptr;
zf_engine::GLWindow* liveWindow = nullptr;

int main(int argc, char** argv)
{
    int width = 1280;
    int height = 720;
    std::string outDir = ".";
    std::vector<double> times;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (!zf_engine::GLWindow::parseSize(argv[++i], width, height)) {
                std::fprintf(stderr, "velmora-frame: --size %s: expected WxH, e.g. 1280x720\n",
                             quoted(argv[i]).c_str());
                return 2;
            }
        } else if (arg == "--out" && i + 1 < argc) {
            outDir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::puts(usage);
            return 0;
        } else {
            double t = 0;
            if (parseTime(argv[i], t)) {
                times.push_back(t);
            } else {
                std::fprintf(stderr, "velmora-frame: \"%s\": not a time in seconds (0 or more)\n",
                             quoted(argv[i]).c_str());
                ok = false;
            }
        }
    }
    if (times.empty()) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    // An existing path must be a folder, or every frame would fail on its own.
    struct stat folder = {};
    if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "velmora-frame: %s: cannot create the folder: %s\n", quoted(outDir.c_str()).c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (stat(outDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        std::fprintf(stderr, "velmora-frame: %s: not a folder\n", quoted(outDir.c_str()).c_str());
        return 1;
    }

    std::string error;
    if (!zf_engine::GLWindow::initHiddenVideo(error)) {
        std::fprintf(stderr, "velmora-frame: %s\n", error.c_str());
        return 1;
    }
    // The window and context, like the production, last until the process ends: closing them or
    // shutting SDL down would unload the GL driver with the production's GL objects still alive in it.
    auto* window = new zf_engine::GLWindow("velmora-frame", width, height, zf_engine::GLWindow::HIDDEN);
    liveWindow = window;
    if (!window->isOpen()) {
        std::fprintf(stderr, "velmora-frame: %dx%d: %s\n", width, height, window->getError().c_str());
        return 1;
    }
    int drawableWidth = width;
    int drawableHeight = height;
    window->getDrawableSize(drawableWidth, drawableHeight);

    const auto loadStart = std::chrono::steady_clock::now();
    liveProduction = new MyDemo(drawableWidth, drawableHeight);
    zf_engine::Demo* demo = liveProduction;
    demo->init();
    glFinish();
    std::printf("velmora-frame: loaded in %.3f s\n", secondsSince(loadStart));

    for (double t : times) {
        const auto frameStart = std::chrono::steady_clock::now();
        // The demo's screen is black where no scene runs (t <= 0, t >= 92); without the clear such a
        // frame would show the last one drawn.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        demo->show(t);
        glFinish();
        const double seconds = secondsSince(frameStart);
        glReadBuffer(GL_BACK);
        const zf_engine::Screenshot shot(drawableWidth, drawableHeight);
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", std::llround(t * 1000));
        const std::string path = outDir + name;
        std::string error;
        if (shot.save(path, 6, error)) {
            std::printf("%s  t %.3f  drawn in %.1f ms\n", zf_engine::printable(path).c_str(), t, seconds * 1000);
        } else {
            std::fprintf(stderr, "velmora-frame: %s\n", zf_engine::printable(error).c_str());
            ok = false;
        }
        // Presented as the demo presents every frame.
        window->swap();
    }
    return outputWritten() && ok ? 0 : 1;
}
