// "Arabian nights": the production's music, composed and synthesised here. Hijaz on D over a drone,
// plucked oud and qanun (Karplus-Strong), ney, darbuka in maqsum, frame drum and finger cymbals. Its
// sections turn at the choreography's boundaries and its downbeats land on the picture's surges.
#pragma once

#include <vector>

#include "Audio.h"
#include "Choreography.h"

class Music {
public:
    static constexpr int sampleRate = audio::rate;
    static constexpr double length = 93.0;

    // The surge grids of the picture: first downbeat, period, and the end of the section.
    using Grid = Choreography::Grid;
    static constexpr const Grid* grids = Choreography::grids;

    // The whole track, interleaved stereo, mixed and mastered: about -14 LUFS, its true peak under
    // -1 dBTP even after MP3 encoding.
    std::vector<float> render();
};
