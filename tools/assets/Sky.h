// One night's time-lapse from a fixed camera facing north: the sky turns about the celestial pole by
// the same angle from one exposure to the next, over a dark landscape that never moves.
#pragma once

#include <cstdint>
#include <vector>

#include "Choreography.h"

class Sky {
public:
    static constexpr int width = Choreography::photoWidth;
    static constexpr int height = Choreography::photoHeight;
    static constexpr int frameCount = Choreography::photoCount;
    static constexpr int firstNumber = Choreography::firstPhotoNumber;
    // The pole in pixel coordinates (x right, y down, pixel centres at +0.5).
    static constexpr double poleX = 1030.0;
    static constexpr double poleY = 175.0;
    // One exposure every 60 s: the sky turns 0.25 degrees, counter-clockwise as seen facing north.
    static constexpr double degreesPerFrame = 0.25;

    // Builds everything the frames share: the star catalogue, the Milky Way, the landscape, the
    // horizon glow and the sensor's fixed pattern. Deterministic; no randomness beyond fixed seeds.
    Sky();

    // The photo with index frame (0 to frameCount - 1) as 8-bit RGB, top row first. Safe to call
    // from several threads at once: it reads only what the constructor built.
    std::vector<uint8_t> render(int frame) const;

private:
    struct Star {
        double u, v;        // position at frame 0, relative to the pole, in pixels
        float r, g, b;      // colour times total flux
        float sigma;        // PSF width in pixels
        float halo;         // fraction of the flux in the bloom around bright stars
    };
    struct HotPixel {
        int x, y;
        float r, g, b;
    };

    void buildLandscape();
    void buildGlow();
    void buildMilkyWay();
    void buildStars();
    void buildToneCurve();

    // The frame's linear light, before the foreground is laid over it: horizon glow and the Milky
    // Way turned by angle radians (the middle of the exposure); then the stars, the meteor and the
    // aircraft of that frame; then the sensor's response.
    void addSky(std::vector<float>& linear, double angle) const;
    void addStars(std::vector<float>& linear, int frame) const;
    void addMeteor(std::vector<float>& linear, int frame) const;
    void addAircraft(std::vector<float>& linear, int frame) const;
    std::vector<uint8_t> develop(const std::vector<float>& linear, int frame) const;

    std::vector<Star> stars;
    std::vector<HotPixel> hotPixels;
    // Per pixel: foreground coverage, the foreground's own light (RGB), the horizon glow (RGB), the
    // atmosphere's transmission for light from the sky there, and the lens vignetting.
    std::vector<float> cover, ground, glow, transmission, vignette;
    std::vector<float> columnOffset;
    // The Milky Way in sky coordinates around the pole, half resolution, RGB.
    std::vector<float> milkyWay;
    int milkyWaySize = 0;
    double milkyWayScale = 2.0;
    std::vector<uint8_t> toneCurve;
};
