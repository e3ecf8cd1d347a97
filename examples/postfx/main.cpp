// postfx: a scene drawn into a RenderBuffer, then to the window through a post-processing program
// that blurs it, darkens its corners, zooms and fades in: RenderBuffer with its tuning uniforms. The
// fade and the zoom are sync tracks, keys in postfx.tracks beside the shaders.
#include "Example.h"
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Scene.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Sprite.h>
#include <zf_engine/SyncTracks.h>

#include <GL/glew.h>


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
        tracks.load(Example::path("postfx.tracks"));
    }

    void show(double t) override
    {
        // Both passes draw one quad over the whole target: nothing to sort by depth.
        glDisable(GL_DEPTH_TEST);
        buffer.firstPass();
        scene.use();
        scene.setParam("time", static_cast<float>(t));
        quad.draw();

        buffer.setFade(tracks.track("fade").at(t));
        buffer.setZoom(tracks.track("zoom").at(t));
        buffer.secondPass();
        glEnable(GL_DEPTH_TEST);
    }

private:
    zf_engine::ShaderProgram scene;
    zf_engine::ShaderProgram post;
    zf_engine::Sprite quad;
    zf_engine::RenderBuffer buffer;
    zf_engine::SyncTracks tracks;
};

int main(int argc, char** argv)
{
    return Example::run<PostFx>(argc, argv, "postfx");
}
