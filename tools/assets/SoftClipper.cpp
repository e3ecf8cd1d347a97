#include "SoftClipper.h"

#include <cmath>

SoftClipper::SoftClipper(double kneeDb, double ceilingDb)
    : knee(std::pow(10.0, kneeDb / 20.0)), ceiling(std::pow(10.0, ceilingDb / 20.0))
{
}

void SoftClipper::process(Bus& bus, double gainDb) const
{
    const double gain = std::pow(10.0, gainDb / 20.0), room = ceiling - knee;
    for (std::vector<float>* channel : {&bus.left, &bus.right})
        for (float& v : *channel) {
            double x = v * gain, magnitude = std::abs(x);
            // Above the knee, tanh takes the excess into the room left under the ceiling: its slope
            // at the knee is 1, so the curve has no corner.
            if (magnitude > knee)
                x = std::copysign(knee + room * std::tanh((magnitude - knee) / room), x);
            v = float(x);
        }
}
