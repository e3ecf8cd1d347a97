// A chain of filter sections, the same on both channels: the per-instrument EQ of the mix and the
// master's tone.
#pragma once

#include "Biquad.h"
#include "Bus.h"

#include <vector>

class Equalizer {
public:
    Equalizer(std::initializer_list<Biquad> bands) : bands(bands) {}
    // Filters the bus in place, each channel from silence.
    void process(Bus& bus) const;

private:
    std::vector<Biquad> bands;
};
