/*
 * Measures the loudness of a whole bus as one number. Both channels are filtered and their energy
 * gathered in 100 ms steps, four neighbouring steps make a block, and the blocks are averaged
 * twice, the first mean setting the gate for the second.
 */
#include "LoudnessMeter.h"

#include "Audio.h"
#include "Biquad.h"

#include <cmath>
#include <vector>

namespace {

// The K-weighting: a high shelf of about +4 dB above 1.7 kHz (the head) and a high-pass at 38 Hz,
// derived for this sample rate from their analogue prototypes.
Biquad headShelf()
{
    const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(audio::pi * f0 / audio::rate), vh = std::pow(10.0, gain / 20.0), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    return Biquad::direct((vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0);
}

Biquad lowCut()
{
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    // The tangent prewarps the corner, so that the bilinear transform puts it at f0 at this sample
    // rate.
    double k = std::tan(audio::pi * f0 / audio::rate), a0 = 1.0 + k / q + k * k;
    // The numerator is left as 1, -2, 1, not divided by a0 as the shelf's is; dividing it would
    // shift the reading.
    return Biquad::direct(1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0);
}

} // namespace

double LoudnessMeter::integrated(const Bus& bus) const
{
    const size_t step = audio::rate / 10;
    // Weighted energy per 100 ms, both channels summed.
    std::vector<double> energy(bus.size() / step, 0.0);
    for (const std::vector<float>* channel : {&bus.left, &bus.right}) {
        Biquad shelf = headShelf(), cut = lowCut();
        // Stops at the last full step, so a trailing remainder under 100 ms is not measured.
        for (size_t n = 0; n < energy.size() * step; ++n) {
            double y = cut.process(shelf.process((*channel)[n]));
            energy[n / step] += y * y;
        }
    }
    std::vector<double> blocks;
    // Starts at 3 because a block needs four steps; a bus shorter than 400 ms gives no blocks and
    // ends as -HUGE_VAL.
    for (size_t i = 3; i < energy.size(); ++i)
        blocks.push_back((energy[i - 3] + energy[i - 2] + energy[i - 1] + energy[i]) / (4.0 * step));
    auto lufs = [](double power) { return -0.691 + 10.0 * std::log10(power); };
    auto gatedMean = [&](double gate) {
        double sum = 0.0;
        size_t count = 0;
        for (double b : blocks)
            if (b > 0.0 && lufs(b) > gate) {
                sum += b;
                ++count;
            }
        return count ? sum / double(count) : 0.0;
    };
    double ungated = gatedMean(-70.0);
    if (ungated <= 0.0)
        return -HUGE_VAL;
    // A first mean of -20 puts this gate at -30. The loudest block is never below the mean, so at
    // least one passes and the logarithm stays finite.
    double gated = gatedMean(lufs(ungated) - 10.0);
    return lufs(gated);
}
