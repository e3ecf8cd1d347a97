// For fuzz targets whose reader takes a path: writes the input to a scratch file of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Writes the bytes to $TMPDIR (or /tmp)/velmora-fuzz-TAG-PID, replacing what an earlier input left,
// and returns the path. A scratch file that cannot be written is the rig's fault, not the reader's.
inline const std::string& writeScratchFile(const char* tag, const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [tag] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/velmora-fuzz-" + tag + "-" + std::to_string(getpid());
    }();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size))
        std::abort();
    std::fclose(file);
    return path;
}
