// The base of every scene: a time window on the production's timeline and one drawing operation.
#pragma once

namespace zf_engine {

class Scene {
public:
    Scene() {}

    // Draws the scene for time t, in seconds since the music started.
    virtual void show(double t) = 0;

    // The scene runs only while start < t < end; every derived scene sets both.
    double start;
    double end;

protected:
    // Scenes live until the process ends and are never deleted through a Scene pointer, so the
    // destructor is neither virtual nor public.
    ~Scene() = default;
};

} // namespace zf_engine
