// Chamberlin state-variable filter, used for bands of noise: cheap, and stable while its centre
// sweeps (kept below a sixth of the sample rate, where it stays well-behaved).
#pragma once

#include "Audio.h"

#include <algorithm>
#include <cmath>

class Svf {
public:
    float bandpass(float in, double centre, double q)
    {
        float f = float(2.0 * std::sin(audio::pi * std::min(centre, audio::rate / 6.0) / audio::rate));
        float high = in - low - float(1.0 / q) * band;
        band += f * high;
        low += f * band;
        return band;
    }
    float highpass(float in, double cutoff)
    {
        float f = float(2.0 * std::sin(audio::pi * std::min(cutoff, audio::rate / 6.0) / audio::rate));
        float high = in - low - 1.4f * band;
        band += f * high;
        low += f * band;
        return high;
    }

private:
    float low = 0.0f, band = 0.0f;
};
