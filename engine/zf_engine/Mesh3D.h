// An indexed triangle mesh read from a Wavefront OBJ file: positions, normals and texture coordinates
// in one GL buffer each (attribute locations 0, 1, 2) and 32-bit indices, drawn with one call.
// One GPU vertex per OBJ position: a corner's normal and texture coordinate are copied into its
// position's slot, and where corners of one position disagree the corner read last wins.
#pragma once

#include "MeshIndex.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace zf_engine {

// Owns its vertex array and buffers: move-only, and a moved-from mesh is empty, holds names 0 and
// deletes nothing.
class Mesh3D {
public:
    // Selects the constructors that read and build the mesh without creating GL objects, so loading
    // runs without a context (tests, fuzzing, benchmarks). draw() on such a mesh does nothing.
    struct WithoutGL {};

    // Reads the file, builds the arrays and uploads them; needs the GL context current. A file that
    // cannot be opened reads as empty, and so does a path that names no regular file (with one line on
    // standard error). Throws std::out_of_range for a face that names a position,
    // normal or texture coordinate the file does not have, and std::runtime_error naming the line for
    // a line with fewer numbers or corners than its kind takes.
    explicit Mesh3D(const char* path);
    Mesh3D(const char* path, WithoutGL);
    // `name` stands for the source in messages.
    Mesh3D(std::istream& in, const char* name, WithoutGL);
    ~Mesh3D();

    Mesh3D(const Mesh3D&) = delete;
    Mesh3D& operator=(const Mesh3D&) = delete;
    Mesh3D(Mesh3D&& other) noexcept;
    // Deletes the mesh held so far and takes other's.
    Mesh3D& operator=(Mesh3D&& other) noexcept;

    // Draws the mesh as triangles with the program in use; leaves the vertex array bound.
    void draw();

    unsigned int getVAO() const { return vao; }
    int getIndexCount() const { return indexCount; }
    int getTexCoordCount() const { return texCoordCount; }
    bool getHasNormals() const { return hasNormals; }
    bool getHasTexCoords() const { return hasTexCoords; }
    // Lists as read from the file.
    const std::vector<float>& getPositions() const { return positions; }
    const std::vector<float>& getTexCoords() const { return texCoords; }
    const std::vector<float>& getNormals() const { return normals; }
    std::size_t getFaceCount() const { return faces.size(); }
    const MeshIndex& getFace(std::size_t face) const { return faces.at(face); }
    // Arrays as uploaded: 3 normal and 2 texture floats per position, 3 indices per face.
    const std::vector<float>& getNormalData() const { return normalData; }
    const std::vector<float>& getTexCoordData() const { return texCoordData; }
    const std::vector<std::uint32_t>& getIndexData() const { return indexData; }

private:
    void loadOBJ(const char* path);
    void loadOBJ(std::istream& in, const char* name);
    void buildMesh();
    void createOpenGLBinding();

    std::vector<float> positions;
    std::vector<float> texCoords;
    std::vector<float> normals;
    // By value: a face is three small arrays, and a million of them would otherwise be a million
    // allocations.
    std::vector<MeshIndex> faces;
    // Zero-filled at their final size, so slots no corner writes reach the GPU as zeros.
    std::vector<float> normalData;
    std::vector<float> texCoordData;
    std::vector<std::uint32_t> indexData;
    int indexCount = 0;
    int texCoordCount = 0;
    bool hasNormals = false;
    bool hasTexCoords = false;
    unsigned int vao = 0;
    unsigned int buffers[4] = {0, 0, 0, 0};
};

} // namespace zf_engine
