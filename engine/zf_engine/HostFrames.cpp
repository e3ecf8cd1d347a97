#include "HostFrames.h"

#include "OutputFile.h"
#include "Printable.h"
#include "Screenshot.h"
#include "StopSignals.h"

#include <GL/glew.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zf_engine {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Everything printed to standard output reached it; otherwise one line says why (a full disk, a closed
// pipe).
bool outputWritten(const char* name)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", name, std::strerror(errno ? errno : EIO));
    return false;
}

} // namespace

// The frame way's stage, window and context last until the process ends; held here, with external
// linkage, they stay reachable to the end, so leak checkers do not take them for lost memory.
HostStage* hostFrameStage = nullptr;

std::string HostFrames::framePath(const std::string& dir, double t)
{
    return dir + "/" + HostCommand::frameName(t);
}

int HostFrames::run(const Production& production, const std::string& name, const HostCommand& command)
{
    hostFrameStage = new HostStage(production, name);
    return HostFrames(*hostFrameStage, command).run();
}

int HostFrames::run()
{
    const char* name = stage.getName().c_str();
    const std::string& outDir = command.outDir;
    // An existing path must be a folder, or every frame would fail on its own.
    struct stat folder = {};
    if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: %s: cannot create the folder: %s\n", name, printable(outDir, 200).c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (stat(outDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        std::fprintf(stderr, "%s: %s: not a folder\n", name, printable(outDir, 200).c_str());
        return 1;
    }
    std::string error;
    // Before the long load: a file that could not be written would otherwise be found out only after it.
    for (double t : command.times) {
        const std::string path = framePath(outDir, t);
        if (!OutputFile::check(path, command.overwrite, error)) {
            const bool kept = command.overwrite == OutputFile::KEEP_EXISTING && error == "already exists";
            std::fprintf(stderr, "%s: %s: %s%s\n", name, printable(path, 200).c_str(), printable(error).c_str(),
                         kept ? " (-y replaces it)" : "");
            return 1;
        }
    }

    if (!GLWindow::initHiddenVideo(error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return 1;
    }
    // The window and its context, like the production, last until the process ends: closing them or
    // shutting SDL down would unload the GL driver with the production's GL objects still alive in it.
    if (!stage.open(GLWindow::HIDDEN, command.width, command.height))
        return 1;
    const auto loadStart = std::chrono::steady_clock::now();
    if (!stage.load())
        return 1;
    glFinish();
    std::printf("%s: loaded in %.3f s\n", name, secondsSince(loadStart));
    // From here a stop signal ends the run after the frame in hand, so every frame on disk is whole.
    StopSignals::setPolling(true);

    GLWindow& window = stage.getWindow();
    bool ok = true;
    for (double t : command.times) {
        if (StopSignals::received())
            break;
        const auto frameStart = std::chrono::steady_clock::now();
        stage.draw(t);
        glFinish();
        const double seconds = secondsSince(frameStart);
        glReadBuffer(GL_BACK);
        const Screenshot shot(window.getWidth(), window.getHeight());
        const std::string path = framePath(outDir, t);
        if (shot.save(path, 6, command.overwrite, error)) {
            std::printf("%s  t %.3f  drawn in %.1f ms\n", printable(path).c_str(), t, seconds * 1000);
        } else {
            std::fprintf(stderr, "%s: %s\n", name, printable(error).c_str());
            ok = false;
        }
        // Presented as the play way presents every frame.
        window.swap();
    }
    if (StopSignals::received()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: interrupted\n", name);
        return StopSignals::exitStatus();
    }
    return outputWritten(name) && ok ? 0 : 1;
}

} // namespace zf_engine
