// Reading frames back from GL without waiting on each one: a ring of pixel buffer objects, so the
// copy of frame n can complete while frames n + 1 ... are drawn, and is only mapped a few frames later.
#pragma once

#include <cstddef>
#include <vector>

// Owns its buffers: not copyable. Needs the context it was made in current, on the same thread.
class FrameReadback {
public:
    // A ring of `slots` buffers (at least 2), each for width x height RGBA pixels.
    FrameReadback(int width, int height, int slots);
    ~FrameReadback();
    FrameReadback(const FrameReadback&) = delete;
    FrameReadback& operator=(const FrameReadback&) = delete;

    int getSlots() const { return slots; }
    std::size_t getFrameBytes() const { return frameBytes; }

    // Starts reading the bound read framebuffer's (0, 0, width, height) into the slot's buffer.
    void start(int slot);
    // Waits for the slot's read to complete and maps it: RGBA rows, bottom row first, tightly packed.
    // nullptr when GL cannot map it. Call finish(slot) when done with the pixels.
    const unsigned char* map(int slot);
    void finish(int slot);

private:
    int width;
    int height;
    int slots;
    std::size_t frameBytes;
    std::vector<unsigned int> buffers;
};
