// One sine period in a table, linearly interpolated: the oscillators read it instead of calling
// std::sin for every sample.
#pragma once

#include "Audio.h"

#include <cmath>

class SineTable {
public:
    static constexpr int size = 8192;
    SineTable()
    {
        for (int i = 0; i <= size; ++i)
            table[i] = float(std::sin(2.0 * audio::pi * i / size));
    }
    // phase in cycles; any value, only its fraction counts.
    float operator()(double phase) const
    {
        double p = (phase - std::floor(phase)) * size;
        int i = int(p);
        float f = float(p - i);
        return table[i] + (table[i + 1] - table[i]) * f;
    }

private:
    float table[size + 1];
};

inline const SineTable sine;
