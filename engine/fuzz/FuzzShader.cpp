// Shader::readSource on a file holding the input: the source is the file without its final line end
// ("\n" or "\r\n"), if it has one.
#include <zf_engine/Shader.h>
#include "ScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = writeScratchFile("shader", data, size);
    const std::string source = zf_engine::Shader::readSource(path.c_str());
    std::remove(path.c_str());
    std::size_t expected = size;
    if (expected > 0 && data[expected - 1] == '\n') {
        --expected;
        if (expected > 0 && data[expected - 1] == '\r')
            --expected;
    }
    if (source.size() != expected || std::memcmp(source.data(), data, expected) != 0)
        std::abort();
    return 0;
}
