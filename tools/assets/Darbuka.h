// Darbuka, the goblet drum: "dum", the low open stroke at the centre, and "tek", the sharp rim stroke.
#pragma once

#include "Bus.h"

class Darbuka {
public:
    explicit Darbuka(Bus& out) : out(out) {}
    // A thump that drops in pitch and dies in a tenth of a second: the sub layer under it carries the
    // weight between the strokes.
    void dum(double time, double amp, double pan = 0.0) const;
    // A short bright noise burst with a ring at ring Hz; by default A7, the fifth of the mode's D.
    void tek(double time, double amp, double pan, double ring = 3520.0) const;

private:
    Bus& out;
};
