// Pictures of what GL drew, as PNG files: the read-back of the bound framebuffer, and the PNG writer
// that the tools and examples share. A file is written under NAME.part and renamed only when complete,
// so a full disk or an interrupted run never leaves a truncated picture under its final name.
#pragma once

#include <string>
#include <vector>

namespace zf_engine {

class Screenshot {
public:
    // Reads width x height pixels from (0, 0) of the bound read framebuffer as tightly packed RGB,
    // bottom row first as GL gives them.
    Screenshot(int width, int height);

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    const std::vector<unsigned char>& getPixels() const { return rgb; }

    // Writes the picture upright to path; see writePng.
    bool save(const std::string& path, int compressionLevel, std::string& error) const;

    // Writes width x height RGB pixels, bottom row first, as an upright 8-bit PNG at path, with zlib
    // compression level 0 (none, fastest) to 9. On failure returns false with a one-line reason in
    // error, and leaves nothing at path or at path.part.
    static bool writePng(const std::string& path, int width, int height, const unsigned char* rgb,
                         int compressionLevel, std::string& error);

private:
    int width;
    int height;
    std::vector<unsigned char> rgb;
};

} // namespace zf_engine
