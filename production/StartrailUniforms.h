// The values the star-trail shader receives in one frame, as the choreography computes them.
#pragma once

namespace zf_engine {
class ShaderProgram;
}

// What the star-trail shader receives in one frame, and which row of the choreography chose it.
struct StartrailUniforms {
    int row;
    int starti;
    int stopi;
    float fade;
    float blendp;
    float offsetx;
    float offsety;
    float zoom;
    int skipi;
    int limi;
    float showlogo;
    float showpreface;

    // Sends every value but the row to `program`, which must be current, in the shader contract's
    // order: starti, stopi, fade, blendp, offset, zoom, skipi, limi, showlogo, showpreface.
    void apply(zf_engine::ShaderProgram& program) const;
};
