// "Arabian nights": the production's music, composed and synthesised here. Hijaz on D over a drone,
// plucked oud and qanun (Karplus-Strong), ney, darbuka in maqsum, frame drum and finger cymbals. Its
// sections turn at the choreography's boundaries and its downbeats land on the picture's surges.
#pragma once

#include <vector>

class Music {
public:
    static constexpr int sampleRate = 44100;
    static constexpr double length = 93.0;

    // The three surge grids of the picture: first downbeat, period, and the end of the section.
    struct Grid {
        double first, period, end;
    };
    static constexpr Grid grids[3] = {{30.8734, 0.8933, 44.2}, {45.7602, 0.8891, 58.414}, {58.654, 0.8883, 72.673}};

    // The whole track, interleaved stereo, peak-normalised to -1 dBFS.
    std::vector<float> render();
};
