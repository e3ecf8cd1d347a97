// The times a test plays the production at: every frame of a run at 60 frames a second, in whole
// milliseconds as the demo's clock gives them, and each row boundary with the milliseconds on either
// side.
#pragma once

#include <cmath>
#include <set>
#include <vector>

#include "Choreography.h"

inline std::vector<double> frameTimes()
{
    std::set<long> milliseconds;
    for (long frame = 1; frame * 1000 / 60 < 92000; ++frame)
        milliseconds.insert(std::lround(frame * 1000.0 / 60));
    for (double boundary : Choreography::boundaries) {
        const long ms = std::lround(boundary * 1000);
        for (long m : {ms - 1, ms, ms + 1})
            milliseconds.insert(m);
    }
    std::vector<double> times;
    for (long ms : milliseconds)
        times.push_back(static_cast<double>(ms) / 1000.0);
    return times;
}
