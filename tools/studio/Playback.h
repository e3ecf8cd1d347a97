// The studio's transport: plays, pauses and seeks the music and the clock together, and decides what
// happens at the end of the timeline (start again, or hold the last frame).
#pragma once

#include <SDL_mixer.h>

#include "StudioClock.h"

class Playback {
public:
    // Plays `music` (null: the clock runs on its own, in silence) on a timeline of `length` seconds.
    Playback(Mix_Music* music, double length, bool loop);

    // Starts playing from t.
    void start(double t);
    // The time of this frame. At the end of the timeline it starts again from 0 when looping, and
    // otherwise pauses there.
    double time();
    bool isPaused() const { return paused; }
    void togglePause();
    // Moves to t, kept within the timeline and on whole milliseconds; playing or paused stays as it is.
    void seek(double t);
    double getLength() const { return length; }
    bool followsMusic() const { return music != nullptr; }

private:
    static double wallNow();
    // Where the music plays from, and the clock with it.
    void playFrom(double t);
    // Whole milliseconds: a paused or sought time is then exactly the one the title shows.
    static double toMilliseconds(double t);

    Mix_Music* music;
    double length;
    bool loop;
    bool paused;
    double pausedAt;
    StudioClock clock;
};
