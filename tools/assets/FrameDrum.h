// Bendir, the big frame drum: a boom on D2, an octave under the dum, with the buzz of the snare strung under its skin.
#pragma once

#include "Bus.h"

class FrameDrum {
public:
    explicit FrameDrum(Bus& out) : out(out) {}
    void hit(double time, double amp) const;

private:
    Bus& out;
};
