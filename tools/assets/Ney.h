// Ney, the end-blown reed flute: a breathy tone with a slow vibrato that sets in after the attack.
#pragma once

#include "Bus.h"

#include <cstdint>

class Ney {
public:
    explicit Ney(Bus& out) : out(out) {}
    void play(double time, double duration, double freq, double amp, double pan, uint64_t seed) const;

private:
    Bus& out;
};
