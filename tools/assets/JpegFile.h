// Writes 8-bit RGB pixels (top row first) as a baseline JPEG through TurboJPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace JpegFile {

// Returns false, after a one-line message on standard error, when encoding or writing fails.
bool write(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height, int quality);

} // namespace JpegFile
