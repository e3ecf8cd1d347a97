// Two-pass rendering: the first pass draws into one to three colour textures of a fixed size (fragment
// output i into texture i), the second draws the last of them to the window over the full-screen quad
// through a post-processing program, which receives "pmatrix", "color", "height", "fadeperc",
// "kernelsize", "vignette", "avg" and "zoom".
#pragma once

#include <memory>

namespace zf_engine {

class ShaderProgram;
class Sprite;

// Owns its framebuffer, textures and quad: move-only, and a moved-from buffer holds names 0 and deletes
// nothing. The program is only borrowed.
class RenderBuffer {
public:
    static constexpr int maxTextureCount = 3;

    // A texture count outside 1 to 3 is reported on standard error and builds no texture; getError()
    // then says so, as it does for a framebuffer GL finds incomplete.
    RenderBuffer(int width, int height, int offsetY, int textureCount);
    ~RenderBuffer();

    RenderBuffer(const RenderBuffer&) = delete;
    RenderBuffer& operator=(const RenderBuffer&) = delete;
    RenderBuffer(RenderBuffer&& other) noexcept;
    // Deletes the buffer held so far and takes other's.
    RenderBuffer& operator=(RenderBuffer&& other) noexcept;

    unsigned int getFramebuffer() const { return framebuffer; }
    // The GL name of render texture index, or 0 outside 0 to textureCount - 1.
    unsigned int getRenderTexture(int index) const;
    bool getError() const { return error; }

    // The post-processing program; it must outlive its use here.
    void addShader(ShaderProgram* program) { shader = program; }

    // Directs drawing into the render textures, cleared to the current clear colour.
    void firstPass();
    // Clears the window and draws the render textures to it at offsetY through the program; without
    // a program it only clears.
    void secondPass();

    // Stored as given, no clamping; they reach the shader at the next secondPass.
    void setFade(float value) { fade = value; }
    void setKernelSize(int value) { kernelSize = value; }
    void setVignette(float value) { vignette = value; }
    void setAvg(int value) { avg = value; }
    void setZoom(float value) { zoom = value; }

private:
    unsigned int framebuffer = 0;
    unsigned int renderTextures[maxTextureCount] = {0, 0, 0};
    unsigned int vao = 0;
    int width;
    int height;
    int offsetY;
    bool error = false;
    int textureCount;
    float fade = 0.0f;
    int kernelSize = 0;
    int avg = 0;
    float vignette = 0.0f;
    float zoom = 1.0f;
    ShaderProgram* shader = nullptr;
    std::unique_ptr<Sprite> sprite;
};

} // namespace zf_engine
