// Riq, the tambourine: its jingles, a short shimmer of metal.
#pragma once

#include "Bus.h"

class Riq {
public:
    explicit Riq(Bus& out) : out(out) {}
    void shake(double time, double amp, double pan) const;

private:
    Bus& out;
};
