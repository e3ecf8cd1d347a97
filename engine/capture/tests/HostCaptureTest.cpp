// The capture way as a production's program runs it (HostCaptureTestProduction.cpp, offscreen, no
// music): a capture that starts late shows the frames a capture from the start shows, a production
// without music gets a silent sound stream, and its command line.
#include "ScratchDir.h"
#include "ScriptRun.h"
#include <zf_engine/Texture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using zf_engine::Texture;

namespace {

class HostCaptureTest : public testing::Test {
protected:
    // Runs the production with the arguments after the shell commands `setup`, in the scratch folder;
    // standard error is kept. Returns the exit status.
    int run(const std::string& setup, const std::string& arguments)
    {
        const ScriptRun done = runBashScript(folder, "cd '" + folder + "' || exit 99\nexport SDL_VIDEODRIVER=offscreen\n" +
                                                         setup + "\nexec env LD_PRELOAD='" HOST_CAPTURE_TEST_PRELOAD "' '"
                                                         HOST_CAPTURE_TEST_PRODUCTION "' " + arguments + "\n");
        output = done.output;
        errors = done.errors;
        return done.status;
    }

    Texture::Image picture(const std::string& path) const
    {
        const std::string bytes = slurp(folder + "/" + path);
        return Texture::decodePNG(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), path.c_str());
    }

    ScratchDir scratch;
    const std::string folder = scratch.path();
    std::string output;
    std::string errors;
};

// The scene counts fixed steps: from 2 s its first frame has replayed the 205 steps before 2.05 s, and
// every frame is the one a capture from the start has at that number.
TEST_F(HostCaptureTest, ACaptureThatStartsLateShowsTheFramesOfOneFromTheStart)
{
    ASSERT_EQ(run("", "capture --size 32x18 --fps 10 --to 3 --png whole"), 0) << errors;
    ASSERT_EQ(run("", "capture --size 32x18 --fps 10 --from 2 --to 3 --png late"), 0) << errors;
    for (int n = 20; n < 30; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06d.png", n);
        const Texture::Image whole = picture("whole" + std::string(name));
        const Texture::Image late = picture("late" + std::string(name));
        ASSERT_TRUE(whole.decoded() && late.decoded()) << name;
        EXPECT_EQ(late.pixels, whole.pixels) << name;
    }
    const Texture::Image first = picture("late/frame_000020.png");
    ASSERT_FALSE(first.pixels.empty());
    EXPECT_NEAR(first.pixels[0], 204.5 / 500 * 255, 1.5) << "the steps up to 2.05 s";
    EXPECT_FALSE(std::ifstream(folder + "/late/frame_000019.png").good());
}

// Without music: the production's length, and a sound stream of silence (and a silent WAV file beside
// PNG files) as long as the frames.
TEST_F(HostCaptureTest, WithoutMusicTheCaptureIsTheLengthWithASilentSoundStream)
{
    ASSERT_EQ(run("export HOST_CAPTURE_TEST_LENGTH=1", "capture --size 32x18 --fps 10 --png frames out.mp4"), 0) << errors;
    const std::string wav = slurp(folder + "/frames/sound.wav");
    ASSERT_EQ(wav.size(), 44u + 48000 * 4) << "1 s of 16-bit stereo at 48 kHz";
    EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.end(), [](char c) { return c == 0; }));

    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, (folder + "/out.mp4").c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(format, nullptr);
    int videoFrames = 0;
    int audioStreams = 0;
    long long samples = 0;
    float loudest = 0;
    AVCodecContext* decoder = nullptr;
    int audio = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        ++audioStreams;
        audio = static_cast<int>(i);
        EXPECT_EQ(par->codec_id, AV_CODEC_ID_AAC);
        EXPECT_EQ(par->sample_rate, 48000);
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, par);
        avcodec_open2(decoder, codec, nullptr);
    }
    ASSERT_EQ(audioStreams, 1);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            samples += frame->nb_samples;
            for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
                for (int s = 0; s < frame->nb_samples; ++s)
                    loudest = std::max(loudest, std::abs(reinterpret_cast<const float*>(frame->extended_data[c])[s]));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == audio) {
            avcodec_send_packet(decoder, packet);
            receive();
        } else {
            ++videoFrames;
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    EXPECT_EQ(videoFrames, 10);
    EXPECT_NEAR(static_cast<double>(samples), 48000, 1024) << "the frames' second, give or take a frame of AAC";
    EXPECT_EQ(loudest, 0.0f);
}

TEST_F(HostCaptureTest, CommandLine)
{
    // Neither music nor a length: the end must be given.
    EXPECT_EQ(run("", "capture --size 32x18 out.mp4"), 2);
    EXPECT_EQ(errors, "capture-test: --to T is needed: the production has neither music nor a length\n");
    EXPECT_EQ(run("", "capture --fps 0 out.mp4"), 2);
    EXPECT_EQ(errors, "capture-test: --fps 0: expected a whole number of frames per second, 1 to 1000\n");
    EXPECT_FALSE(std::ifstream(folder + "/out.mp4").good());
    // The host's help lists the way; the way's own help has every option.
    EXPECT_EQ(run("", "--help"), 0);
    EXPECT_NE(output.find("capture-test capture [--size WxH]"), std::string::npos) << output;
    EXPECT_NE(output.find("  capture  "), std::string::npos) << output;
    EXPECT_EQ(run("", "capture --help"), 0);
    EXPECT_EQ(output.rfind("usage: capture-test capture [--size WxH]", 0), 0u) << output;
    EXPECT_NE(output.find("capture-test capture --join [-y | -n] OUT SEGMENT..."), std::string::npos) << output;
}

} // namespace
