// velmora-frame as a user runs it: every frame drawn from a cleared screen, so that a time where no
// scene runs is black as in the demo, and every write failure one line on standard error and status 1,
// with no picture, whole or cut, left behind.
#include "ScratchDir.h"
#include <zf_engine/Texture.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using zf_engine::Texture;

namespace {

class VelmoraFrameTest : public testing::Test {
protected:

    // Runs a bash script in which $TOOL runs the tool; its standard error goes to errors. Returns the
    // script's exit status.
    int runScript(const std::string& body)
    {
        const std::string script = folder + "/run.sh";
        const std::string errorsPath = folder + "/stderr";
        std::ofstream(script) << "TOOL=(env LD_PRELOAD='" VELMORA_FRAME_PRELOAD "' '" VELMORA_FRAME_TOOL "')\n"
                              << body << "\n";
        const int status = std::system(("bash '" + script + "' 2> '" + errorsPath + "'").c_str());
        std::ifstream in(errorsPath);
        errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(errorsPath);
        std::filesystem::remove(script);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs the tool with the arguments after the shell commands `setup`, its output going to `out`.
    int run(const std::string& setup, const std::string& arguments, const std::string& out = "/dev/null")
    {
        return runScript(setup + " exec \"${TOOL[@]}\" " + arguments + " > " + out);
    }

    std::vector<std::string> filesIn(const std::string& dir) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir scratch;
    const std::string folder = scratch.path();
    std::string errors;
};

Texture::Image readPng(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Texture::decodePNG(bytes.data(), bytes.size(), path.c_str());
}

std::size_t litSamples(const Texture::Image& image)
{
    return static_cast<std::size_t>(std::count_if(image.pixels.begin(), image.pixels.end(),
                                                  [](unsigned char sample) { return sample > 8; }));
}

} // namespace

// The whole night (89 s) lights the screen; at 95 s and at 0 s no scene runs, and the frames are black
// however bright the frame before them was.
TEST_F(VelmoraFrameTest, TimesOutsideTheSceneAreBlack)
{
    const std::string out = folder + "/frames";
    ASSERT_EQ(run("", "--size 96x54 --out '" + out + "' 89 95 0"), 0) << errors;
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"frame_000000.png", "frame_089000.png", "frame_095000.png"}));
    const Texture::Image night = readPng(out + "/frame_089000.png");
    ASSERT_TRUE(night.decoded());
    EXPECT_EQ(night.width, 96);
    EXPECT_GT(litSamples(night), night.pixels.size() / 20);
    for (const char* name : {"frame_095000.png", "frame_000000.png"}) {
        const Texture::Image frame = readPng(out + "/" + name);
        ASSERT_TRUE(frame.decoded()) << name;
        EXPECT_EQ(litSamples(frame), 0u) << name << " shows the frame before it";
    }
}

// A disk that fills up (here the file size limit, which fails writes as a full disk does), standard
// output on /dev/full, and an output folder that is a file.
TEST_F(VelmoraFrameTest, WriteFailuresAreOneLineAndStatusOne)
{
    const std::string out = folder + "/frames";
    // SIGXFSZ ignored, the writes beyond 8 KB fail with EFBIG instead of ending the process.
    EXPECT_EQ(run("trap '' XFSZ; ulimit -f 8;", "--size 320x180 --out '" + out + "' 89"), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("velmora-frame: " + out + "/frame_089000.png: cannot write", 0), 0u) << errors;
    EXPECT_NE(errors.find(": File too large\n"), std::string::npos) << "the file system's reason: " << errors;
    EXPECT_EQ(filesIn(out), std::vector<std::string>{}) << "no picture, whole or cut";

    EXPECT_EQ(run("", "--size 32x18 --out '" + out + "' 89", "/dev/full"), 1);
    EXPECT_EQ(errors, "velmora-frame: standard output: cannot write: No space left on device\n");

    const std::string file = folder + "/a-file";
    std::ofstream(file) << "not a folder\n";
    EXPECT_EQ(run("", "--out '" + file + "' 89"), 1);
    EXPECT_EQ(errors, "velmora-frame: " + file + ": not a folder\n");
}

// Ctrl+C stops a long run: SDL does not turn SIGINT into a quit event that no one reads.
TEST_F(VelmoraFrameTest, InterruptEndsALongRun)
{
    const std::string out = folder + "/frames";
    std::string times;
    for (int i = 1; i <= 2000; ++i)
        times += " " + std::to_string(i * 0.04);
    // In a subshell, so that the tool does not start with SIGINT ignored as a plain background command
    // would; interrupted once it has written its first frame.
    const std::string progress = "'" + folder + "/progress'";
    const int status = runScript("(exec \"${TOOL[@]}\" --size 320x180 --out '" + out + "'" + times + " > " + progress
                                 + ") & tool=$!\n"
                                   "for i in $(seq 3000); do grep -q frame_ " + progress + " && break; sleep 0.1; done\n"
                                   "kill -INT $tool\n"
                                   "wait $tool");
    EXPECT_EQ(status, 128 + SIGINT) << errors;
    EXPECT_LT(filesIn(out).size(), 2000u);
}
