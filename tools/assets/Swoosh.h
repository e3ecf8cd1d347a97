// A swoosh: a band of noise whose centre sweeps from one frequency to another, with a swell and a
// fall, wandering between the channels.
#pragma once

#include "Bus.h"

#include <cstdint>

class Swoosh {
public:
    explicit Swoosh(Bus& out) : out(out) {}
    // attack: the fraction of the length over which it swells (squared, so it gathers late);
    // release: the fraction over which it falls at the end.
    void sweep(double from, double to, double lowHz, double highHz, double amp, double attack, uint64_t seed,
               double release = 0.06) const;

private:
    Bus& out;
};
