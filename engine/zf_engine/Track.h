// A production's music and the clock of its timeline: an MP3 played once through SDL_mixer, with pause
// and seek, whose position the clock follows (TrackClock); a production without music gets the same
// clock running on the wall clock for a length of its own. One track plays at a time: the mixer has
// one music channel.
#pragma once

#include "TrackClock.h"

#include <string>

typedef struct _Mix_Music Mix_Music;

namespace zf_engine {

// Owns the mixer's music: not copyable, so that exactly one object frees it.
class Track {
public:
    // No music: the clock of its own, over `length` seconds (0 or less: without end).
    explicit Track(double length = 0);
    // The MP3 at path, read through InputFile (a FIFO or a device there is refused, never waited on);
    // needs the audio opened (openAudio). A file that cannot be used gives a track that has ended at
    // once, with a one-line reason in getError(); nothing is printed.
    explicit Track(const char* path);
    // Stops and frees the music.
    ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // Initialises SDL's audio and opens the mixer the way every production plays (44.1 kHz, 16-bit
    // stereo, 2048-sample chunks). False, with the reason in error, when either refuses.
    static bool openAudio(std::string& error);
    // Closes the mixer opened by openAudio.
    static void closeAudio();

    bool hasMusic() const { return music != nullptr; }
    // Why the music cannot play, or "" when it can (and for a track without music).
    const std::string& getError() const { return error; }
    // The timeline's length in seconds: the music's, or the length given; 0 for no end.
    double getLength() const { return length; }

    // Starts playing at t (kept within the length), from the start or again after the end.
    void play(double t = 0);
    // The time of this frame: the music's position, eased (TrackClock), or the clock of its own; held
    // while paused and never beyond the length. 0 before play() and for music that could not be loaded.
    double time();
    // Whether the track has played to its end: the music stopped, or the clock reached the length.
    // True at once for music that could not be loaded; false before play() and while paused.
    bool hasEnded();
    void pause();
    // Plays on from where pause() held the time.
    void resume();
    bool isPaused() const { return paused; }
    // Moves to t (kept within the length); playing or paused stays as it is, and a track not yet
    // playing starts.
    void seek(double t);

private:
    static double wallNow();
    double withinLength(double t) const;

    Mix_Music* music = nullptr;
    std::string error;
    double length;
    bool started = false;
    bool paused = false;
    double pausedAt = 0;
    TrackClock clock;
};

} // namespace zf_engine
