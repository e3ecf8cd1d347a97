#include "Transport.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace zf_engine {

Transport::Transport(Mix_Music* music, double length, bool loop)
    : music(music), length(length), loop(loop), paused(false), pausedAt(0), speedIndex(normalSpeed), loopStart(0),
      loopEnd(0)
{
}

double Transport::wallNow()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

double Transport::toMilliseconds(double t)
{
    return std::round(t * 1000.0) / 1000.0;
}

void Transport::start(double t)
{
    paused = false;
    playFrom(toMilliseconds(std::clamp(t, 0.0, length)));
}

void Transport::playFrom(double t)
{
    if (withSound()) {
        // Paused music still counts as playing; music that has played to its end has to be started anew.
        if (!Mix_PlayingMusic())
            Mix_PlayMusic(music, 1);
        Mix_SetMusicPosition(t);
        Mix_ResumeMusic();
    } else if (music) {
        Mix_PauseMusic();
    }
    clock.set(t, wallNow(), getSpeed());
}

double Transport::time()
{
    if (paused)
        return pausedAt;
    const double wall = wallNow();
    double t = 0;
    bool ended = false;
    if (withSound()) {
        const double reported = Mix_GetMusicPosition(music);
        // A decoder that cannot tell its position leaves the clock to run on its own.
        t = reported >= 0 ? clock.follow(reported, wall) : clock.runOn(wall);
        ended = !Mix_PlayingMusic();
    } else {
        t = clock.runOn(wall);
    }
    if (hasLoop() && t >= loopEnd) {
        playFrom(loopStart);
        return loopStart;
    }
    if (ended || t >= length) {
        if (loop) {
            playFrom(hasLoop() ? loopStart : 0);
            return hasLoop() ? loopStart : 0;
        }
        paused = true;
        pausedAt = length;
        if (music)
            Mix_PauseMusic();
        return pausedAt;
    }
    return t;
}

void Transport::pause()
{
    if (paused)
        return;
    pausedAt = toMilliseconds(time());
    // time() may have reached the end and paused already.
    paused = true;
    if (music)
        Mix_PauseMusic();
}

void Transport::togglePause()
{
    if (!paused) {
        pause();
        return;
    }
    paused = false;
    // Resuming at the very end plays the timeline again from the start.
    playFrom(pausedAt >= length ? (hasLoop() ? loopStart : 0.0) : pausedAt);
}

void Transport::seek(double t)
{
    t = toMilliseconds(std::clamp(t, 0.0, length));
    if (paused)
        pausedAt = t; // the music moves there when playing resumes
    else
        playFrom(t);
}

void Transport::step(int frames)
{
    if (!paused)
        return;
    // Onto the grid first, so that a step from a sought time lands on a frame too.
    const double frame = std::round(pausedAt * frameRate) + frames;
    pausedAt = std::clamp(frame / frameRate, 0.0, length);
}

void Transport::changeSpeed(int direction)
{
    setSpeed(speedIndex + (direction > 0 ? 1 : -1));
}

void Transport::setSpeed(int index)
{
    index = std::clamp(index, 0, static_cast<int>(sizeof speeds / sizeof speeds[0]) - 1);
    if (index == speedIndex)
        return;
    const double t = time();
    speedIndex = index;
    // Into silence or back to the music, from where the clock is.
    if (!paused)
        playFrom(t);
}

void Transport::setLoopStart(double t)
{
    loopStart = toMilliseconds(std::clamp(t, 0.0, length));
    if (loopEnd > 0 && loopEnd < loopStart)
        std::swap(loopStart, loopEnd);
    if (loopEnd - loopStart < 1.0 / frameRate)
        loopEnd = 0;
}

void Transport::setLoopEnd(double t)
{
    loopEnd = toMilliseconds(std::clamp(t, 0.0, length));
    if (loopEnd < loopStart)
        std::swap(loopStart, loopEnd);
    if (loopEnd - loopStart < 1.0 / frameRate) {
        loopStart = loopEnd = 0;
    }
}

void Transport::clearLoop()
{
    loopStart = loopEnd = 0;
}

} // namespace zf_engine
