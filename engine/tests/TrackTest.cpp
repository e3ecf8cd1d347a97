// The track as a production plays it, on SDL's disk audio driver (real time, no sound card): its
// length, its clock while playing, paused and sought, its end, and what a file it cannot play leaves.
#include "ScratchDir.h"
#include "ToneMp3.h"
#include <zf_engine/Track.h>

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

using zf_engine::Track;

namespace {

class TrackTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", scratch.file("audio.raw").c_str(), 1);
        std::string error;
        ASSERT_TRUE(Track::openAudio(error)) << error;
    }
    void TearDown() override
    {
        Track::closeAudio();
        SDL_Quit();
    }

    // The track's time once the wall clock has gone on by `seconds`.
    static double timeAfter(Track& track, double seconds)
    {
        SDL_Delay(static_cast<Uint32>(seconds * 1000));
        return track.time();
    }

    ScratchDir scratch;
};

TEST_F(TrackTest, PlaysAToneToItsEndOnTheMusicsClock)
{
    const std::string path = scratch.file("tone.mp3");
    ASSERT_TRUE(writeToneMp3(path, 1.5));
    Track track(path.c_str());
    ASSERT_TRUE(track.hasMusic()) << track.getError();
    EXPECT_EQ(track.getError(), "");
    EXPECT_NEAR(track.getLength(), 1.5, 0.03);
    EXPECT_FALSE(track.hasEnded()) << "before it plays";
    EXPECT_EQ(track.time(), 0);

    const auto start = std::chrono::steady_clock::now();
    track.play(0);
    const double early = timeAfter(track, 0.5);
    // Within a few of the mixer's buffers of the wall clock.
    EXPECT_NEAR(early, 0.5, 0.15);
    double previous = early;
    while (!track.hasEnded()) {
        const double t = track.time();
        ASSERT_GE(t, previous) << "the clock went back";
        ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0)
            << "the track never ended";
        previous = t;
        SDL_Delay(5);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Not before the music's end; a busy machine may hold the audio thread back a little.
    EXPECT_GE(wall, track.getLength() - 0.1);
    EXPECT_LE(wall, track.getLength() + 1.0);
    EXPECT_EQ(track.time(), track.getLength()) << "past the end the time stays at the length";
}

TEST_F(TrackTest, PauseHoldsTheTimeAndSeekMovesItPlayingOrPaused)
{
    const std::string path = scratch.file("tone.mp3");
    ASSERT_TRUE(writeToneMp3(path, 4));
    Track track(path.c_str());
    ASSERT_TRUE(track.hasMusic()) << track.getError();
    track.play(1);
    const double playing = timeAfter(track, 0.2);
    EXPECT_NEAR(playing, 1.2, 0.15);
    track.pause();
    EXPECT_TRUE(track.isPaused());
    const double held = track.time();
    EXPECT_EQ(timeAfter(track, 0.2), held) << "paused, the clock moved";
    EXPECT_FALSE(track.hasEnded()) << "paused music has not ended";
    track.seek(3);
    EXPECT_EQ(track.time(), 3) << "a seek while paused";
    EXPECT_TRUE(track.isPaused());
    track.resume();
    EXPECT_NEAR(timeAfter(track, 0.2), 3.2, 0.15);
    track.seek(0.5);
    EXPECT_NEAR(timeAfter(track, 0.2), 0.7, 0.15) << "a seek back while playing";
    track.seek(99);
    EXPECT_LE(track.time(), track.getLength()) << "a seek beyond the end";
}

// Without music the clock is the wall's, held at the length; a length of 0 has no end.
TEST_F(TrackTest, WithoutMusicTheClockRunsOnItsOwn)
{
    Track silent(0.3);
    EXPECT_FALSE(silent.hasMusic());
    EXPECT_EQ(silent.getLength(), 0.3);
    // Bounded by the wall clock read around it, so a loaded machine's late wake-up is no failure.
    const auto start = std::chrono::steady_clock::now();
    silent.play(0.1);
    const double t = timeAfter(silent, 0.1);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(t, 0.2 - 0.005);
    EXPECT_LE(t, std::min(0.3, 0.1 + elapsed + 0.005));
    if (0.1 + elapsed < 0.3) {
        EXPECT_FALSE(silent.hasEnded());
    }
    EXPECT_EQ(timeAfter(silent, 0.3), 0.3);
    EXPECT_TRUE(silent.hasEnded());

    Track endless;
    endless.play(1e6);
    EXPECT_GE(timeAfter(endless, 0.05), 1e6);
    EXPECT_FALSE(endless.hasEnded());
}

struct Unplayable {
    const char* name;
    const char* error; // the reason after "PATH: ", or "" for the mixer's own words
};

class TrackRefuses : public TrackTest, public testing::WithParamInterface<Unplayable> {};

// A file the track cannot play is a one-line reason and a track that has ended at once, so a run on
// it shows one frame; a FIFO is refused without waiting for a writer.
TEST_P(TrackRefuses, File)
{
    const std::string name = GetParam().name;
    std::string path = scratch.file(name);
    if (name == "fifo")
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (name == "noise.mp3")
        scratch.write(name, std::string(3000, '\x5a'));
    else if (name == "folder")
        scratch.makeDir(name);
    Track track(path.c_str());
    EXPECT_FALSE(track.hasMusic());
    const std::string expected = GetParam().error;
    if (expected.empty())
        EXPECT_EQ(track.getError().rfind(path + ": ", 0), 0u) << track.getError();
    else
        EXPECT_EQ(track.getError(), path + ": " + expected);
    EXPECT_EQ(track.getError().find('\n'), std::string::npos);
    EXPECT_TRUE(track.hasEnded());
    track.play(0);
    EXPECT_TRUE(track.hasEnded());
    EXPECT_EQ(track.getLength(), 0);
}

const Unplayable unplayable[] = {
    {"missing.mp3", "cannot open: No such file or directory"},
    {"fifo", "not a regular file (a FIFO)"},
    {"folder", "not a regular file (a directory)"},
    {"noise.mp3", ""},
};

INSTANTIATE_TEST_SUITE_P(Track, TrackRefuses, testing::ValuesIn(unplayable),
                         [](const testing::TestParamInfo<Unplayable>& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
