/*
 * Adds a three-second ring of five decaying sine partials to the bus at a given time and pan.
 */
#include "Zills.h"

#include "Audio.h"
#include "SineTable.h"

#include <algorithm>
#include <cmath>

void Zills::strike(double time, double amp, double pan) const
{
    static const double partials[5] = {2630.0, 3910.0, 5270.0, 6880.0, 8410.0};
    static const double weights[5] = {1.0, 0.7, 0.5, 0.35, 0.2};
    const int rate = audio::rate;
    float gl, gr;
    audio::panGains(pan, gl, gr);
    long start = audio::sampleAt(time), count = long(3.0 * rate);
    for (long n = 0; n < count; ++n) {
        double t = double(n) / rate;
        double s = 0.0;
        // Higher partials die sooner: the time constant falls from 1.4 s at k = 0 to 0.52 s at k =
        // 4.
        for (int k = 0; k < 5; ++k)
            s += weights[k] * sine(partials[k] * t * (1.0 + 0.0004 * k)) * std::exp(-t / (1.4 - 0.22 * k));
        float v = float(amp * 0.3 * s * std::min(1.0, t / 0.0008));
        out.add(start + n, v * gl, v * gr);
    }
}
