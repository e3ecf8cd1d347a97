// The drone on D and A, tanpura-like: many partials whose levels breathe independently. Each channel
// has the same core tone and its own slightly detuned shadow, so the drone is wide but never cancels
// when the channels are summed.
#pragma once

#include "Bus.h"

class Drone {
public:
    explicit Drone(Bus& out) : out(out) {}
    // Plays over the whole bus; level(t) is the automation, 0 where the drone is silent.
    void play(double (*level)(double)) const;

private:
    Bus& out;
};
