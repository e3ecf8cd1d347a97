// The generated music track, measured as the demo plays it (decoded by libmpg123, which SDL_mixer
// uses) and as a listener would hear it: EBU R128 loudness and true peak, the balance through a small
// speaker, no gaps, a build that gathers, and downbeats on the picture's surges.
#include "Choreography.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <ebur128.h>
#include <mpg123.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string dataDir = VELMORA_TEST_DATA;
constexpr double pi = 3.14159265358979323846;
constexpr long rate = 44100;

using Grid = Choreography::Grid;
const auto& grids = Choreography::grids;
const auto& boundaries = Choreography::boundaries;

struct Track {
    long rate = 0;
    int channels = 0;
    std::vector<short> samples; // interleaved
    long frames() const { return long(samples.size() / 2); }
};

// libmpg123 with its defaults, which read the LAME tag and drop the encoder's delay and padding.
Track decodeWithMpg123(const std::string& path)
{
    Track track;
    mpg123_init();
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle)
        return track;
    int encoding = 0;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &track.rate, &track.channels, &encoding) == MPG123_OK && encoding == MPG123_ENC_SIGNED_16) {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            size_t done = 0;
            int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            const short* s = reinterpret_cast<const short*>(buffer.data());
            track.samples.insert(track.samples.end(), s, s + done / 2);
            if (result != MPG123_OK)
                break;
        }
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    return track;
}

std::vector<short> captured;
bool capturing = false;

void capture(void*, Uint8* stream, int length)
{
    // The first buffer mixed while the music plays starts with its first sample.
    if (!capturing && Mix_PlayingMusic())
        capturing = true;
    if (capturing) {
        const short* s = reinterpret_cast<const short*>(stream);
        captured.insert(captured.end(), s, s + length / 2);
    }
}

// What the demo's mixer plays: SDL_mixer opened as the demo opens it, on SDL's disk driver run
// without pauses, its output taken after mixing.
std::vector<short> playWithSdlMixer(const std::string& path)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    captured.clear();
    capturing = false;
    if (SDL_Init(SDL_INIT_AUDIO) != 0)
        return {};
    Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048);
    Mix_Music* music = Mix_LoadMUS(path.c_str());
    if (music) {
        Mix_SetPostMix(capture, nullptr);
        Mix_PlayMusic(music, 1);
        Uint32 start = SDL_GetTicks();
        while (Mix_PlayingMusic() && SDL_GetTicks() - start < 60000)
            SDL_Delay(1);
        Mix_SetPostMix(nullptr, nullptr);
        Mix_FreeMusic(music);
    }
    Mix_CloseAudio();
    SDL_Quit();
    return captured;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[size_t(fraction * (values.size() - 1))];
}

// A second-order section (RBJ cookbook), run in double over interleaved stereo.
struct Biquad {
    double b0, b1, b2, a1, a2;
    static Biquad lowpass(double hz)
    {
        double w = 2.0 * pi * hz / rate, alpha = std::sin(w) / (2.0 * std::sqrt(0.5)), c = std::cos(w);
        return {(1 - c) / 2 / (1 + alpha), (1 - c) / (1 + alpha), (1 - c) / 2 / (1 + alpha), -2 * c / (1 + alpha),
                (1 - alpha) / (1 + alpha)};
    }
    static Biquad highpass(double hz)
    {
        double w = 2.0 * pi * hz / rate, alpha = std::sin(w) / (2.0 * std::sqrt(0.5)), c = std::cos(w);
        return {(1 + c) / 2 / (1 + alpha), -(1 + c) / (1 + alpha), (1 + c) / 2 / (1 + alpha), -2 * c / (1 + alpha),
                (1 - alpha) / (1 + alpha)};
    }
    std::vector<double> apply(const std::vector<double>& interleaved) const
    {
        std::vector<double> out(interleaved.size());
        for (int ch = 0; ch < 2; ++ch) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t i = size_t(ch); i < interleaved.size(); i += 2) {
                double x = interleaved[i], y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                out[i] = y;
            }
        }
        return out;
    }
};

std::vector<double> toDouble(const std::vector<short>& samples, double from, double to)
{
    size_t a = std::min(samples.size(), size_t(std::lround(from * rate)) * 2);
    size_t b = std::min(samples.size(), size_t(std::lround(to * rate)) * 2);
    std::vector<double> out(b - a);
    for (size_t i = a; i < b; ++i)
        out[i - a] = samples[i] / 32768.0;
    return out;
}

// Integrated loudness (BS.1770 gating) of interleaved stereo, in LUFS.
double integratedLoudness(const std::vector<double>& interleaved)
{
    ebur128_state* meter = ebur128_init(2, rate, EBUR128_MODE_I);
    ebur128_add_frames_double(meter, interleaved.data(), interleaved.size() / 2);
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
}

class AssetsMusicTest : public testing::Test {
protected:
    static void SetUpTestSuite() { track = decodeWithMpg123(dataDir + "/arabiannights.mp3"); }
    void SetUp() override { ASSERT_GT(track.frames(), 93 * rate - 2000) << dataDir << "/arabiannights.mp3"; }
    static Track track;
};
Track AssetsMusicTest::track;

TEST_F(AssetsMusicTest, DecodesToStereoAt44100HzOfTheTracksLength)
{
    EXPECT_EQ(track.rate, 44100);
    EXPECT_EQ(track.channels, 2);
    double seconds = double(track.frames()) / rate;
    EXPECT_GT(seconds, 92.0) << "the run ends soon after the final fade at 91.5 s, not before";
    EXPECT_LT(seconds, 94.0);
}

TEST_F(AssetsMusicTest, PlaysAsLoudAsAMasteredTrackWithoutOvershootingTheCeiling)
{
    ebur128_state* meter = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_short(meter, track.samples.data(), size_t(track.frames()));
    double lufs = 0.0, left = 0.0, right = 0.0;
    ebur128_loudness_global(meter, &lufs);
    ebur128_true_peak(meter, 0, &left);
    ebur128_true_peak(meter, 1, &right);
    ebur128_destroy(&meter);
    double dbtp = 20.0 * std::log10(std::max(left, right));
    std::printf("integrated loudness %.2f LUFS, true peak %.2f dBTP\n", lufs, dbtp);
    EXPECT_GE(lufs, -15.0);
    EXPECT_LE(lufs, -13.0);
    EXPECT_LE(dbtp, -1.0);
}

// Laptop and phone speakers give little below 150 Hz: the first groove must carry its weight above.
TEST_F(AssetsMusicTest, TheFirstGrooveKeepsItsLoudnessThroughASmallSpeaker)
{
    std::vector<double> groove = toDouble(track.samples, grids[0].first, grids[0].end);
    Biquad highpass = Biquad::highpass(150.0);
    double full = integratedLoudness(groove);
    double small = integratedLoudness(highpass.apply(highpass.apply(groove)));
    std::printf("first groove %.2f LUFS, through a 150 Hz high-pass %.2f LUFS: loses %.2f LU\n", full, small, full - small);
    EXPECT_LE(full - small, 4.0);
}

// Level of the 50 ms before each instant against the 50 ms after it, in steps of 5 ms: the largest
// fall, and where it is.
struct Fall {
    double db, at;
};
Fall largestFall(const std::vector<short>& samples, double from, double to)
{
    const long window = rate / 20, hop = rate / 200;
    std::vector<double> energy(samples.size() / 2 + 1, 0.0);
    for (size_t n = 0; n + 1 < energy.size(); ++n) {
        double l = samples[2 * n] / 32768.0, r = samples[2 * n + 1] / 32768.0;
        energy[n + 1] = energy[n] + (l * l + r * r) / 2.0;
    }
    auto level = [&](long a, long b) { return 10.0 * std::log10((energy[b] - energy[a]) / (b - a) + 1e-12); };
    Fall worst{0.0, 0.0};
    for (long n = std::max(window, long(from * rate)); n + window < long(energy.size()) && n < to * rate; n += hop) {
        double before = level(n - window, n), after = level(n, n + window);
        // Nothing falls out of silence.
        if (before > -60.0 && before - after > worst.db)
            worst = {before - after, double(n) / rate};
    }
    return worst;
}

TEST_F(AssetsMusicTest, NothingCutsOutBeforeTheFinalFade)
{
    // The rewinds hand back to the music; the fall is checked there and everywhere else up to the
    // last row, where the final hit rings out and the track fades.
    for (double rewindEnd : {boundaries[7], boundaries[9]}) {
        Fall fall = largestFall(track.samples, rewindEnd - 0.3, rewindEnd + 0.3);
        std::printf("end of the rewind at %.3f s: largest 50 ms fall %.1f dB at %.3f s\n", rewindEnd, fall.db, fall.at);
    }
    Fall fall = largestFall(track.samples, 0.0, boundaries[13]);
    std::printf("before %.1f s: largest 50 ms fall %.1f dB at %.3f s\n", boundaries[13], fall.db, fall.at);
    EXPECT_LE(fall.db, 12.0) << "at " << fall.at << " s";
}

// From the fall of the stack to the full stack at 87.107 s the music gathers: its short-term
// loudness (3 s) climbs, with no dip that undoes the climb, to at least the loudness of the groove
// before the fall.
TEST_F(AssetsMusicTest, TheBuildGetsLouderUpToTheFullStack)
{
    const double from = boundaries[11], to = boundaries[12];
    ebur128_state* meter = ebur128_init(2, rate, EBUR128_MODE_S);
    std::vector<double> times, levels;
    const long step = rate / 4;
    for (long n = long(from * rate); n + step <= long(to * rate); n += step) {
        ebur128_add_frames_short(meter, track.samples.data() + 2 * n, size_t(step));
        double t = double(n + step) / rate, lufs = 0.0;
        if (t >= from + 3.0 && ebur128_loudness_shortterm(meter, &lufs) == EBUR128_SUCCESS) {
            times.push_back(t);
            levels.push_back(lufs);
        }
    }
    ebur128_destroy(&meter);
    ASSERT_GT(times.size(), 30u);
    double mt = 0.0, ml = 0.0;
    for (size_t i = 0; i < times.size(); ++i) {
        mt += times[i] / times.size();
        ml += levels[i] / levels.size();
    }
    double sxy = 0.0, sxx = 0.0;
    for (size_t i = 0; i < times.size(); ++i) {
        sxy += (times[i] - mt) * (levels[i] - ml);
        sxx += (times[i] - mt) * (times[i] - mt);
    }
    double slope = sxy / sxx;
    double highest = levels.front(), dip = 0.0;
    for (double l : levels) {
        highest = std::max(highest, l);
        dip = std::max(dip, highest - l);
    }
    double groove = integratedLoudness(toDouble(track.samples, boundaries[9], boundaries[10]));
    std::printf("build: short-term loudness %.2f LUFS at %.2f s to %.2f LUFS at %.2f s, slope %.3f LU/s, deepest dip %.2f LU; "
                "the groove before it %.2f LUFS\n",
                levels.front(), times.front(), levels.back(), times.back(), slope, dip, groove);
    EXPECT_GT(slope, 0.3);
    EXPECT_GT(levels.back() - levels.front(), 4.0);
    EXPECT_LT(dip, 1.5);
    EXPECT_GE(levels.back(), groove);
}

TEST_F(AssetsMusicTest, FadesToSilenceAfterTheFinalFade)
{
    auto rms = [&](double from, double to) {
        std::vector<double> x = toDouble(track.samples, from, to);
        double sum = 0.0;
        for (double v : x)
            sum += v * v;
        return 10.0 * std::log10(sum / x.size() + 1e-24);
    };
    EXPECT_GT(rms(90.0, 90.5), -30.0) << "the final hit";
    EXPECT_LT(rms(92.5, 93.0), -60.0) << "silence at the end";
}

TEST_F(AssetsMusicTest, TheDemosMixerPlaysExactlyTheseSamples)
{
    std::vector<short> played = playWithSdlMixer(dataDir + "/arabiannights.mp3");
    ASSERT_GE(played.size(), track.samples.size()) << "SDL_mixer played the whole track";
    EXPECT_TRUE(std::equal(track.samples.begin(), track.samples.end(), played.begin()))
        << "SDL_mixer's first sample is libmpg123's first, with the encoder delay removed";
}

struct Onset {
    double time, strength;
};

// Onsets of the low band (below 200 Hz, where the dums and the frame drum speak): peaks of the rise
// in short-time energy. Low partials beat against each other, so the steepest rise can come well
// after the stroke; each onset is timed where the energy first makes a quarter of the rise to that
// peak, searching up to 100 ms back (no low stroke follows another that closely).
std::vector<Onset> lowBandOnsets(const std::vector<short>& interleaved)
{
    const long frames = long(interleaved.size() / 2);
    std::vector<double> mono(size_t(frames) * 2);
    for (long n = 0; n < frames; ++n)
        mono[2 * n] = mono[2 * n + 1] = (interleaved[2 * n] + interleaved[2 * n + 1]) / 65536.0;
    std::vector<double> low = Biquad::lowpass(200.0).apply(mono);
    std::vector<double> energy(size_t(frames) + 1, 0.0);
    for (long n = 0; n < frames; ++n)
        energy[n + 1] = energy[n] + low[2 * n] * low[2 * n];
    // Mean energy over a 2.9 ms window centred on n.
    const long half = 64, hop = 22;
    auto e = [&](long n) {
        long a = std::clamp(n - half, 0L, frames), b = std::clamp(n + half, 0L, frames);
        return (energy[b] - energy[a]) / (2 * half);
    };
    std::vector<double> rise;
    for (long n = 0; n < frames; n += hop)
        rise.push_back(std::max(0.0, e(n + half) - e(n - half)));
    double top = *std::max_element(rise.begin(), rise.end());
    const long reach = long(0.06 * rate / hop);
    std::vector<Onset> onsets;
    for (long i = reach; i + reach < long(rise.size()); ++i) {
        if (rise[i] < 0.01 * top)
            continue;
        bool peak = true;
        for (long j = i - reach; j <= i + reach && peak; ++j)
            peak = rise[j] < rise[i] || (rise[j] == rise[i] && j >= i);
        if (!peak)
            continue;
        long at = i * hop, from = at - long(0.1 * rate);
        double before = e(from), after = e(at + half);
        long onset = from;
        while (onset < at && e(onset) < before + 0.25 * (after - before))
            ++onset;
        onsets.push_back({double(onset) / rate, rise[i] / top});
    }
    return onsets;
}

// A radix-2 FFT of one size, in place; the input is taken in natural order.
class Fft {
public:
    explicit Fft(int size) : size(size), twiddle(size_t(size / 2)), reversed(size_t(size))
    {
        for (int i = 0; i < size / 2; ++i)
            twiddle[size_t(i)] = std::polar(1.0, -2.0 * pi * i / size);
        for (int i = 0; i < size; ++i) {
            int j = 0;
            for (int bit = 1, r = i; bit < size; bit <<= 1, r >>= 1)
                j = (j << 1) | (r & 1);
            reversed[size_t(i)] = j;
        }
    }
    void transform(std::vector<std::complex<double>>& x) const
    {
        for (int i = 0; i < size; ++i)
            if (reversed[size_t(i)] > i)
                std::swap(x[size_t(i)], x[size_t(reversed[size_t(i)])]);
        for (int length = 2; length <= size; length <<= 1)
            for (int i = 0; i < size; i += length)
                for (int k = 0; k < length / 2; ++k) {
                    std::complex<double> t = twiddle[size_t(k * (size / length))] * x[size_t(i + k + length / 2)];
                    x[size_t(i + k + length / 2)] = x[size_t(i + k)] - t;
                    x[size_t(i + k)] += t;
                }
    }

private:
    int size;
    std::vector<std::complex<double>> twiddle;
    std::vector<int> reversed;
};

// A beat tracker's view of the whole band, in the way of the common ones: a mel spectrogram (40
// bands from 30 Hz to 16 kHz, 23 ms Hann frames every 5 ms) in decibels, floored 80 dB under its
// loudest, and the mean over the bands of each band's rise from one frame to the next. Onsets are its
// peaks. In decibels the measure does not depend on the level of the track.
std::vector<Onset> spectralFluxOnsets(const std::vector<short>& interleaved)
{
    const int size = 1024, hop = 220, bins = size / 2, bands = 40;
    const long frames = long(interleaved.size() / 2);
    std::vector<double> window(size);
    for (int i = 0; i < size; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * pi * i / size);
    const Fft fft(size);
    // Triangular mel filters over the FFT bins.
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<double> edges(bands + 2);
    for (int k = 0; k < bands + 2; ++k)
        edges[k] = hz(mel(30.0) + (mel(16000.0) - mel(30.0)) * k / (bands + 1));
    std::vector<std::vector<double>> filters(bands, std::vector<double>(bins, 0.0));
    for (int k = 0; k < bands; ++k)
        for (int j = 1; j < bins; ++j) {
            double f = double(j) * rate / size;
            if (f > edges[k] && f < edges[k + 2])
                filters[k][j] = f < edges[k + 1] ? (f - edges[k]) / (edges[k + 1] - edges[k])
                                                 : (edges[k + 2] - f) / (edges[k + 2] - edges[k + 1]);
        }
    std::vector<std::vector<double>> spectrogram;
    std::vector<std::complex<double>> x(size);
    double loudest = -1e9;
    for (long start = 0; start + size <= frames; start += hop) {
        for (int i = 0; i < size; ++i) {
            long n = start + i;
            x[i] = window[i] * (interleaved[2 * n] + interleaved[2 * n + 1]) / 65536.0;
        }
        fft.transform(x);
        std::vector<double> db(bands);
        for (int k = 0; k < bands; ++k) {
            double power = 0.0;
            for (int j = 1; j < bins; ++j)
                power += filters[k][j] * std::norm(x[j]);
            db[k] = 10.0 * std::log10(power + 1e-30);
            loudest = std::max(loudest, db[k]);
        }
        spectrogram.push_back(db);
    }
    std::vector<double> flux(spectrogram.size(), 0.0);
    for (size_t i = 1; i < spectrogram.size(); ++i)
        for (int k = 0; k < bands; ++k) {
            double now = std::max(spectrogram[i][k], loudest - 80.0), before = std::max(spectrogram[i - 1][k], loudest - 80.0);
            flux[i] += std::max(0.0, now - before) / bands;
        }
    std::vector<Onset> onsets;
    const long reach = 8; // 40 ms
    for (long i = reach; i + reach < long(flux.size()); ++i) {
        bool peak = true;
        for (long j = i - reach; j <= i + reach && peak; ++j)
            peak = flux[j] < flux[i] || (flux[j] == flux[i] && j >= i);
        // The frame's centre is where the change it sees has happened.
        if (peak)
            onsets.push_back({(double(i * hop) + size / 2.0) / rate, flux[i]});
    }
    return onsets;
}

const Onset* nearest(const std::vector<Onset>& onsets, double t)
{
    const Onset* best = nullptr;
    for (const Onset& onset : onsets)
        if (!best || std::abs(onset.time - t) < std::abs(best->time - t))
            best = &onset;
    return best;
}

// The surges of the picture, as the music draws them: every downbeat of the three grids.
std::vector<double> surges()
{
    std::vector<double> times;
    for (const Grid& grid : grids)
        for (double t = grid.first; t < grid.end - 1e-6; t += grid.period)
            times.push_back(t);
    return times;
}

// The metered stretches, without the rewinds and the 50 ms in which each rewind takes over.
const double grooves[][2] = {{boundaries[5], boundaries[6] - 0.05},
                             {boundaries[7], boundaries[8] - 0.05},
                             {boundaries[9], boundaries[10]}};

double distanceToGrid(double t)
{
    double best = 1e9;
    for (const Grid& grid : grids) {
        if (t < grid.first - 0.1 || t > grid.end)
            continue;
        double k = std::round((t - grid.first) / grid.period);
        best = std::min(best, std::abs(t - (grid.first + k * grid.period)));
    }
    return best;
}

TEST_F(AssetsMusicTest, DownbeatsFallOnTheSurgeGrids)
{
    std::vector<Onset> onsets = lowBandOnsets(track.samples);
    ASSERT_FALSE(onsets.empty());
    // Every surge has an onset within 10 ms.
    std::vector<double> beatStrengths;
    std::vector<double> times = surges();
    for (double t : times) {
        const Onset* onset = nearest(onsets, t);
        EXPECT_LT(std::abs(onset->time - t), 0.010) << "surge at " << t << " s: nearest onset at " << onset->time;
        beatStrengths.push_back(onset->strength);
    }
    EXPECT_EQ(times.size(), 15u + 15u + 16u);
    // And no strong onset of the low band falls between the surges.
    double median = percentile(beatStrengths, 0.5);
    for (const Onset& onset : onsets)
        for (const auto& groove : grooves) {
            if (onset.time > groove[0] && onset.time < groove[1] && onset.strength > 0.3 * median) {
                EXPECT_LT(distanceToGrid(onset.time), 0.010)
                    << "onset at " << onset.time << " s (strength " << onset.strength << ") is off the grid";
            }
        }
}

// Heard over the whole band, each surge is stronger than every off-beat stroke between it and the
// surges either side, so that a listener (or a beat tracker) finds the pulse the picture follows.
TEST_F(AssetsMusicTest, EverySurgeIsStrongerThanTheOffbeatsAroundIt)
{
    std::vector<Onset> onsets = spectralFluxOnsets(track.samples);
    ASSERT_FALSE(onsets.empty());
    std::vector<double> times = surges();
    double weakestMargin = 1e9, weakestAt = 0.0, strongestOffbeat = 0.0;
    int weaker = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        double t = times[i];
        const Onset* surge = nearest(onsets, t);
        ASSERT_LT(std::abs(surge->time - t), 0.015) << "surge at " << t << " s: nearest onset at " << surge->time;
        double from = i > 0 ? std::max(times[i - 1], t - 1.0) : t - 0.9, to = i + 1 < times.size() ? std::min(times[i + 1], t + 1.0) : t + 0.9;
        for (const Onset& onset : onsets) {
            if (onset.time <= from + 0.03 || onset.time >= to - 0.03 || std::abs(onset.time - t) < 0.03)
                continue;
            // Each groove's outermost surges border a rewind or a section change, not off-beats.
            bool inGroove = false;
            for (const auto& groove : grooves)
                inGroove = inGroove || (onset.time > groove[0] && onset.time < groove[1]);
            if (!inGroove)
                continue;
            if (surge->strength / onset.strength < weakestMargin) {
                weakestMargin = surge->strength / onset.strength;
                weakestAt = t;
                strongestOffbeat = onset.time;
            }
            if (onset.strength >= surge->strength && weaker++ < 5)
                ADD_FAILURE() << "surge at " << t << " s (strength " << surge->strength << ") is no stronger than the onset at "
                              << onset.time << " s (" << onset.strength << ")";
        }
    }
    std::printf("off-beats at least as strong as their surge: %d; weakest surge to strongest neighbour %.2f (%.3f s against "
                "%.3f s)\n",
                weaker, weakestMargin, weakestAt, strongestOffbeat);
    EXPECT_EQ(weaker, 0);
}


// The sections of the track as the choreography's rows draw them.
struct Section {
    const char* name;
    double from, to;
};
enum SectionIndex { taqsim1, preface, taqsim2, shake, groove1, rewind1, groove2, rewind2, groove3, fall, sway, riser, finale };
const Section sections[] = {{"taqsim 1", boundaries[0], boundaries[1]},  {"preface", boundaries[1], boundaries[2]},
                            {"taqsim 2", boundaries[2], boundaries[3]},  {"shake", boundaries[4], boundaries[5]},
                            {"groove 1", boundaries[5], boundaries[6]},  {"rewind 1", boundaries[6], boundaries[7]},
                            {"groove 2", boundaries[7], boundaries[8]},  {"rewind 2", boundaries[8], boundaries[9]},
                            {"groove 3", boundaries[9], boundaries[10]}, {"fall", boundaries[10], boundaries[11]},
                            {"sway", boundaries[11], boundaries[12]},    {"riser", boundaries[12], boundaries[13]},
                            {"finale", boundaries[13], boundaries[14]}};
constexpr int sectionCount = sizeof sections / sizeof sections[0];

// What a listener's meter and analyser read on one section.
struct Figures {
    double loudness;  // integrated (BS.1770 gating), LUFS
    double shortTerm; // median of the 3 s short-term loudness over the section, LUFS; NaN under 3 s
    double plr;       // true peak over the loudness, dB
    double monoLoss;  // loudness lost when the channels are summed, (L + R) / 2 on both, LU
    double presence;  // 2-5 kHz against a -4.5 dB/oct tilt, dB
    double floor;     // the 63 Hz octave (44-88 Hz) against the tilt, dB
    double top;       // 16.5-18.5 kHz against the tilt, dB
    double daShare;   // share of the 60 Hz-2 kHz energy on the pitch classes D and A
};

// Welch power spectrum of both channels summed, Hann windows a quarter apart; a section shorter than
// one window is taken whole, zero-padded.
std::vector<double> powerSpectrum(const std::vector<double>& interleaved, int size)
{
    const Fft fft(size);
    const long frames = long(interleaved.size() / 2);
    std::vector<double> power(static_cast<size_t>(size / 2 + 1), 0.0), window(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        window[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * i / size);
    std::vector<std::complex<double>> x(static_cast<size_t>(size));
    for (long start = 0; start == 0 || start + size <= frames; start += size / 4)
        for (int ch = 0; ch < 2; ++ch) {
            for (long i = 0; i < size; ++i)
                x[size_t(i)] = start + i < frames ? window[size_t(i)] * interleaved[size_t(2 * (start + i) + ch)] : 0.0;
            fft.transform(x);
            for (size_t j = 0; j < power.size(); ++j)
                power[j] += std::norm(x[j]);
        }
    return power;
}

Figures measureSection(const Track& track, const Section& section)
{
    Figures figures{};
    std::vector<double> stereo = toDouble(track.samples, section.from, section.to);
    const size_t frames = stereo.size() / 2;
    ebur128_state* meter = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    std::vector<double> shortTerm;
    const size_t step = rate / 10;
    for (size_t n = 0; n < frames; n += step) {
        size_t count = std::min(step, frames - n);
        ebur128_add_frames_double(meter, stereo.data() + 2 * n, count);
        double lufs = 0.0;
        if (n + count >= size_t(3 * rate) && ebur128_loudness_shortterm(meter, &lufs) == EBUR128_SUCCESS)
            shortTerm.push_back(lufs);
    }
    double left = 0.0, right = 0.0;
    ebur128_loudness_global(meter, &figures.loudness);
    ebur128_true_peak(meter, 0, &left);
    ebur128_true_peak(meter, 1, &right);
    ebur128_destroy(&meter);
    figures.shortTerm = shortTerm.empty() ? std::nan("") : percentile(shortTerm, 0.5);
    figures.plr = 20.0 * std::log10(std::max(left, right)) - figures.loudness;
    std::vector<double> mono(stereo.size());
    for (size_t n = 0; n < frames; ++n)
        mono[2 * n] = mono[2 * n + 1] = 0.5 * (stereo[2 * n] + stereo[2 * n + 1]);
    figures.monoLoss = figures.loudness - integratedLoudness(mono);

    // The tilt: a power spectrum falling 4.5 dB an octave that holds the section's power from 100 Hz
    // to 10 kHz. A band's figure is its power over the tilt's in the same band. 16384-sample windows
    // give 2.7 Hz bins, fine enough to tell the semitones of the bass apart.
    const int size = 16384;
    const std::vector<double> power = powerSpectrum(stereo, size);
    auto hz = [&](size_t j) { return double(j) * rate / size; };
    auto tilt = [&](size_t j) { return std::pow(hz(j), -4.5 / (10.0 * std::log10(2.0))); };
    double held = 0.0, drawn = 0.0;
    for (size_t j = 1; j < power.size(); ++j)
        if (hz(j) >= 100.0 && hz(j) < 10000.0) {
            held += power[j];
            drawn += tilt(j);
        }
    auto againstTilt = [&](double low, double high) {
        double band = 0.0, reference = 0.0;
        for (size_t j = 1; j < power.size(); ++j)
            if (hz(j) >= low && hz(j) < high) {
                band += power[j];
                reference += tilt(j) * held / drawn;
            }
        return 10.0 * std::log10((band + 1e-30) / reference);
    };
    figures.presence = againstTilt(2000.0, 5000.0);
    figures.floor = againstTilt(44.2, 88.4);
    figures.top = againstTilt(16500.0, 18500.0);
    // Each bin counts for the pitch class of its nearest semitone (equal temperament, A4 = 440 Hz).
    double all = 0.0, onDA = 0.0;
    for (size_t j = 1; j < power.size(); ++j)
        if (hz(j) >= 60.0 && hz(j) < 2000.0) {
            long pitchClass = std::lround(69.0 + 12.0 * std::log2(hz(j) / 440.0)) % 12;
            all += power[j];
            if (pitchClass == 2 || pitchClass == 9)
                onDA += power[j];
        }
    figures.daShare = onDA / all;
    return figures;
}

// Every section measured once, and the table printed for the record.
class AssetsMusicSectionsTest : public AssetsMusicTest {
protected:
    static void SetUpTestSuite()
    {
        AssetsMusicTest::SetUpTestSuite();
        if (track.frames() < long(boundaries[14] * rate))
            return;
        std::printf("%-9s %8s %8s %6s %6s %7s %7s %7s %6s\n", "section", "LUFS", "short", "PLR", "mono", "2-5kHz", "63Hz", "17kHz",
                    "D+A");
        for (int i = 0; i < sectionCount; ++i) {
            figures[i] = measureSection(track, sections[i]);
            const Figures& f = figures[i];
            std::printf("%-9s %8.2f %8.2f %6.2f %6.2f %+7.2f %+7.2f %+7.2f %6.3f\n", sections[i].name, f.loudness, f.shortTerm, f.plr,
                        f.monoLoss, f.presence, f.floor, f.top, f.daShare);
        }
    }
    static Figures figures[sectionCount];
};
Figures AssetsMusicSectionsTest::figures[sectionCount];

// The grooves, which the picture's surges follow, are the loudest steady music: each at least as
// loud as the solo taqsims before it, each a step above the last, as dense as a dance track's drums
// make it (a peak-to-loudness ratio about 11 dB).
TEST_F(AssetsMusicSectionsTest, TheGroovesAreTheLoudestSteadyMusic)
{
    const SectionIndex grooves[] = {groove1, groove2, groove3};
    for (int g = 0; g < 3; ++g) {
        const Figures& groove = figures[grooves[g]];
        for (SectionIndex taqsim : {taqsim1, taqsim2})
            EXPECT_GE(groove.shortTerm, figures[taqsim].shortTerm)
                << sections[grooves[g]].name << " against " << sections[taqsim].name;
        if (g > 0) {
            EXPECT_GT(groove.loudness, figures[grooves[g - 1]].loudness) << sections[grooves[g]].name;
        }
        EXPECT_NEAR(groove.plr, 11.0, 1.5) << sections[grooves[g]].name;
    }
    EXPECT_GE(figures[groove3].loudness, figures[groove1].loudness + 1.0);
}

// A rewind or the riser may lift the level a little, not jump over the grooves around it.
TEST_F(AssetsMusicSectionsTest, NoSweepRisesMoreThanTwoLUOverTheGrooveAroundIt)
{
    const struct {
        SectionIndex sweep, groove;
    } pairs[] = {{rewind1, groove1}, {rewind1, groove2}, {rewind2, groove2}, {rewind2, groove3}, {riser, groove3}};
    for (const auto& pair : pairs)
        EXPECT_LE(figures[pair.sweep].loudness, figures[pair.groove].loudness + 2.0)
            << sections[pair.sweep].name << " against " << sections[pair.groove].name;
}

// The noise sweeps follow the mix's spectrum instead of cutting through it in the presence band.
TEST_F(AssetsMusicSectionsTest, TheSweepsDoNotSting)
{
    for (SectionIndex sweep : {shake, rewind1, rewind2, fall, riser})
        EXPECT_LE(figures[sweep].presence, 2.0) << sections[sweep].name;
}

// A mono speaker plays every section as loud as the stereo mix, within 1 LU.
TEST_F(AssetsMusicSectionsTest, EverySectionFoldsDownToMono)
{
    for (int i = 0; i < sectionCount; ++i)
        EXPECT_LE(std::abs(figures[i].monoLoss), 1.0) << sections[i].name;
}

// A PA gets a floor under the grooves, their 63 Hz octave within 4 dB of the tilt; the top goes on
// past 16 kHz, up to the encoder's own band limit.
TEST_F(AssetsMusicSectionsTest, TheGroovesHaveAFloorForABigPaAndAnOpenTop)
{
    for (SectionIndex groove : {groove1, groove2, groove3}) {
        EXPECT_NEAR(figures[groove].floor, 0.0, 4.0) << sections[groove].name;
        EXPECT_GT(figures[groove].top, -9.0) << sections[groove].name;
    }
}

// The harmony moves through the mode: under half of each groove's 60 Hz-2 kHz energy lies on D and A.
TEST_F(AssetsMusicSectionsTest, TheHarmonyMovesThroughTheMaqam)
{
    for (SectionIndex groove : {groove1, groove2, groove3})
        EXPECT_LT(figures[groove].daShare, 0.5) << sections[groove].name;
}

} // namespace
