/*
 * Uploads a fixed quad once, at construction, and draws it from its vertex array; moving hands the
 * GL names over and leaves zeros. Construction, drawing and destruction all need a current GL
 * context.
 */
#include "Sprite.h"

#include <GL/glew.h>

#include <utility>

namespace zf_engine {

Sprite::Sprite() : vao(0), vbo{0, 0}
{
    createOpenGLBinding();
}

Sprite::~Sprite()
{
    // GL ignores the name 0, so this does nothing for a moved-from quad.
    glDeleteBuffers(2, vbo);
    glDeleteVertexArrays(1, &vao);
}

Sprite::Sprite(Sprite&& other) noexcept
    : vao(std::exchange(other.vao, 0u)), vbo{std::exchange(other.vbo[0], 0u), std::exchange(other.vbo[1], 0u)}
{
}

Sprite& Sprite::operator=(Sprite&& other) noexcept
{
    // Without this test, moving a quad onto itself would delete it through `old`.
    if (this != &other) {
        // The quad held so far goes with `old`.
        Sprite old(std::move(*this));
        vao = std::exchange(other.vao, 0u);
        vbo[0] = std::exchange(other.vbo[0], 0u);
        vbo[1] = std::exchange(other.vbo[1], 0u);
    }
    return *this;
}

void Sprite::createOpenGLBinding()
{
    // Anticlockwise from the bottom-left, the order the fan in draw() needs: corners 0, 1, 2 and
    // 0, 2, 3.
    static const float positions[8] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f};
    static const float texCoords[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};

    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, vbo);

    // glVertexAttribPointer records the buffer bound at that moment, so each bind must precede its
    // pointer call.
    glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);

    glBindBuffer(GL_ARRAY_BUFFER, vbo[1]);
    glBufferData(GL_ARRAY_BUFFER, sizeof texCoords, texCoords, GL_STATIC_DRAW);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);
}

void Sprite::draw()
{
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

unsigned int Sprite::getVAO() const
{
    return vao;
}

} // namespace zf_engine
