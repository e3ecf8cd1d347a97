// Zills, the finger cymbals: a few inharmonic partials ringing for seconds.
#pragma once

#include "Bus.h"

class Zills {
public:
    explicit Zills(Bus& out) : out(out) {}
    void strike(double time, double amp, double pan) const;

private:
    Bus& out;
};
