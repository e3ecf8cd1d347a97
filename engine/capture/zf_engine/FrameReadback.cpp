/*
 * Copies framebuffer pixels into a ring of pack buffers: start() begins a slot's copy, map() later
 * exposes its bytes, and finish() must unmap them before that slot is started again.
 */
#include "FrameReadback.h"

#include <GL/glew.h>

namespace zf_engine {

// The body and the buffers' size use this->slots, the count raised to at least 2; the parameter of
// the same name may still be lower.
FrameReadback::FrameReadback(int width, int rows, unsigned format, unsigned type, int bytesPerSample, int slots)
    : width(width), rows(rows), format(format), type(type), slots(slots < 2 ? 2 : slots),
      frameBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(bytesPerSample)),
      buffers(static_cast<std::size_t>(this->slots), 0)
{
    glGenBuffers(this->slots, buffers.data());
    for (int i = 0; i < this->slots; ++i) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[i]);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(frameBytes), nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

FrameReadback::~FrameReadback()
{
    glDeleteBuffers(slots, buffers.data());
}

void FrameReadback::start(int slot)
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[slot]);
    // GL's default alignment of 4 would pad a row of 6 one-byte samples to 8 bytes and run past
    // frameBytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, nullptr is offset 0 in that buffer.
    glReadPixels(0, 0, width, rows, format, type, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

const unsigned char* FrameReadback::map(int slot)
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[slot]);
    const void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(frameBytes), GL_MAP_READ_BIT);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return static_cast<const unsigned char*>(pixels);
}

void FrameReadback::finish(int slot)
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[slot]);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void FrameReadback::bind(int slot)
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot < 0 ? 0 : buffers[static_cast<std::size_t>(slot)]);
}

} // namespace zf_engine
