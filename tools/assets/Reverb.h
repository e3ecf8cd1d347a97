// Freeverb-style room: eight damped combs and four all-passes per channel, the right channel's
// delays a little longer than the left's so that the room is wide.
#pragma once

#include "Bus.h"

class Reverb {
public:
    // room: comb feedback (the length of the tail); damp: 0 to 1, how fast the highs die.
    Reverb(double room, double damp) : room(room), damp(damp) {}
    // Adds the room's answer to in, times wet, into out.
    void process(const Bus& in, Bus& out, double wet) const;

private:
    double room, damp;
};
