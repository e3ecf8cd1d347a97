// Duskmere's production "Velmora": the scenes and the demo that strings them together.
#pragma once

#include "Demo.h"

class MyDemo : public zf_engine::Demo {
public:
    // Needs the run's GL context current: sets the GL state that holds for the whole run.
    MyDemo(int width, int height);

    // Creates the production's scenes, in timeline order.
    void init() override;
};
