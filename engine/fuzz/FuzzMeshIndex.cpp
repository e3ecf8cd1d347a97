// One face line, as the OBJ reader hands it over: at most 199 characters, cut up in place.
#include <zf_engine/MeshIndex.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

using zf_engine::MeshIndex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t length = size < 199 ? size : 199;
    // Sized to the line, so the sanitizer sees any read past its end.
    std::vector<char> line(data, data + length);
    line.push_back('\0');
    try {
        MeshIndex face(line.data());
        for (int corner = 0; corner < 3; ++corner) {
            volatile long long sum = static_cast<long long>(face.getVertex(corner)) + face.getText(corner)
                                     + face.getNormal(corner);
            (void)sum;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
