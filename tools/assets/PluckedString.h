// Karplus-Strong string: a delay line of one period filled with filtered noise, fed back through a
// two-tap average; an all-pass makes up the fraction of a sample so the string is in tune. The oud
// and the qanun are voicings of it.
#pragma once

#include "Bus.h"

#include <cstdint>

class PluckedString {
public:
    // Plays into out, and into send (a reverb or an echo) at sendLevel if there is one.
    explicit PluckedString(Bus& out, Bus* send = nullptr, double sendLevel = 0.0) : out(out), send(send), sendLevel(sendLevel) {}

    // decay: seconds to fall 60 dB; brightness: 0 to 1, the low-pass on the initial noise; hold: the
    // player's finger stops the string this many seconds in.
    void pluck(double time, double freq, double amp, double pan, double decay, double brightness, uint64_t seed,
               double hold = 7.0) const;

private:
    Bus& out;
    Bus* send;
    double sendLevel;
};
