// Where the capture draws the production: a framebuffer of its own with a colour texture, as the
// window would be (8-bit RGB, no alpha, a depth and stencil buffer), so that the colour conversion
// samples the picture where it lies instead of copying it out of the window first.
#pragma once

namespace zf_engine {

// Owns its GL objects: not copyable. Needs the context it was made in current, on the same thread.
class CaptureTarget {
public:
    CaptureTarget(int width, int height);
    ~CaptureTarget();
    CaptureTarget(const CaptureTarget&) = delete;
    CaptureTarget& operator=(const CaptureTarget&) = delete;

    bool isComplete() const { return complete; }
    // Binds the framebuffer for drawing and for reading.
    void bind() const;
    unsigned getTexture() const { return texture; }

private:
    unsigned framebuffer;
    unsigned texture;
    unsigned depth;
    bool complete;
};

} // namespace zf_engine
