// Pictures of what GL drew, as PNG files: the read-back of the bound framebuffer, and the PNG writer
// that the tools and examples share. A file is written through an OutputFile, a part file of the run's
// own renamed only when complete, so a full disk or an interrupted run never leaves a truncated picture
// under its final name, and a path that names a device, a FIFO or a folder is never replaced.
#pragma once

#include "OutputFile.h"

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
    bool save(const std::string& path, int compressionLevel, OutputFile::Overwrite overwrite, std::string& error) const;

    // Writes width x height RGB pixels, bottom row first, as an upright 8-bit PNG at path, with zlib
    // compression level 0 (none, fastest) to 9, replacing a regular file at path. On failure returns
    // false with a one-line reason that starts with path in error ("out.png: cannot write the PNG: No
    // space left on device", "out.png: not a regular file (a FIFO)"), and leaves nothing behind.
    static bool writePng(const std::string& path, int width, int height, const unsigned char* rgb,
                         int compressionLevel, std::string& error);
    // The same, an existing file at path kept (and refused) under OutputFile::KEEP_EXISTING.
    static bool writePng(const std::string& path, int width, int height, const unsigned char* rgb,
                         int compressionLevel, OutputFile::Overwrite overwrite, std::string& error);

private:
    int width;
    int height;
    std::vector<unsigned char> rgb;
};

} // namespace zf_engine
