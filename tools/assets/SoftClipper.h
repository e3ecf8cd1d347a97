// A soft clipper: below the knee the signal passes untouched, above it it bends smoothly towards the
// ceiling and never reaches it. It has no memory, so it takes the first milliseconds off the strokes
// without the limiter's pumping afterwards.
#pragma once

#include "Bus.h"

class SoftClipper {
public:
    SoftClipper(double kneeDb, double ceilingDb);
    // Raises the bus by gainDb and clips it, in place.
    void process(Bus& bus, double gainDb) const;

private:
    double knee, ceiling;
};
