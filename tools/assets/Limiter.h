// The master's true-peak limiter. Peaks are found between the samples too, at four times the sample
// rate, as a meter and a DAC's reconstruction filter see them; the gain looks ahead so that it has
// come down by the time a peak arrives, and comes back up over the release time.
#pragma once

#include "Bus.h"

class Limiter {
public:
    Limiter(double ceilingDb, double lookaheadSeconds, double releaseSeconds)
        : ceilingDb(ceilingDb), lookahead(lookaheadSeconds), release(releaseSeconds)
    {
    }
    // Raises the bus by gainDb and limits it, in place.
    void process(Bus& bus, double gainDb) const;

private:
    double ceilingDb, lookahead, release;
};
