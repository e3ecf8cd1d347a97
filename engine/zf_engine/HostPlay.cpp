#include "HostPlay.h"

#include "StopSignals.h"

#include "Track.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zf_engine {

namespace {

// SDL_VIDEODRIVER holds one driver name or a comma-separated list of them; what the user set, not the
// list skipUnreachableWayland may hand SDL.
bool driverRequested(const char* driver)
{
    const char* hint = std::getenv("SDL_VIDEODRIVER");
    if (!hint)
        return false;
    const std::string list = hint;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        if (SDL_strcasecmp(list.substr(begin, end - begin).c_str(), driver) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

// Where no display can be reached, SDL falls back to drivers that show nothing; the production would
// then play unseen to the end. Only asked for by name are they what the user wants.
bool showsNothing(const char* driver)
{
    for (const char* invisible : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, invisible) == 0)
            return !driverRequested(driver);
    return false;
}

// Without XDG_RUNTIME_DIR (and no WAYLAND_DISPLAY path) no Wayland compositor can be reached, and SDL's
// try of its Wayland driver would only make libwayland print "error: XDG_RUNTIME_DIR is invalid or not
// set" before the host's own line; SDL is then offered its other drivers. What the user asks for with
// SDL_VIDEODRIVER stays as asked.
void skipUnreachableWayland()
{
    if (std::getenv("SDL_VIDEODRIVER"))
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((runtime && *runtime) || (wayland && wayland[0] == '/'))
        return;
    std::string others;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver && SDL_strcasecmp(driver, "wayland") != 0)
            others += (others.empty() ? "" : ",") + std::string(driver);
    }
    if (!others.empty())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, others.c_str());
}

// The production's clock: its music, or a clock of its own without one. A mixer or a track that
// fails is one warning line, and a track that has ended at once.
std::unique_ptr<Track> openTrack(const Production& production, const char* name, bool& audioOpen)
{
    audioOpen = false;
    if (production.track.empty())
        return std::make_unique<Track>(production.length);
    std::string error;
    audioOpen = Track::openAudio(error);
    if (!audioOpen)
        std::fprintf(stderr, "%s: warning: %s\n", name, error.c_str());
    auto track = std::make_unique<Track>(production.track.c_str());
    // Without a device the track cannot load either; that says nothing new.
    if (audioOpen && !track->getError().empty())
        std::fprintf(stderr, "%s: warning: %s\n", name, track->getError().c_str());
    return track;
}

} // namespace

int HostPlay::run()
{
    const char* name = stage.getName().c_str();
    const Production& production = stage.getProduction();
    skipUnreachableWayland();
    // Video first and on its own: without it there is nothing to play, while without audio there is.
    if (SDL_Init(0) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: SDL_Init failed: %s\n", name, SDL_GetError());
        SDL_Quit();
        return 1;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && showsNothing(driver)) {
        std::fprintf(stderr,
                     "%s: no display: SDL's video fell back to its \"%s\" driver, which shows nothing (is DISPLAY or "
                     "WAYLAND_DISPLAY set?); SDL_VIDEODRIVER=%s plays it unseen anyway\n",
                     name, driver, driver);
        SDL_Quit();
        return 1;
    }
    const GLWindow::Mode mode = command.windowed ? GLWindow::WINDOWED : GLWindow::FULLSCREEN;
    int status = 1;
    bool audioOpen = false;
    if (stage.open(mode, command.width, command.height)) {
        std::unique_ptr<Track> track = openTrack(production, name, audioOpen);
        // All loading happens here, before the music and the clock start.
        if (stage.load()) {
            track->play(0);
            const Uint32 start = SDL_GetTicks();
            // A stop signal now ends the run after the frame in hand, so the teardown still runs.
            StopSignals::setPolling(true);
            bool quit = false;
            while (!quit && !StopSignals::received()) {
                SDL_Event event;
                while (SDL_PollEvent(&event)) {
                    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
                        quit = true;
                    else if (event.type == SDL_QUIT && command.windowed)
                        quit = true;
                    else if (!production.playsBare)
                        stage.followResize(event);
                }
                if (track->hasEnded())
                    quit = true;
                // In double, so the subtraction cannot wrap.
                const double t = production.playsOnTicks
                                     ? (static_cast<double>(SDL_GetTicks()) - static_cast<double>(start)) / 1000.0
                                     : track->time();
                // The frame in which the end was noticed is still drawn and presented.
                if (production.playsBare)
                    stage.drawBare(t);
                else
                    stage.draw(t);
                stage.getWindow().swap();
            }
            status = StopSignals::exitStatus();
        }
        // The music stops and goes before the mixer closes.
        track.reset();
        stage.close();
    }
    if (audioOpen)
        Track::closeAudio();
    Mix_Quit();
    SDL_Quit();
    return status;
}

} // namespace zf_engine
