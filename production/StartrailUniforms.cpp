/*
 * Passes one frame's values to a shader program by parameter name, so a renamed parameter must
 * change both here and in the shader.
 */
#include "StartrailUniforms.h"

#include <zf_engine/ShaderProgram.h>

void StartrailUniforms::apply(zf_engine::ShaderProgram& program) const
{
    program.setParam("starti", starti);
    program.setParam("stopi", stopi);
    program.setParam("fade", fade);
    program.setParam("blendp", blendp);
    // The two offsets share one parameter, x first, unlike the single values around them.
    program.setParam("offset", offsetx, offsety);
    program.setParam("zoom", zoom);
    program.setParam("skipi", skipi);
    program.setParam("limi", limi);
    program.setParam("showlogo", showlogo);
    program.setParam("showpreface", showpreface);
}
