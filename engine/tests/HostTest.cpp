// The host as a production's program runs it (HostTestProduction.cpp, offscreen, on SDL's dummy audio
// driver, which plays in real time without a sound card): the frame way's pictures and failures, and
// the play way's clock, end, keys, quit request and resizes, read from the production's own log.
#include "ScratchDir.h"
#include "ScriptRun.h"
#include "ToneMp3.h"
#include <zf_engine/Texture.h>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using zf_engine::Texture;

namespace {

struct Frame {
    double t;
    int viewportWidth, viewportHeight, drawableWidth, drawableHeight;
    // The green the back buffer held before the scene drew, and the window's title.
    int backGreen;
    std::string title;
};

class HostTest : public testing::Test {
protected:
    // Runs the production with the arguments after the shell commands `setup` (environment settings
    // among them), in the scratch folder; standard output and error are kept. Returns the exit status.
    int run(const std::string& setup, const std::string& arguments)
    {
        return runScript(setup + "\nexec \"${PRODUCTION[@]}\" " + arguments);
    }

    // Runs the shell commands `body`, in which "${PRODUCTION[@]}" starts the production.
    int runScript(const std::string& body)
    {
        const ScriptRun done = runBashScript(
            folder, "cd '" + folder + "' || exit 99\n" +
                        "export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy HOST_TEST_LOG='" + folder + "/log'\n" +
                        "PRODUCTION=(env LD_PRELOAD='" HOST_TEST_PRELOAD "' '" HOST_TEST_PRODUCTION "')\n" + body + "\n");
        seconds = done.seconds;
        output = done.output;
        errors = done.errors;
        return done.status;
    }

    // The frames the scene drew, as its log tells them.
    std::vector<Frame> frames() const
    {
        std::istringstream in(slurp(folder + "/log"));
        std::vector<Frame> list;
        Frame frame{};
        while (in >> frame.t >> frame.viewportWidth >> frame.viewportHeight >> frame.drawableWidth >> frame.drawableHeight >>
               frame.backGreen >> frame.title)
            list.push_back(frame);
        return list;
    }

    Texture::Image picture(const std::string& name) const
    {
        const std::string path = folder + "/frames/" + name;
        const std::string bytes = slurp(path);
        return Texture::decodePNG(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), path.c_str());
    }

    std::vector<std::string> filesIn(const std::string& dir) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The tone the production plays, made in the scratch folder.
    std::string tone(double length)
    {
        const std::string path = scratch.file("tone.mp3");
        EXPECT_TRUE(writeToneMp3(path, length));
        return path;
    }

    ScratchDir scratch;
    const std::string folder = scratch.path();
    std::string output;
    std::string errors;
    double seconds = 0;
};

// Frames in the order given, each from a cleared screen: a time outside the scene is black however
// bright the frame before it was, and each picture shows its own time.
TEST_F(HostTest, FramesShowTheirTimesFromAClearedScreen)
{
    ASSERT_EQ(run("", "frame --size 64x36 --out frames 2.5 7 0 1"), 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(filesIn(folder + "/frames"), (std::vector<std::string>{"frame_000000.png", "frame_001000.png",
                                                                     "frame_002500.png", "frame_007000.png"}));
    struct Expected {
        const char* name;
        int red, green;
    };
    for (const Expected& expected : {Expected{"frame_002500.png", 128, 128}, Expected{"frame_001000.png", 51, 128},
                                     Expected{"frame_007000.png", 0, 0}, Expected{"frame_000000.png", 0, 0}}) {
        const Texture::Image image = picture(expected.name);
        ASSERT_EQ(image.format, static_cast<unsigned>(GL_RGB)) << expected.name;
        ASSERT_EQ(image.width, 64);
        ASSERT_EQ(image.height, 36);
        for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
            ASSERT_NEAR(image.pixels[i], expected.red, 1) << expected.name << " at sample " << i;
            ASSERT_NEAR(image.pixels[i + 1], expected.green, 1) << expected.name << " at sample " << i;
        }
    }
    const std::vector<Frame> drawn = frames();
    ASSERT_EQ(drawn.size(), 2u) << "only the times inside the scene run it";
    EXPECT_EQ(drawn[0].t, 2.5);
    EXPECT_EQ(drawn[0].viewportWidth, 64);
    EXPECT_EQ(drawn[0].drawableHeight, 36);
    EXPECT_EQ(output.rfind("host-test: loaded in ", 0), 0u) << output;
    EXPECT_NE(output.find("\nframes/frame_002500.png  t 2.500  drawn in "), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 5) << output;
}

// A disk that is full (the file size limit, which fails writes as a full disk does), standard output
// on /dev/full, an output folder that is a file, and a production that cannot be made.
TEST_F(HostTest, FrameFailuresAreOneLineAndStatusOne)
{
    // SIGXFSZ ignored, the writes beyond 4 KB fail with EFBIG instead of ending the process; the frame
    // needs more than twice that.
    EXPECT_EQ(run("trap '' XFSZ; ulimit -f 4", "frame --size 2048x1152 --out frames 2.5"), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("host-test: frames/frame_002500.png: cannot write the PNG: ", 0), 0u) << errors;
    EXPECT_EQ(filesIn(folder + "/frames"), std::vector<std::string>{}) << "no picture, whole or cut";

    EXPECT_EQ(run("exec > /dev/full", "frame --size 32x18 --out frames 2.5"), 1);
    EXPECT_EQ(errors, "host-test: standard output: cannot write: No space left on device\n");

    std::ofstream(folder + "/a-file") << "not a folder\n";
    EXPECT_EQ(run("", "frame --out a-file 2.5"), 1);
    EXPECT_EQ(errors, "host-test: a-file: not a folder\n");

    EXPECT_EQ(run("export HOST_TEST_THROW=1", "frame --size 32x18 --out frames 2.5"), 1);
    EXPECT_EQ(errors, "host-test: scene.obj: cannot read the scene\n");
}

// The clock is the music's: the first frame is at its start, time only goes on, and the run ends with
// the music, the frame that noticed the end drawn at its end.
TEST_F(HostTest, PlayFollowsTheMusicToItsEnd)
{
    const std::string track = tone(1.5);
    ASSERT_EQ(run("export HOST_TEST_TRACK='" + track + "'", ""), 0) << errors;
    EXPECT_EQ(errors, "");
    const std::vector<Frame> drawn = frames();
    ASSERT_GT(drawn.size(), 10u);
    EXPECT_LT(drawn.front().t, 0.1);
    EXPECT_NEAR(drawn.back().t, 1.5, 0.03);
    for (std::size_t i = 1; i < drawn.size(); ++i)
        ASSERT_GE(drawn[i].t, drawn[i - 1].t) << "frame " << i << " went back in time";
    // Full screen: the viewport and the size the production reads are the whole desktop's.
    EXPECT_GT(drawn.front().viewportWidth, 0);
    EXPECT_EQ(drawn.front().viewportWidth, drawn.front().drawableWidth);
    EXPECT_EQ(drawn.front().viewportHeight, drawn.front().drawableHeight);
    EXPECT_GE(seconds, 1.4);
}

// Without music the production's own length ends the run; with music it cannot play, one frame is
// drawn after one line saying why.
TEST_F(HostTest, PlayWithoutPlayableMusic)
{
    ASSERT_EQ(run("export HOST_TEST_LENGTH=0.5", ""), 0) << errors;
    EXPECT_EQ(errors, "");
    std::vector<Frame> drawn = frames();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().t, 0.5);
    EXPECT_GE(seconds, 0.45);

    struct Case {
        const char* setup;
        const char* warning;
    };
    for (const Case& unplayable : {Case{"export HOST_TEST_TRACK=missing.mp3",
                                        "host-test: warning: missing.mp3: cannot open: No such file or directory\n"},
                                   Case{"export HOST_TEST_TRACK=missing.mp3 SDL_AUDIODRIVER=no-such-driver",
                                        "host-test: warning: cannot open the audio device: "}}) {
        std::remove((folder + "/log").c_str());
        EXPECT_EQ(run(unplayable.setup, ""), 0) << unplayable.setup;
        EXPECT_EQ(errors.rfind(unplayable.warning, 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        // At t = 0 the scene does not run (its window is open at both ends): nothing in the log.
        EXPECT_TRUE(frames().empty()) << unplayable.setup;
    }
}

// Escape ends the run after the frame it was noticed in. Full screen the quit request is ignored; in a
// window, whose close button sends it, it ends the run.
TEST_F(HostTest, EscapeEndsTheRunAndAWindowsQuitRequestToo)
{
    struct Case {
        const char* arguments;
        const char* actions;
        double endsAfter; // the first frame at or after it is the one that sends the event that ends
    };
    for (const Case& run_ : {Case{"", "0.2:escape", 0.2}, Case{"", "0.2:quit,0.6:escape", 0.6},
                             Case{"--window 320x180", "0.2:quit", 0.2}}) {
        const std::string setup = std::string("export HOST_TEST_ACTIONS='") + run_.actions + "'";
        ASSERT_EQ(run(setup, run_.arguments), 0) << errors;
        EXPECT_EQ(errors, "");
        const std::vector<Frame> drawn = frames();
        ASSERT_GE(drawn.size(), 2u);
        const auto sender = std::find_if(drawn.begin(), drawn.end(), [&](const Frame& f) { return f.t >= run_.endsAfter; });
        // A frame after the one that sent the event noticed it, and is the last: the next one, or the
        // one after when SDL's poll held the event back behind the end of the queue it had seen.
        ASSERT_NE(sender, drawn.end()) << run_.actions;
        EXPECT_GE(drawn.end() - sender, 2) << run_.arguments << " " << run_.actions;
        EXPECT_LE(drawn.end() - sender, 3) << run_.arguments << " " << run_.actions;
    }
}

// A window that is resized is drawn whole: the viewport and the size the production reads follow.
TEST_F(HostTest, PlayFollowsAResizedWindow)
{
    ASSERT_EQ(run("export HOST_TEST_ACTIONS=0.2:resize,0.4:escape", "--window 640x360"), 0) << errors;
    const std::vector<Frame> drawn = frames();
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.front().viewportWidth, 640);
    EXPECT_EQ(drawn.front().drawableHeight, 360);
    EXPECT_EQ(drawn.back().viewportWidth, 320);
    EXPECT_EQ(drawn.back().viewportHeight, 180);
    EXPECT_EQ(drawn.back().drawableWidth, 320);
    EXPECT_EQ(drawn.back().drawableHeight, 180);
}

// Every frame's file is checked before the production loads: under -n a frame that exists ends the run
// at once, the others unwritten; -y (the default) replaces it. Two times that name one file are bad
// usage.
TEST_F(HostTest, FramesThatExistAndTimesThatShareAName)
{
    std::filesystem::create_directory(folder + "/frames");
    std::ofstream(folder + "/frames/frame_002500.png") << "old\n";
    EXPECT_EQ(run("", "frame -n --size 32x18 --out frames 1 2.5"), 1);
    EXPECT_EQ(errors, "host-test: frames/frame_002500.png: already exists (-y replaces it)\n");
    EXPECT_EQ(filesIn(folder + "/frames"), std::vector<std::string>{"frame_002500.png"});
    EXPECT_FALSE(std::filesystem::exists(folder + "/log")) << "the production was made";

    EXPECT_EQ(run("", "frame -y --size 32x18 --out frames 1 2.5"), 0) << errors;
    EXPECT_EQ(filesIn(folder + "/frames"), (std::vector<std::string>{"frame_001000.png", "frame_002500.png"}));
    EXPECT_EQ(picture("frame_002500.png").width, 32);

    EXPECT_EQ(run("", "frame --out frames 2 1.9996"), 2);
    EXPECT_EQ(errors.rfind("host-test: frame: \"2\" and \"1.9996\" both name frame_002000.png\nusage: ", 0), 0u) << errors;
}

// A stop signal while frames are written ends the run after the frame in hand: every file whole.
TEST_F(HostTest, InterruptEndsTheFramesAfterTheOneInHand)
{
    std::string times;
    for (int i = 1; i <= 4000; ++i)
        times += " " + std::to_string(i * 0.001);
    // In a subshell, so that the production does not start with SIGINT ignored as a plain background
    // command would; interrupted once it has written a frame.
    const int status = runScript("(exec \"${PRODUCTION[@]}\" frame --size 64x36 --out frames" + times + " > progress) & pid=$!\n"
                                 "for i in $(seq 3000); do grep -qs frame_ progress && break; sleep 0.01; done\n"
                                 "kill -INT $pid; wait $pid");
    EXPECT_EQ(status, 130) << errors;
    EXPECT_EQ(errors, "host-test: interrupted\n");
    const std::vector<std::string> written = filesIn(folder + "/frames");
    EXPECT_GE(written.size(), 1u);
    EXPECT_LT(written.size(), 4000u);
    for (const std::string& name : written)
        EXPECT_TRUE(picture(name).decoded()) << name << " is not whole";
}

// A production whose play is fixed: it reads no arguments and always plays, full screen, under its
// own title; t is whole milliseconds; the host neither clears nor sets the viewport, so a scene sees
// the frame before and the viewport it left. By default the host clears and sets both.
TEST_F(HostTest, FixedPlayLeavesTheFrameToTheScenes)
{
    struct Case {
        const char* setup;
        const char* arguments;
        bool fixed;
    };
    for (const Case& play : {Case{"export HOST_TEST_LENGTH=0.8 HOST_TEST_ACTIONS=0.3:viewport", "", false},
                             Case{"export HOST_TEST_LENGTH=0.8 HOST_TEST_ACTIONS=0.3:viewport HOST_TEST_FIXED=1",
                                  "--help frame --window nonsense", true}}) {
        SCOPED_TRACE(play.setup);
        std::remove((folder + "/log").c_str());
        ASSERT_EQ(run(play.setup, play.arguments), 0) << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(output, "");
        const std::vector<Frame> drawn = frames();
        ASSERT_GT(drawn.size(), 4u);
        // The track's clock stops at the length; the ticks run on to the frame that noticed the end.
        if (play.fixed) {
            EXPECT_GE(drawn.back().t, 0.8);
            EXPECT_LT(drawn.back().t, 0.9);
        } else {
            EXPECT_EQ(drawn.back().t, 0.8);
        }
        EXPECT_EQ(drawn.front().title, play.fixed ? "HostTestWindow" : "host-test");
        bool wholeMilliseconds = true;
        for (const Frame& frame : drawn)
            wholeMilliseconds = wholeMilliseconds && std::abs(frame.t * 1000 - std::round(frame.t * 1000)) < 1e-6;
        if (play.fixed) {
            EXPECT_TRUE(wholeMilliseconds);
        }
        // The last frame: after the viewport was left at 16 x 9, with frames drawn before it.
        const Frame& last = drawn.back();
        EXPECT_EQ(last.backGreen, play.fixed ? 128 : 0);
        EXPECT_EQ(last.viewportWidth, play.fixed ? 16 : last.drawableWidth);
        EXPECT_EQ(last.viewportHeight, play.fixed ? 9 : last.drawableHeight);
    }
}

// Without a display the play way says so in one line, whatever SDL falls back to, and exits 1.
TEST_F(HostTest, PlayWithoutADisplay)
{
    EXPECT_EQ(run("unset SDL_VIDEODRIVER DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR; export HOST_TEST_LENGTH=1", ""), 1);
    EXPECT_EQ(errors.rfind("host-test: no display: SDL's video fell back to its ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(std::filesystem::exists(folder + "/log")) << "the production was made";
}

TEST_F(HostTest, HelpAndBadUsage)
{
    EXPECT_EQ(run("", "--help"), 0);
    EXPECT_EQ(output.rfind("usage: host-test [--window WxH]\n       host-test frame [--size WxH] [-y | -n] --out DIR T...\n", 0),
              0u)
        << output;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(run("", "frame 1"), 2);
    EXPECT_EQ(errors.rfind("host-test: frame: --out DIR is needed\nusage: host-test ", 0), 0u) << errors;
    EXPECT_EQ(output, "");
    EXPECT_FALSE(std::filesystem::exists(folder + "/log")) << "a bad command line made the production";
}

} // namespace
