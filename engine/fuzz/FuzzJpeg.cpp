// Texture::decodeJPEG on the bytes of a whole file.
#include "ImageCheck.h"
#include <zf_engine/Texture.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkImage(zf_engine::Texture::decodeJPEG(data, size, "fuzz"));
    return 0;
}
