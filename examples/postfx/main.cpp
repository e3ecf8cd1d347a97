// postfx: a scene drawn into a RenderBuffer, then to the window through a post-processing program
// that blurs it, darkens its corners, zooms and fades in: RenderBuffer with its tuning uniforms.
#include "Example.h"
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Scene.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Sprite.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

class PostFx final : public zf_engine::Scene {
public:
    PostFx(int width, int height) : buffer(width, height, 0, 1)
    {
        scene.addShader(Example::path("tiles.vs").c_str(), GL_VERTEX_SHADER);
        scene.addShader(Example::path("tiles.fs").c_str(), GL_FRAGMENT_SHADER);
        scene.compile();
        post.addShader(Example::path("post.vs").c_str(), GL_VERTEX_SHADER);
        post.addShader(Example::path("post.fs").c_str(), GL_FRAGMENT_SHADER);
        post.compile();
        buffer.addShader(&post);
        buffer.setKernelSize(3);   // a 7 x 7 box
        buffer.setAvg(1);          // averaged: a blur (0 would take the brightest, a glow)
        buffer.setVignette(0.8f);  // the corners keep a fifth of their light
    }

    void show(double t) override
    {
        // Both passes draw one quad over the whole target: nothing to sort by depth.
        glDisable(GL_DEPTH_TEST);
        buffer.firstPass();
        scene.use();
        scene.setParam("time", static_cast<float>(t));
        quad.draw();

        buffer.setFade(static_cast<float>(std::max(0.0, 1.0 - t)));   // in from black over the first second
        buffer.setZoom(static_cast<float>(1.15 + 0.1 * std::sin(0.7 * t)));
        buffer.secondPass();
        glEnable(GL_DEPTH_TEST);
    }

private:
    zf_engine::ShaderProgram scene;
    zf_engine::ShaderProgram post;
    zf_engine::Sprite quad;
    zf_engine::RenderBuffer buffer;
};

int main(int argc, char** argv)
{
    return Example::run<PostFx>(argc, argv, "postfx");
}
