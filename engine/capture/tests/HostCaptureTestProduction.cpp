// A production for the capture way's tests, run as a program: one scene from 0 to 5 s that keeps
// state, a count of fixed steps (FixedStep) at 100 a second, and fills the screen with it (red steps /
// 500 of full, green half), so that a frame shows the time it was simulated up to. Without music; its
// length is HOST_CAPTURE_TEST_LENGTH (none when unset).
#include <zf_engine/Demo.h>
#include <zf_engine/FixedStep.h>
#include <zf_engine/Host.h>
#include <zf_engine/HostCapture.h>
#include <zf_engine/Scene.h>

#include <GL/glew.h>

#include <cstdlib>

namespace {

class StepScene final : public zf_engine::Scene {
public:
    StepScene()
    {
        start = 0;
        end = 5;
    }

    void show(double t) override
    {
        steps.advance(t, [this] { count = 0; }, [this](double) { ++count; });
        glClearColor(static_cast<float>(count) / 500, 0.5f, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
    }

private:
    zf_engine::FixedStep steps{0.01};
    int count = 0;
};

class StepDemo : public zf_engine::Demo {
public:
    using Demo::Demo;
    void init() override { scenes.push_back(new StepScene); }
};

} // namespace

int main(int argc, char** argv)
{
    const char* length = std::getenv("HOST_CAPTURE_TEST_LENGTH");
    zf_engine::Production production{"capture-test", [](int width, int height) { return new StepDemo(width, height); },
                                     "", length ? std::atof(length) : 0};
    return zf_engine::Host::run(argc, argv, production, {zf_engine::HostCapture::way()});
}
