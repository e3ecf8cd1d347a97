// The star-trail scene's photo decoder on the bytes of a whole file: it either refuses with a reason
// and no pixels, or gives exactly one layer of the photo stack.
#include "Choreography.h"
#include "StartrailPhoto.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<unsigned char> pixels;
    std::string problem;
    const bool decoded = StartrailPhoto::decode(data, size, pixels, problem);
    if (!decoded && (problem.empty() || !pixels.empty()))
        std::abort();
    if (decoded && pixels.size() != static_cast<std::size_t>(Choreography::photoWidth) * Choreography::photoHeight * 3)
        std::abort();
    return 0;
}
