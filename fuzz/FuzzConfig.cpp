// The configuration reader on a file holding the input. Whatever the file says, the object is the one
// every file gives: no music path and empty tables.
#include "Config.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

std::string scratchPath()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/velmora-fuzz-config-" + std::to_string(getpid()) + ".cfg";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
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
