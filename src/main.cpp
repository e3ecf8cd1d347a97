// Velmora: opens the full-screen window, loads the production, then plays it frame by frame from the
// music clock until Escape is pressed or the music ends.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>

#include "GLWindow.h"
#include "duskmere.h"

namespace {

const char* const musicPath = "data/arabiannights.mp3";

// Start-up failures other than the mixer's leave nothing to show: say what failed and stop.
int startupFailure(const char* what, const char* why)
{
    std::fprintf(stderr, "velmora: %s: %s\n", what, why);
    SDL_Quit();
    return 1;
}

} // namespace

// The production and everything it loads live until the process ends. Its pointer is kept here, with
// external linkage, so that it stays reachable to the very end and leak checkers tell the production
// apart from memory that was really lost.
MyDemo* liveProduction = nullptr;

namespace {

// Loads the production into the open window, plays it to the end of the music or to Escape, and frees
// the music.
void play(zf_engine::GLWindow& window)
{
    // A mixer failure is not fatal: no music plays, so the loop below runs one frame and ends.
    if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0)
        std::fprintf(stderr, "velmora: warning: cannot open the audio device: %s\n", Mix_GetError());
    Mix_Music* music = Mix_LoadMUS(musicPath);
    if (!music)
        std::fprintf(stderr, "velmora: warning: %s: %s\n", musicPath, Mix_GetError());

    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window.getWindow(), &width, &height);

    MyDemo* production = new MyDemo(width, height);
    liveProduction = production;
    zf_engine::Demo* demo = production;
    // All loading happens here, before the music and the clock start.
    demo->init();

    Mix_PlayMusic(music, 1);
    const Uint32 start = SDL_GetTicks();

    int quit = 0;
    SDL_Event event;
    while (!quit) {
        // Only Escape ends the run from the keyboard; the window system's quit request is ignored.
        while (SDL_PollEvent(&event))
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
                quit = 1;
        if (!Mix_PlayingMusic())
            quit = 1;

        // In double, so the subtraction cannot wrap.
        const double t = (static_cast<double>(SDL_GetTicks()) - static_cast<double>(start)) / 1000.0;
        demo->show(t);
        window.swap();
    }
    Mix_FreeMusic(music);
}

} // namespace

int main(int, char**)
{
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0)
        return startupFailure("SDL_Init failed", SDL_GetError());
    int status = 0;
    {
        // Closed before SDL shuts down.
        zf_engine::GLWindow window("Velmora", 0, 0, zf_engine::GLWindow::FULLSCREEN);
        if (window.isOpen()) {
            play(window);
        } else {
            std::fprintf(stderr, "velmora: %s\n", window.getError().c_str());
            status = 1;
        }
    }
    Mix_Quit();
    SDL_Quit();
    return status;
}
