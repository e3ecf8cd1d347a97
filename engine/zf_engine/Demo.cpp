#include "Demo.h"

#include "Scene.h"

namespace zf_engine {

Demo::Demo(int width, int height) : width(width), height(height) {}

Demo::~Demo() = default;

void Demo::show(double t)
{
    // Indexed rather than iterated so that a scene may append scenes while it runs.
    for (unsigned i = 0; i < scenes.size(); ++i) {
        Scene* scene = scenes[i];
        if (t > scene->start && t < scene->end)
            scene->show(t);
    }
}

} // namespace zf_engine
