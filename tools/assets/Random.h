// A small seeded generator (SplitMix64) so that every photo and every note draws the same numbers on
// every machine and in every thread arrangement; std::uniform_*_distribution is not portable.
#pragma once

#include <cmath>
#include <cstdint>

class Random {
public:
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1) with 53 random bits.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return int(uniform() * n); }

    // Standard normal by Box-Muller; the spare value is kept for the next call.
    double normal()
    {
        if (hasSpare) {
            hasSpare = false;
            return spare;
        }
        double u = 1.0 - uniform();
        double v = uniform();
        double r = std::sqrt(-2.0 * std::log(u));
        spare = r * std::sin(6.283185307179586 * v);
        hasSpare = true;
        return r * std::cos(6.283185307179586 * v);
    }

    // Approximately standard normal from one draw (sum of four 16-bit uniforms): cheap enough for
    // per-pixel sensor noise, where the exact tail does not matter.
    float fastNormal()
    {
        uint64_t r = next();
        float sum = float(r & 0xFFFF) + float((r >> 16) & 0xFFFF) + float((r >> 32) & 0xFFFF) + float(r >> 48);
        return (sum * (1.0f / 65536.0f) - 2.0f) * 1.7320508f;
    }

private:
    uint64_t state;
    double spare = 0.0;
    bool hasSpare = false;
};
