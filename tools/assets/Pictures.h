// The production's two title pictures, typeset with FreeType in DejaVu fonts: light type with a soft
// glow on a dark ground, 1728 x 1152 like the photos.
#pragma once

#include <cstdint>
#include <vector>

namespace Pictures {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // top row first; empty when a font could not be loaded
};

// "DUSKMERE" with its emblem of star-trail arcs, a thin rule and a small line.
Image logo();

// The title card: "Duskmere presents", "Velmora" and a short line.
Image preface();

} // namespace Pictures
