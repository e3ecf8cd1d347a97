// The sub layer under the darbuka's dum, for a big PA: a sine an octave below the dum that rings
// longer than the dum's body, so that the floor carries between the strokes, and the floor's drop
// when the stack collapses. The mix high-passes it at 30 Hz. Header-only, like the string voicings.
#pragma once

#include "Audio.h"
#include "Bus.h"
#include "SineTable.h"

#include <algorithm>
#include <cmath>

class SubDrum {
public:
    explicit SubDrum(Bus& out) : out(out) {}

    void hit(double time, double amp) const
    {
        const int rate = audio::rate;
        long start = audio::sampleAt(time), count = long(1.2 * rate);
        double phase = 0.75;
        for (long n = 0; n < count; ++n) {
            double t = double(n) / rate;
            // The dum's drop in pitch an octave down, onto A1. It speaks at once, from the trough
            // while the dum starts at its crest: the floor arrives with the stroke, and the first
            // crests of the two cancel rather than add.
            phase += (55.0 + 14.0 * std::exp(-t / 0.012)) / rate;
            double env = std::min(1.0, t / 0.0006) * std::exp(-t / 0.2) * std::min(1.0, double(count - n) / 2000.0);
            float v = float(amp * sine(phase) * env);
            out.add(start + n, v, v);
        }
    }

    // The floor falling away: a boom that slides from A2 down past A1 over duration seconds.
    void drop(double time, double duration, double amp) const
    {
        const int rate = audio::rate;
        long start = audio::sampleAt(time), count = long((duration + 0.3) * rate);
        double phase = 0.0;
        for (long n = 0; n < count; ++n) {
            double t = double(n) / rate, s = std::min(1.0, t / duration);
            phase += 110.0 * std::pow(0.35, s) / rate;
            double env = std::min(1.0, t / 0.01) * std::exp(-t / (0.45 * duration)) * std::min(1.0, double(count - n) / 2000.0);
            float v = float(amp * sine(phase) * env);
            out.add(start + n, v, v);
        }
    }

private:
    Bus& out;
};
