// The studio's transport: plays, pauses and seeks the music and the clock together, steps frames,
// plays slower or faster (in silence off speed 1, the music sought back in sync at 1), repeats an
// A-B range, and decides what happens at the end of the timeline (start again, or hold the last frame).
#pragma once

#include <SDL_mixer.h>

#include <zf_engine/TrackClock.h>

namespace zf_engine {

class Transport {
public:
    // Plays `music` (null: the clock runs on its own, in silence) on a timeline of `length` seconds.
    Transport(Mix_Music* music, double length, bool loop);

    // Starts playing from t.
    void start(double t);
    // The time of this frame. At the end of the timeline (or of the A-B range) it starts again from
    // its start when looping, and otherwise pauses there.
    double time();
    bool isPaused() const { return paused; }
    void togglePause();
    void pause();
    // Moves to t, kept within the timeline and on whole milliseconds; playing or paused stays as it is.
    void seek(double t);
    // Paused: one frame of 60 a second on (1) or back (-1), onto the frame grid.
    void step(int frames);
    double getLength() const { return length; }
    bool followsMusic() const { return music != nullptr; }

    // The speeds, slowest first; speed 1 is the only one with sound.
    static constexpr double speeds[] = {0.125, 0.25, 0.5, 1, 2, 4};
    static constexpr int normalSpeed = 3;
    double getSpeed() const { return speeds[speedIndex]; }
    // One speed slower (-1) or faster (1), within the list.
    void changeSpeed(int direction);
    void setSpeed(int index);

    // The A-B range: once the time passes B it goes back to A. Setting A after B (or B before A)
    // swaps them; a range shorter than a frame is none.
    void setLoopStart(double t);
    void setLoopEnd(double t);
    void clearLoop();
    bool hasLoop() const { return loopEnd > loopStart; }
    double getLoopStart() const { return loopStart; }
    double getLoopEnd() const { return loopEnd; }

    static constexpr double frameRate = 60;

private:
    static double wallNow();
    // Where the music plays from, and the clock with it.
    void playFrom(double t);
    bool withSound() const { return music && speedIndex == normalSpeed; }
    // Whole milliseconds: a paused or sought time is then exactly the one the overlay shows.
    static double toMilliseconds(double t);

    Mix_Music* music;
    double length;
    bool loop;
    bool paused;
    double pausedAt;
    int speedIndex;
    double loopStart;
    double loopEnd;
    TrackClock clock;
};

} // namespace zf_engine
