#include "HostPlay.h"

#include "StopSignals.h"

#include "Track.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zf_engine {

namespace {

// SDL_VIDEODRIVER holds one driver name or a comma-separated list of them.
bool driverRequested(const char* driver)
{
    const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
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
        std::unique_ptr<Track> track = openTrack(stage.getProduction(), name, audioOpen);
        // All loading happens here, before the music and the clock start.
        if (stage.load()) {
            track->play(0);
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
                    else
                        stage.followResize(event);
                }
                if (track->hasEnded())
                    quit = true;
                // The frame in which the end was noticed is still drawn and presented.
                stage.draw(track->time());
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
