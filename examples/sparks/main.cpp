// sparks: particles between a floor and a roof. They leave a wandering spawn point upwards, turn back
// at the roof, fall past where they were born and turn back at the floor: Particle with two
// constraint triangles.
#include "Example.h"
#include <zf_engine/Matrix.h>
#include <zf_engine/Particle.h>
#include <zf_engine/Scene.h>
#include <zf_engine/ShaderProgram.h>

#include <GL/glew.h>

#include <cmath>

class Sparks final : public zf_engine::Scene {
public:
    Sparks(int width, int height) : aspect(double(width) / height), particles(10000, 0, 0.5f, 0)
    {
        program.addShader(Example::path("sparks.vs").c_str(), GL_VERTEX_SHADER);
        program.addShader(Example::path("sparks.fs").c_str(), GL_FRAGMENT_SHADER);
        program.compile();   // failures print "Shader error", "Link error", ...
        // One large triangle each, wider than a spark flies in its life, so none can slip past an edge
        // or through a seam between two.
        particles.addConstrait(-100, 0, -100, 300, 0, -100, -100, 0, 300);   // the floor, y = 0
        particles.addConstrait(-100, 1, -100, 300, 1, -100, -100, 1, 300);   // the roof, y = 1
    }

    void show(double t) override
    {
        // A particle moves one velocity per update, so updates run at a fixed rate of t: the speed
        // does not follow the frame rate, and the frame at t is the same however it was reached.
        while (simulated + step <= t) {
            simulated += step;
            // The spawn point circles half way between floor and roof; sparks already in flight keep
            // their paths.
            particles.update(simulated, 2.5 * std::sin(0.4 * simulated), 0.5, -2.5 * std::cos(0.4 * simulated));
        }
        zf_engine::Matrix projection, view;
        projection.perspective(45, aspect, 0.1, 100);
        view.translate(0, 0, -6);   // the eye at the floor's height, so the floor lies edge-on
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);   // sparks add up to white where they crowd
        glDepthMask(GL_FALSE);
        program.use();
        program.setParam("pmatrix", view * projection);   // view first, then the projection
        program.setParam("time", static_cast<float>(simulated));
        particles.draw();
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }

private:
    static constexpr double step = 1.0 / 240;
    double aspect;
    double simulated = 0;
    zf_engine::ShaderProgram program;
    zf_engine::Particle particles;
};

int main(int argc, char** argv)
{
    return Example::run<Sparks>(argc, argv, "sparks");
}
