/*
 * Turns a bus down in place where it is loud: the smoothed power of both channels gives a level,
 * the level a wanted reduction in dB, and that, smoothed in turn, one gain for both channels.
 */
#include "Compressor.h"

#include "Audio.h"

#include <cmath>

void Compressor::process(Bus& bus) const
{
    auto coefficient = [](double seconds) { return 1.0 - std::exp(-1.0 / (seconds * audio::rate)); };
    const double detector = coefficient(0.005), attacking = coefficient(attack), releasing = coefficient(release);
    double power = 0.0, reduction = 0.0;
    for (size_t n = 0; n < bus.size(); ++n) {
        double l = bus.left[n], r = bus.right[n];
        power += detector * ((l * l + r * r) * 0.5 - power);
        double level = 10.0 * std::log10(power + 1e-20);
        // The gain computer: nothing below the knee, the full ratio above it, a quadratic between.
        double over = level - thresholdDb, target = 0.0;
        // With threshold -24, ratio 2 and knee 6, a level of -14 is 10 over and asks for 5 dB off;
        // at 3 over, both formulas give 1.5, so the curve has no step.
        if (over >= kneeDb / 2.0)
            target = over * (1.0 - 1.0 / ratio);
        else if (over > -kneeDb / 2.0)
            target = (1.0 - 1.0 / ratio) * (over + kneeDb / 2.0) * (over + kneeDb / 2.0) / (2.0 * kneeDb);
        reduction += (target > reduction ? attacking : releasing) * (target - reduction);
        float gain = float(std::pow(10.0, (makeupDb - reduction) / 20.0));
        bus.left[n] *= gain;
        bus.right[n] *= gain;
    }
}
