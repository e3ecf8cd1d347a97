// The production as the demo builds it, with a way in to its star-trail scene, whose shader programs
// the studio replaces when the shader files change, and the frames the studio tries them on.
#pragma once

#include <vector>

#include <zf_engine/ShaderTrial.h>

#include "duskmere.h"

class StudioProduction : public MyDemo {
public:
    StudioProduction(int width, int height) : MyDemo(width, height) {}

    // The star-trail scene that init() made, or null before init().
    Startrail* getStartrail() const
    {
        for (zf_engine::Scene* scene : scenes)
            if (Startrail* startrail = dynamic_cast<Startrail*>(scene))
                return startrail;
        return nullptr;
    }

    // The screen program's uniforms at time t as the scene sets them, the kept picture read where the
    // scene would read it. No GL.
    static std::vector<zf_engine::ShaderTrial::Uniform> screenUniforms(double t);
    // A pass of the kept picture's program at its fullest: four layers and eight pieces.
    static std::vector<zf_engine::ShaderTrial::Uniform> stackUniforms(double t);
};
