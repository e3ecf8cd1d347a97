#include "Swoosh.h"

#include "Audio.h"
#include "Random.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>

void Swoosh::sweep(double from, double to, double lowHz, double highHz, double amp, double attack, uint64_t seed,
                   double release) const
{
    Random random(seed);
    Svf middle, left, right;
    long start = audio::sampleAt(from), count = audio::sampleAt(to) - start;
    for (long n = 0; n < count; ++n) {
        double s = double(n) / count;
        double centre = lowHz * std::pow(highHz / lowHz, s);
        double env = std::pow(std::min(1.0, s / attack), 2.0) * std::min(1.0, (1.0 - s) / release);
        // White noise through a band of constant Q gains 3 dB an octave as it climbs; taken down by
        // 2.25 dB an octave on top of that, the band follows a mix's spectrum instead of cutting
        // through it at the top.
        double tilt = std::pow(centre / 1000.0, -0.75);
        // Mostly one band in both channels, so that it survives a mono fold-down; a little of each
        // side's own noise, slightly detuned, keeps it wide.
        float mid = middle.bandpass(float(random.uniform(-1.0, 1.0)), centre, 2.5);
        float l = left.bandpass(float(random.uniform(-1.0, 1.0)), centre * 1.03, 2.5);
        float r = right.bandpass(float(random.uniform(-1.0, 1.0)), centre / 1.03, 2.5);
        double pan = std::sin(2.0 * audio::pi * s * 1.5) * 0.3;
        double gain = amp * env * tilt;
        out.add(start + n, float(gain * (mid + 0.35f * l) * (1.0 - pan)), float(gain * (mid + 0.35f * r) * (1.0 + pan)));
    }
}
