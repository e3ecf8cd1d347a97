/*
 * Builds the uniform values for trying the star-trail shader programs, computed from the
 * choreography at a given time without touching GL. Each entry holds a name, whether it is an
 * integer, its number of components and its values.
 */
#include "StudioProduction.h"

#include "StartrailPlanner.h"

std::vector<zf_engine::ShaderTrial::Uniform> StudioProduction::screenUniforms(double t)
{
    const StartrailUniforms u = Choreography::uniformsAt(t);
    const Choreography::Layers layers = Choreography::layersOf(u);
    // Scanning down from the top finds the highest layer in use: with layers 3, 4 and 7 set,
    // newest is 7. With none set it stays 0.
    int newest = 0;
    for (int i = Startrail::photoCount - 1; i >= 0; --i)
        if (layers.test(static_cast<std::size_t>(i))) {
            newest = i;
            break;
        }
    // Exactly directLayers layers still give kept 0; one more turns it to 1.
    const bool kept = static_cast<int>(layers.count()) > StartrailPlanner::directLayers;
    return {
        {"starti", true, 1, {double(u.starti)}},
        {"stopi", true, 1, {double(u.stopi)}},
        {"fade", false, 1, {u.fade}},
        {"blendp", false, 1, {u.blendp}},
        {"offset", false, 2, {u.offsetx, u.offsety}},
        {"zoom", false, 1, {u.zoom}},
        {"skipi", true, 1, {double(u.skipi)}},
        {"limi", true, 1, {double(u.limi)}},
        {"showlogo", false, 1, {u.showlogo}},
        {"showpreface", false, 1, {u.showpreface}},
        {"kept", true, 1, {kept ? 1.0 : 0.0}},
        {"keptlayer", true, 1, {0}},
        {"keptextra", true, 1, {-1}},
        {"keptmorecount", true, 1, {0}},
        {"newest", true, 1, {double(newest)}},
        {"keptflipped", true, 1, {0}},
    };
}

std::vector<zf_engine::ShaderTrial::Uniform> StudioProduction::stackUniforms(double t)
{
    const StartrailUniforms u = Choreography::uniformsAt(t);
    // The counts have to match the lists above them, four layers and eight pieces; only offset and
    // zoom depend on t.
    return {
        {"layers", true, 1, {0, 1, 2, 3}},
        {"layerCount", true, 1, {4}},
        {"pieces", true, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"pieceCount", true, 1, {8}},
        {"offset", false, 2, {u.offsetx, u.offsety}},
        {"zoom", false, 1, {u.zoom}},
    };
}
