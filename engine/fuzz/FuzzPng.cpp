// Texture::decodePNG on the bytes of a whole file.
#include "ImageCheck.h"
#include <zf_engine/Texture.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkImage(zf_engine::Texture::decodePNG(data, size, "fuzz"));
    return 0;
}
