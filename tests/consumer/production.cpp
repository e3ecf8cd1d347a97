// A production outside the source tree, built against the installed engine only, as a maker's would
// be: two scenes on a timeline with music, 20,000 particles, then an OBJ mesh through a RenderBuffer.
// The engine's host plays it, renders its frames and captures it; its files are read from data/ under the working
// directory, the music (data/tone.mp3) included.
#include <zf_engine/Demo.h>
#include <zf_engine/FixedStep.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Host.h>
#include <zf_engine/HostCapture.h>
#include <zf_engine/HostStudio.h>
#include <zf_engine/Matrix.h>
#include <zf_engine/Mesh3D.h>
#include <zf_engine/Particle.h>
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Scene.h>
#include <zf_engine/ShaderProgram.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>

namespace {

double aspect()
{
    int width = 0, height = 0;
    zf_engine::GLWindow::currentDrawableSize(width, height);
    return double(width) / std::max(height, 1);
}

class Fountain final : public zf_engine::Scene {
public:
    Fountain()
    {
        start = 0;
        end = 1.5;
        program.addShader("data/sparks.vs", GL_VERTEX_SHADER);
        program.addShader("data/sparks.fs", GL_FRAGMENT_SHADER);
        program.compile();
    }

    void show(double t) override
    {
        steps.advance(t, [this] {
            srand48(7);
            particles = zf_engine::Particle(20000, 0, 0, 0);
        }, [this](double time) { particles.update(time); });
        zf_engine::Matrix projection, view;
        projection.perspective(45, aspect(), 0.1, 100);
        view.translate(0, -0.3, -1.5);
        program.use();
        program.setParam("pmatrix", view * projection);
        particles.draw();
    }

private:
    zf_engine::ShaderProgram program;
    zf_engine::Particle particles{0, 0, 0, 0};
    zf_engine::FixedStep steps{1.0 / 120};
};

class Panel final : public zf_engine::Scene {
public:
    Panel(int width, int height) : mesh("data/panel.obj"), buffer(width, height, 0, 1)
    {
        start = 1.5;
        end = 3;
        post.addShader("data/post.vs", GL_VERTEX_SHADER);
        post.addShader("data/post.fs", GL_FRAGMENT_SHADER);
        post.compile();
        buffer.addShader(&post);
    }

    void show(double t) override
    {
        // Built when it is first shown, its paint set then and never again.
        if (!built) {
            built = true;
            program.addShader("data/panel.vs", GL_VERTEX_SHADER);
            program.addShader("data/panel.fs", GL_FRAGMENT_SHADER);
            program.compile();
            program.use();
            glUniform3f(glGetUniformLocation(program.getProgramID(), "paint"), 0.2f, 0.4f, 1.0f);
        }
        buffer.firstPass();
        zf_engine::Matrix projection;
        projection.perspective(45, aspect(), 0.1, 100);
        program.use();
        program.setParam("pmatrix", projection);
        mesh.draw();
        buffer.setFade(static_cast<float>(t - start) / 3);
        buffer.secondPass();
    }

private:
    zf_engine::Mesh3D mesh;
    zf_engine::ShaderProgram program;
    bool built = false;
    zf_engine::ShaderProgram post;
    zf_engine::RenderBuffer buffer;
};

class TwoScenes : public zf_engine::Demo {
public:
    using Demo::Demo;
    void init() override
    {
        scenes.push_back(new Fountain);
        scenes.push_back(new Panel(width, height));
    }
};

} // namespace

int main(int argc, char** argv)
{
    const zf_engine::Production production{"consumer-production",
                                           [](int width, int height) { return new TwoScenes(width, height); },
                                           "data/tone.mp3"};
    return zf_engine::Host::run(argc, argv, production, {zf_engine::HostStudio::way(), zf_engine::HostCapture::way()});
}
