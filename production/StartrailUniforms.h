// The values the star-trail shader receives in one frame, as the choreography computes them.
#pragma once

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
};
