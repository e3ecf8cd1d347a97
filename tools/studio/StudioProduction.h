// The production as the demo builds it, with a way in to its star-trail scene, whose shader program the
// studio replaces when the shader files change.
#pragma once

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
};
