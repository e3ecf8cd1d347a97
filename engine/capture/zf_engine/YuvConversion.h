// Colour conversion on the GPU, before the read-back: the production's RGB picture to BT.709 limited-range
// 4:2:0 planes (chroma sited left, as H.264's default), upright, in 8 or 10 bits. Reading back the
// planes moves 1.5 samples a pixel instead of RGBA's 4, and the CPU only copies rows.
#pragma once

#include <cstddef>
#include <string>

#include <zf_engine/FullScreenTriangle.h>

namespace zf_engine {

// Owns its GL objects: not copyable. Needs the context it was made in current, on the same thread.
class YuvConversion {
public:
    // width and height even; depth 8 or 10.
    YuvConversion(int width, int height, int depth);
    ~YuvConversion();
    YuvConversion(const YuvConversion&) = delete;
    YuvConversion& operator=(const YuvConversion&) = delete;

    bool isReady() const { return ready; }
    const std::string& getError() const { return error; }

    // Converts the picture in the texture (width x height, GL's rows, bottom first) and binds the
    // planes' framebuffer for reading. The caller's other state is kept. One fragment draws each
    // 2 x 2 block: a fragment costs a software renderer much more than a texel fetch.
    void convert(unsigned picture);

    // With a pixel pack buffer of getBytes() bound, reads the planes into it: three parts of
    // getPartBytes(), each height / 2 rows of width samples, counted from the picture's top: the even
    // rows of luma, the odd rows, and rows of Cb, Cr pairs (4:2:0, as NV12 holds them). A sample is a
    // byte at 8 bits, a little-endian 16-bit value holding 10 bits otherwise.
    void read();
    unsigned getType() const;
    int getBytesPerSample() const { return depth > 8 ? 2 : 1; }
    std::size_t getBytes() const;
    std::size_t getPartBytes() const;

private:
    int width;
    int height;
    int depth;
    bool ready;
    std::string error;
    unsigned planes[3];   // textures: even luma rows, odd luma rows, chroma
    unsigned framebuffer; // draws into planes
    unsigned program;
    FullScreenTriangle triangle;
};

} // namespace zf_engine
