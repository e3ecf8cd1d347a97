/*
 * Renders single frames of a night sky turning about the pole over a fixed landscape. The
 * constructor prepares what all frames share, in an order that matters: the landscape takes its
 * light from the glow, and the stars take their density from the Milky Way map. render then
 * gathers sky, stars, meteor and aircraft as linear light in one buffer, and develop lays the
 * landscape over it and adds vignette, noise and tone curve. Random draws within a frame are
 * seeded from its number, so it does not matter which frames were rendered before.
 */
#include "Sky.h"

#include "Noise.h"
#include "Random.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;
// Image scale of the ultra-wide lens: about 120 x 80 degrees over the frame.
constexpr double pixelsPerDegree = 14.4;
// The true horizon line; the landscape rises above it.
constexpr double horizonY = 905.0;
// Each exposure lasts this fraction of the interval, so a stack shows trails with short gaps.
constexpr double exposureFraction = 0.6;
// The interval between exposures; with the fraction above, the shutter stays open for 36 s of it.
constexpr double secondsPerFrame = 60.0;

double sqr(double x) { return x * x; }
double smoothstep(double a, double b, double x)
{
    // The clamp holds the result at 0 before a and 1 after b. The two must differ, as their
    // difference divides.
    double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// CIE 1931 colour matching functions, multi-lobe Gaussian fit (Wyman, Sloan and Shirley 2013).
double lobe(double lambda, double mu, double below, double above)
{
    // Each half of the bell has its own width, and the halves meet at the peak, mu.
    double s = lambda < mu ? below : above;
    return std::exp(-0.5 * sqr((lambda - mu) / s));
}

// Linear RGB of a black body of temperature kelvin, white-balanced for daylight and scaled to
// luminance 1, so that magnitude alone sets a star's brightness.
void blackBody(double kelvin, float& r, float& g, float& b)
{
    // Sums Planck's law times the matching functions every 5 nm. Constant factors are left out
    // because they cancel in the normalisation at the end.
    auto xyz = [](double t, double& x, double& y, double& z) {
        x = y = z = 0.0;
        for (double lambda = 380.0; lambda <= 780.0; lambda += 5.0) {
            // lambda is in nanometres, so 1.4388e7 is the second radiation constant in nm K: at
            // 500 nm and 6000 K the exponent is 4.8.
            double planck = 1.0 / (std::pow(lambda * 1e-3, 5.0) * (std::exp(1.4388e7 / (lambda * t)) - 1.0));
            x += planck * (1.056 * lobe(lambda, 599.8, 37.9, 31.0) + 0.362 * lobe(lambda, 442.0, 16.0, 26.7) -
                           0.065 * lobe(lambda, 501.1, 20.4, 26.2));
            y += planck * (0.821 * lobe(lambda, 568.8, 46.9, 40.5) + 0.286 * lobe(lambda, 530.9, 16.3, 31.1));
            z += planck * (1.217 * lobe(lambda, 437.0, 11.8, 36.0) + 0.681 * lobe(lambda, 459.0, 26.0, 13.8));
        }
    };
    // XYZ to linear sRGB; a colour outside the gamut has its negative channels cut to zero.
    auto rgb = [](double x, double y, double z, double& rr, double& gg, double& bb) {
        rr = std::max(0.0, 3.2406 * x - 1.5372 * y - 0.4986 * z);
        gg = std::max(0.0, -0.9689 * x + 1.8758 * y + 0.0415 * z);
        bb = std::max(0.0, 0.0557 * x - 0.2040 * y + 1.0570 * z);
    };
    double x, y, z, wr, wg, wb, sr, sg, sb;
    // The 6000 K body serves as white: dividing by it gives a star of that temperature equal r, g
    // and b.
    xyz(6000.0, x, y, z);
    rgb(x, y, z, wr, wg, wb);
    xyz(kelvin, x, y, z);
    rgb(x, y, z, sr, sg, sb);
    sr /= wr;
    sg /= wg;
    sb /= wb;
    double luminance = 0.2126 * sr + 0.7152 * sg + 0.0722 * sb;
    r = float(sr / luminance);
    g = float(sg / luminance);
    b = float(sb / luminance);
}

// Temperature from the B-V colour index (Ballesteros 2012).
double temperatureFromBV(double bv) { return 4600.0 * (1.0 / (0.92 * bv + 1.7) + 1.0 / (0.92 * bv + 0.62)); }

// Adds a Gaussian spot of total energy (r, g, b) centred at (cx, cy).
void splat(std::vector<float>& image, double cx, double cy, double sigma, float r, float g, float b)
{
    // Three sigma on each side hold nearly all of the spot's light.
    int radius = int(std::ceil(3.0 * sigma));
    int x0 = int(std::floor(cx)) - radius, y0 = int(std::floor(cy)) - radius;
    int n = 2 * radius + 2;
    if (x0 + n <= 0 || y0 + n <= 0 || x0 >= Sky::width || y0 >= Sky::height)
        return;
    // The spot is the product of a row and a column of weights. The 64 entries fit a radius of up
    // to 31, so sigma should stay at or below about 10.
    float wx[64], wy[64];
    n = std::min(n, 64);
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < n; ++i) {
        wx[i] = float(std::exp(-0.5 * sqr((x0 + i + 0.5 - cx) / sigma)));
        wy[i] = float(std::exp(-0.5 * sqr((y0 + i + 0.5 - cy) / sigma)));
        sx += wx[i];
        sy += wy[i];
    }
    // Dividing by the sums of the sampled weights keeps the total energy the same wherever the
    // centre falls within a pixel. Light that lands outside the frame is lost, not redistributed.
    float scale = float(1.0 / (sx * sy));
    for (int j = 0; j < n; ++j) {
        int y = y0 + j;
        if (y < 0 || y >= Sky::height)
            continue;
        float wj = wy[j] * scale;
        float* row = &image[size_t(y) * Sky::width * 3];
        for (int i = 0; i < n; ++i) {
            int x = x0 + i;
            if (x < 0 || x >= Sky::width)
                continue;
            float w = wx[i] * wj;
            row[3 * x] += w * r;
            row[3 * x + 1] += w * g;
            row[3 * x + 2] += w * b;
        }
    }
}

// A streak of Gaussian spots from (x0, y0) to (x1, y1); brightness(s) for s in [0, 1] scales the energy
// per pixel of length.
template <typename Brightness>
void streak(std::vector<float>& image, double x0, double y0, double x1, double y1, double sigma, float r, float g,
            float b, Brightness brightness)
{
    double length = std::hypot(x1 - x0, y1 - y0);
    // One spot about every half pixel, close enough for them to merge into a line.
    int steps = std::max(1, int(length / 0.5));
    for (int i = 0; i <= steps; ++i) {
        double s = double(i) / steps;
        // The length is shared among all spots, so their number does not change the brightness:
        // 100 pixels make 201 spots of 100 / 201 each.
        float e = float(brightness(s) * length / (steps + 1));
        splat(image, x0 + (x1 - x0) * s, y0 + (y1 - y0) * s, sigma, r * e, g * e, b * e);
    }
}

} // namespace

Sky::Sky()
{
    buildGlow();
    buildLandscape();
    buildMilkyWay();
    buildStars();
    buildToneCurve();
}

void Sky::buildGlow()
{
    size_t pixels = size_t(width) * height;
    glow.assign(pixels * 3, 0.0f);
    transmission.assign(pixels, 0.0f);
    vignette.assign(pixels, 0.0f);
    double halfDiagonal = std::hypot(width / 2.0, height / 2.0);
    for (int y = 0; y < height; ++y) {
        // Degrees above the horizon, zero below it: row 185 gives (905 - 185.5) / 14.4, about 50.
        double elevation = std::max(0.0, (horizonY - (y + 0.5)) / pixelsPerDegree);
        // The added 2.5 degrees keep the sine away from zero: at the horizon the airmass is 1 /
        // sin(2.5 degrees), about 23, instead of infinite.
        double airmass = 1.0 / std::sin((elevation + 2.5) * degree);
        for (int x = 0; x < width; ++x) {
            size_t i = size_t(y) * width + x;
            // A distant town to the north-east warms the horizon on the right.
            double town = 0.35 + 1.4 * std::exp(-sqr((x - 1420.0) / 360.0));
            double warm = std::exp(-elevation / 5.5) * town;
            double haze = std::exp(-elevation / 16.0);
            double airglow = std::exp(-sqr((elevation - 11.0) / 9.0));
            // 3.46 is the square root of the cap of 12, so base rises to 1 towards the horizon and
            // no further.
            double base = 0.55 + 0.45 * std::sqrt(std::min(airmass, 12.0)) / 3.46;
            // Each source has its own colour: the town's light leans to red, the airglow to green
            // and the base to blue.
            glow[3 * i] = float(0.0030 * base + 0.042 * warm + 0.0080 * haze + 0.0009 * airglow);
            glow[3 * i + 1] = float(0.0036 * base + 0.026 * warm + 0.0076 * haze + 0.0024 * airglow);
            glow[3 * i + 2] = float(0.0058 * base + 0.013 * warm + 0.0072 * haze + 0.0011 * airglow);
            // Extinction of 0.22 magnitudes per airmass, relative to the zenith: airmass 1 passes
            // everything, airmass 6 passes 10^-0.44 = 0.36.
            transmission[i] = float(std::pow(10.0, -0.4 * 0.22 * (std::min(airmass, 30.0) - 1.0)));
            double r = std::hypot(x + 0.5 - width / 2.0, y + 0.5 - height / 2.0) / halfDiagonal;
            // Falls from 1 at the centre to 1 / 1.42^2, about 0.5, in the corners.
            vignette[i] = float(1.0 / sqr(1.0 + 0.42 * r * r));
        }
    }
}

namespace {

// The still water of the mere: its far shore line, where the reflections start.
constexpr double waterY = 958.0;

// Heights of the landscape's edges (y of the top of each layer) at x.
double farHills(double x)
{
    // y grows downwards, so subtracting raises the ridge. The noise moves it by up to 60 pixels
    // either way, and two bells lift it by 120 around x = 260 and 35 around x = 1180.
    return horizonY - 18.0 - 60.0 * (noise::fbm(x / 520.0, 3.7, 11u, 5) - 0.5) * 2.0 -
           120.0 * std::exp(-sqr((x - 260.0) / 330.0)) - 35.0 * std::exp(-sqr((x - 1180.0) / 170.0));
}

// The forest on the far shore: a low, ragged band.
double farForest(double x)
{
    // Where the density is under 0.3 the forest shrinks to a strip 6 pixels high; buildLandscape
    // plants no spruces on strips under 10.
    double density = noise::fbm(x / 240.0, 5.5, 13u, 3);
    return waterY - 6.0 - 34.0 * smoothstep(0.3, 0.75, density) * (0.6 + 0.4 * noise::fbm(x / 14.0, 2.1, 17u, 3));
}

// The near shore the camera stands on, rising at both edges.
double nearShore(double x)
{
    // The two bells lift the shore by up to 70 pixels near the left edge and 45 at the right.
    return 1092.0 - 16.0 * (noise::fbm(x / 150.0, 9.1, 23u, 5) - 0.5) * 2.0 - 70.0 * std::exp(-sqr((x - 60.0) / 260.0)) -
           45.0 * std::exp(-sqr((x - 1728.0) / 230.0));
}

// base is the y of the foot, and height runs upwards from it, both in pixels. width is the nominal
// full spread at the foot; seed varies tiers and ragged edges.
struct Tree {
    double x, base, height, width;
    uint32_t seed;
};

// Whether the point (x, y) lies inside a spruce: tiers of drooping branches, each widening
// downwards and stepping back in at the next tier, ragged at the tips.
bool insideTree(const Tree& tree, double x, double y)
{
    // Measured downwards from the tip, so f below is 0 at the tip and 1 at the foot.
    double depth = y - (tree.base - tree.height);
    if (depth < 0.0 || y > tree.base + 6.0)
        return false;
    double dx = x - tree.x;
    double f = depth / tree.height;
    // A tree has 9 to 15 tiers, none lower than 3 pixels: at 560 pixels and a lattice value of
    // 0.5, a tier is 560 / 12 = 46.7 pixels high.
    double tier = std::max(3.0, tree.height / (9.0 + 6.0 * noise::lattice(int32_t(tree.seed), 1, 7u)));
    // Runs from 0 to 1 down each tier and then drops back, which makes the outline step in. The
    // seed shifts the tiers, so neighbouring trees do not line up.
    double phase = std::fmod(depth + tree.seed % 17, tier) / tier;
    // Sends the two sides to different noise, so the outline is not symmetrical.
    double side = dx < 0.0 ? 1.7 : 0.3;
    double ragged = 0.7 + 0.6 * noise::value(depth / 2.5 + side * 40.0, tree.seed * 0.37, 5u);
    // The squared phase makes branches droop outwards: a tier starts at 45 percent of its width
    // and reaches all of it at its lower edge.
    double halfWidth = tree.width * 0.5 * std::pow(f, 0.8) * (0.45 + 0.55 * phase * phase) * ragged;
    double trunk = std::max(1.2, tree.height * 0.012);
    // Below the top tenth the trunk sets the least width; at the very tip a spike 1.6 pixels wide
    // keeps the treetop from vanishing.
    return std::abs(dx) < std::max(halfWidth, f > 0.1 ? trunk : 0.0) || (f < 0.04 && std::abs(dx) < 0.8);
}

// A blade of reed or grass: a thin line leaning from its foot.
struct Reed {
    double x, base, height, lean;
};

bool insideReed(const Reed& reed, double x, double y)
{
    // 0 at the foot and 1 at the tip. height must not be zero; buildLandscape makes it at least 4.
    double s = (reed.base - y) / reed.height;
    if (s < 0.0 || s > 1.0)
        return false;
    // The square lets a blade leave its foot upright and bend more towards the tip.
    double centre = reed.x + reed.lean * s * s;
    // Half the thickness tapers from 0.9 pixels at the foot to 0.27 at the tip.
    return std::abs(x - centre) < 0.9 * (1.0 - 0.7 * s);
}

} // namespace

void Sky::buildLandscape()
{
    size_t pixels = size_t(width) * height;
    cover.assign(pixels, 0.0f);
    ground.assign(pixels * 3, 0.0f);

    // Trees and reeds share this one sequence, so adding or dropping a single draw changes every
    // plant after it.
    Random random(7001);
    std::vector<Tree> trees;
    // Small spruces poke out of the far forest.
    for (double x = 0.0; x < width; x += random.uniform(4.0, 16.0)) {
        double top = farForest(x);
        if (waterY - top < 10.0 || random.uniform() < 0.2)
            continue;
        Tree tree{x, waterY - 3.0, (waterY - top) * random.uniform(1.1, 1.7), 0.0, uint32_t(random.next() & 0xFFFF)};
        // Set afterwards because the width is a proportion of the height just drawn.
        tree.width = tree.height * random.uniform(0.42, 0.6);
        trees.push_back(tree);
    }
    // Tall spruces on the near shore frame the picture at both edges.
    const double nearTrees[][2] = {{18.0, 560.0},  {74.0, 470.0},  {128.0, 640.0}, {196.0, 380.0}, {250.0, 250.0},
                                   {300.0, 150.0}, {1430.0, 120.0}, {1515.0, 260.0}, {1585.0, 430.0}, {1660.0, 590.0},
                                   {1712.0, 500.0}};
    for (const auto& near : nearTrees) {
        // The foot sits 8 pixels below the shore line, so no gap opens where the ground is uneven.
        Tree tree{near[0] + random.uniform(-6.0, 6.0), nearShore(near[0]) + 8.0, near[1] * random.uniform(0.95, 1.05), 0.0,
                  uint32_t(random.next() & 0xFFFF)};
        tree.width = tree.height * random.uniform(0.3, 0.36);
        trees.push_back(tree);
    }
    std::vector<Reed> reeds;
    for (double x = 0.0; x < width; x += random.uniform(1.0, 7.0)) {
        double clump = noise::fbm(x / 120.0, 4.4, 29u, 3);
        // Slow noise gathers the reeds in clumps and leaves stretches below 0.45 bare.
        if (clump < 0.45)
            continue;
        reeds.push_back({x, nearShore(x) + 4.0, random.uniform(10.0, 55.0) * smoothstep(0.45, 0.8, clump) + 4.0,
                         random.uniform(-9.0, 9.0)});
    }

    // Coverage by 4 x 4 samples per pixel of each layer: 0 sky, 1 far hills, 2 far forest, 3 water,
    // 4 the near shore with its trees and reeds.
    constexpr int samples = 4, layers = 5;
    std::vector<float> layerCover(pixels * layers, 0.0f);
    // The edges are worked out once per sub-pixel column, since the noise is costly; the sampling
    // loop looks them up at x * samples + sx.
    std::vector<double> hills(width * samples), forest(width * samples), shore(width * samples);
    for (int i = 0; i < width * samples; ++i) {
        double x = (i + 0.5) / samples;
        hills[i] = farHills(x);
        forest[i] = farForest(x);
        shore[i] = nearShore(x);
    }
    // Trees are listed under the columns they can reach, so a pixel tests only those. The pointers
    // hold because trees no longer changes from here on.
    std::vector<std::vector<const Tree*>> treesAt(width);
    for (const Tree& tree : trees)
        for (int x = std::max(0, int(tree.x - tree.width)); x <= std::min(width - 1, int(tree.x + tree.width)); ++x)
            treesAt[x].push_back(&tree);
    // A reed leans by at most 9 pixels and is under 1 pixel wide on either side, so 12 covers it.
    std::vector<std::vector<const Reed*>> reedsAt(width);
    for (const Reed& reed : reeds)
        for (int x = std::max(0, int(reed.x - 12.0)); x <= std::min(width - 1, int(reed.x + 12.0)); ++x)
            reedsAt[x].push_back(&reed);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t p = size_t(y) * width + x;
            float counts[layers] = {0, 0, 0, 0, 0};
            for (int sy = 0; sy < samples; ++sy) {
                double yy = y + (sy + 0.5) / samples;
                for (int sx = 0; sx < samples; ++sx) {
                    int column = x * samples + sx;
                    double xx = (column + 0.5) / samples;
                    int layer = 0;
                    // The near shore is tested first and any hit ends the search, so water, forest
                    // edge and hills count only where no shore, tree or reed was found.
                    if (yy >= shore[column])
                        layer = 4;
                    // The base tells the trees apart: far spruces stand at 958 - 3 = 955 and join
                    // layer 2, while near ones are rooted well below 959 and join layer 4.
                    for (size_t k = 0; layer == 0 && k < treesAt[x].size(); ++k)
                        if (insideTree(*treesAt[x][k], xx, yy))
                            layer = treesAt[x][k]->base > waterY + 1.0 ? 4 : 2;
                    for (size_t k = 0; layer == 0 && k < reedsAt[x].size(); ++k)
                        if (insideReed(*reedsAt[x][k], xx, yy))
                            layer = 4;
                    if (layer == 0) {
                        if (yy >= waterY)
                            layer = 3;
                        else if (yy >= forest[column])
                            layer = 2;
                        else if (yy >= hills[column])
                            layer = 1;
                    }
                    counts[layer] += 1.0f;
                }
            }
            // With 16 samples the coverage moves in steps of 1/16, and the five layers of a pixel
            // add up to 1.
            for (int k = 0; k < layers; ++k)
                layerCover[p * layers + k] = counts[k] / (samples * samples);
        }
    }

    // A second pass, because the water reads the coverage of other rows, which must be complete by
    // then.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t p = size_t(y) * width + x;
            const float* c = &layerCover[p * layers];
            cover[p] = 1.0f - c[0];
            const float* sky = &glow[p * 3];
            double texture = 0.85 + 0.3 * noise::fbm(x / 7.0, y / 7.0, 41u, 3);
            float light[layers][3] = {};
            for (int k = 0; k < 3; ++k) {
                // Far hills: haze lit by the glow behind them, lighter than the forest in front.
                light[1][k] = float(sky[k] * 0.36 * texture);
                light[2][k] = float(sky[k] * 0.10 * texture);
                // The constant keeps the near shore just above black where the glow behind it is
                // faint.
                light[4][k] = float((0.00025 + sky[k] * 0.025) * texture);
            }
            if (c[3] > 0.0f) {
                // The mere mirrors what stands above its far shore; ripples nearer the camera smear
                // the image vertically and break it into horizontal streaks.
                double depth = y + 0.5 - waterY;
                // Noise cells 55 pixels wide but only 2.2 high give the horizontal streaks.
                double wobble = noise::fbm(x / 55.0, y / 2.2, 61u, 3) - 0.5;
                // The displacement grows with the distance from the far shore, where the mirror
                // image stays still.
                double ripple = depth * 0.12 * wobble * 2.0;
                // The reflection is strongest at the far shore, about 0.65, and sinks towards 0.3
                // nearer the camera.
                double reflect = 0.3 + 0.35 * std::exp(-depth / 60.0);
                for (int tap = -1; tap <= 1; ++tap) {
                    // Mirrors the row about waterY: row 1007 has a depth of 49.5 and so reads
                    // around 908.5, shifted by the ripple. Three taps, here about 3.5 pixels
                    // apart, are averaged for the vertical smear.
                    int my = std::clamp(int(waterY - depth + ripple + tap * (1.0 + depth * 0.05)), 0, height - 1);
                    size_t m = size_t(my) * width + x;
                    const float* mc = &layerCover[m * layers];
                    for (int k = 0; k < 3; ++k) {
                        // The factors 0.36 and 0.10 repeat those of the hills and the forest above
                        // and should change with them, or the reflection would no longer match.
                        double above = glow[m * 3 + k] * (mc[0] + 0.36 * mc[1] + 0.10 * mc[2]);
                        light[3][k] += float(reflect * above / 3.0);
                    }
                }
            }
            float total = cover[p];
            for (int k = 0; k < 3; ++k) {
                float sum = 0.0f;
                for (int layer = 1; layer < layers; ++layer)
                    sum += c[layer] * light[layer][k];
                // Dividing by the coverage stores the light of the landscape alone. develop
                // multiplies by cover again, so without this the partly covered edge pixels would
                // come out too dark.
                ground[p * 3 + k] = total > 0.0f ? sum / total : 0.0f;
            }
        }
    }
}

void Sky::buildMilkyWay()
{
    // Covers every point that reaches the frame in any exposure: the farthest corner from the pole.
    double reach = std::hypot(std::max(poleX, width - poleX), std::max(poleY, height - poleY)) + 20.0;
    // The map is a square centred on the pole, one texel every milkyWayScale pixels, with two more
    // as room for the neighbours addSky interpolates between.
    milkyWaySize = int(2.0 * reach / milkyWayScale) + 2;
    milkyWay.assign(size_t(milkyWaySize) * milkyWaySize * 3, 0.0f);
    // The galactic pole lies 63 degrees from the celestial pole; the band passes 27 degrees from the
    // celestial pole on the opposite side, towards the lower left of the first frame.
    double nearest = std::atan2(-0.8, -0.55);
    // The band comes closest to the celestial pole on the side facing away from the galactic pole,
    // hence the half turn.
    double gAzimuth = nearest + pi;
    double gx = std::sin(63.0 * degree) * std::cos(gAzimuth), gy = std::sin(63.0 * degree) * std::sin(gAzimuth);
    double gz = std::cos(63.0 * degree);
    for (int j = 0; j < milkyWaySize; ++j) {
        for (int i = 0; i < milkyWaySize; ++i) {
            double u = (i - milkyWaySize / 2) * milkyWayScale, v = (j - milkyWaySize / 2) * milkyWayScale;
            // Distance from the pole is proportional to the angle in this projection: 720 pixels
            // are 50 degrees.
            double polar = std::hypot(u, v) / pixelsPerDegree * degree;
            // v is negated because image rows count downwards.
            double azimuth = std::atan2(-v, u);
            double sx = std::sin(polar) * std::cos(azimuth), sy = std::sin(polar) * std::sin(azimuth), sz = std::cos(polar);
            // The dot product of two unit vectors is the sine of the galactic latitude here; the
            // clamp guards asin against rounding just past 1.
            double latitude = std::asin(std::clamp(sx * gx + sy * gy + sz * gz, -1.0, 1.0)) / degree;
            double band = std::exp(-sqr(latitude / 8.5));
            double clouds = noise::fbm(u / 140.0, v / 140.0, 51u, 6, 0.55);
            double grain = noise::fbm(u / 9.0, v / 9.0, 53u, 2);
            double lanes = noise::fbm(u / 90.0 + 3.0, v / 90.0, 57u, 5);
            // Dust takes up to 75 percent of the light, only where the lane noise exceeds 0.48 and
            // mostly within a few degrees of the band's centre line.
            double dust = 1.0 - 0.75 * smoothstep(0.48, 0.62, lanes) * std::exp(-sqr(latitude / 4.0));
            double light = band * (0.35 + 0.9 * sqr(clouds)) * (0.8 + 0.4 * grain) * dust;
            size_t k = (size_t(j) * milkyWaySize + i) * 3;
            milkyWay[k] = float(0.0090 * light);
            // buildStars divides by this 0.0084 to get the relative brightness back, so the two
            // must change together.
            milkyWay[k + 1] = float(0.0084 * light);
            milkyWay[k + 2] = float(0.0074 * light);
        }
    }
}

void Sky::buildStars()
{
    Random random(424242);
    double reach = std::hypot(std::max(poleX, width - poleX), std::max(poleY, height - poleY)) + 10.0;
    // Star counts grow by 10^0.47 (about 3) per magnitude; over this wide field about 1,700 stars
    // to magnitude 6 fall in the frame at a time, some 15,000 to magnitude 9.
    const double brightest = -0.8, faintest = 9.2, slope = 0.47;
    const int total = 52000;
    // The lower limit that maps to the brightest star: log10(low) / slope is -10, and 9.2 - 10 =
    // -0.8.
    double low = std::pow(10.0, slope * (brightest - faintest));
    stars.reserve(total);
    // Rejected candidates do not count, so the loop runs until the full number has been accepted.
    while (int(stars.size()) < total) {
        // The square root spreads the stars evenly over the disc; a plain uniform radius would
        // crowd them at the pole.
        double r = reach * std::sqrt(random.uniform());
        double a = random.uniform(0.0, 2.0 * pi);
        double u = r * std::cos(a), v = r * std::sin(a);
        // Inverts the cumulative count: a draw of 0.1 gives 9.2 - 1 / 0.47 = 7.07, so about a
        // tenth of the candidates are brighter than that.
        double magnitude = faintest + std::log10(random.uniform(low, 1.0)) / slope;
        // Faint stars crowd into the Milky Way.
        int i = std::clamp(int(u / milkyWayScale) + milkyWaySize / 2, 0, milkyWaySize - 1);
        int j = std::clamp(int(v / milkyWayScale) + milkyWaySize / 2, 0, milkyWaySize - 1);
        double band = milkyWay[(size_t(j) * milkyWaySize + i) * 3 + 1] / 0.0084;
        // Off the band a faint candidate survives with a chance of 0.45 / 2.05 = 0.22, and once
        // band reaches 1 it is always kept.
        if (magnitude > 6.0 && random.uniform() > (0.45 + 1.6 * band) / 2.05)
            continue;
        double bv;
        // Three groups by colour index: 12 percent around 0, 60 percent around 0.6 and 28 percent
        // around 1.25, from bluish to orange.
        double pick = random.uniform();
        if (pick < 0.12)
            bv = 0.0 + 0.15 * random.normal();
        else if (pick < 0.72)
            bv = 0.6 + 0.3 * random.normal();
        else
            bv = 1.25 + 0.25 * random.normal();
        // temperatureFromBV divides by 0.92 * bv + 0.62, which is still 0.34 at -0.3 but nears
        // zero further down.
        bv = std::clamp(bv, -0.3, 2.0);
        Star star;
        star.u = u;
        star.v = v;
        // Five magnitudes are a factor of 100: magnitude 0 gives 60 and magnitude 5 gives 0.6, the
        // light of the whole exposure.
        double flux = 60.0 * std::pow(10.0, -0.4 * magnitude);
        blackBody(temperatureFromBV(bv), star.r, star.g, star.b);
        star.r *= float(flux);
        star.g *= float(flux);
        star.b *= float(flux);
        star.sigma = float(random.uniform(0.8, 1.15));
        // The share of light that goes into the halo: none from magnitude 3.5 on, 3 percent at 2
        // and the full 6 percent from 0.5 upwards in brightness.
        star.halo = magnitude < 3.5 ? float(0.06 * std::min(1.0, (3.5 - magnitude) / 3.0)) : 0.0f;
        stars.push_back(star);
    }

    // A generator of its own, so changes to the star catalogue leave hot pixels and column offsets
    // where they are.
    Random pixels(9090);
    for (int i = 0; i < 28; ++i) {
        HotPixel hot;
        hot.x = pixels.below(width);
        hot.y = pixels.below(height);
        double level = pixels.uniform(0.05, 0.7);
        // 0 to 2 choose red, green or blue and leave the other two at a quarter of the level; 3
        // makes the pixel white.
        int channel = pixels.below(4);
        hot.r = float(channel == 0 || channel == 3 ? level : level * 0.25);
        hot.g = float(channel == 1 || channel == 3 ? level : level * 0.25);
        hot.b = float(channel == 2 || channel == 3 ? level : level * 0.25);
        hotPixels.push_back(hot);
    }
    // One small offset per column, the same in every frame, like the fixed pattern of a sensor.
    columnOffset.resize(width);
    for (int x = 0; x < width; ++x)
        columnOffset[x] = float(0.00005 * pixels.normal());
}

void Sky::buildToneCurve()
{
    // sRGB transfer with a gentle shoulder, indexed by linear value in steps of 1/16383.
    toneCurve.resize(16384);
    for (int i = 0; i < 16384; ++i) {
        double v = i / 16383.0;
        // Keeps 0 and 1 in place and lifts what lies between: 0.5 becomes 0.5 / 1.075 * 1.15 =
        // 0.535.
        v = v / (1.0 + 0.15 * v) * 1.15;
        double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        toneCurve[i] = uint8_t(std::clamp(int(s * 255.0 + 0.5), 0, 255));
    }
}

void Sky::addSky(std::vector<float>& linear, double angle) const
{
    // This has to stay the inverse of the rotation in addStars. That one turns a star's (u, v)
    // counter-clockwise on the picture; here a pixel is turned back to find its place on the map.
    double c = std::cos(angle), s = std::sin(angle);
    int half = milkyWaySize / 2;
    for (int y = 0; y < height; ++y) {
        double dy = y + 0.5 - poleY;
        for (int x = 0; x < width; ++x) {
            size_t p = size_t(y) * width + x;
            float* out = &linear[p * 3];
            // Assigns where the other steps add, so addSky has to run before them or it would wipe
            // out their light.
            out[0] = glow[p * 3];
            out[1] = glow[p * 3 + 1];
            out[2] = glow[p * 3 + 2];
            // develop gives the sky no weight where the landscape covers the whole pixel, so the
            // Milky Way can be skipped.
            if (cover[p] >= 1.0f)
                continue;
            double dx = x + 0.5 - poleX;
            // Back to the sky's own coordinates at frame 0.
            double u = (dx * c - dy * s) / milkyWayScale + half, v = (dx * s + dy * c) / milkyWayScale + half;
            int i = int(std::floor(u)), j = int(std::floor(v));
            // The interpolation also reads the texel to the right and the row below, so both must
            // lie inside the map.
            if (i < 0 || j < 0 || i + 1 >= milkyWaySize || j + 1 >= milkyWaySize)
                continue;
            float fu = float(u - i), fv = float(v - j);
            const float* a = &milkyWay[(size_t(j) * milkyWaySize + i) * 3];
            const float* b = a + size_t(milkyWaySize) * 3;
            float t = transmission[p];
            for (int k = 0; k < 3; ++k) {
                float top = a[k] + (a[k + 3] - a[k]) * fu;
                float bottom = b[k] + (b[k + 3] - b[k]) * fu;
                out[k] += t * (top + (bottom - top) * fv);
            }
        }
    }
}

void Sky::addStars(std::vector<float>& linear, int frame) const
{
    Random twinkle(1000003u * uint64_t(frame + 1));
    double step = degreesPerFrame * degree;
    double begin = frame * step, length = exposureFraction * step;
    for (const Star& star : stars) {
        // Drawn before the visibility test, so every star uses up its share of the sequence and
        // its twinkle does not depend on which others are in view.
        float scintillation = float(1.0 + 0.07 * twinkle.normal());
        double r = std::hypot(star.u, star.v);
        double arc = r * length;
        // One spot per 0.6 pixels of trail, and at least one for stars that hardly move near the
        // pole.
        int samples = std::max(1, int(std::ceil(arc / 0.6)));
        // Skip stars that stay well outside the frame during this exposure.
        double mid = begin + 0.5 * length;
        double mx = poleX + star.u * std::cos(mid) + star.v * std::sin(mid);
        double my = poleY - star.u * std::sin(mid) + star.v * std::cos(mid);
        // Only the midpoint is tested, so the margin allows for the trail on both sides of it and
        // for the reach of the halo.
        double margin = arc + 30.0;
        if (mx < -margin || my < -margin || mx > width + margin || my > height + margin)
            continue;
        // Extinction is read once, at the midpoint, which is clamped because it may lie just
        // outside the frame. Dividing by samples below spreads the flux along the trail without
        // changing its total.
        int tx = std::clamp(int(mx), 0, width - 1), ty = std::clamp(int(my), 0, height - 1);
        float t = transmission[size_t(ty) * width + tx] * scintillation / samples;
        // Lens aberrations soften the stars towards the corners.
        double off = sqr((mx - width / 2.0) / width) + sqr((my - height / 2.0) / height);
        // off is 0.5 in the corners, where the spot is therefore 25 percent wider.
        double sigma = star.sigma * (1.0 + 0.5 * off);
        for (int k = 0; k < samples; ++k) {
            double a = begin + length * (k + 0.5) / samples;
            double x = poleX + star.u * std::cos(a) + star.v * std::sin(a);
            double y = poleY - star.u * std::sin(a) + star.v * std::cos(a);
            // The halo takes its light from the core, so the star's total is unchanged.
            float core = t * (1.0f - star.halo);
            splat(linear, x, y, sigma, star.r * core, star.g * core, star.b * core);
            if (star.halo > 0.0f) {
                float h = t * star.halo;
                splat(linear, x, y, sigma * 4.5, star.r * h, star.g * h, star.b * h);
            }
        }
    }
}

void Sky::addMeteor(std::vector<float>& linear, int frame) const
{
    struct Meteor {
        int frame;
        double x0, y0, x1, y1, peak;
    };
    // Frame number, start and end of the path in pixels, and peak brightness.
    static const Meteor meteors[] = {
        {37, 330.0, 230.0, 565.0, 455.0, 1.4},
        {96, 1490.0, 120.0, 1385.0, 318.0, 0.9},
    };
    for (const Meteor& m : meteors) {
        if (m.frame != frame)
            continue;
        // Flares as it burns, brightest past the middle, and dies quickly.
        auto brightness = [&](double s) { return m.peak * std::pow(std::sin(pi * std::pow(s, 0.75)), 2.0) * (0.8 + 0.2 * std::sin(s * 40.0)); };
        // A narrow greenish core, then a wide faint glow along the same path.
        streak(linear, m.x0, m.y0, m.x1, m.y1, 1.0, 0.85f, 1.0f, 0.8f, brightness);
        streak(linear, m.x0, m.y0, m.x1, m.y1, 3.5, 0.05f, 0.07f, 0.05f, brightness);
    }
}

void Sky::addAircraft(std::vector<float>& linear, int frame) const
{
    // An aircraft crosses from the right to the left during frames 70 to 73: steady red and green
    // navigation lights draw two close lines, white strobes and a red beacon draw dots.
    const int firstFrame = 70, lastFrame = 73;
    if (frame < firstFrame || frame > lastFrame)
        return;
    const double startX = 1790.0, startY = 300.0, endX = -90.0, endY = 505.0, crossing = 215.0;
    // Seconds since frame 70 opened: frame 71 covers 60 to 96, so it shows the path from 0.28 to
    // 0.45. The closed shutter leaves the gaps between frames.
    double open = (frame - firstFrame) * secondsPerFrame, close = open + exposureFraction * secondsPerFrame;
    const double dt = 0.04;
    // The aircraft moves about 0.35 pixels per step, so the spots join into lines. The light is
    // added per step, so a different dt would also change the brightness.
    for (double t = open; t < close; t += dt) {
        double s = t / crossing;
        double x = startX + (endX - startX) * s, y = startY + (endY - startY) * s;
        if (x < -20.0 || x > width + 20.0)
            continue;
        float steady = 0.05f;
        splat(linear, x, y - 1.4, 0.9, 0.9f * steady, 0.08f * steady, 0.05f * steady);
        splat(linear, x, y + 1.4, 0.9, 0.05f * steady, 0.8f * steady, 0.25f * steady);
        // A double flash every 1.4 s, the second 0.16 s after the first; each window is one step
        // long.
        double strobe = std::fmod(t, 1.4);
        if (strobe < dt || (strobe >= 0.16 && strobe < 0.16 + dt))
            splat(linear, x, y, 1.1, 0.9f, 0.95f, 1.0f);
        // The beacon lights once a second, for about two steps.
        if (std::fmod(t + 0.5, 1.0) < 2 * dt)
            splat(linear, x, y + 0.6, 1.0, 0.35f, 0.03f, 0.02f);
    }
}

std::vector<uint8_t> Sky::develop(const std::vector<float>& linear, int frame) const
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // The variances of read noise and shot noise add, the latter growing with the light: at a
    // value of 0.1, sigma is about 0.0057.
    const float readNoise = 0.0009f, shotGain = 0.00032f;
    for (int y = 0; y < height; ++y) {
        // A generator per row, seeded from frame and row, so the grain differs between frames but
        // does not depend on the order in which rows are done.
        Random grain(uint64_t(frame) * 1000003u + uint64_t(y) * 7919u + 17u);
        for (int x = 0; x < width; ++x) {
            size_t p = size_t(y) * width + x;
            float a = cover[p], shade = vignette[p];
            for (int k = 0; k < 3; ++k) {
                // The vignette dims sky and landscape alike. The column offset is added after it,
                // since it arises in the sensor and not in the lens.
                float value = (linear[p * 3 + k] * (1.0f - a) + ground[p * 3 + k] * a) * shade + columnOffset[x];
                float sigma = std::sqrt(readNoise * readNoise + shotGain * std::max(value, 0.0f));
                value += sigma * grain.fastNormal();
                // The noise can push a value below 0 or above 1; the clamp keeps the index within
                // the 16384 entries of the curve.
                int index = int(std::clamp(value, 0.0f, 1.0f) * 16383.0f + 0.5f);
                rgb[p * 3 + k] = toneCurve[index];
            }
        }
    }
    // Hot pixels come last and skip vignette and grain. Taking the maximum leaves any brighter
    // light already there in place.
    for (const HotPixel& hot : hotPixels) {
        uint8_t* out = &rgb[(size_t(hot.y) * width + hot.x) * 3];
        const float level[3] = {hot.r, hot.g, hot.b};
        for (int k = 0; k < 3; ++k)
            out[k] = std::max(out[k], toneCurve[int(std::clamp(level[k], 0.0f, 1.0f) * 16383.0f + 0.5f)]);
    }
    return rgb;
}

std::vector<uint8_t> Sky::render(int frame) const
{
    std::vector<float> linear(size_t(width) * height * 3);
    // The Milky Way is drawn once, turned to the middle of the exposure, the same angle at which
    // addStars tests its stars.
    double middle = (frame + 0.5 * exposureFraction) * degreesPerFrame * degree;
    addSky(linear, middle);
    addStars(linear, frame);
    addMeteor(linear, frame);
    addAircraft(linear, frame);
    return develop(linear, frame);
}
