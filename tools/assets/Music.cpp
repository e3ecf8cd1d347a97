#include "Music.h"

#include "Audio.h"
#include "Biquad.h"
#include "Bus.h"
#include "Compressor.h"
#include "Darbuka.h"
#include "Drone.h"
#include "Equalizer.h"
#include "FrameDrum.h"
#include "Limiter.h"
#include "LoudnessMeter.h"
#include "Ney.h"
#include "Oud.h"
#include "PingPongEcho.h"
#include "PluckedString.h"
#include "Qanun.h"
#include "Random.h"
#include "Reverb.h"
#include "Riq.h"
#include "SoftClipper.h"
#include "SubDrum.h"
#include "Swoosh.h"
#include "Zills.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using audio::pi;
using audio::sampleAt;
constexpr int rate = Music::sampleRate;

// Hijaz on D: D, E-flat, F-sharp, G, A, B-flat, C. Degree 0 is D4; negative degrees go down.
double hijaz(int degree)
{
    static const int steps[7] = {0, 1, 4, 5, 7, 8, 10};
    int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    int within = degree - octave * 7;
    return 293.6648 * std::pow(2.0, octave + steps[within] / 12.0);
}

// A melody note: scale degree and length in eighths of the groove (a surge is four eighths).
struct Note {
    int degree, eighths;
};

// Two-bar phrases (sixteen eighths each) in Hijaz, degree 0 = D4.
const std::vector<Note> phraseA = {{4, 2}, {5, 1}, {4, 1}, {3, 2}, {2, 2}, {1, 1}, {2, 1}, {1, 1}, {0, 1}, {0, 4}};
const std::vector<Note> phraseB = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {4, 1}, {3, 1}, {2, 4}};
const std::vector<Note> phraseC = {{7, 2}, {6, 1}, {5, 1}, {4, 2}, {5, 1}, {4, 1}, {3, 1}, {2, 1}, {1, 2}, {0, 4}};
const std::vector<Note> phraseD = {{7, 1}, {8, 1}, {9, 2}, {8, 1}, {7, 1}, {6, 2}, {5, 1}, {6, 1}, {5, 1}, {4, 1}, {4, 4}};
const std::vector<Note> phraseE = {{4, 1}, {4, 1}, {5, 1}, {4, 1}, {3, 2}, {4, 2}, {2, 2}, {1, 1}, {2, 1}, {0, 4}};
const std::vector<Note> phraseF = {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {5, 1}, {4, 1}, {5, 2}, {4, 1}, {2, 1}, {1, 2}, {2, 2}};

// The grooves' harmony, one chord of the mode per surge named by its root (0 = D), four surges to a
// phrase above: the chords the phrases imply, home on D with its neighbours E-flat and G minor in the
// first groove, out to G minor and C minor in the second, the cadence through C minor, G minor and
// E-flat in the third. Only the phrases' ends come home to D; where a D chord lasts, its third (2)
// takes the bass, and B-flat (5) is G minor over its third.
const std::vector<int> bassA = {0, 3, 1, 0, 2, 3, 1, 2, 0, 3, 1, 5, 3, 2, 6, 0};
const std::vector<int> bassB = {0, 3, 1, 2, 0, 6, 3, 2, 3, 6, 1, 0, 3, 2, 6, 0};
const std::vector<int> bassC = {0, 6, 3, 2, 0, 6, 3, 1, 0, 6, 5, 2, 3, 2, 6, 0};

// The chord for an entry of a bass line: the degree the bass plays and the chord's two upper tones, in
// degrees from D4. E-flat major stands on its third, G, as the Neapolitan sixth does: E-flat3 sits a
// semitone under three times the sub's A1, and the low band would swell at 9 Hz after every E-flat.
struct Chord {
    int bass, lower, upper;
};
Chord chordOver(int degree)
{
    static const Chord chords[7] = {{0, 2, 4}, {3, 5, 8}, {2, 4, 7}, {3, 5, 7}, {4, 7, 9}, {5, 7, 10}, {6, 8, 10}};
    return chords[degree];
}

class Composer {
public:
    explicit Composer(size_t frames)
        : drone(frames), strings(frames), bass(frames), solo(frames), drums(frames), frame(frames), sub(frames), metal(frames),
          air(frames), send(frames), echo(frames), mix(frames)
    {
    }

    void compose()
    {
        Drone(drone).play(droneLevel);
        taqsim(2.3, 10.6, 101, 0.55, -7);
        preface();
        taqsim(16.4, 23.5, 202, 0.6, 0);
        logoHit();
        shake();
        groove(0, {&phraseA, &phraseB, &phraseA, &phraseC}, bassA, 0);
        rewindPickup(44.95, Music::grids[1].first);
        landing(44.95, 1.0);
        // The second lands on its way to the last grid's first surge, which must stand out: softly.
        landing(59.389, 0.5);
        groove(1, {&phraseB, &phraseD, &phraseE, &phraseC}, bassB, 1);
        groove(2, {&phraseD, &phraseF, &phraseD, &phraseC}, bassC, 2);
        fall();
        sway();
        build();
        finale();
    }

    std::vector<float> master()
    {
        size_t frames = mix.size();
        // The downbeat inside the second rewind starts the last grid; it is heard over the rewind.
        Bus after(frames), afterSub(frames), afterFrame(frames);
        Darbuka(after).dum(Music::grids[2].first, 0.9);
        SubDrum(afterSub).hit(Music::grids[2].first, 0.9);
        FrameDrum(afterFrame).hit(Music::grids[2].first, 0.55);
        Zills(after).strike(Music::grids[2].first, 0.06, 0.3);
        // Each instrument's EQ. The grooves' weight goes from the sub-bass into the low mids, the
        // strings' bodies come forward, the solo oud is warmer than the ensemble's, the metal stays out
        // of the way below.
        Equalizer({Biquad::highpass(90.0), Biquad::lowShelf(160.0, -3.0), Biquad::peak(440.0, 2.0, 1.0)}).process(drone);
        Equalizer drumsEq{Biquad::highpass(80.0), Biquad::lowShelf(120.0, -3.0), Biquad::peak(300.0, 3.0, 1.0),
                          Biquad::highShelf(7000.0, -3.0)};
        drumsEq.process(drums);
        drumsEq.process(after);
        drumsEq.process(frame);
        drumsEq.process(afterFrame);
        // The sub layer keeps its own floor: nothing under 30 Hz, where a PA only moves air.
        const Equalizer subEq{Biquad::highpass(30.0), Biquad::highpass(30.0), Biquad::lowpass(140.0)};
        subEq.process(sub);
        subEq.process(afterSub);
        // The drum bus: the dums' crests clipped, so that the grooves stay dense under the master's
        // ceiling. The sub and the frame drum join it after the clipper: clipped together with the
        // dum, their tones would intermodulate and beat against the bass.
        const SoftClipper drumClip(-6.0, -2.0);
        drumClip.process(drums, 0.0);
        drumClip.process(after, 0.0);
        const float subLevel = 0.55f;
        for (size_t n = 0; n < frames; ++n) {
            drums.left[n] += subLevel * sub.left[n] + frame.left[n];
            drums.right[n] += subLevel * sub.right[n] + frame.right[n];
            after.left[n] += subLevel * afterSub.left[n] + afterFrame.left[n];
            after.right[n] += subLevel * afterSub.right[n] + afterFrame.right[n];
        }
        Equalizer({Biquad::highpass(250.0), Biquad::highShelf(9000.0, -3.0)}).process(metal);
        // The bass keeps its fundamentals and comes forward in the low mids with the strings.
        Equalizer({Biquad::highpass(70.0), Biquad::peak(400.0, 2.0, 0.8)}).process(bass);
        Equalizer({Biquad::highpass(90.0), Biquad::peak(400.0, 3.5, 0.8), Biquad::highShelf(5000.0, -3.0)}).process(strings);
        Equalizer({Biquad::highpass(80.0), Biquad::peak(300.0, 3.0, 0.9), Biquad::highShelf(2500.0, -6.0)}).process(solo);
        struct Stem {
            Bus& bus;
            float level, room;
        };
        // The solo oud sits under the grooves: the taqsims are the quiet before the dance.
        const Stem stems[] = {{drone, 0.9f, 0.0f}, {strings, 2.4f, 0.0f}, {solo, 1.0f, 0.0f},
                              {drums, 0.5f, 0.15f}, {metal, 1.0f, 0.25f}, {air, 1.3f, 0.4f}, {bass, 2.4f, 0.0f}};
        for (const Stem& stem : stems)
            for (size_t n = 0; n < frames; ++n) {
                send.left[n] += stem.room * stem.bus.left[n];
                send.right[n] += stem.room * stem.bus.right[n];
            }
        Reverb(0.86, 0.25).process(send, mix, 1.6);
        PingPongEcho(0.3345, 0.38).process(echo, mix, 0.3);
        for (const Stem& stem : stems)
            for (size_t n = 0; n < frames; ++n) {
                mix.left[n] += stem.level * stem.bus.left[n];
                mix.right[n] += stem.level * stem.bus.right[n];
            }
        rewind(44.2, 44.95, 301, stems[0].level, stems[3].level, stems[4].level, stems[6].level);
        rewind(58.414, 59.389, 302, stems[0].level, stems[3].level, stems[4].level, stems[6].level);
        for (size_t n = 0; n < frames; ++n) {
            mix.left[n] += stems[3].level * after.left[n];
            mix.right[n] += stems[3].level * after.right[n];
        }
        // The stack collapses: the whole mix falls through a low-pass that closes over the fall and
        // opens again as the window starts to sway.
        {
            const double from = 72.673, to = 73.682;
            float state[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
            for (long n = sampleAt(from); n < sampleAt(to + 0.4) && n < long(frames); ++n) {
                double t = double(n) / rate;
                double closed = t < to ? std::min(1.0, (t - from) / 0.3) : std::max(0.0, 1.0 - (t - to) / 0.4);
                double cutoff = 16000.0 * std::pow(1200.0 / 16000.0, closed);
                float a = float(1.0 - std::exp(-2.0 * pi * cutoff / rate));
                for (int c = 0; c < 2; ++c) {
                    float& v = c == 0 ? mix.left[size_t(n)] : mix.right[size_t(n)];
                    state[c][0] += a * (v - state[c][0]);
                    state[c][1] += a * (state[c][0] - state[c][1]);
                    v = state[c][1];
                }
            }
        }
        // Fade in from silence over the black opening, out after the final fade.
        for (size_t n = 0; n < frames; ++n) {
            double t = double(n) / rate;
            double gain = std::min(1.0, t / 1.8);
            if (t > 90.2)
                gain *= std::max(0.0, std::cos(std::min(1.0, (t - 90.2) / 2.3) * pi / 2.0));
            mix.left[n] = float(mix.left[n] * gain);
            mix.right[n] = float(mix.right[n] * gain);
        }
        // The master: the mix brought to a working level, glued by a gentle compressor that lifts
        // what lies between the strokes, then raised to the loudness of released music with its true
        // peak under the ceiling; what the clipper and the limiter take away is measured and made up.
        const LoudnessMeter meter;
        const double working = -20.0, target = -13.75;
        const float level = float(std::pow(10.0, (working - meter.integrated(mix)) / 20.0));
        for (size_t n = 0; n < frames; ++n) {
            mix.left[n] *= level;
            mix.right[n] *= level;
        }
        Compressor(-24.0, 2.0, 6.0, 0.03, 0.3, 0.0).process(mix);
        // The clipper takes the strokes' first milliseconds, the limiter what is left between the
        // samples. The encoder adds its own overshoot (up to 2 dB on this material) and takes a little
        // loudness away with the highs it drops: the band limit before the limiter, just above the
        // encoder's own at 18.6 kHz, the ceiling and the target leave room for both. The dense grooves
        // drive the clipper hard enough that a third pass is needed to reach the target.
        const SoftClipper clipper(-5.0, -1.5);
        const Equalizer bandLimit{Biquad::lowpass(19500.0), Biquad::lowpass(19500.0)};
        const Limiter limiter(-2.8, 0.005, 0.35);
        double gain = target - meter.integrated(mix);
        Bus limited = mix;
        for (int pass = 0; pass < 3; ++pass) {
            if (pass > 0) {
                gain += target - meter.integrated(limited);
                limited = mix;
            }
            clipper.process(limited, gain);
            bandLimit.process(limited);
            limiter.process(limited, 0.0);
        }
        std::vector<float> out(frames * 2);
        for (size_t n = 0; n < frames; ++n) {
            out[2 * n] = limited.left[n];
            out[2 * n + 1] = limited.right[n];
        }
        return out;
    }

private:
    // Automation of the drone level: (time, level) points joined by straight lines.
    static double droneLevel(double t)
    {
        // Low under the grooves, whose bass leaves D; swelling through the rewinds, where it holds the
        // floor while the rest runs back.
        static const double points[][2] = {{0.0, 0.0},    {2.3, 0.8},   {10.9, 0.8},  {12.0, 0.55},  {16.4, 0.7},
                                           {24.25, 1.0},   {30.0, 1.2},  {30.8, 0.15}, {44.2, 0.15},  {44.9, 1.0},
                                           {46.0, 0.15},   {58.414, 0.15}, {59.3, 1.0}, {60.4, 0.15}, {72.6, 0.15},
                                           {72.7, 0.2},    {73.68, 0.3}, {87.1, 1.1},  {90.0, 1.3},   {91.5, 0.6},
                                           {93.0, 0.0}};
        const int count = sizeof points / sizeof points[0];
        for (int i = 1; i < count; ++i)
            if (t <= points[i][0]) {
                double s = (t - points[i - 1][0]) / (points[i][0] - points[i - 1][0]);
                return points[i - 1][1] + (points[i][1] - points[i - 1][1]) * s;
            }
        return 0.0;
    }

    void oud(double time, double freq, double amp, double pan, double decay = 2.4, double brightness = 0.5)
    {
        oudPlayer.pluck(time, freq, amp, pan, ++noteSeed, decay, brightness);
    }
    // The melody oud also feeds the echo.
    // The melody is one line on one string: each note is stopped when the next is played, after hold.
    void melody(double time, double freq, double amp, double pan, double decay, double brightness, double hold)
    {
        melodyPlayer.pluck(time, freq, amp, pan, ++noteSeed, decay, brightness, hold);
        melodyRoom.pluck(time, freq, amp * 0.35, pan, decay, brightness, noteSeed, hold);
    }
    void qanun(double time, double freq, double amp, double pan, double brightness = 0.85)
    {
        qanunPlayer.pluck(time, freq, amp, pan, ++noteSeed, brightness);
    }
    // The taqsim's oud, alone in front: softer plectrum, its own EQ in the mix.
    void soloOud(double time, double freq, double amp, double pan, double decay = 2.4, double brightness = 0.5)
    {
        soloPlayer.pluck(time, freq, amp, pan, ++noteSeed, decay, brightness * 0.75);
    }

    // A free, unmetered improvisation on the oud, in the way of a taqsim: phrases that each wander
    // a part of the scale, lean on the augmented second between E-flat and F-sharp, then settle on a
    // resting tone (D, G, A, high D) held with a tremolo; the plan climbs and comes home to D.
    void taqsim(double from, double to, uint64_t seed, double amp, int octave)
    {
        struct Phrase {
            int low, high, rest;
        };
        static const Phrase plan[] = {{-1, 3, 0}, {0, 4, 3}, {1, 5, 2}, {2, 7, 4}, {4, 9, 7}, {3, 7, 4}, {0, 5, 0}};
        Random random(seed);
        double t = from + 0.15;
        int degree = 0;
        for (int p = 0; t < to - 0.8; ++p) {
            const Phrase& phrase = plan[p % 7];
            int notes = 4 + random.below(4);
            for (int i = 0; i < notes && t < to - 0.8; ++i) {
                int step = random.uniform() < 0.75 ? (random.uniform() < 0.5 ? 1 : -1) : (random.uniform() < 0.5 ? 2 : -2);
                degree = std::clamp(degree + step, phrase.low, phrase.high);
                if (random.uniform() < 0.25) {
                    // A grace note from above.
                    soloOud(t, hijaz(degree + 1 + octave), amp * 0.55, -0.15);
                    t += 0.07;
                }
                soloOud(t, hijaz(degree + octave), amp * random.uniform(0.75, 1.0), -0.2 + 0.15 * random.uniform());
                // Quicker towards the end of the phrase, as if hurrying to the resting tone.
                t += (0.2 + 0.22 * random.uniform()) * (1.0 - 0.35 * i / notes);
            }
            while (degree != phrase.rest && t < to - 0.8) {
                degree += degree < phrase.rest ? 1 : -1;
                soloOud(t, hijaz(degree + octave), amp * 0.8, -0.1);
                t += 0.17;
            }
            double hold = 0.8 + 0.5 * random.uniform();
            for (double s = 0.0; s < hold && t + s < to; s += 0.085)
                soloOud(t + s, hijaz(degree + octave), amp * (0.5 + 0.3 * (1.0 - s / hold)), -0.1, 1.2, 0.45);
            soloOud(t, hijaz(degree + octave - 7), amp * 0.5, 0.25, 3.0, 0.4);
            t += hold + 0.35 + 0.4 * random.uniform();
        }
    }

    void preface()
    {
        zills.strike(10.9, 0.22, -0.4);
        frameDrum.hit(10.9, 0.5);
        const int chord[4] = {-7, -3, 0, 2};
        for (int i = 0; i < 4; ++i)
            qanun(10.9 + 0.06 * i, hijaz(chord[i]), 0.21, -0.5 + 0.33 * i);
        // The ney states the title motif.
        const Note motif[] = {{4, 3}, {5, 1}, {4, 2}, {2, 2}, {1, 2}, {2, 2}, {0, 6}};
        double t = 11.35;
        for (const Note& note : motif) {
            double length = note.eighths * 0.28;
            ney.play(t, length * 0.95, hijaz(note.degree + 7), 0.126, 0.2, ++noteSeed);
            t += length;
        }
        for (double s = 14.9; s < 16.3; s += 0.11)
            qanun(s, hijaz(int(4 + (s - 14.9) * 5.0) % 10), 0.12, 0.45);
    }

    void logoHit()
    {
        swoosh.sweep(23.4, 24.25, 400.0, 6000.0, 0.2, 0.95, 401);
        dum(24.25, 1.0);
        frameDrum.hit(24.25, 0.8);
        zills.strike(24.25, 0.25, 0.4);
        const int chord[5] = {-14, -7, -3, 0, 4};
        for (int i = 0; i < 5; ++i)
            oud(24.25 + 0.025 * i, hijaz(chord[i]), 0.3, -0.4 + 0.2 * i, 3.5, 0.35);
    }

    // The logo shakes: a rising sweep, a roll that gathers speed and a tremolo that climbs. The roll's
    // teks ring an octave under the groove's and dums join it, the tremolo is low and soft: the shake
    // gathers weight rather than hiss.
    void shake()
    {
        swoosh.sweep(25.0, 30.75, 250.0, 5000.0, 0.1, 0.9, 402);
        double t = 25.2;
        double gap = 0.45;
        int i = 0;
        while (t < 30.65) {
            double x = (t - 25.0) / 5.7;
            darbuka.tek(t, 0.072 + 0.18 * x, i % 2 ? 0.3 : -0.3, 880.0);
            if (i % 4 == 0 && i > 0)
                dum(t, 0.2 + 0.3 * x);
            t += gap;
            gap = std::max(0.055, gap * 0.94);
            ++i;
        }
        for (double s = 25.3; s < 30.6; s += 0.1) {
            int degree = int((s - 25.3) / 5.3 * 8.0);
            oud(s, hijaz(degree - 7), 0.12 + 0.08 * (s - 25.0) / 5.7, 0.1, 1.0, 0.15);
        }
        darbuka.tek(30.7, 0.5, 0.0);
    }

    // A metered section on surge grid g: darbuka in maqsum (a dum with the sub on every surge), a bass
    // note on every surge with the qanun's chord where the harmony changes, the oud melody in eighths,
    // qanun echoes in the later grooves.
    void groove(int g, std::vector<const std::vector<Note>*> phrases, const std::vector<int>& bass, int intensity)
    {
        const Music::Grid& grid = Music::grids[g];
        double eighth = grid.period / 4.0;
        const double offbeat = 0.35;
        // Each groove a step above the last: its drums and bass by lift, the metal and the melody by
        // less, so that the step is in the groove's weight rather than its brightness.
        static const double lifts[3] = {2.05, 1.7, 2.5}, tunes[3] = {1.4, 1.1, 1.7};
        const double lift = lifts[g], hiLift = std::sqrt(lift), tuneLift = std::pow(lift, 0.6) * tunes[g];
        int surges = int((grid.end - grid.first) / grid.period + 1e-9) + 1;
        // The grid that starts inside the second rewind has its first downbeat drawn there.
        int firstSurge = g == 2 ? 1 : 0;
        for (int k = firstSurge; k < surges; ++k) {
            double beat = grid.first + k * grid.period;
            if (beat >= grid.end)
                break;
            bool bar = k % 2 == 0;
            // The sub under the dum is the groove's floor; the frame drum's D2 stays out of the grooves,
            // where its boom would ripple against the sub's A1 between the surges.
            dum(beat, lift * (bar ? 0.95 : 0.9));
            // The riq marks every surge, so that the pulse is as clear in the highs as in the lows.
            riq.shake(beat, hiLift * 0.14, 0.45);
            // The bass in the low mids, where small speakers still give it: from D3 to C4, above the
            // dum's A2 and its drop in pitch, a dark pluck that decays before the next bar. The
            // drone stays low under the grooves, so that the bass can leave D.
            int degree = bass[size_t(k) % bass.size()];
            const Chord chord = chordOver(degree);
            bassPlayer.pluck(beat, hijaz(chord.bass - 7), 0.42 * lift, 0.0, ++noteSeed, 1.0, 0.15);
            if (k == firstSurge || degree != bass[size_t(k - 1) % bass.size()]) {
                // Plucked with the finger, so that the chord colours the surge rather than ringing over it.
                const double chordLift = std::pow(lift, 0.6);
                qanun(beat + 0.012, hijaz(chord.lower), chordLift * 0.07, 0.3, 0.5);
                qanun(beat + 0.03, hijaz(chord.upper), chordLift * 0.06, 0.5, 0.5);
            }
            auto hit = [&](double at, double amp, double pan) {
                if (at < grid.end - 0.01)
                    darbuka.tek(at, hiLift * amp, pan);
            };
            // Maqsum: Dum Tek - Tek | Dum - Tek -. The teks sit well below the dum on the surge, so
            // that the pulse the picture follows is the one a listener feels.
            if (bar) {
                hit(beat + eighth, offbeat * 0.45, 0.4);
                hit(beat + 3 * eighth, offbeat * 0.2, -0.35);
            } else {
                hit(beat + 2 * eighth, offbeat * 0.5, 0.4);
            }
            if (intensity >= 1) {
                for (int s = 1; s < 8; s += 2)
                    if (beat + s * eighth / 2.0 < grid.end - 0.01)
                        riq.shake(beat + s * eighth / 2.0, hiLift * offbeat * (0.09 + 0.03 * (s == 3)), -0.45);
                if (!bar)
                    hit(beat + 3 * eighth, offbeat * 0.22, -0.2);
            }
            if (intensity == 2 && k % 8 == 7) {
                for (int s = 4; s < 8; ++s)
                    hit(beat + s * eighth / 2.0, offbeat * (0.1 + 0.03 * s), 0.1);
            }
        }
        // The melody, two bars per phrase, from the first downbeat on.
        double t = grid.first;
        int transpose = intensity == 2 ? 7 : 0;
        // The last groove's melody, an octave up, with a softer plectrum.
        const double tone = intensity == 2 ? 0.6 : 1.0;
        int phraseIndex = 0;
        Random random(900 + uint64_t(g));
        int position = 0; // in eighths from the first downbeat
        while (t < grid.end - 0.05) {
            const std::vector<Note>& phrase = *phrases[phraseIndex % phrases.size()];
            for (const Note& note : phrase) {
                // Notes on a surge are played out; those between lean back, softer and so darker.
                double accent = position % 4 == 0 ? 1.0 : (position % 2 == 0 ? 0.45 : 0.32);
                // The qanun's echo two eighths later leans back too where it falls between the surges.
                double echo = (position + 2) % 4 == 0 ? 1.0 : 0.6;
                position += note.eighths;
                if (t >= grid.end - 0.05)
                    break;
                if (!(g == 2 && t < Music::grids[2].first + grid.period * 0.9)) {
                    double freq = hijaz(note.degree + transpose - (intensity == 2 && note.degree > 6 ? 7 : 0));
                    double length = note.eighths * eighth;
                    if (note.eighths >= 4) {
                        // Long notes are held with a tremolo of sixteenths, the last left out: a breath
                        // before the next note, which is most often on a surge.
                        for (double s = 0.0; s < length - eighth / 2.0 - 0.01 && t + s < grid.end - 0.02; s += eighth / 2.0)
                            melody(t + s, freq, tuneLift * 0.22 * (s == 0.0 ? 1.3 * accent : 0.45), -0.5, 1.3,
                                   tone * (s == 0.0 ? 0.55 * accent : 0.35), eighth / 2.0 + 0.045);
                    } else {
                        if (random.uniform() < 0.15 && note.eighths >= 2)
                            oud(t + eighth, hijaz(note.degree + transpose + 1), tuneLift * 0.12, -0.5, 1.0, 0.5);
                        melody(t, freq, tuneLift * 0.3 * accent, -0.5, 2.0, tone * 0.55 * accent, length + 0.045);
                    }
                    // The echo an octave up; in the last groove, whose melody is up already, at its pitch.
                    if (intensity >= 1)
                        qanun(t + 2 * eighth, freq * (intensity == 2 ? 1.0 : 2.0), std::sqrt(tuneLift) * echo * 0.09, 0.75);
                }
                t += note.eighths * eighth;
            }
            ++phraseIndex;
        }
        if (g == 0)
            zills.strike(grid.first, 0.2, -0.3);
        if (g == 1)
            zills.strike(grid.first, 0.2, 0.3);
        // The last groove's first surge after the rewind: the groove is back.
        if (g == 2)
            zills.strike(grid.first + grid.period, 0.2, -0.3);
    }

    // A short roll into the downbeat after the first rewind.
    void rewindPickup(double from, double downbeat)
    {
        double step = (downbeat - from) / 8.0;
        for (int i = 1; i < 8; ++i)
            darbuka.tek(from + i * step, 0.12 + 0.05 * i, i % 2 ? -0.3 : 0.3);
    }

    // The stack collapses: the floor drops away, an oud glissando falls two octaves over the last
    // chord and the rest holds its breath.
    void fall()
    {
        subDrum.drop(72.673, 1.0, 0.6);
        oud(72.673, hijaz(-7), 0.3, -0.1, 2.5, 0.35);
        oud(72.69, hijaz(-3), 0.24, 0.1, 2.5, 0.35);
        for (int i = 0; i < 15; ++i)
            oud(72.673 + i * 0.037, hijaz(7 - i), 0.24 - 0.009 * i, 0.5 - i * 0.06, 2.0, 0.35);
        swoosh.sweep(72.673, 73.6, 4000.0, 200.0, 0.1, 0.05, 403);
    }

    // The window sways: the ney sings over arpeggios and a heartbeat on the frame drum; the darbuka
    // comes back, softly at first, and the whole gathers, louder all the way, towards the full stack
    // at 87.107.
    void sway()
    {
        const double period = 0.8883, from = 73.682, to = 87.107;
        auto gathering = [&](double t) { return std::clamp((t - from) / (to - from), 0.0, 1.0); };
        zills.strike(from, 0.2, 0.35);
        for (double t = from; t < to - 0.1; t += period) {
            double g = gathering(t);
            // The heartbeat doubles halfway.
            if (g > 0.5 || int(std::lround((t - from) / period)) % 2 == 0)
                frameDrum.hit(t, (1.0 + g) * (0.12 + 0.6 * g));
        }
        const int arpeggio[6] = {-7, -3, 0, 2, 4, 2};
        int i = 0;
        for (double t = from; t < to - 0.1; t += period / 2.0, ++i)
            qanun(t, hijaz(arpeggio[i % 6] + (i / 24 % 2 ? 1 : 0)), 0.025 + 0.2 * gathering(t), -0.45 + 0.15 * (i % 6), 0.6);
        for (double t = from; t < to - 0.1; t += period) {
            // The drums and the bass gather twice as fast as the rest, up to the full stack.
            double g = gathering(t), lift = 1.0 + g;
            if (g > 0.12)
                darbuka.tek(t + period / 2.0, 0.06 + 0.2 * g, 0.25);
            if (g > 0.3) {
                darbuka.tek(t + period / 4.0, 0.05 + 0.14 * g, -0.2);
                dum(t, lift * (0.25 + 0.6 * g));
            }
            if (g > 0.5)
                bassPlayer.pluck(t, hijaz(int(std::lround((t - from) / period)) % 2 ? -3 : -7), lift * (0.3 + 0.5 * g), 0.0,
                                 ++noteSeed, 1.6, 0.15);
            if (g > 0.6)
                for (int s = 1; s < 8; s += 2)
                    riq.shake(t + s * period / 8.0, 0.03 + 0.05 * g, -0.45);
        }
        const Note line[] = {{4, 4}, {5, 2}, {4, 2}, {2, 4}, {1, 2}, {2, 2}, {0, 8}, {2, 2}, {3, 2}, {4, 4},
                             {7, 4}, {6, 2}, {5, 2}, {4, 8}, {5, 2}, {4, 2}, {3, 2}, {2, 2}, {1, 4}, {0, 8}};
        double t = 74.1;
        for (const Note& note : line) {
            double length = note.eighths * period / 4.0;
            if (t + length > to - 0.1)
                break;
            ney.play(t, length * 0.92, hijaz(note.degree + 7), 0.07 + 0.15 * gathering(t), -0.15, ++noteSeed);
            t += length;
        }
        dum(to, 0.9);
        frameDrum.hit(to, 0.6);
        zills.strike(to, 0.04, -0.35);
    }

    // Everything gathers towards the full stack: an accelerating roll with dums under it, a low
    // tremolo and a qanun that climb, and a riser.
    void build()
    {
        swoosh.sweep(87.107, 90.0, 200.0, 6000.0, 0.1, 0.97, 404);
        double t = 87.107, gap = 0.22;
        int i = 0;
        while (t < 89.95) {
            double x = (t - 87.107) / 2.9;
            darbuka.tek(t, 0.14 + 0.15 * x, i % 2 ? 0.35 : -0.35, 880.0);
            if (i % 2 == 0 && i > 0)
                dum(t, 0.49 + 0.42 * x);
            t += gap;
            gap = std::max(0.05, gap * 0.95);
            ++i;
        }
        for (double s = 87.107; s < 89.95; s += 0.1) {
            double x = (s - 87.107) / 2.9;
            bassPlayer.pluck(s, hijaz(-7 + int(x * 8.0)), 0.12 + 0.12 * x, 0.0, ++noteSeed, 1.0, 0.08);
        }
        for (int k = 0; k < 22; ++k)
            qanun(87.107 + k * 0.13, hijaz(2 * k / 3 - 7), 0.035 + 0.0015 * k, -0.5 + k * 0.045, 0.45);
    }

    void finale()
    {
        dum(90.0, 1.0);
        frameDrum.hit(90.0, 0.9);
        zills.strike(90.0, 0.3, -0.2);
        zills.strike(90.02, 0.25, 0.3);
        const int chord[6] = {-14, -10, -7, -3, 0, 4};
        for (int k = 0; k < 6; ++k)
            oud(90.0 + 0.03 * k, hijaz(chord[k]), 0.32, -0.5 + 0.2 * k, 4.0, 0.6);
        ney.play(90.1, 1.6, hijaz(7), 0.14, 0.1, ++noteSeed);
    }

    // A dum with the sub layer under it.
    void dum(double time, double amp, double pan = 0.0)
    {
        darbuka.dum(time, amp, pan);
        subDrum.hit(time, amp);
    }

    // Tape rewind: the music just played runs backwards, gathering speed, under a rising swoosh. It
    // takes over from the music in 80 ms and hands back to it over the last 120 ms, equal-power
    // crossfades both, so that neither end leaves a gap. The stems' levels in the mix tell what to
    // leave out of what runs back.
    void rewind(double from, double to, uint64_t seed, float droneLevel, float drumLevel, float metalLevel, float bassLevel)
    {
        const double takeOver = 0.08, handBack = 0.12;
        long start = sampleAt(from), count = sampleAt(to) - start;
        // What was played up to the rewind, with the two samples the interpolation reads at its start.
        std::vector<float> left(mix.left.begin(), mix.left.begin() + start + 2);
        std::vector<float> right(mix.right.begin(), mix.right.begin() + start + 2);
        double duration = to - from;
        // Notes played backwards end in cuts too: where what runs back falls faster than 9 dB in 50 ms,
        // it is raised (by at most 12 dB) to follow that slope instead, as tape does when its
        // playback amplifier's level control lags.
        const double slope = std::pow(10.0, -0.9 / (0.05 * rate)), follow = 1.0 - std::exp(-1.0 / (0.005 * rate));
        double power = 0.0, held = 0.0;
        float dullL[2] = {0.0f, 0.0f}, dullR[2] = {0.0f, 0.0f};
        for (long n = 0; n < count; ++n) {
            double tau = double(n) / rate;
            double back = tau * (1.0 + 1.5 * tau / duration);
            double source = (from - back) * rate;
            long i = long(std::floor(source));
            if (i < 1)
                break;
            float f = float(source - i);
            double in = std::min(1.0, tau / takeOver), out = std::clamp((duration - tau) / handBack, 0.0, 1.0);
            double fade = std::sin(in * pi / 2.0) * std::sin(out * pi / 2.0) * (1.0 - 0.3 * tau / duration);
            double keep = in < 1.0 ? std::cos(in * pi / 2.0) : std::cos(out * pi / 2.0);
            float l = left[i] + (left[i + 1] - left[i]) * f, r = right[i] + (right[i + 1] - right[i]) * f;
            // A stroke or a bass note played backwards ends in a cut, and metal played backwards swells
            // into a hiss: the drums, the bass and the metal are left out of what runs back.
            l -= drumLevel * (drums.left[i] + (drums.left[i + 1] - drums.left[i]) * f) +
                 metalLevel * (metal.left[i] + (metal.left[i + 1] - metal.left[i]) * f);
            r -= drumLevel * (drums.right[i] + (drums.right[i + 1] - drums.right[i]) * f) +
                 metalLevel * (metal.right[i] + (metal.right[i + 1] - metal.right[i]) * f);
            l -= bassLevel * (bass.left[i] + (bass.left[i + 1] - bass.left[i]) * f);
            r -= bassLevel * (bass.right[i] + (bass.right[i + 1] - bass.right[i]) * f);
            // The drone does not run back: it holds the floor through the rewind.
            l -= droneLevel * (drone.left[i] + (drone.left[i + 1] - drone.left[i]) * f);
            r -= droneLevel * (drone.right[i] + (drone.right[i + 1] - drone.right[i]) * f);
            float heldL = droneLevel * drone.left[start + n], heldR = droneLevel * drone.right[start + n];
            power += follow * ((double(l) * l + double(r) * r) * 0.5 - power);
            held = std::max(power, held * slope);
            double lift = std::min(4.0, std::sqrt(held / (power + 1e-20)));
            l = float(l * lift);
            r = float(r * lift);
            // The faster the tape runs, the higher what it plays: a low-pass that falls with the
            // speed keeps the rewind from turning into a hiss.
            double speed = 1.0 + 3.0 * tau / duration;
            float a = float(1.0 - std::exp(-2.0 * pi * 4000.0 / speed / rate));
            dullL[0] += a * (l - dullL[0]);
            dullL[1] += a * (dullL[0] - dullL[1]);
            dullR[0] += a * (r - dullR[0]);
            dullR[1] += a * (dullR[0] - dullR[1]);
            // Tape runs back nearly in mono: what spreads the mix (the room, the echo, the panned
            // melody) would fold down into less than it plays.
            float mid = 0.5f * (dullL[1] + dullR[1]), side = 0.5f * (dullL[1] - dullR[1]) * 0.4f;
            l = mid + side;
            r = mid - side;
            mix.left[start + n] = float((mix.left[start + n] - heldL) * keep + heldL + 2.0 * fade * l);
            mix.right[start + n] = float((mix.right[start + n] - heldR) * keep + heldR + 2.0 * fade * r);
        }
        Bus rush(mix.size());
        Swoosh(rush).sweep(from, to, 300.0, 2500.0, 0.2, 0.6, seed, handBack / duration);
        for (size_t n = size_t(start); n < size_t(start + count + rate / 10) && n < mix.size(); ++n) {
            mix.left[n] += rush.left[n];
            mix.right[n] += rush.right[n];
        }
    }

    // Where a rewind hands back: a rolled chord on the qanun and the oud's low D, so that the music
    // it hands back to is there at once.
    void landing(double at, double level)
    {
        const int chord[4] = {-7, -3, 0, 4};
        for (int i = 0; i < 4; ++i)
            qanun(at + 0.02 * i, hijaz(chord[i]), 0.17 * level, -0.4 + 0.25 * i);
        oud(at, hijaz(-7), 0.35 * level, 0.0, 2.0, 0.4);
    }

    // The stems, each with its EQ and level in the mix; send feeds the room, echo the ping-pong.
    Bus drone, strings, bass, solo, drums, frame, sub, metal, air, send, echo, mix;
    Oud oudPlayer{strings, &send, 0.35}, bassPlayer{bass, &send, 0.2}, melodyPlayer{strings, &echo, 1.0},
        soloPlayer{solo, &send, 0.35};
    PluckedString melodyRoom{send};
    Qanun qanunPlayer{strings, &send, 0.5};
    Darbuka darbuka{drums};
    SubDrum subDrum{sub};
    FrameDrum frameDrum{frame};
    Zills zills{metal};
    Riq riq{metal};
    Ney ney{air};
    Swoosh swoosh{air};
    uint64_t noteSeed = 1;
};

} // namespace

std::vector<float> Music::render()
{
    size_t frames = size_t(length * rate);
    Composer composer(frames);
    composer.compose();
    return composer.master();
}
