// velmora-capture: the frame clock and the colour conversion on their own, then real captures of the
// production read back with libavformat and compared with velmora-frame's pictures and the track.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDir.h"
#include "capture/CaptureClock.h"
#include "capture/FrameConverter.h"
#include "capture/TrackAudio.h"
#include "duskmere.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace {

// ---- The clock, without GL ----

TEST(CaptureClockTest, CountsTheIntervalInWholeFramesAndShowsTheirMiddles)
{
    const CaptureClock full(0, 92, 60);
    EXPECT_EQ(full.getFrameCount(), 5520);
    EXPECT_DOUBLE_EQ(full.timeOf(0), 1.0 / 120);
    EXPECT_DOUBLE_EQ(full.timeOf(5519), 92 - 1.0 / 120);
    const CaptureClock part(23.5, 26.5, 30);
    EXPECT_EQ(part.getFrameCount(), 90);
    EXPECT_DOUBLE_EQ(part.timeOf(15), 23.5 + 15.5 / 30);
    // A part of a frame rounds to the nearest whole frame; a sliver is still one frame.
    EXPECT_EQ(CaptureClock(0, 1.26, 10).getFrameCount(), 13);
    EXPECT_EQ(CaptureClock(0, 1.24, 10).getFrameCount(), 12);
    EXPECT_EQ(CaptureClock(5, 5.001, 60).getFrameCount(), 1);
}

TEST(CaptureClockTest, AFrameWhoseMiddleIsABoundaryShowsTheInstantAfterIt)
{
    // At 25 fps frame 57's middle is 2.3 s, at 30 fps frame 727's is 24.25 s: boundaries, black alone.
    const double after23 = CaptureClock(0, 92, 25).timeOf(57);
    EXPECT_GT(after23, 2.3);
    EXPECT_LT(after23, 2.3 + 1e-12);
    EXPECT_EQ(Choreography::uniformsAt(after23).row, 2) << "the time-lapse, which follows 2.3 s";
    const double after2425 = CaptureClock(0, 92, 30).timeOf(727);
    EXPECT_GT(after2425, 24.25);
    EXPECT_EQ(Choreography::uniformsAt(after2425).row, 5) << "the logo, which follows 24.25 s";
    // Times off the boundaries are the middles exactly.
    EXPECT_DOUBLE_EQ(CaptureClock(0, 92, 25).timeOf(56), 56.5 / 25);
}

TEST(CaptureClockTest, NoFrameAtTheUsualRatesIsBlackInsideTheScene)
{
    // Row 16 is black: before 91.5 s only a time exactly on a boundary reaches it.
    for (int fps : {24, 25, 30, 48, 50, 60, 120}) {
        const CaptureClock clock(0, 91.5, fps);
        for (long long n = 0; n < clock.getFrameCount(); ++n) {
            const double t = clock.timeOf(n);
            if (t >= 91.5)
                break;
            ASSERT_NE(Choreography::uniformsAt(t).row, 16) << fps << " fps, frame " << n << " at t " << t;
        }
    }
}

// ---- The colour conversion, without GL ----

struct Colour {
    const char* name;
    int r, g, b;
};

TEST(FrameConverterTest, GivesBt709LimitedRangeYuv)
{
    const Colour colours[] = {{"black", 0, 0, 0}, {"white", 255, 255, 255}, {"red", 255, 0, 0},
                              {"green", 0, 255, 0}, {"blue", 0, 0, 255},    {"grey", 128, 128, 128}};
    const int width = 16;
    const int height = 8;
    FrameConverter converter(width, height);
    ASSERT_TRUE(converter.isReady());
    for (const Colour& c : colours) {
        std::vector<unsigned char> rgba(width * height * 4);
        for (int i = 0; i < width * height; ++i) {
            rgba[4 * i] = static_cast<unsigned char>(c.r);
            rgba[4 * i + 1] = static_cast<unsigned char>(c.g);
            rgba[4 * i + 2] = static_cast<unsigned char>(c.b);
            rgba[4 * i + 3] = 255;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
        ASSERT_TRUE(converter.convert(rgba.data(), frame)) << c.name;
        // BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B, scaled to 16..235, and Cb, Cr to 16..240.
        const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double cb = (b - y) / 1.8556;
        const double cr = (r - y) / 1.5748;
        EXPECT_NEAR(frame->data[0][3 * frame->linesize[0] + 5], 16 + 219 * y, 1.0) << c.name << ": Y";
        EXPECT_NEAR(frame->data[1][2 * frame->linesize[1] + 3], 128 + 224 * cb, 1.0) << c.name << ": Cb";
        EXPECT_NEAR(frame->data[2][2 * frame->linesize[2] + 3], 128 + 224 * cr, 1.0) << c.name << ": Cr";
        av_frame_free(&frame);
    }
}

TEST(FrameConverterTest, TurnsGlsBottomRowFirstUpright)
{
    const int width = 16;
    const int height = 8;
    // The first row in memory is GL's bottom row: white, the rest black.
    std::vector<unsigned char> rgba(width * height * 4, 0);
    std::fill(rgba.begin(), rgba.begin() + width * 4, 255);
    FrameConverter converter(width, height);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    ASSERT_TRUE(converter.convert(rgba.data(), frame));
    EXPECT_EQ(frame->data[0][(height - 1) * frame->linesize[0]], 235) << "the picture's bottom row is white";
    EXPECT_EQ(frame->data[0][0], 16) << "its top row is black";
    av_frame_free(&frame);
}

// ---- Running the tools ----

const std::string captureTool = VELMORA_CAPTURE_TOOL;
const std::string frameTool = VELMORA_FRAME_TOOL;
const std::string preload = VELMORA_PRELOAD;
const std::string sourceDir = VELMORA_SOURCE_DIR;


std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts tool with args in folder cwd, standard output and error into log.
pid_t start(const std::string& tool, const std::vector<std::string>& args, const std::string& log,
            const std::string& cwd = sourceDir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        if (!preload.empty())
            setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or 128 + the signal that ended it.
int wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const std::string& tool, const std::vector<std::string>& args, const std::string& log,
        const std::string& cwd = sourceDir)
{
    return wait(start(tool, args, log, cwd));
}

// ---- The track's sound, without GL ----

std::vector<short> mixed;
bool mixing = false;

void takeMix(void*, Uint8* stream, int length)
{
    // The first buffer mixed while the music plays starts with its first sample.
    if (!mixing && Mix_PlayingMusic())
        mixing = true;
    if (mixing) {
        const short* samples = reinterpret_cast<const short*>(stream);
        mixed.insert(mixed.end(), samples, samples + length / 2);
    }
}

TEST(TrackAudioTest, DecodesTheSamplesTheDemosMixerPlays)
{
    const std::string path = sourceDir + "/data/arabiannights.mp3";
    TrackAudio track;
    std::string error;
    ASSERT_TRUE(track.decode(path, error)) << error;
    EXPECT_EQ(track.getRate(), 44100);
    EXPECT_EQ(track.getChannels(), 2);

    // The mixer opened as the demo opens it, on SDL's disk driver without pauses, its mix taken.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048), 0) << Mix_GetError();
    Mix_Music* music = Mix_LoadMUS(path.c_str());
    ASSERT_NE(music, nullptr) << Mix_GetError();
    Mix_SetPostMix(takeMix, nullptr);
    Mix_PlayMusic(music, 1);
    const Uint32 start = SDL_GetTicks();
    while (Mix_PlayingMusic() && SDL_GetTicks() - start < 60000)
        SDL_Delay(1);
    Mix_SetPostMix(nullptr, nullptr);
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();

    ASSERT_GE(mixed.size(), track.getSamples().size()) << "the mixer played the whole track";
    EXPECT_TRUE(std::equal(track.getSamples().begin(), track.getSamples().end(), mixed.begin()))
        << "sample for sample, from the first: no encoder delay left in, none cut twice";
}

TEST(TrackAudioTest, AFileThatIsNoTrackGivesOneLineAndNothing)
{
    ScratchDir scratch;
    struct Row {
        const char* name;
        const char* bytes; // nullptr: no file
    };
    const Row rows[] = {{"missing.mp3", nullptr}, {"text.mp3", "not an mp3 at all\n"}, {"empty.mp3", ""}};
    for (const Row& row : rows) {
        const std::string path = scratch.file(row.name);
        if (row.bytes)
            std::ofstream(path, std::ios::binary) << row.bytes;
        TrackAudio track;
        std::string error;
        EXPECT_FALSE(track.decode(path, error)) << row.name;
        EXPECT_TRUE(track.isEmpty()) << row.name;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << row.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << row.name << ": " << error;
    }
}

// ---- Reading a capture back ----

struct Capture {
    int videoStreams = 0;
    int audioStreams = 0;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    AVRational frameRate = {0, 1};
    int pixelFormat = -1;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    long long videoFrames = 0; // decoded
    double videoStart = 0;     // the first picture's presentation time, in seconds
    double audioStart = 0;     // the first decoded sample's
    int audioRate = 0;
    std::vector<float> sound;  // decoded, mono
    std::vector<std::vector<unsigned char>> pictures; // the wanted frames as upright RGB
};

std::vector<unsigned char> toRgb(const AVFrame* frame)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[1] = {rgb.data()};
    int strides[1] = {frame->width * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    return rgb;
}

// Reads every stream's packets and decodes them; keeps the video frames numbered in wanted.
Capture readCapture(const std::string& path, const std::vector<long long>& wanted = {})
{
    Capture capture;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << path;
        return capture;
    }
    avformat_find_stream_info(format, nullptr);
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    int videoIndex = -1;
    int audioIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++capture.videoStreams;
            videoIndex = static_cast<int>(i);
            capture.videoCodec = par->codec_id;
            capture.width = par->width;
            capture.height = par->height;
            capture.frameRate = format->streams[i]->avg_frame_rate;
            capture.pixelFormat = par->format;
            capture.colourSpace = par->color_space;
            capture.primaries = par->color_primaries;
            capture.transfer = par->color_trc;
            capture.range = par->color_range;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++capture.audioStreams;
            audioIndex = static_cast<int>(i);
            capture.audioCodec = par->codec_id;
            capture.audioRate = par->sample_rate;
        } else {
            continue;
        }
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], par);
        decoders[i]->pkt_timebase = format->streams[i]->time_base;
        avcodec_open2(decoders[i], codec, nullptr);
    }
    capture.pictures.resize(wanted.size());
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&](int index) {
        while (avcodec_receive_frame(decoders[index], frame) >= 0) {
            const AVRational base = format->streams[index]->time_base;
            const double time = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp * av_q2d(base);
            if (index == videoIndex) {
                if (capture.videoFrames == 0)
                    capture.videoStart = time;
                for (std::size_t w = 0; w < wanted.size(); ++w)
                    if (wanted[w] == capture.videoFrames)
                        capture.pictures[w] = toRgb(frame);
                ++capture.videoFrames;
            } else {
                if (capture.sound.empty())
                    capture.audioStart = time;
                const int channels = frame->ch_layout.nb_channels;
                for (int s = 0; s < frame->nb_samples; ++s) {
                    float sum = 0;
                    for (int c = 0; c < channels; ++c)
                        sum += reinterpret_cast<const float*>(frame->extended_data[c])[s];
                    capture.sound.push_back(sum / channels);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const int index = packet->stream_index;
        if ((index == videoIndex || index == audioIndex) && decoders[index]) {
            avcodec_send_packet(decoders[index], packet);
            receive(index);
        }
        av_packet_unref(packet);
    }
    for (int index : {videoIndex, audioIndex})
        if (index >= 0 && decoders[index]) {
            avcodec_send_packet(decoders[index], nullptr);
            receive(index);
        }
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (AVCodecContext*& decoder : decoders)
        avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return capture;
}

// The track as libmpg123 decodes it by default (gapless: encoder delay and padding dropped), which is
// what the demo's mixer plays; mono.
std::vector<float> trackSound(long& rate)
{
    std::vector<float> sound;
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    int channels = 0;
    int encoding = 0;
    rate = 0;
    if (handle && mpg123_open(handle, (sourceDir + "/data/arabiannights.mp3").c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && encoding == MPG123_ENC_SIGNED_16) {
        std::vector<short> buffer(1 << 15);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, buffer.data(), buffer.size() * sizeof(short), &done);
            const size_t count = done / sizeof(short);
            for (size_t i = 0; i + channels <= count; i += channels) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += buffer[i + c] / 32768.0f;
                sound.push_back(sum / channels);
            }
            if (result != MPG123_OK)
                break;
        }
    }
    if (handle) {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    return sound;
}

std::vector<unsigned char> readPng(const std::string& path, int& width, int& height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgb;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        rgb.clear();
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgb;
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// ---- Captures ----

struct Container {
    const char* name;
    const char* extension;
};
const Container containers[] = {{"Mp4", ".mp4"}, {"Matroska", ".mkv"}};
// Short names in the test list rather than the parameters' bytes.
void PrintTo(const Container& container, std::ostream* out)
{
    *out << container.extension;
}

class CaptureContainerTest : public testing::TestWithParam<Container> {};

// Three seconds across the boundary at 25 s (logo to shaking logo) at 30 fps.
TEST_P(CaptureContainerTest, HoldsOneH264StreamOfTheIntervalsFramesAndOneAacStreamOfItsLength)
{
    ScratchDir scratch;
    const std::string out = scratch.file(std::string("capture") + GetParam().extension);
    const int status = run(captureTool, {"--size", "192x108", "--fps", "30", "--from", "23.5", "--to", "26.5", out},
                           scratch.file("log"));
    ASSERT_EQ(status, 0) << readFile(scratch.file("log"));
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.videoStreams, 1);
    EXPECT_EQ(capture.videoCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(capture.videoFrames, 90) << "3 s at 30 fps";
    EXPECT_EQ(capture.width, 192);
    EXPECT_EQ(capture.height, 108);
    EXPECT_EQ(capture.frameRate.num, 30);
    EXPECT_EQ(capture.frameRate.den, 1);
    EXPECT_EQ(capture.pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(capture.colourSpace, AVCOL_SPC_BT709);
    EXPECT_EQ(capture.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(capture.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(capture.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(capture.audioStreams, 1);
    EXPECT_EQ(capture.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(capture.audioRate, 44100);
    // From the first picture on, as a player presents it (see SoundIsTheTracksOverTheIntervalWithoutDelay).
    const double presented = static_cast<double>(capture.sound.size()) - (capture.videoStart - capture.audioStart) * 44100;
    EXPECT_NEAR(presented, 3 * 44100.0, 1024) << "within one AAC frame of 3 s";
    EXPECT_NEAR(capture.videoStart, 0, 0.025) << "the pictures start at once, or after the AAC priming";
    EXPECT_FALSE(fs::exists(out + ".part"));
}

// The drums of the first surge: the capture's sound is the track's from 40 s, to the millisecond.
TEST_P(CaptureContainerTest, SoundIsTheTracksOverTheIntervalWithoutDelay)
{
    ScratchDir scratch;
    const std::string out = scratch.file(std::string("capture") + GetParam().extension);
    const double from = 40;
    const double to = 42.5;
    const int status = run(captureTool, {"--size", "64x36", "--fps", "10", "--from", "40", "--to", "42.5", out},
                           scratch.file("log"));
    ASSERT_EQ(status, 0) << readFile(scratch.file("log"));
    const Capture capture = readCapture(out);
    long rate = 0;
    const std::vector<float> track = trackSound(rate);
    ASSERT_EQ(rate, 44100);
    ASSERT_GE(track.size(), static_cast<std::size_t>(to * rate));

    // The sound is placed by its timestamps, as a player places it: a container without a field for
    // the AAC encoder's priming (Matroska) keeps those samples and starts the pictures that much later.
    const long shift = std::lround((capture.videoStart - capture.audioStart) * rate);
    ASSERT_GE(shift, 0) << "pictures from " << capture.videoStart << " s, sound from " << capture.audioStart << " s";
    ASSERT_LT(shift, 2048) << "pictures from " << capture.videoStart << " s, sound from " << capture.audioStart << " s";
    const std::vector<float> sound(capture.sound.begin() + shift, capture.sound.end());

    // Correlation of the capture against the track's interval, over lags of up to 50 ms either way.
    const long first = std::lround(from * rate);
    const long reach = rate / 20;
    const long length = std::lround((to - from) * rate) - reach;
    ASSERT_GE(sound.size(), static_cast<std::size_t>((to - from) * rate) - 1024);
    long bestLag = 0;
    double best = -1e300;
    double atBest = 0;
    for (long lag = -reach; lag <= reach; ++lag) {
        double sum = 0;
        for (long i = reach; i < length; ++i)
            sum += static_cast<double>(track[first + i]) * sound[i + lag];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    double energyTrack = 0;
    double energyCapture = 0;
    for (long i = reach; i < length; ++i) {
        energyTrack += static_cast<double>(track[first + i]) * track[first + i];
        energyCapture += static_cast<double>(sound[i + bestLag]) * sound[i + bestLag];
    }
    atBest = best / std::sqrt(energyTrack * energyCapture);
    EXPECT_LE(std::abs(bestLag), rate / 1000) << "the capture's sound lags the track by " << bestLag
                                              << " samples; pictures from " << capture.videoStart << " s, sound from "
                                              << capture.audioStart << " s";
    EXPECT_GT(atBest, 0.95) << "normalised correlation at the peak";
}

INSTANTIATE_TEST_SUITE_P(Containers, CaptureContainerTest, testing::ValuesIn(containers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

// Frames of the time-lapse and of the logo against velmora-frame's pictures at the same times.
TEST(CaptureTest, FramesMatchVelmoraFrameAtTheirTimes)
{
    ScratchDir scratch;
    const std::string out = scratch.file("capture.mp4");
    const double from = 19.9;
    const int fps = 30;
    const std::vector<long long> wanted = {2, 140};
    ASSERT_EQ(run(captureTool, {"--size", "192x108", "--fps", "30", "--from", "19.9", "--to", "24.9", out},
                  scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
    std::vector<std::string> args = {"--size", "192x108", "--out", scratch.path()};
    std::vector<double> times;
    for (long long n : wanted) {
        times.push_back(CaptureClock(from, 24.9, fps).timeOf(n));
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", times.back());
        args.push_back(text);
    }
    ASSERT_EQ(run(frameTool, args, scratch.file("frame.log")), 0) << readFile(scratch.file("frame.log"));
    const Capture capture = readCapture(out, wanted);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "frame_%06lld.png", std::llround(times[i] * 1000));
        int width = 0;
        int height = 0;
        const std::vector<unsigned char> expected = readPng(scratch.file(name), width, height);
        ASSERT_EQ(width, 192) << name;
        ASSERT_EQ(height, 108) << name;
        ASSERT_EQ(capture.pictures[i].size(), expected.size()) << "frame " << wanted[i];
        const double db = psnr(capture.pictures[i], expected);
        EXPECT_GE(db, 35.0) << "frame " << wanted[i] << " at t " << times[i] << " against " << name;
        // A black frame would match a black picture: these two show a photo's stars and the logo.
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 100) << name << " is not black";
    }
}

// --png alone: every frame as a lossless picture, numbered by frame, the same pixels as velmora-frame's.
TEST(CaptureTest, PngFramesAreNumberedByFrameAndMatchVelmoraFrameExactly)
{
    ScratchDir scratch;
    const std::string dir = scratch.file("frames");
    ASSERT_EQ(run(captureTool, {"--png", dir, "--size", "64x36", "--fps", "10", "--from", "24", "--to", "24.5"},
                  scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png",
                                               "frame_000003.png", "frame_000004.png"}));
    // Frame 3 shows 24.35 s, the logo.
    const double t = CaptureClock(24, 24.5, 10).timeOf(3);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", t);
    ASSERT_EQ(run(frameTool, {"--size", "64x36", "--out", scratch.file("single"), text}, scratch.file("frame.log")), 0)
        << readFile(scratch.file("frame.log"));
    char name[40];
    std::snprintf(name, sizeof name, "frame_%06lld.png", std::llround(t * 1000));
    int width = 0;
    int height = 0;
    const std::vector<unsigned char> captured = readPng(dir + "/frame_000003.png", width, height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 36);
    const std::vector<unsigned char> expected = readPng(scratch.file("single/" + std::string(name)), width, height);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_TRUE(captured == expected) << "frame 3 against velmora-frame's " << name;
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 100) << name << " is not black";
}

struct Interruption {
    const char* name;
    int signal;
};

void PrintTo(const Interruption& interruption, std::ostream* out)
{
    *out << interruption.name;
}

class CaptureInterruptionTest : public testing::TestWithParam<Interruption> {};

TEST_P(CaptureInterruptionTest, LeavesNothingUnderTheFinalName)
{
    ScratchDir scratch;
    const std::string out = scratch.file("capture.mp4");
    const pid_t pid = start(captureTool, {"--size", "192x108", "--fps", "30", out}, scratch.file("log"));
    // Mid-capture: the file has grown past its header.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(out + ".part", error) && fs::file_size(out + ".part", error) > 20000))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(out + ".part")) << readFile(scratch.file("log"));
    kill(pid, GetParam().signal);
    const int status = wait(pid);
    EXPECT_EQ(status, 128 + GetParam().signal) << readFile(scratch.file("log"));
    EXPECT_FALSE(fs::exists(out)) << "nothing under the final name";
    EXPECT_FALSE(fs::exists(out + ".part")) << "and the part file is gone";
    EXPECT_NE(readFile(scratch.file("log")).find("velmora-capture: interrupted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureInterruptionTest,
                         testing::Values(Interruption{"Interrupt", SIGINT}, Interruption{"Terminate", SIGTERM}),
                         [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// Without the track: one warning, a silent video, and the scene's 92 s.
TEST(CaptureTest, MissingTrackGivesASilentVideoOfTheScenesLength)
{
    ScratchDir scratch;
    fs::create_directories(fs::path(scratch.path()) / "data");
    fs::create_directory_symlink(fs::path(sourceDir) / "data/shaders", fs::path(scratch.path()) / "data/shaders");
    fs::create_directory_symlink(fs::path(sourceDir) / "data/textures", fs::path(scratch.path()) / "data/textures");
    const std::string out = scratch.file("capture.mkv");
    ASSERT_EQ(run(captureTool, {"--size", "64x36", "--fps", "2", out}, scratch.file("log"), scratch.path()), 0)
        << readFile(scratch.file("log"));
    const std::string log = readFile(scratch.file("log"));
    std::size_t warnings = 0;
    for (std::size_t at = log.find("warning"); at != std::string::npos; at = log.find("warning", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find("velmora-capture: warning: data/arabiannights.mp3"), std::string::npos) << log;
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.videoStreams, 1);
    EXPECT_EQ(capture.videoFrames, 184) << "92 s at 2 fps";
    EXPECT_EQ(capture.audioStreams, 0);
}

// ---- Usage ----

struct Usage {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Usage& usage, std::ostream* out)
{
    for (const std::string& arg : usage.args)
        *out << arg << ' ';
}

class CaptureUsageTest : public testing::TestWithParam<Usage> {};

TEST_P(CaptureUsageTest, BadUsageIsOneLineAndExitStatus2)
{
    ScratchDir scratch;
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args)
        if (arg.rfind("OUT", 0) == 0)
            arg = scratch.file("out" + arg.substr(3));
    EXPECT_EQ(run(captureTool, args, scratch.file("log")), 2);
    const std::string log = readFile(scratch.file("log"));
    EXPECT_EQ(log.rfind("velmora-capture: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename(), "log") << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureUsageTest,
    testing::Values(Usage{"NoOutput", {}}, Usage{"TwoOutputs", {"OUT.mp4", "OUT2.mp4"}},
                    Usage{"UnknownOption", {"--speed", "2", "OUT.mp4"}}, Usage{"MissingValue", {"OUT.mp4", "--fps"}},
                    Usage{"OtherContainer", {"OUT.avi"}}, Usage{"ZeroSize", {"--size", "0x108", "OUT.mp4"}},
                    Usage{"OddSize", {"--size", "191x108", "OUT.mp4"}}, Usage{"NoSize", {"--size", "big", "OUT.mp4"}},
                    Usage{"ZeroRate", {"--fps", "0", "OUT.mp4"}}, Usage{"FractionalRate", {"--fps", "29.97", "OUT.mp4"}},
                    Usage{"NegativeStart", {"--from", "-1", "OUT.mp4"}},
                    Usage{"EmptyInterval", {"--from", "5", "--to", "5", "OUT.mp4"}},
                    Usage{"ReversedInterval", {"--from", "6", "--to", "5", "OUT.mp4"}},
                    Usage{"StartPastTheTrack", {"--from", "500", "OUT.mp4"}},
                    Usage{"NotATime", {"--to", "soon", "OUT.mp4"}}, Usage{"QualityTooHigh", {"--crf", "52", "OUT.mp4"}},
                    Usage{"UnknownPreset", {"--preset", "warp", "OUT.mp4"}}),
    [](const testing::TestParamInfo<Usage>& info) { return std::string(info.param.name); });

TEST(CaptureTest, UnwritableOutputIsExitStatus1BeforeAnyWork)
{
    ScratchDir scratch;
    const std::string out = scratch.file("no-such-folder/capture.mp4");
    EXPECT_EQ(run(captureTool, {"--size", "64x36", out}, scratch.file("log")), 1);
    const std::string log = readFile(scratch.file("log"));
    EXPECT_NE(log.find("capture.mp4.part: cannot create"), std::string::npos) << log;
    EXPECT_EQ(log.find("loaded"), std::string::npos) << "no production was loaded: " << log;
    EXPECT_FALSE(fs::exists(fs::path(scratch.path()) / "no-such-folder"));
}

TEST(CaptureTest, HelpPrintsUsageAndExits0)
{
    ScratchDir scratch;
    EXPECT_EQ(run(captureTool, {"--help"}, scratch.file("log")), 0);
    EXPECT_EQ(readFile(scratch.file("log")).rfind("usage: velmora-capture", 0), 0u);
}

} // namespace
