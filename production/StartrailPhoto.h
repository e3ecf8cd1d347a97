// One night-sky photo file into the bytes of one layer of the photo stack.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class StartrailPhoto {
public:
    // Decodes one photo held in memory into tightly packed RGB bytes (channels 3) or RGBA bytes with
    // alpha 255 (channels 4), bottom row first, exactly Choreography::photoWidth x photoHeight. On failure returns
    // false, leaves pixels empty and says why in problem; on success problem is empty, or names a flaw
    // the decoder got past (a truncated file). Prints nothing and needs no GL; safe on any thread, each
    // of which keeps one decompressor.
    static bool decode(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& pixels,
                            std::string& problem, int channels = 3);
    // Reads the photo file at path and decodes it as decode does.
    static bool read(const char* path, std::vector<unsigned char>& pixels, std::string& problem,
                          int channels = 3);
};
