/*
 * Runs each channel through the bands in series, on its own copy so that no filter history crosses
 * channels.
 */
#include "Equalizer.h"

void Equalizer::process(Bus& bus) const
{
    for (std::vector<float>* channel : {&bus.left, &bus.right}) {
        std::vector<Biquad> state = bands;
        for (float& v : *channel) {
            double x = v;
            for (Biquad& band : state)
                x = band.process(x);
            v = float(x);
        }
    }
}
