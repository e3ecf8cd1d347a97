#include "Choreography.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

StartrailUniforms Choreography::uniformsAt(double t)
{
    // Rows without a range of their own send the empty range 0..0: no photo layer is drawn.
    StartrailUniforms u = {};
    u.starti = 0;
    u.stopi = 0;
    u.fade = 0.0f;
    u.blendp = 1.0f;
    u.offsetx = 0.0f;
    u.offsety = 0.0f;
    u.zoom = 1.0f;
    u.skipi = 1;
    u.limi = 1;
    u.showlogo = 0.0f;
    u.showpreface = 0.0f;

    // Every row after the first is an open interval: a time exactly on a boundary falls through to
    // row 16, a black frame. The arithmetic is in double unless a cast to float says otherwise; each
    // cast stands where the choreography was tuned in single precision.
    const double* b = boundaries;
    const Grid* grid = grids;
    if (t < b[0]) {
        u.row = 1;
        u.fade = 1.0f;
    } else if (t > b[0] && t < b[1]) {
        // The time-lapse, one photo per tenth of a second, fading in and out on a cosine.
        u.row = 2;
        u.starti = static_cast<int>(std::round(10 * (t - b[0]))) % photoCount;
        u.stopi = u.starti + 1;
        u.fade = static_cast<float>((std::cos((t - b[0]) / 1.365) + 1) / 2);
    } else if (t > b[1] && t < b[2]) {
        u.row = 3;
        u.showpreface = 1.0f;
    } else if (t > b[2] && t < b[3]) {
        u.row = 4;
        u.starti = static_cast<int>(std::round(10 * (t - b[2]))) % photoCount;
        u.stopi = u.starti + 1;
        u.fade = static_cast<float>((std::cos((t - b[2]) / 1.365) + 1) / 2);
    } else if (t > b[3] && t < b[4]) {
        u.row = 5;
        u.showlogo = 1.0f;
    } else if (t > b[4] && t < b[5]) {
        // The logo shakes harder as it fades; the divisor is 30.7 - 25 in double, so s runs 0 to 1.
        u.row = 6;
        const float s = static_cast<float>((t - b[4]) / 5.699999999999999);
        u.showlogo = 1.0f - s;
        // Two separate statements: the x draw comes first.
        u.offsetx = static_cast<float>(-(s * (drand48() / 20)));
        u.offsety = static_cast<float>(-(s * (drand48() / 20)));
        u.zoom = 1.1f;
    } else if (t > b[5] && t < b[6]) {
        // A window of 10 photos that surges ahead once per beat: w is v's distance from the nearest
        // whole number, a triangle wave of period 0.8933 s.
        u.row = 7;
        const float v = static_cast<float>((t - grid[0].first) / grid[0].period);
        const float w = std::fabs(v - std::roundf(v));
        u.starti = static_cast<int>(5 * ((t - b[5]) + w));
        u.stopi = u.starti + 10;
    } else if (t > b[6] && t < b[7]) {
        // A fast rewind.
        u.row = 8;
        u.starti = 67 - (static_cast<int>(std::round(88 * (t - b[6]))) % photoCount);
        u.stopi = u.starti + 10;
    } else if (t > b[7] && t < b[8]) {
        u.row = 9;
        const float v = static_cast<float>((t - grid[1].first) / grid[1].period);
        const float w = std::fabs(v - std::roundf(v));
        u.starti = static_cast<int>(5 * ((t - b[7]) + w));
        u.stopi = u.starti + 20;
        u.limi = 10;
        u.skipi = 5;
    } else if (t > b[8] && t < b[9]) {
        // Rewinds past the first photo: starti goes negative, down to -15.
        u.row = 10;
        u.starti = 66 - (static_cast<int>(std::round(83 * (t - b[8]))) % photoCount);
        u.stopi = 86;
    } else if (t > b[9] && t < b[10]) {
        // limi steps up by one per beat.
        u.row = 11;
        u.starti = 0;
        u.stopi = 86;
        u.limi = static_cast<int>(7.0f + static_cast<float>((t - grid[2].first) / grid[2].period));
        u.skipi = 5;
    } else if (t > b[10] && t < b[11]) {
        u.row = 12;
        u.starti = 0;
        // Subtracted in double, truncated, then clamped: stopi reaches 0 at t = 73.241 and stays.
        const int s = static_cast<int>(86 - (t - b[10]) * 149.8257);
        u.stopi = s < 0 ? 0 : s;
        u.limi = 23;
        u.skipi = 5;
    } else if (t > b[11] && t < b[12]) {
        // Both ends swing on sines of different phase.
        u.row = 13;
        const int a = static_cast<int>(40 * (1 + std::sin(t - b[11])));
        u.starti = a;
        u.stopi = static_cast<int>(15 * (1 + std::sin(t - 72)) + static_cast<double>(a));
    } else if (t > b[12] && t < b[13]) {
        // The range grows to the whole night; the divisor is 88.197 - 87.107 in double, the quotient
        // taken before the product.
        u.row = 14;
        u.starti = 0;
        const int s = static_cast<int>(std::round((t - b[12]) / 1.0900000000000034 * photoCount));
        u.stopi = s > photoCount ? photoCount : s;
    } else if (t > b[13] && t < b[14]) {
        u.row = 15;
        u.starti = 0;
        u.stopi = photoCount;
        u.fade = static_cast<float>((t - b[13]) / 1.5);
    } else {
        u.row = 16;
        u.fade = 1.0f;
    }
    return u;
}

Choreography::Layers Choreography::layersOf(const StartrailUniforms& u)
{
    // The loop of ubershader.fs, layer by layer.
    Layers layers;
    const int first = std::max(u.starti, 0);
    const int end = std::min(u.stopi, photoCount);
    const int period = std::max(u.limi, 1);
    const int run = std::clamp(u.skipi, 0, period);
    if (run == 0)
        return layers;
    for (int i = first; i < end; ++i)
        if ((i - u.starti) % period < run)
            layers.set(static_cast<size_t>(i));
    return layers;
}
