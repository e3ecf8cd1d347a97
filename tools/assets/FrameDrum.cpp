/*
 * Synthesises one drum stroke of 1.2 seconds, a decaying tone plus band-passed noise, and adds it
 * to the bus from the stroke's time on.
 */
#include "FrameDrum.h"

#include "Audio.h"
#include "Random.h"
#include "SineTable.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

void FrameDrum::hit(double time, double amp) const
{
    const int rate = audio::rate;
    long start = audio::sampleAt(time), count = long(1.2 * rate);
    Random random(uint64_t(start) * 13u + 1u);
    Svf buzz;
    double phase = 0.25;
    for (long n = 0; n < count; ++n) {
        double t = double(n) / rate;
        // The phase is accumulated because the pitch moves, gliding from 88.42 Hz down towards
        // 73.42; multiplying a changing frequency by t would bend it wrongly.
        phase += (73.42 + 15.0 * std::exp(-t / 0.03)) / rate;
        double boom = sine(phase) * std::exp(-t / 0.35) * std::min(1.0, t / 0.001);
        double rattle = buzz.bandpass(float(random.uniform(-1.0, 1.0)), 900.0, 1.2) * std::exp(-t / 0.12) * 0.5;
        float v = float(amp * (boom + rattle));
        out.add(start + n, v * 0.97f, v);
    }
}
