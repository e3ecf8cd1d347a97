// The production as the demo builds it, with the frames the studio tries its star-trail scene's shader
// programs on when the shader files change (MyDemo::getStartrail reaches the scene).
#pragma once

#include <vector>

#include <zf_engine/ShaderTrial.h>

#include "duskmere.h"

class StudioProduction : public MyDemo {
public:
    StudioProduction(int width, int height) : MyDemo(width, height) {}

    // The screen program's uniforms at time t as the scene sets them, the kept picture read where the
    // scene would read it. No GL.
    static std::vector<zf_engine::ShaderTrial::Uniform> screenUniforms(double t);
    // A pass of the kept picture's program at its fullest: four layers and eight pieces.
    static std::vector<zf_engine::ShaderTrial::Uniform> stackUniforms(double t);
};
