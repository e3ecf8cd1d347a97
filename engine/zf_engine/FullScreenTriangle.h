// A pass over every pixel of the viewport: one triangle whose corners come from gl_VertexID alone,
// so it needs no vertex buffer, and no pixel is drawn twice along a diagonal as a quad's two would.
#pragma once

namespace zf_engine {

// Owns an empty vertex array: not copyable. Needs the context it was made in current.
class FullScreenTriangle {
public:
    FullScreenTriangle();
    ~FullScreenTriangle();
    FullScreenTriangle(const FullScreenTriangle&) = delete;
    FullScreenTriangle& operator=(const FullScreenTriangle&) = delete;

    // The vertex shader (GLSL 4.10 core) that places the corners; a program's fragment shader of its
    // own reads gl_FragCoord.
    static const char* getVertexSource();

    // Draws the triangle with the current program, leaving its vertex array bound.
    void draw() const;

private:
    unsigned vertexArray;
};

} // namespace zf_engine
