// The oud, the fretless lute: a plucked string of medium brightness whose notes ring for a couple of
// seconds.
#pragma once

#include "PluckedString.h"

#include <cstdint>

class Oud {
public:
    explicit Oud(Bus& out, Bus* send = nullptr, double sendLevel = 0.0) : string(out, send, sendLevel) {}
    void pluck(double time, double freq, double amp, double pan, uint64_t seed, double decay = 2.4, double brightness = 0.5,
               double hold = 7.0) const
    {
        string.pluck(time, freq, amp, pan, decay, brightness, seed, hold);
    }

private:
    PluckedString string;
};
