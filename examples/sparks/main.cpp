// sparks: particles between a floor and a roof. They leave a wandering spawn point upwards, turn back
// at the roof, fall past where they were born and turn back at the floor: Particle with two constraint
// triangles, stepped by FixedStep, on the engine's host.
#include <zf_engine/Demo.h>
#include <zf_engine/FixedStep.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Host.h>
#include <zf_engine/HostStudio.h>
#include <zf_engine/Matrix.h>
#include <zf_engine/Particle.h>
#include <zf_engine/Scene.h>
#include <zf_engine/ShaderProgram.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

class Sparks final : public zf_engine::Scene {
public:
    Sparks()
    {
        start = -1;   // on for the whole run
        end = HUGE_VAL;
        program.addShader("examples/sparks/sparks.vs", GL_VERTEX_SHADER);   // read from the working directory
        program.addShader("examples/sparks/sparks.fs", GL_FRAGMENT_SHADER);
        program.compile();   // failures print "Shader error", "Link error", ...
    }

    void show(double t) override
    {
        // A particle moves one velocity per update, so updates run at a fixed rate of t; a time before
        // the last one simulated starts them again from a new launch. The frame at t is thus the same
        // however it was reached: played through, rendered alone, or after a later one.
        steps.advance(t, [this] { launch(); }, [this](double time) {
            // The spawn point circles half way between floor and roof; sparks in flight keep their paths.
            particles.update(time, 2.5 * std::sin(0.4 * time), 0.5, -2.5 * std::cos(0.4 * time));
        });
        int width = 0, height = 0;
        zf_engine::GLWindow::currentDrawableSize(width, height);   // followed when the window is resized
        zf_engine::Matrix projection, view;
        projection.perspective(45, double(width) / std::max(height, 1), 0.1, 100);
        view.translate(0, 0, -6);   // the eye at the floor's height, so the floor lies edge-on
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);   // sparks add up to white where they crowd
        glDepthMask(GL_FALSE);
        program.use();
        program.setParam("pmatrix", view * projection);   // view first, then the projection
        program.setParam("time", static_cast<float>(steps.getTime()));
        particles.draw();   // point sizes come from the shader: the host enables GL_PROGRAM_POINT_SIZE
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }

private:
    // The sparks at the start, from the same random draws every time (Particle draws from drand48).
    void launch()
    {
        srand48(1);
        particles = zf_engine::Particle(10000, 0, 0.5f, 0);
        // One large triangle each, wider than a spark flies in its life, so none slips past an edge.
        particles.addConstrait(-100, 0, -100, 300, 0, -100, -100, 0, 300);   // the floor, y = 0
        particles.addConstrait(-100, 1, -100, 300, 1, -100, -100, 1, 300);   // the roof, y = 1
    }

    zf_engine::ShaderProgram program;
    zf_engine::Particle particles{0, 0, 0, 0};   // launched by the first frame
    zf_engine::FixedStep steps{1.0 / 240};
};

class SparksDemo : public zf_engine::Demo {
public:
    using Demo::Demo;
    void init() override { scenes.push_back(new Sparks); }   // scenes live until the process ends
};

int main(int argc, char** argv)
{
    // `example-sparks studio` plays it in the engine's studio too.
    return zf_engine::Host::run(argc, argv, {"example-sparks", [](int width, int height) {
                                                 return new SparksDemo(width, height);
                                             }}, {zf_engine::HostStudio::way()});
}
