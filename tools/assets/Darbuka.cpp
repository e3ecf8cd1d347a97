#include "Darbuka.h"

#include "Audio.h"
#include "Random.h"
#include "SineTable.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

void Darbuka::dum(double time, double amp, double pan) const
{
    const int rate = audio::rate;
    float gl, gr;
    audio::panGains(pan, gl, gr);
    long start = audio::sampleAt(time), count = long(0.9 * rate);
    double phase = 0.25;
    Random random(uint64_t(start) * 31u + 5u);
    Svf slapBand;
    for (long n = 0; n < count; ++n) {
        double t = double(n) / rate;
        // Starts at the crest so that the stroke speaks at once, and settles onto A2: in the mode, high
        // enough for small speakers, and far enough from the bass's D3 and the frame drum's D2 that
        // they beat too fast to be heard as a second stroke. The drop in pitch stays under D3: sliding
        // through the bass's note would swell the two together a few milliseconds after the stroke.
        // The skin's overtone and the slap of the hand carry the stroke into the midrange.
        double freq = 110.0 + 28.0 * std::exp(-t / 0.012);
        phase += freq / rate;
        double body = sine(phase) * std::exp(-t / 0.09) * std::min(1.0, t / 0.0006);
        double skin = sine(phase * 2.6 + 0.2) * 0.4 * std::exp(-t / 0.07);
        double slap = slapBand.highpass(float(random.uniform(-1.0, 1.0)), 1000.0) * std::exp(-t / 0.015) * 0.9;
        double click = random.uniform(-1.0, 1.0) * std::exp(-t / 0.002) * 0.35;
        float v = float(amp * (body + skin + slap + click));
        out.add(start + n, v * gl, v * gr);
    }
}

void Darbuka::tek(double time, double amp, double pan, double ring) const
{
    const int rate = audio::rate;
    float gl, gr;
    audio::panGains(pan, gl, gr);
    long start = audio::sampleAt(time), count = long(0.18 * rate);
    Random random(uint64_t(start) * 17u + 3u);
    Svf filter;
    for (long n = 0; n < count; ++n) {
        double t = double(n) / rate;
        double burst = filter.highpass(float(random.uniform(-1.0, 1.0)), 1800.0) * std::exp(-t / 0.018);
        double ping = sine(ring * t) * std::exp(-t / 0.035) * 0.5;
        float v = float(amp * (burst + ping) * std::min(1.0, t / 0.0004));
        out.add(start + n, v * gl, v * gr);
    }
}
