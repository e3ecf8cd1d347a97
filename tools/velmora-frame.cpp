// velmora-frame: renders frames of the production offscreen, without audio, to PNG files.
//   velmora-frame [--size WxH] [--out DIR] [-y | -n] T...
// Run from a folder that holds data/. Each time T (seconds) is drawn through Demo::show into a hidden
// window of the given size (default 1280x720), cleared first as the demo's screen is black where no
// scene runs, and written to DIR/frame_NNNNNN.png, NNNNNN being T in whole milliseconds (DIR defaults
// to the current folder). Existing frames are replaced unless -n is given. Any failure to write is one
// line on standard error and exit status 1; an interruption leaves only complete frames.
#include <GL/glew.h>
#include <SDL.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zf_engine/GLWindow.h>
#include <zf_engine/OutputFile.h>
#include <zf_engine/Printable.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/StopSignals.h>
#include "DataFolder.h"
#include "ToolArguments.h"
#include "duskmere.h"

namespace {

const char* const usage = "usage: velmora-frame [--size WxH] [--out DIR] [-y | -n] T...";

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A command-line word quoted in a message, safe for the terminal.
std::string quoted(const std::string& word)
{
    return ToolArguments::quoted(word);
}

// Frame names hold whole milliseconds.
std::string frameName(double t)
{
    char name[64];
    std::snprintf(name, sizeof name, "frame_%06lld.png", std::llround(t * 1000));
    return name;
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
    const ToolArguments tool("velmora-frame");
    int width = 1280;
    int height = 720;
    std::string outDir = ".";
    zf_engine::OutputFile::Overwrite overwrite = zf_engine::OutputFile::REPLACE_EXISTING;
    std::vector<double> times;
    // Times that give one name would write one file several times over.
    std::map<std::string, std::string> named;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (!zf_engine::GLWindow::parseSize(argv[++i], width, height))
                return tool.usageError("--size " + quoted(argv[i]) + ": expected WxH, e.g. 1280x720");
        } else if (arg == "--out" && i + 1 < argc) {
            outDir = argv[++i];
            if (outDir.empty())
                return tool.usageError("--out: needs a folder");
        } else if (arg == "--help" || arg == "-h") {
            std::puts(usage);
            return 0;
        } else if (ToolArguments::overwriteOption(arg, overwrite)) {
        } else {
            double t = 0;
            if (!ToolArguments::parseSeconds(argv[i], t)) {
                std::fprintf(stderr, "velmora-frame: \"%s\": not a time in seconds (0 or more)\n", quoted(arg).c_str());
                ok = false;
                continue;
            }
            const auto earlier = named.emplace(frameName(t), arg);
            if (!earlier.second)
                return tool.usageError("\"" + quoted(earlier.first->second) + "\" and \"" + quoted(arg) + "\" both name " +
                                       earlier.first->first);
            times.push_back(t);
        }
    }
    if (times.empty()) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    std::string error;
    if (!DataFolder::check(false, error))
        return tool.failure(error);
    // An existing path must be a folder, or every frame would fail on its own.
    struct stat folder = {};
    if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST)
        return tool.failure(quoted(outDir) + ": cannot create the folder: " + std::strerror(errno));
    if (stat(outDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return tool.failure(quoted(outDir) + ": not a folder");
    // Every frame's name is checked before the long load: a FIFO, a device or a folder there, or a
    // frame that exists under -n, is refused up front.
    for (const auto& frame : named) {
        const std::string path = outDir + "/" + frame.first;
        if (!zf_engine::OutputFile::check(path, overwrite, error))
            return tool.failure(quoted(path) + ": " + error + (overwrite == zf_engine::OutputFile::KEEP_EXISTING &&
                                                                      error == "already exists"
                                                                  ? " (-y replaces it)"
                                                                  : ""));
    }

    if (!zf_engine::GLWindow::initHiddenVideo(error))
        return tool.failure(error);
    // The window and context, like the production, last until the process ends: closing them or
    // shutting SDL down would unload the GL driver with the production's GL objects still alive in it.
    auto* window = new zf_engine::GLWindow("velmora-frame", width, height, zf_engine::GLWindow::HIDDEN);
    liveWindow = window;
    if (!window->isOpen())
        return tool.failure(std::to_string(width) + "x" + std::to_string(height) + ": " + window->getError());
    int drawableWidth = width;
    int drawableHeight = height;
    window->getDrawableSize(drawableWidth, drawableHeight);

    // A stop signal while loading ends the run at once; from the first frame on, it ends the run after
    // the frame in hand, so that every frame on disk is whole.
    const auto loadStart = std::chrono::steady_clock::now();
    liveProduction = new MyDemo(drawableWidth, drawableHeight);
    zf_engine::Demo* demo = liveProduction;
    demo->init();
    glFinish();
    std::printf("velmora-frame: loaded in %.3f s\n", secondsSince(loadStart));
    zf_engine::StopSignals::setPolling(true);

    for (double t : times) {
        if (zf_engine::StopSignals::received())
            break;
        const auto frameStart = std::chrono::steady_clock::now();
        // The demo's screen is black where no scene runs (t <= 0, t >= 92); without the clear such a
        // frame would show the last one drawn.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        demo->show(t);
        glFinish();
        const double seconds = secondsSince(frameStart);
        glReadBuffer(GL_BACK);
        const zf_engine::Screenshot shot(drawableWidth, drawableHeight);
        const std::string path = outDir + "/" + frameName(t);
        if (shot.save(path, 6, overwrite, error)) {
            std::printf("%s  t %.3f  drawn in %.1f ms\n", quoted(path).c_str(), t, seconds * 1000);
        } else {
            std::fprintf(stderr, "velmora-frame: %s\n", zf_engine::printable(error).c_str());
            ok = false;
        }
        // Presented as the demo presents every frame.
        window->swap();
    }
    if (zf_engine::StopSignals::received()) {
        std::fflush(stdout);
        tool.say("interrupted");
        return zf_engine::StopSignals::exitStatus();
    }
    return outputWritten() && ok ? 0 : 1;
}
