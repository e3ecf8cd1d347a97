// The studio's parts that need neither a window nor a sound device: its clock, its transport without
// music, the watcher of the shader files, the placing of compiler messages in the files, the trial's
// packets, the guard's view of a half-written save and the sync-track editor.
#include "ScratchDir.h"
#include <zf_engine/Transport.h>
#include <zf_engine/ShaderGuard.h>
#include <zf_engine/ShaderLog.h>
#include <zf_engine/ShaderWatcher.h>
#include <zf_engine/TrackEditor.h>
#include <zf_engine/TrialPacket.h>

#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using zf_engine::ShaderGuard;
using zf_engine::ShaderLog;
using zf_engine::ShaderWatcher;
using zf_engine::TrackEditor;
using zf_engine::Transport;
using zf_engine::TrialPacket;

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

TEST(Transport, StepsOneFrameOfSixtyOnTheGridWhilePaused)
{
    Transport transport(nullptr, 92, false);
    transport.start(40.005);
    transport.step(1); // playing: no step
    transport.pause();
    const double paused = transport.time();
    transport.step(1);
    // From a time between frames, onto the grid first.
    const double first = std::round(paused * 60 + 1) / 60;
    EXPECT_EQ(transport.time(), first);
    transport.step(1);
    EXPECT_EQ(transport.time(), (std::round(paused * 60) + 2) / 60);
    EXPECT_NEAR(transport.time() - first, 1.0 / 60, 1e-12);
    transport.step(-3);
    EXPECT_EQ(transport.time(), (std::round(paused * 60) - 1) / 60);
    transport.seek(0);
    transport.step(-1);
    EXPECT_EQ(transport.time(), 0);
}

TEST(Transport, SpeedsRunTheClockAtTheirRate)
{
    for (int index : {1, 5}) {
        Transport transport(nullptr, 92, false);
        transport.start(10);
        transport.setSpeed(index);
        const double from = transport.time();
        const double wallFrom = wallNow();
        const double t = timeAfter(transport, 0.4);
        const double rate = (t - from) / (wallNow() - wallFrom);
        EXPECT_NEAR(rate, Transport::speeds[index], 0.05 * Transport::speeds[index]) << "speed " << Transport::speeds[index];
    }
    Transport transport(nullptr, 92, false);
    transport.changeSpeed(-1);
    transport.changeSpeed(-1);
    EXPECT_EQ(transport.getSpeed(), 0.25);
    for (int i = 0; i < 10; ++i)
        transport.changeSpeed(1);
    EXPECT_EQ(transport.getSpeed(), 4);
}

TEST(Transport, RepeatsTheLoopWithinAFrameOfItsEnds)
{
    Transport transport(nullptr, 92, false);
    transport.start(0.1);
    transport.setLoopEnd(0.25);
    transport.setLoopStart(0.1);
    ASSERT_TRUE(transport.hasLoop());
    int wraps = 0;
    double previous = transport.time();
    double highest = 0;
    const double until = wallNow() + 0.6;
    while (wallNow() < until) {
        const double t = transport.time();
        EXPECT_GE(t, 0.1);
        EXPECT_LT(t, 0.25);
        if (t < previous) {
            ++wraps;
            EXPECT_EQ(t, 0.1);
            // The last time shown before the wrap was within a frame of the loop's end.
            EXPECT_GT(previous, 0.25 - 1.0 / 60);
        }
        highest = std::max(highest, t);
        previous = t;
        SDL_Delay(1);
    }
    EXPECT_GE(wraps, 3);
    // A range shorter than a frame is none; B before A swaps them.
    transport.setLoopEnd(0.105);
    EXPECT_FALSE(transport.hasLoop());
    transport.setLoopStart(5);
    transport.setLoopEnd(3);
    EXPECT_EQ(transport.getLoopStart(), 3);
    EXPECT_EQ(transport.getLoopEnd(), 5);
}

TEST(TrialPacket, ReadsBackWhatWasPutAndMarksARunPastTheEnd)
{
    TrialPacket packet;
    packet.putInt(-7);
    packet.putString(std::string("a\0b", 3));
    packet.putDouble(0.25);
    TrialPacket back(packet.getBytes());
    EXPECT_EQ(back.getInt(), -7);
    EXPECT_EQ(back.getString(), std::string("a\0b", 3));
    EXPECT_EQ(back.getDouble(), 0.25);
    EXPECT_TRUE(back.isGood());
    EXPECT_EQ(back.getInt(), 0);
    EXPECT_FALSE(back.isGood());
    // A string whose length the packet cannot hold.
    TrialPacket lying;
    lying.putInt(1000);
    lying.putInt(1);
    TrialPacket read(lying.getBytes());
    EXPECT_EQ(read.getString(), "");
    EXPECT_FALSE(read.isGood());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(packet.send(fds[1]));
    // A length beyond what a packet may have is refused before anything is allocated.
    const std::uint64_t huge = TrialPacket::maxBytes + 1;
    ASSERT_EQ(write(fds[1], &huge, sizeof huge), static_cast<ssize_t>(sizeof huge));
    close(fds[1]);
    TrialPacket got;
    ASSERT_TRUE(TrialPacket::receive(fds[0], got));
    EXPECT_EQ(got.getBytes(), packet.getBytes());
    EXPECT_FALSE(TrialPacket::receive(fds[0], got));
    close(fds[0]);
}

TEST(ShaderGuard, TellsAHalfWrittenSaveFromABrokenOne)
{
    const struct {
        const char* source;
        const char* log;
        bool unfinished;
    } cases[] = {
        {"", "0:1(1): error: syntax error, unexpected end of file\n", true},
        {"void main() { colour = vec4(1.0", "0:1(33): error: syntax error, unexpected end of file\n", true},
        {"void main() {\n", "0:2(1): error: syntax error, unexpected end of file\n", true},
        {"void main() { x = ; }\n", "0:1(19): error: syntax error, unexpected ';'\n", false},
        {"void main() { q = 1.0; }\n", "0:1(15): error: `q' undeclared\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShaderGuard::looksUnfinished(c.source, c.log), c.unfinished) << c.source;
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
        // Source string 1 is the prelude the build numbered so; 2 is none, and stays the file's.
        {"1:40(7): error: `x' undeclared\n1(41) : error C0000: ;\nERROR: 1:42: 'y' : undeclared\n2:3(1): error: z\n",
         "data/shaders/startrail.glsl:40: error: `x' undeclared\ndata/shaders/startrail.glsl:41: error C0000: ;\n"
         "data/shaders/startrail.glsl:42: error: 'y' : undeclared\ndata/shaders/ubershader.fs:3: error: z\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShaderLog::located("data/shaders/ubershader.fs", c.log, {"data/shaders/startrail.glsl"}), c.expected)
            << c.log;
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

std::string readAll(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TrackEditor, EditsAtTheCurrentTimeAreWrittenAsOneLineEach)
{
    ScratchDir scratch;
    const std::string path = scratch.write("postfx.tracks", "fade 0 1 linear\nfade 1 0 step\nzoom 0 1.15 smooth\n");
    TrackEditor editor(path);
    EXPECT_EQ(editor.getTrack(), "fade");
    const std::string header = "# Sync tracks: one key a line, TRACK TIME VALUE INTERPOLATION (step, linear, smooth, ramp).\n";

    // Alt+Right from the start: the key at 1 s; moved to 2.5 s, which fades in twice as slowly.
    EXPECT_EQ(editor.stepKey(0, 1), 1);
    EXPECT_EQ(editor.getKey(), 1);
    EXPECT_TRUE(editor.moveKey(2.5004));
    EXPECT_EQ(readAll(path), header + "fade 0 1 linear\nfade 2.5 0 step\nzoom 0 1.15 smooth\n");
    // A key at 1.25 s with the value the track has there, going on as the key before it did.
    EXPECT_TRUE(editor.addKey(1.25));
    EXPECT_EQ(readAll(path), header + "fade 0 1 linear\nfade 1.25 0.5 linear\nfade 2.5 0 step\nzoom 0 1.15 smooth\n");
    EXPECT_FALSE(editor.addKey(1.25)); // already there: selected
    EXPECT_TRUE(editor.setValue(0.75f));
    EXPECT_TRUE(editor.setInterpolation(zf_engine::SyncTrack::SMOOTH));
    EXPECT_EQ(readAll(path), header + "fade 0 1 linear\nfade 1.25 0.75 smooth\nfade 2.5 0 step\nzoom 0 1.15 smooth\n");
    EXPECT_EQ(editor.stepKey(1.25, -1), 0);
    EXPECT_TRUE(editor.deleteKey());
    EXPECT_FALSE(editor.deleteKey());
    editor.stepTrack(1);
    EXPECT_EQ(editor.getTrack(), "zoom");
    EXPECT_FALSE(editor.poll()); // its own writes are not news

    // Saved by someone else: read on the next settled poll.
    std::ofstream(path + ".new") << "zoom 0 2 step\n";
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_FALSE(editor.poll());
    EXPECT_TRUE(editor.poll());
    EXPECT_EQ(editor.getTracks().track("zoom").at(3), 2.0f);
    EXPECT_TRUE(editor.getTracks().track("fade").getKeys().empty());
}

} // namespace
