#include "Playback.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

Playback::Playback(Mix_Music* music, double length, bool loop)
    : music(music), length(length), loop(loop), paused(false), pausedAt(0)
{
}

double Playback::wallNow()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

double Playback::toMilliseconds(double t)
{
    return std::round(t * 1000.0) / 1000.0;
}

void Playback::start(double t)
{
    paused = false;
    playFrom(toMilliseconds(std::clamp(t, 0.0, length)));
}

void Playback::playFrom(double t)
{
    if (music) {
        // Paused music still counts as playing; music that has played to its end has to be started anew.
        if (!Mix_PlayingMusic())
            Mix_PlayMusic(music, 1);
        Mix_SetMusicPosition(t);
        Mix_ResumeMusic();
    }
    clock.set(t, wallNow());
}

double Playback::time()
{
    if (paused)
        return pausedAt;
    const double wall = wallNow();
    double t = 0;
    bool ended = false;
    if (music) {
        const double reported = Mix_GetMusicPosition(music);
        // A decoder that cannot tell its position leaves the clock to run on its own.
        t = reported >= 0 ? clock.follow(reported, wall) : clock.runOn(wall);
        ended = !Mix_PlayingMusic();
    } else {
        t = clock.runOn(wall);
    }
    if (ended || t >= length) {
        if (loop) {
            playFrom(0);
            return 0;
        }
        paused = true;
        pausedAt = length;
        if (music)
            Mix_PauseMusic();
        return pausedAt;
    }
    return t;
}

void Playback::togglePause()
{
    if (!paused) {
        pausedAt = toMilliseconds(time());
        // time() may have reached the end and paused already.
        paused = true;
        if (music)
            Mix_PauseMusic();
        return;
    }
    paused = false;
    // Resuming at the very end plays the timeline again from the start.
    playFrom(pausedAt >= length ? 0.0 : pausedAt);
}

void Playback::seek(double t)
{
    t = toMilliseconds(std::clamp(t, 0.0, length));
    if (paused)
        pausedAt = t; // the music moves there when playing resumes
    else
        playFrom(t);
}
