// The studio's parts that need neither a window nor a sound device: its clock, its transport without
// music, the watcher of the shader files and the placing of compiler messages in the files.
#include "ScratchDir.h"
#include "studio/Transport.h"
#include "studio/ShaderLog.h"
#include "studio/ShaderWatcher.h"
#include "studio/StudioClock.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The mixer as it behaves: its position steps by one buffer of 2048 samples at 44.1 kHz, reported a
// little ahead of the wall clock, and the sound card's clock runs 2 % fast against the wall clock;
// frames come at 60 a second. Over 10 s the clock must follow the card, not the wall.
TEST(StudioClock, StepsEvenlyBetweenTheMixersReportsAndStaysWithThem)
{
    const double buffer = 2048.0 / 44100.0;
    const double frame = 1.0 / 60.0;
    StudioClock clock;
    clock.set(40, 0);
    double previous = clock.follow(40, 0);
    EXPECT_EQ(previous, 40);
    for (int i = 1; i < 600; ++i) {
        const double wall = i * frame;
        const double reported = 40 + buffer * (std::floor(1.02 * wall / buffer) + 1);
        const double t = clock.follow(reported, wall);
        SCOPED_TRACE(testing::Message() << "frame " << i << " at " << wall << " s");
        // Never back, never a step of more than half a frame off the frame's length, never far from
        // what the mixer says.
        EXPECT_GE(t - previous, 0.5 * frame);
        EXPECT_LE(t - previous, 1.5 * frame);
        EXPECT_LT(std::fabs(t - reported), 2 * buffer);
        previous = t;
    }
}

TEST(StudioClock, TakesAFarReportAtOnceAndRunsOnItsOwnAfterASet)
{
    StudioClock clock;
    clock.set(10, 100);
    EXPECT_DOUBLE_EQ(clock.runOn(102.5), 12.5);
    EXPECT_EQ(clock.follow(10, 100), 10);
    // A seek elsewhere, or a loop back to the start.
    EXPECT_EQ(clock.follow(70, 100.1), 70);
    EXPECT_EQ(clock.follow(0.05, 100.2), 0.05);
}

double wallNow()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// Runs the transport until the wall clock has gone on by `seconds`.
double timeAfter(Transport& playback, double seconds)
{
    const double until = wallNow() + seconds;
    double t = playback.time();
    while (wallNow() < until) {
        SDL_Delay(5);
        t = playback.time();
    }
    return t;
}

TEST(Transport, WithoutMusicHoldsAtTheEndAndPlaysAgainFromTheStart)
{
    Transport playback(nullptr, 0.2, false);
    playback.start(0.1);
    EXPECT_EQ(timeAfter(playback, 0.3), 0.2);
    EXPECT_TRUE(playback.isPaused());
    playback.togglePause();
    EXPECT_FALSE(playback.isPaused());
    EXPECT_LT(playback.time(), 0.1);
}

TEST(Transport, WithoutMusicLoops)
{
    Transport playback(nullptr, 0.2, true);
    playback.start(0.15);
    const double t = timeAfter(playback, 0.15);
    EXPECT_FALSE(playback.isPaused());
    EXPECT_LT(t, 0.15);
}

TEST(Transport, PausedSeeksStayWithinTheTimelineOnWholeMilliseconds)
{
    Transport playback(nullptr, 92, false);
    playback.start(40);
    playback.togglePause();
    ASSERT_TRUE(playback.isPaused());
    const double paused = playback.time();
    EXPECT_EQ(paused, std::round(paused * 1000) / 1000);
    SDL_Delay(20);
    EXPECT_EQ(playback.time(), paused);
    const struct {
        double seek, expected;
    } cases[] = {{12.3456, 12.346}, {-5, 0}, {200, 92}, {91.9999, 92}};
    for (const auto& c : cases) {
        playback.seek(c.seek);
        EXPECT_EQ(playback.time(), c.expected) << "seek " << c.seek;
        EXPECT_TRUE(playback.isPaused());
    }
}

TEST(ShaderLog, PlacesEachDriversMessagesInTheFile)
{
    const struct {
        const char* log;
        const char* expected;
    } cases[] = {
        {"0:85(29): error: syntax error, unexpected ';'\n",
         "data/shaders/ubershader.fs:85: error: syntax error, unexpected ';'\n"},
        {"0:3(1): warning: extension `GL_X' unsupported\n0:12(5): error: `q' undeclared\n\n",
         "data/shaders/ubershader.fs:3: warning: extension `GL_X' unsupported\n"
         "data/shaders/ubershader.fs:12: error: `q' undeclared\n"},
        {"0(14) : error C0000: syntax error, unexpected ';' at token \";\"\r\n",
         "data/shaders/ubershader.fs:14: error C0000: syntax error, unexpected ';' at token \";\"\n"},
        {"ERROR: 0:7: 'x' : undeclared identifier \nERROR: 1 compilation errors.  No code generated.\n",
         "data/shaders/ubershader.fs:7: error: 'x' : undeclared identifier\n"
         "data/shaders/ubershader.fs: ERROR: 1 compilation errors.  No code generated.\n"},
        {"error: linking with uncompiled/unspecialized shader", "data/shaders/ubershader.fs: error: linking with "
                                                                "uncompiled/unspecialized shader\n"},
        {"0:2(3): error: unexpected \x1b[2J here\n", "data/shaders/ubershader.fs:2: error: unexpected \\x1b[2J here\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShaderLog::located("data/shaders/ubershader.fs", c.log), c.expected) << c.log;
}

class ShaderWatcherTest : public testing::Test {
protected:
    void SetUp() override { write("void main() {}\n"); }
    // Saved as editors save: a new file renamed over the old one.
    void write(const std::string& text)
    {
        const std::string fresh = path + ".new";
        std::FILE* file = std::fopen(fresh.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
        ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
    }
    ScratchDir scratch;
    const std::string folder = scratch.path();
    const std::string path = scratch.file("stage.fs");
};

TEST_F(ShaderWatcherTest, ReportsEachChangeOnceItHasSettled)
{
    ShaderWatcher watcher({path, folder + "/missing.vs"});
    EXPECT_FALSE(watcher.poll());
    write("void main() { }\n");
    EXPECT_FALSE(watcher.poll()); // just changed: it may still be being written
    EXPECT_TRUE(watcher.poll());
    EXPECT_FALSE(watcher.poll());
    // A file that goes away and one that appears are changes too.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(watcher.poll());
    EXPECT_TRUE(watcher.poll());
    write("void main() {}\n");
    write("void main() {  }\n"); // saved twice between two polls: one change
    EXPECT_FALSE(watcher.poll());
    EXPECT_TRUE(watcher.poll());
    EXPECT_FALSE(watcher.poll());
}

} // namespace
