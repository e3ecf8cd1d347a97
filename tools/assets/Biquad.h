// One second-order filter section (the RBJ cookbook's shapes), run in double precision over one
// channel: the equaliser's bands and the loudness meter's weighting are made of these.
#pragma once

#include "Audio.h"

#include <cmath>

class Biquad {
public:
    static Biquad highpass(double hz, double q = 0.7071067811865476)
    {
        double w = 2.0 * audio::pi * hz / audio::rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Biquad lowpass(double hz, double q = 0.7071067811865476)
    {
        double w = 2.0 * audio::pi * hz / audio::rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    // A bell of gain dB around hz, q wide.
    static Biquad peak(double hz, double db, double q)
    {
        double a = std::pow(10.0, db / 40.0), w = 2.0 * audio::pi * hz / audio::rate, c = std::cos(w);
        double alpha = std::sin(w) / (2.0 * q);
        return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }
    // Shelves of gain dB below (low) or above (high) hz, with the cookbook's slope 1.
    static Biquad lowShelf(double hz, double db) { return shelf(hz, db, -1.0); }
    static Biquad highShelf(double hz, double db) { return shelf(hz, db, 1.0); }
    // Coefficients given directly, a0 already divided out.
    static Biquad direct(double b0, double b1, double b2, double a1, double a2) { return Biquad(b0, b1, b2, a1, a2); }

    double process(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    Biquad(double b0, double b1, double b2, double a1, double a2) : b0(b0), b1(b1), b2(b2), a1(a1), a2(a2) {}
    static Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return Biquad(b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0);
    }
    static Biquad shelf(double hz, double db, double side)
    {
        double a = std::pow(10.0, db / 40.0), w = 2.0 * audio::pi * hz / audio::rate, c = std::cos(w);
        double alpha = std::sin(w) / 2.0 * std::sqrt(2.0), root = 2.0 * std::sqrt(a) * alpha;
        // side -1: the low shelf; +1: the high shelf, the same formulas with the sign of cos flipped.
        double s = side;
        return normalised(a * ((a + 1) + s * (a - 1) * c + root), -2 * s * a * ((a - 1) + s * (a + 1) * c),
                          a * ((a + 1) + s * (a - 1) * c - root), (a + 1) - s * (a - 1) * c + root,
                          2 * s * ((a - 1) - s * (a + 1) * c), (a + 1) - s * (a - 1) * c - root);
    }

    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};
