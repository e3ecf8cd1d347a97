// Value noise and fractal sums of it, hashed from integer lattice points so that the same coordinates
// give the same values on every run. Used for hills, tree shapes, star clouds and dust lanes.
#pragma once

#include <cmath>
#include <cstdint>

namespace noise {

inline uint32_t hash(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

inline double lattice(int32_t x, int32_t y, uint32_t seed) { return double(hash(x, y, seed) & 0xFFFFFF) / 16777215.0; }

inline double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Smoothly interpolated lattice values in [0, 1].
inline double value(double x, double y, uint32_t seed)
{
    double fx = std::floor(x), fy = std::floor(y);
    int32_t ix = int32_t(fx), iy = int32_t(fy);
    double tx = smooth(x - fx), ty = smooth(y - fy);
    double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves, normalised to [0, 1].
inline double fbm(double x, double y, uint32_t seed, int octaves, double gain = 0.5)
{
    double sum = 0.0, amplitude = 1.0, total = 0.0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * value(x, y, seed + uint32_t(i) * 101u);
        total += amplitude;
        amplitude *= gain;
        x *= 2.03;
        y *= 2.03;
    }
    return sum / total;
}

} // namespace noise
