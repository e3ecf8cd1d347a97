/*
 * Builds one ney note sample by sample from three sine partials and band-passed noise, and adds it
 * panned to the bus.
 */
#include "Ney.h"

#include "Audio.h"
#include "Random.h"
#include "SineTable.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>

void Ney::play(double time, double duration, double freq, double amp, double pan, uint64_t seed) const
{
    const int rate = audio::rate;
    Random random(seed);
    Svf breath;
    float gl, gr;
    audio::panGains(pan, gl, gr);
    // The extra 0.35 s holds the release: with a 0.09 s time constant it has fallen to exp(-3.9),
    // about 2 percent, when the loop ends.
    long start = audio::sampleAt(time), count = long((duration + 0.35) * rate);
    double phase = 0.0;
    for (long n = 0; n < count; ++n) {
        double t = double(n) / rate;
        double env = std::min(1.0, t / 0.09) * (t > duration ? std::exp(-(t - duration) / 0.09) : 1.0);
        double vibrato = 1.0 + 0.006 * std::min(1.0, std::max(0.0, t - 0.25) / 0.5) * std::sin(2.0 * audio::pi * 5.2 * t);
        // Accumulated, so the wave stays continuous while the vibrato bends the frequency.
        phase += freq * vibrato / rate;
        double tone = sine(phase) + 0.28 * sine(2.0 * phase + 0.1) + 0.12 * sine(3.0 * phase + 0.3);
        double air = breath.bandpass(float(random.uniform(-1.0, 1.0)), freq * 2.0, 3.0);
        float v = float(amp * env * (0.8 * tone + 0.25 * air * (0.4 + 0.6 * std::exp(-t / 0.12))));
        out.add(start + n, v * gl, v * gr);
    }
}
