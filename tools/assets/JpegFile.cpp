#include "JpegFile.h"

#include <turbojpeg.h>

#include <zf_engine/OutputFile.h>
#include <zf_engine/Printable.h>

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
    // Through a part file of the run's own, renamed only when complete: an interrupted or failed run
    // leaves no cut picture, and a link or a FIFO planted under the name is never written through.
    zf_engine::OutputFile out(path, zf_engine::OutputFile::REPLACE_EXISTING);
    std::FILE* file = out.stream();
    const bool written = file && std::fwrite(jpeg, 1, size, file) == size && out.commit();
    if (!written)
        std::fprintf(stderr, "JpegFile::write(): %s: %s\n", zf_engine::printable(path, 200).c_str(),
                     out.getError().empty() ? "cannot write: out of memory" : out.getError().c_str());
    tjFree(jpeg);
    tjDestroy(encoder);
    return written;
}

} // namespace JpegFile
