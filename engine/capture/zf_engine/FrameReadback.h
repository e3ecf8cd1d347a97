// Reading frames back from GL without waiting on each one: a ring of pixel buffer objects, so the
// copy of frame n can complete while frames n + 1 ... are drawn, and is only mapped a few frames later.
#pragma once

#include <cstddef>
#include <vector>

namespace zf_engine {

// Owns its buffers: not copyable. Needs the context it was made in current, on the same thread.
class FrameReadback {
public:
    // A ring of `slots` buffers (at least 2), each for width x rows samples of GL's format and type
    // (e.g. GL_RGBA and GL_UNSIGNED_BYTE), bytesPerSample bytes each.
    FrameReadback(int width, int rows, unsigned format, unsigned type, int bytesPerSample, int slots);
    ~FrameReadback();
    FrameReadback(const FrameReadback&) = delete;
    FrameReadback& operator=(const FrameReadback&) = delete;

    int getSlots() const { return slots; }
    std::size_t getFrameBytes() const { return frameBytes; }

    // Starts reading the bound read framebuffer's (0, 0, width, rows) into the slot's buffer.
    void start(int slot);
    // The same with reads of the caller's: read() runs with the slot's buffer bound for packing.
    template <typename Read>
    void start(int slot, Read read)
    {
        bind(slot);
        read();
        bind(-1);
    }
    // Waits for the slot's read to complete and maps it: rows in GL's order, bottom first, tightly
    // packed. nullptr when GL cannot map it. Call finish(slot) when done with the bytes.
    const unsigned char* map(int slot);
    void finish(int slot);

private:
    void bind(int slot); // -1 for none
    int width;
    int rows;
    unsigned format;
    unsigned type;
    int slots;
    std::size_t frameBytes;
    std::vector<unsigned int> buffers;
};

} // namespace zf_engine
