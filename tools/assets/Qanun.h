// The qanun, the plucked zither: bright strings struck with plectra, ringing longer than the oud's.
#pragma once

#include "PluckedString.h"

#include <cstdint>

class Qanun {
public:
    explicit Qanun(Bus& out, Bus* send = nullptr, double sendLevel = 0.0) : string(out, send, sendLevel) {}
    // brightness as the plucked string's: the plectrum's bite by default, a finger's for softer runs.
    void pluck(double time, double freq, double amp, double pan, uint64_t seed, double brightness = 0.85) const
    {
        string.pluck(time, freq, amp, pan, 3.2, brightness, seed);
    }

private:
    PluckedString string;
};
