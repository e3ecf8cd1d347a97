/*
 * Synthesises one short shake from band-passed noise and two multiplied sines.
 */
#include "Riq.h"

#include "Audio.h"
#include "Random.h"
#include "SineTable.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

void Riq::shake(double time, double amp, double pan) const
{
    const int rate = audio::rate;
    float gl, gr;
    audio::panGains(pan, gl, gr);
    long start = audio::sampleAt(time), count = long(0.15 * rate);
    // Seeded by the start sample, so shakes at different times differ yet repeat on every run.
    Random random(uint64_t(start) * 7u + 11u);
    Svf filter;
    for (long n = 0; n < count; ++n) {
        double t = double(n) / rate;
        double noise = filter.bandpass(float(random.uniform(-1.0, 1.0)), 7500.0, 2.0);
        // The product holds the difference and sum tones, 3200 and 15400 Hz.
        double jingle = sine(6100.0 * t) * sine(9300.0 * t);
        float v = float(amp * (noise + 0.3 * jingle) * std::exp(-t / 0.045) * std::min(1.0, t / 0.002));
        out.add(start + n, v * gl, v * gr);
    }
}
