// Integrated loudness after ITU-R BS.1770 (K-weighting, 400 ms blocks overlapping by 75 %, the
// absolute gate at -70 LUFS and the relative gate 10 LU below), in LUFS: what the master is set by.
#pragma once

#include "Bus.h"

class LoudnessMeter {
public:
    double integrated(const Bus& bus) const;
};
