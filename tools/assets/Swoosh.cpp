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
    Svf left, right;
    long start = audio::sampleAt(from), count = audio::sampleAt(to) - start;
    for (long n = 0; n < count; ++n) {
        double s = double(n) / count;
        double centre = lowHz * std::pow(highHz / lowHz, s);
        double env = std::pow(std::min(1.0, s / attack), 2.0) * std::min(1.0, (1.0 - s) / release);
        float l = left.bandpass(float(random.uniform(-1.0, 1.0)), centre, 2.5);
        float r = right.bandpass(float(random.uniform(-1.0, 1.0)), centre * 1.03, 2.5);
        double pan = std::sin(2.0 * audio::pi * s * 1.5) * 0.5;
        out.add(start + n, float(amp * env * l * (1.0 - pan)), float(amp * env * r * (1.0 + pan)));
    }
}
