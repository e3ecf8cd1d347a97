// What every instrument and effect of the music shares: the sample rate, the time of a sample, and
// the constant-power pan law.
#pragma once

#include <cmath>

namespace audio {

constexpr int rate = 44100;
constexpr double pi = 3.14159265358979323846;

inline long sampleAt(double seconds) { return std::lround(seconds * rate); }

// Constant-power pan: -1 left, +1 right.
inline void panGains(double pan, float& l, float& r)
{
    double a = (pan + 1.0) * pi / 4.0;
    l = float(std::cos(a));
    r = float(std::sin(a));
}

} // namespace audio
