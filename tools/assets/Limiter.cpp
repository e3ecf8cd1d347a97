#include "Limiter.h"

#include "Audio.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace {

// Windowed-sinc interpolation at a quarter, a half and three quarters of the way from one sample to
// the next, from the eight samples either side.
constexpr int taps = 16, reach = taps / 2;

struct Interpolator {
    double kernel[3][taps];
    Interpolator()
    {
        for (int phase = 0; phase < 3; ++phase) {
            double fraction = (phase + 1) / 4.0, sum = 0.0;
            for (int j = 0; j < taps; ++j) {
                double x = fraction - (j - reach + 1);
                double sinc = std::sin(audio::pi * x) / (audio::pi * x);
                // Blackman window over the sixteen taps.
                double w = (x + reach) / taps;
                double window = 0.42 - 0.5 * std::cos(2.0 * audio::pi * w) + 0.08 * std::cos(4.0 * audio::pi * w);
                kernel[phase][j] = sinc * window;
                sum += kernel[phase][j];
            }
            for (double& k : kernel[phase])
                k /= sum;
        }
    }
    // The largest magnitude on [n, n + 1), n itself among them.
    double peak(const std::vector<float>& x, long n) const
    {
        double best = std::abs(double(x[size_t(n)]));
        long first = n - reach + 1;
        if (first < 0 || n + reach >= long(x.size()))
            return best;
        for (int phase = 0; phase < 3; ++phase) {
            double v = 0.0;
            for (int j = 0; j < taps; ++j)
                v += kernel[phase][j] * x[size_t(first + j)];
            best = std::max(best, std::abs(v));
        }
        return best;
    }
};

} // namespace

void Limiter::process(Bus& bus, double gainDb) const
{
    static const Interpolator interpolator;
    const long frames = long(bus.size());
    const float gainIn = float(std::pow(10.0, gainDb / 20.0));
    for (std::vector<float>* channel : {&bus.left, &bus.right})
        for (float& v : *channel)
            v *= gainIn;
    const double ceiling = std::pow(10.0, ceilingDb / 20.0);
    // The gain each sample needs so that neither it nor the stretch to either side of it exceeds
    // the ceiling.
    std::vector<double> peak(static_cast<size_t>(frames)), needed(static_cast<size_t>(frames));
    for (long n = 0; n < frames; ++n)
        peak[size_t(n)] = std::max(interpolator.peak(bus.left, n), interpolator.peak(bus.right, n));
    for (long n = 0; n < frames; ++n) {
        double p = std::max(peak[size_t(n)], n > 0 ? peak[size_t(n - 1)] : 0.0);
        needed[size_t(n)] = p > ceiling ? ceiling / p : 1.0;
    }
    // The lowest need over the look-ahead window (a sliding minimum), released smoothly upwards,
    // then averaged over the same window: each sample's gain is a mean of values none of which is
    // above its own need, so the ramp down is done when the peak arrives.
    const long window = std::max(1L, long(std::lround(lookahead * audio::rate)));
    const double recovery = 1.0 - std::exp(-1.0 / (release * audio::rate));
    std::deque<long> lowest;
    std::vector<double> released(size_t(frames + window), 1.0);
    double gain = 1.0;
    for (long n = 0; n < frames + window; ++n) {
        if (n < frames) {
            while (!lowest.empty() && needed[size_t(lowest.back())] >= needed[size_t(n)])
                lowest.pop_back();
            lowest.push_back(n);
        }
        while (!lowest.empty() && lowest.front() <= n - window)
            lowest.pop_front();
        double held = lowest.empty() ? 1.0 : needed[size_t(lowest.front())];
        gain = held < gain ? held : gain + recovery * (held - gain);
        released[size_t(n)] = gain;
    }
    double sum = 0.0;
    for (long n = 0; n < window - 1; ++n)
        sum += released[size_t(n)];
    for (long n = 0; n < frames; ++n) {
        // The mean over [n, n + window), which reaches the sample's own need at n + window - 1.
        sum += released[size_t(n + window - 1)];
        float g = float(sum / double(window));
        sum -= released[size_t(n)];
        bus.left[size_t(n)] *= g;
        bus.right[size_t(n)] *= g;
    }
}
