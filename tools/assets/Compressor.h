// The bus compressor: feed-forward, both channels linked so the image does not move, a short RMS
// detector and a soft knee. Its attack lets the first milliseconds of a stroke through, so that the
// surges keep their punch while the level between them comes up.
#pragma once

#include "Bus.h"

class Compressor {
public:
    Compressor(double thresholdDb, double ratio, double kneeDb, double attackSeconds, double releaseSeconds, double makeupDb)
        : thresholdDb(thresholdDb), ratio(ratio), kneeDb(kneeDb), attack(attackSeconds), release(releaseSeconds), makeupDb(makeupDb)
    {
    }
    void process(Bus& bus) const;

private:
    double thresholdDb, ratio, kneeDb, attack, release, makeupDb;
};
