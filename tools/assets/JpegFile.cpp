#include "JpegFile.h"

#include <turbojpeg.h>

#include <cstdio>

namespace JpegFile {

bool write(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height, int quality)
{
    tjhandle encoder = tjInitCompress();
    if (!encoder) {
        std::fprintf(stderr, "JpegFile::write(): %s: %s\n", path.c_str(), tjGetErrorStr2(nullptr));
        return false;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // 4:4:4 keeps the colour of stars that are a pixel or two wide.
    int failed = tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, quality,
                             TJFLAG_ACCURATEDCT);
    if (failed) {
        std::fprintf(stderr, "JpegFile::write(): %s: %s\n", path.c_str(), tjGetErrorStr2(encoder));
        tjDestroy(encoder);
        return false;
    }
    bool written = false;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        written = std::fwrite(jpeg, 1, size, file) == size;
        written = std::fclose(file) == 0 && written;
    }
    if (!written)
        std::fprintf(stderr, "JpegFile::write(): %s: cannot write %lu bytes\n", path.c_str(), size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return written;
}

} // namespace JpegFile
