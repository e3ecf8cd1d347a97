// A production: the list of scenes on one timeline, and the frame step that runs them.
#pragma once

#include <vector>

namespace zf_engine {

class Scene;

class Demo {
public:
    Demo(int width, int height);

    // Builds the production's scenes and loads all their resources; called once, before the clock starts.
    virtual void init() = 0;

    // Runs, in list order, every scene whose window holds t strictly (start < t < end).
    void show(double t);

protected:
    // The production lives until the process ends; it is never deleted through a Demo pointer, so the
    // destructor is neither virtual nor public. It releases the list, not the scenes.
    ~Demo();

    int width;
    int height;
    // Not owning: scenes are made by init() and live until the process ends.
    std::vector<Scene*> scenes;
};

} // namespace zf_engine
