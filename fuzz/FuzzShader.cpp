// Shader::readSource on a file holding the input: the source is the file without its last byte.
#include "Shader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string scratchPath()
{
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    return std::string(dir && *dir ? dir : "/tmp") + "/velmora-fuzz-shader-" + std::to_string(getpid()) + ".glsl";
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
    // Closing flushes the buffered bytes, so it has to come before readSource reads the file.
    std::fclose(file);
    const std::string source = zf_engine::Shader::readSource(path.c_str());
    std::remove(path.c_str());
    // Five bytes give 4; one byte and none both give 0, where a bare size - 1 would wrap around
    // for none.
    const std::size_t expected = size > 0 ? size - 1 : 0;
    // Lengths are compared first, so memcmp stays within both buffers.
    if (source.size() != expected || std::memcmp(source.data(), data, expected) != 0)
        std::abort();
    return 0;
}
