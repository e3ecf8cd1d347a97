/*
 * Runs each channel through its own filters, with no crossfeed: eight parallel combs are summed,
 * then pass through four all-passes in series.
 */
#include "Reverb.h"

#include <vector>

void Reverb::process(const Bus& in, Bus& out, double wet) const
{
    static const int combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int allpasses[4] = {556, 441, 341, 225};
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& x = channel == 0 ? in.left : in.right;
        std::vector<float>& y = channel == 0 ? out.left : out.right;
        int spread = channel == 0 ? 0 : 23;
        std::vector<std::vector<float>> comb(8), pass(4);
        std::vector<int> ci(8, 0), pi4(4, 0);
        std::vector<float> store(8, 0.0f);
        for (int k = 0; k < 8; ++k)
            comb[k].assign(combs[k] + spread, 0.0f);
        for (int k = 0; k < 4; ++k)
            pass[k].assign(allpasses[k] + spread, 0.0f);
        for (size_t n = 0; n < x.size(); ++n) {
            // Scaled down because the eight resonating combs add up.
            float input = x[n] * 0.015f;
            float sum = 0.0f;
            for (int k = 0; k < 8; ++k) {
                float o = comb[k][ci[k]];
                // A one-pole low-pass inside the loop, so highs lose more than lows on every round
                // trip. room must stay below 1, or the tail would not die away.
                store[k] = o * float(1.0 - damp) + store[k] * float(damp);
                comb[k][ci[k]] = input + store[k] * float(room);
                if (++ci[k] == int(comb[k].size()))
                    ci[k] = 0;
                sum += o;
            }
            for (int k = 0; k < 4; ++k) {
                float b = pass[k][pi4[k]];
                // Stores the input plus half the old value and passes on the old value minus the
                // input, multiplying the echoes.
                pass[k][pi4[k]] = sum + b * 0.5f;
                sum = b - sum;
                if (++pi4[k] == int(pass[k].size()))
                    pi4[k] = 0;
            }
            y[n] += float(wet) * sum;
        }
    }
}
