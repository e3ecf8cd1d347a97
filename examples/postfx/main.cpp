// postfx: a scene drawn into a RenderBuffer, then to the window through a post-processing program
// that blurs it, darkens its corners, zooms and fades in: RenderBuffer with its tuning uniforms, made
// anew at the window's size when the window is resized. The fade and the zoom are sync tracks, keys in
// examples/postfx/postfx.tracks beside the shaders.
#include <zf_engine/Demo.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Host.h>
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Scene.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Sprite.h>
#include <zf_engine/SyncTracks.h>

#include <GL/glew.h>


class PostFx final : public zf_engine::Scene {
public:
    PostFx(int width, int height) : buffer(makeBuffer(width, height))
    {
        start = -1;   // on for the whole run
        end = HUGE_VAL;
        scene.addShader("examples/postfx/tiles.vs", GL_VERTEX_SHADER);
        scene.addShader("examples/postfx/tiles.fs", GL_FRAGMENT_SHADER);
        scene.compile();
        post.addShader("examples/postfx/post.vs", GL_VERTEX_SHADER);
        post.addShader("examples/postfx/post.fs", GL_FRAGMENT_SHADER);
        post.compile();
        tracks.load("examples/postfx/postfx.tracks");
    }

    void show(double t) override
    {
        // The buffer's textures have the drawable's size; a resized window gets a new buffer, the old
        // one deleted as it is replaced.
        int width = 0, height = 0;
        zf_engine::GLWindow::currentDrawableSize(width, height);
        if (width != bufferWidth || height != bufferHeight)
            buffer = makeBuffer(width, height);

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
    zf_engine::RenderBuffer makeBuffer(int width, int height)
    {
        bufferWidth = width;
        bufferHeight = height;
        zf_engine::RenderBuffer made(width, height, 0, 1);
        made.addShader(&post);
        made.setKernelSize(3);   // a 7 x 7 box
        made.setAvg(1);          // averaged: a blur (0 would take the brightest, a glow)
        made.setVignette(0.8f);  // the corners keep a fifth of their light
        return made;
    }

    zf_engine::ShaderProgram scene;
    zf_engine::ShaderProgram post;
    zf_engine::Sprite quad;
    int bufferWidth = 0;
    int bufferHeight = 0;
    zf_engine::RenderBuffer buffer;
    zf_engine::SyncTracks tracks;
};

class PostFxDemo : public zf_engine::Demo {
public:
    using Demo::Demo;
    void init() override { scenes.push_back(new PostFx(width, height)); }
};

int main(int argc, char** argv)
{
    return zf_engine::Host::run(argc, argv, {"example-postfx", [](int width, int height) {
                                                 return new PostFxDemo(width, height);
                                             }});
}
