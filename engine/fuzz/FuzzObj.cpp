// The OBJ reader and mesh builder on arbitrary text. Faces that name what the file lacks and short
// lines are refused with an exception; everything else must build arrays that agree with each other.
#include <zf_engine/Mesh3D.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

using zf_engine::Mesh3D;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        Mesh3D mesh(in, "fuzz.obj", Mesh3D::WithoutGL{});
        const std::size_t vertices = mesh.getPositions().size() / 3;
        if (mesh.getPositions().size() % 3 != 0 || mesh.getNormals().size() % 3 != 0
            || mesh.getTexCoords().size() % 2 != 0)
            std::abort();
        if (mesh.getNormalData().size() != 3 * vertices || mesh.getTexCoordData().size() != 2 * vertices
            || static_cast<std::size_t>(mesh.getTexCoordCount()) != 2 * vertices)
            std::abort();
        if (mesh.getIndexData().size() != 3 * mesh.getFaceCount()
            || static_cast<std::size_t>(mesh.getIndexCount()) != mesh.getIndexData().size())
            std::abort();
        for (std::uint32_t index : mesh.getIndexData())
            if (index >= vertices)
                std::abort();
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
