// The full-screen quad: two triangles covering the viewport in normalised device coordinates, with
// texture coordinates (0, 0) at the bottom-left and (1, 1) at the top-right. Position is attribute 0 and
// texture coordinate attribute 1, each two floats in a buffer of its own.
#pragma once

namespace zf_engine {

// Owns its vertex array and buffers: move-only, and a moved-from quad holds names 0 and deletes nothing.
class Sprite {
public:
    Sprite();
    ~Sprite();
    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;
    Sprite(Sprite&& other) noexcept;
    // Deletes the quad held so far and takes other's.
    Sprite& operator=(Sprite&& other) noexcept;

    // Draws the quad with the current program and textures; binds nothing else and unbinds nothing.
    void draw();
    unsigned int getVAO() const;

private:
    void createOpenGLBinding();

    unsigned int vao;
    // Element 0 holds the positions, element 1 the texture coordinates.
    unsigned int vbo[2];
};

} // namespace zf_engine
