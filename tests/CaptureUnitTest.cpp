// velmora-capture's parts that need no GL: the frame clock and its segments, the track's samples as
// the demo's mixer plays them, resampled, and written as WAV.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include <zf_engine/CaptureClock.h>
#include <zf_engine/TrackAudio.h>
#include <zf_engine/WavFile.h>
#include "duskmere.h"

using zf_engine::CaptureClock;
using zf_engine::TrackAudio;
using zf_engine::WavFile;

namespace {

const std::string sourceDir = VELMORA_SOURCE_DIR;
// The instants Velmora's capture hands the clock: its choreography's boundaries.
const std::vector<double> boundaries(Choreography::boundaries, Choreography::boundaries + Choreography::boundaryCount);

// ---- The clock ----

struct Interval {
    double from;
    double to;
    int fps;
    long long first; // the frames whose middles fall in from..to
    long long end;
};

TEST(CaptureClockTest, HoldsTheFramesWhoseMiddlesFallInTheInterval)
{
    const Interval rows[] = {
        {0, 92, 60, 0, 5520},
        {23.5, 26.5, 30, 705, 795},
        // 5.05 ... 5.45 are in, 5.55 is not: half a second, not 0.54.
        {5, 5.54, 10, 50, 55},
        {5, 5.56, 10, 50, 56},
        // A middle on from counts, one on to does not.
        {0.05, 0.25, 10, 0, 2},
        {0.04, 0.26, 10, 0, 3},
        // A sliver that holds no middle holds no frame.
        {5, 5.001, 60, 300, 300},
        {19.9, 24.9, 30, 597, 747},
    };
    for (const Interval& row : rows) {
        const CaptureClock clock(row.from, row.to, row.fps);
        EXPECT_EQ(clock.getFirst(), row.first) << row.from << ".." << row.to << " at " << row.fps;
        EXPECT_EQ(clock.getEnd(), row.end) << row.from << ".." << row.to << " at " << row.fps;
        EXPECT_EQ(clock.isEmpty(), row.first == row.end);
        for (long long n = row.first; n < row.end; ++n) {
            ASSERT_GE(clock.timeOf(n), row.from);
            ASSERT_LT(clock.timeOf(n), row.to);
        }
    }
    EXPECT_DOUBLE_EQ(CaptureClock(0, 92, 60).timeOf(0), 1.0 / 120);
    EXPECT_DOUBLE_EQ(CaptureClock(23.5, 26.5, 30).timeOf(720), 720.5 / 30);
    EXPECT_DOUBLE_EQ(CaptureClock(5, 5.54, 10).getStop(), 5.5);
}

TEST(CaptureClockTest, SegmentsAreEqualRunsThatTogetherAreTheIntervalOnce)
{
    const CaptureClock interval(20, 28, 30); // frames 600 .. 839
    struct Row {
        int count;
        std::vector<long long> sizes;
    };
    const Row rows[] = {{1, {240}}, {4, {60, 60, 60, 60}}, {7, {34, 34, 34, 35, 34, 34, 35}}, {300, {}}};
    for (const Row& row : rows) {
        long long next = interval.getFirst();
        long long smallest = interval.getFrameCount();
        long long largest = 0;
        for (int k = 1; k <= row.count; ++k) {
            const CaptureClock segment = interval.segment(k, row.count);
            EXPECT_EQ(segment.getFirst(), next) << k << "/" << row.count;
            EXPECT_EQ(segment.getFps(), 30);
            next = segment.getEnd();
            smallest = std::min(smallest, segment.getFrameCount());
            largest = std::max(largest, segment.getFrameCount());
            if (!row.sizes.empty()) {
                EXPECT_EQ(segment.getFrameCount(), row.sizes[static_cast<std::size_t>(k - 1)]) << k << "/" << row.count;
            }
        }
        EXPECT_EQ(next, interval.getEnd()) << row.count;
        EXPECT_LE(largest - smallest, 1) << row.count;
    }
    EXPECT_TRUE(interval.segment(1, 300).isEmpty()) << "240 frames leave some of 300 runs none";
}

TEST(CaptureClockTest, SoundOfNeighbouringRunsSharesNoSampleAndMissesNone)
{
    const CaptureClock clock(0, 92, 24);
    // 44100 / 24 is 1837.5: runs alternate, rounded to the nearest, and add up exactly.
    EXPECT_EQ(clock.sampleOf(0, 44100), 0);
    EXPECT_EQ(clock.sampleOf(1, 44100), 1838);
    EXPECT_EQ(clock.sampleOf(2, 44100), 3675);
    EXPECT_EQ(clock.sampleOf(24, 44100), 44100);
    EXPECT_EQ(clock.sampleOf(1200, 48000), 2400000);
    EXPECT_EQ(CaptureClock(0, 92, 60).sampleOf(5520, 44100), 92 * 44100);
}

TEST(CaptureClockTest, AFrameWhoseMiddleIsABoundaryShowsTheInstantAfterIt)
{
    // At 25 fps frame 57's middle is 2.3 s, at 30 fps frame 727's is 24.25 s: boundaries, black alone.
    const double after23 = CaptureClock(0, 92, 25, boundaries).timeOf(57);
    EXPECT_GT(after23, 2.3);
    EXPECT_LT(after23, 2.3 + 1e-12);
    EXPECT_EQ(Choreography::uniformsAt(after23).row, 2) << "the time-lapse, which follows 2.3 s";
    const double after2425 = CaptureClock(0, 92, 30, boundaries).timeOf(727);
    EXPECT_GT(after2425, 24.25);
    EXPECT_EQ(Choreography::uniformsAt(after2425).row, 5) << "the logo, which follows 24.25 s";
    // Times off the boundaries are the middles exactly.
    EXPECT_DOUBLE_EQ(CaptureClock(0, 92, 25, boundaries).timeOf(56), 56.5 / 25);
    // A production that names no boundaries gets the middles exactly; a segment keeps the boundaries.
    EXPECT_EQ(CaptureClock(0, 92, 25).timeOf(57), 2.3);
    EXPECT_GT(CaptureClock(0, 92, 30, boundaries).segment(1, 2).timeOf(727), 24.25);
}

TEST(CaptureClockTest, NoFrameAtTheUsualRatesIsBlackInsideTheScene)
{
    // Row 16 is black: before 91.5 s only a time exactly on a boundary reaches it.
    for (int fps : {24, 25, 30, 48, 50, 60, 120}) {
        const CaptureClock clock(0, 91.5, fps, boundaries);
        for (long long n = clock.getFirst(); n < clock.getEnd(); ++n) {
            const double t = clock.timeOf(n);
            if (t >= 91.5)
                break;
            ASSERT_NE(Choreography::uniformsAt(t).row, 16) << fps << " fps, frame " << n << " at t " << t;
        }
    }
}

// ---- The track's sound ----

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

// The drums at 40 s resampled to 48 kHz: the same time in samples, and in step with the original.
TEST(TrackAudioTest, ResampledTrackKeepsItsTimeAndItsStep)
{
    TrackAudio original;
    std::string error;
    ASSERT_TRUE(original.decode(sourceDir + "/data/arabiannights.mp3", error)) << error;
    TrackAudio track = original;
    ASSERT_TRUE(track.resample(48000, error)) << error;
    EXPECT_EQ(track.getRate(), 48000);
    EXPECT_EQ(track.getChannels(), 2);
    EXPECT_EQ(track.getFrameCount(), (original.getFrameCount() * 48000 + 22050) / 44100);
    // Left channel around 40 s: the original at 44.1 kHz interpolated at each 48 kHz instant.
    double error2 = 0;
    double energy = 0;
    for (long long j = 40 * 48000; j < 40 * 48000 + 48000; ++j) {
        const double at = static_cast<double>(j) * 44100 / 48000;
        const long long i = static_cast<long long>(at);
        const double f = at - static_cast<double>(i);
        const double expected = (1 - f) * original.getSamples()[static_cast<std::size_t>(2 * i)] +
                                f * original.getSamples()[static_cast<std::size_t>(2 * i + 2)];
        const double d = track.getSamples()[static_cast<std::size_t>(2 * j)] - expected;
        error2 += d * d;
        energy += expected * expected;
    }
    EXPECT_LT(error2 / energy, 0.01) << "within 20 dB of the original, no shift";
}

TEST(WavFileTest, HoldsTheRunsSamplesAfterA44ByteHeader)
{
    ScratchDir scratch;
    TrackAudio track;
    std::string error;
    ASSERT_TRUE(track.decode(sourceDir + "/data/arabiannights.mp3", error)) << error;
    // A run that reaches past the track's end is silence there.
    const long long first = track.getFrameCount() - 1000;
    const std::string path = scratch.file("sound.wav");
    ASSERT_TRUE(WavFile::write(path, track, first, 1500, error)) << error;
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 44u + 1500 * 4);
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), 36u + 6000);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(bytes[22], 2) << "channels";
    EXPECT_EQ(bytes[34], 16) << "bits";
    EXPECT_EQ(u32(40), 6000u);
    for (long long s = 0; s < 1500; ++s)
        for (int c = 0; c < 2; ++c) {
            const std::size_t at = static_cast<std::size_t>(44 + (s * 2 + c) * 2);
            const auto value = static_cast<short>(bytes[at] | bytes[at + 1] << 8);
            const short expected = s < 1000 ? track.getSamples()[static_cast<std::size_t>((first + s) * 2 + c)] : 0;
            ASSERT_EQ(value, expected) << "sample " << s << " channel " << c;
        }
}

} // namespace
