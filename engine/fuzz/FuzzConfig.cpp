// The configuration reader on a file holding the input. Whatever the file says, the object is the one
// every file gives: no music path and empty tables.
#include <zf_engine/Config.h>
#include "ScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = writeScratchFile("config", data, size);
    const zf_engine::Config config(path.c_str());
    std::remove(path.c_str());
    if (!config.getMusic().empty())
        std::abort();
    try {
        config.getTexture("music");
        std::abort();
    } catch (const std::out_of_range&) {
    }
    return 0;
}
