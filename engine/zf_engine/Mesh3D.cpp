/*
 * Turns OBJ text into GL buffers in three steps that pass their results on through the members.
 * loadOBJ fills the lists as the file orders them, buildMesh rearranges them into one slot per
 * position plus an index array, and createOpenGLBinding uploads the outcome. The constructors run
 * the steps in that order, and the WithoutGL ones stop before the upload. A vao of 0 then marks a
 * mesh without GL objects, which the destructor and draw both test. Parsing and index errors are
 * thrown before the upload, so a failed construction leaves no GL object behind.
 */
#include "Mesh3D.h"

#include "InputFile.h"
#include "ObjText.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>

namespace zf_engine {

namespace {

// Lines are read through a buffer of this size: at most 199 characters, and a longer line ends the
// reading after its first 199 characters have been handled.
constexpr std::streamsize lineBufferSize = 200;

// Reads lines as std::istream::getline(line, lineBufferSize) does, from a large chunk of the stream at
// a time: the newline is consumed and not stored, and a line too long for the buffer keeps its first
// 199 characters and ends the reading, as does the end of the stream.
struct LineSource {
    // The stream's state is consulted just once, here; afterwards characters come straight from
    // its buffer. A stream that has already failed or has no buffer yields no lines.
    explicit LineSource(std::istream& in) : source(in.rdbuf()), chunk(1 << 16), good(in.good() && source) {}

    // Overwrites the chunk, so it may be called only when begin == end. A short read is not taken
    // for the end of the input; a read of nothing is.
    bool refill()
    {
        begin = 0;
        end = static_cast<std::size_t>(source->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size())));
        return end > 0;
    }

    // line must have room for lineBufferSize characters and is terminated on every path, even when
    // good turns false, so a last line without a newline still reaches the caller. Text that ends
    // in a newline gives one more, empty line before reading stops.
    void next(char* line)
    {
        const std::size_t capacity = lineBufferSize - 1;
        std::size_t stored = 0;
        for (;;) {
            if (begin == end && !refill()) {
                good = false;
                break;
            }
            // Bounded by both the room left in line and the unread part of the chunk, so a line
            // that straddles two chunks is put together over two rounds of the loop.
            const std::size_t count = std::min(capacity - stored, end - begin);
            const char* start = chunk.data() + begin;
            const char* newline = static_cast<const char*>(std::memchr(start, '\n', count));
            const std::size_t taken = newline ? static_cast<std::size_t>(newline - start) : count;
            std::memcpy(line + stored, start, taken);
            stored += taken;
            begin += taken;
            if (newline) {
                ++begin;
                break;
            }
            if (stored == capacity) {
                // Full: only a newline right after it lets the reading go on.
                if (begin == end && !refill()) {
                    good = false;
                } else if (chunk[begin] == '\n') {
                    // Taken here because the next call would otherwise return an extra empty line,
                    // and the caller's line numbers would run one ahead.
                    ++begin;
                } else {
                    good = false;
                }
                break;
            }
        }
        line[stored] = '\0';
    }

    std::streambuf* source;
    std::vector<char> chunk;
    // The unread characters are chunk[begin] up to, but not including, chunk[end].
    std::size_t begin = 0;
    std::size_t end = 0;
    // Turns false during the call that meets the end or cuts a line short, so it tells whether to
    // call next() again, not whether the last line is usable.
    bool good;
};

std::string where(const char* name, long lineNumber)
{
    return std::string("Mesh3D::loadOBJ(): ") + name + ":" + std::to_string(lineNumber) + ": ";
}

// Appends `count` numbers of a position, texture or normal line, skipping its keyword; further
// numbers on the line are dropped.
void appendNumbers(char* line, int count, std::vector<float>& list, const char* kind, const char* name,
                   long lineNumber)
{
    char* cursor = line;
    char* end = nullptr;
    // The first token is the keyword and is dropped. A line "v 1 2" then fails at i = 2 with
    // "position line has 2 numbers, needs 3".
    ObjText::token(&cursor, end);
    for (int i = 0; i < count; ++i) {
        const char* token = ObjText::token(&cursor, end);
        if (!token)
            throw std::runtime_error(where(name, lineNumber) + kind + " line has " + std::to_string(i)
                                     + " numbers, needs " + std::to_string(count));
        list.push_back(static_cast<float>(ObjText::toDouble(token, end)));
    }
}

// Takes 0-based numbers and prints them 1-based, as the file counts. An index of -1, from a corner
// that lacks the number, is therefore reported as 0.
[[noreturn]] void throwOutOfRange(std::size_t face, int corner, const char* kind, int index, std::size_t available)
{
    throw std::out_of_range("Mesh3D::buildMesh(): face " + std::to_string(face + 1) + " corner "
                            + std::to_string(corner + 1) + " names " + kind + " " + std::to_string(index + 1)
                            + ", the file has " + std::to_string(available));
}

} // namespace

Mesh3D::Mesh3D(const char* path)
{
    loadOBJ(path);
    buildMesh();
    // Comes last: the destructor does not run for a constructor that throws, so GL names made
    // before a parse error would never be deleted.
    createOpenGLBinding();
}

Mesh3D::Mesh3D(const char* path, WithoutGL)
{
    loadOBJ(path);
    buildMesh();
}

Mesh3D::Mesh3D(std::istream& in, const char* name, WithoutGL)
{
    loadOBJ(in, name);
    buildMesh();
}

Mesh3D::~Mesh3D()
{
    // Besides having nothing to delete, a mesh without GL objects may live where no context
    // exists, and GLEW's function pointers are not loaded there.
    if (vao == 0)
        return;
    glDeleteBuffers(4, buffers);
    glDeleteVertexArrays(1, &vao);
}

// The GL names and counts are exchanged for 0 rather than copied, so exactly one of the two meshes
// deletes the objects and draw() on the other does nothing.
Mesh3D::Mesh3D(Mesh3D&& other) noexcept
    : positions(std::move(other.positions)), texCoords(std::move(other.texCoords)),
      normals(std::move(other.normals)), faces(std::move(other.faces)), normalData(std::move(other.normalData)),
      texCoordData(std::move(other.texCoordData)), indexData(std::move(other.indexData)),
      indexCount(std::exchange(other.indexCount, 0)), texCoordCount(std::exchange(other.texCoordCount, 0)),
      hasNormals(std::exchange(other.hasNormals, false)), hasTexCoords(std::exchange(other.hasTexCoords, false)),
      vao(std::exchange(other.vao, 0u))
{
    for (int i = 0; i < 4; ++i)
        buffers[i] = std::exchange(other.buffers[i], 0u);
    // Moved-from vectors are only valid; an empty mesh is what the moved-from object promises.
    other.positions.clear();
    other.texCoords.clear();
    other.normals.clear();
    other.faces.clear();
    other.normalData.clear();
    other.texCoordData.clear();
    other.indexData.clear();
}

Mesh3D& Mesh3D::operator=(Mesh3D&& other) noexcept
{
    // Without this test, self-assignment would move the mesh into old, swap the emptied members
    // with themselves and destroy the contents with old.
    if (this != &other) {
        // The mesh held so far goes with `old`; its moved-from members are then empty.
        Mesh3D old(std::move(*this));
        positions.swap(other.positions);
        texCoords.swap(other.texCoords);
        normals.swap(other.normals);
        faces.swap(other.faces);
        normalData.swap(other.normalData);
        texCoordData.swap(other.texCoordData);
        indexData.swap(other.indexData);
        std::swap(indexCount, other.indexCount);
        std::swap(texCoordCount, other.texCoordCount);
        std::swap(hasNormals, other.hasNormals);
        std::swap(hasTexCoords, other.hasTexCoords);
        std::swap(vao, other.vao);
        for (int i = 0; i < 4; ++i)
            std::swap(buffers[i], other.buffers[i]);
    }
    return *this;
}

void Mesh3D::loadOBJ(const char* path)
{
    // A file that cannot be opened leaves the mesh empty in silence; one that is no regular file is
    // named, and never opened, as a FIFO would block the open for good.
    InputFile file(path);
    if (!file.isOpen()) {
        if (file.getStatus() == InputFile::NOT_REGULAR)
            std::fprintf(stderr, "Mesh3D::loadOBJ(): %s: %s\n", path, file.getError().c_str());
        return;
    }
    // The stream borrows the buffer without owning it, so file has to outlive the parsing.
    std::istream in(file.streamBuffer());
    loadOBJ(in, path);
}

// Picks the kind of line from its first two characters. Other lines, including those that start
// with a blank, are skipped but still counted, which keeps the numbers in messages true to the
// file. good is tested before a line is read, not after, so the line that ends the reading is
// still handled.
void Mesh3D::loadOBJ(std::istream& in, const char* name)
{
    LineSource lines(in);
    char line[lineBufferSize];
    long lineNumber = 0;
    while (lines.good) {
        lines.next(line);
        ++lineNumber;
        if (line[0] == 'v' && line[1] == ' ') {
            appendNumbers(line, 3, positions, "position", name, lineNumber);
        } else if (line[0] == 'v' && line[1] == 't') {
            // From the first such line on, the flag makes buildMesh demand a valid texture
            // coordinate of every corner, so a plain "f 1 2 3" in this file throws. Without the
            // flag, texture numbers on faces are ignored. hasNormals works alike.
            hasTexCoords = true;
            appendNumbers(line, 2, texCoords, "texture coordinate", name, lineNumber);
        } else if (line[0] == 'v' && line[1] == 'n') {
            hasNormals = true;
            appendNumbers(line, 3, normals, "normal", name, lineNumber);
        } else if (line[0] == 'f' && line[1] == ' ') {
            try {
                // Parsing cuts up the buffer in place, which does no harm because next() writes it
                // afresh. The constructor knows neither file nor line, so its error is thrown
                // again with both in front.
                faces.emplace_back(line);
            } catch (const std::runtime_error& error) {
                throw std::runtime_error(where(name, lineNumber) + error.what());
            }
        }
    }
}

// Runs once the whole file is read, so a face may name positions that come after it. A corner
// 3/1/2 gives p = 2, t = 0 and n = 1: index 2 is stored, normals[3..5] go to normalData[6..8] and
// texCoords[0..1] to texCoordData[4..5].
void Mesh3D::buildMesh()
{
    // The divisions leave no remainder, as appendNumbers either adds the full count or throws.
    const std::size_t vertexCount = positions.size() / 3;
    const std::size_t normalCount = normals.size() / 3;
    const std::size_t texCoordListCount = texCoords.size() / 2;
    // Counts floats, not pairs, and follows the positions rather than the vt lines: 4 positions
    // give 8, even in a file without texture coordinates.
    texCoordCount = static_cast<int>(2 * vertexCount);
    indexCount = static_cast<int>(3 * faces.size());
    normalData.assign(positions.size(), 0.0f);
    texCoordData.assign(2 * vertexCount, 0.0f);
    indexData.assign(3 * faces.size(), 0);

    for (std::size_t f = 0; f < faces.size(); ++f) {
        const MeshIndex& face = faces[f];
        for (int k = 0; k < 3; ++k) {
            const int p = face.getVertex(k);
            // Valid values are 0 to vertexCount - 1: with 4 positions, a corner naming 5 gives p =
            // 4 and throws. The check must come before the writes below, which use p as their
            // slot.
            if (p < 0 || static_cast<std::size_t>(p) >= vertexCount)
                throwOutOfRange(f, k, "position", p, vertexCount);
            indexData[3 * f + k] = static_cast<std::uint32_t>(p);
            const std::size_t slot = static_cast<std::size_t>(p);
            if (hasNormals) {
                const int n = face.getNormal(k);
                if (n < 0 || static_cast<std::size_t>(n) >= normalCount)
                    throwOutOfRange(f, k, "normal", n, normalCount);
                for (std::size_t j = 0; j < 3; ++j)
                    normalData[3 * slot + j] = normals[3 * static_cast<std::size_t>(n) + j];
            }
            if (hasTexCoords) {
                const int t = face.getText(k);
                if (t < 0 || static_cast<std::size_t>(t) >= texCoordListCount)
                    throwOutOfRange(f, k, "texture coordinate", t, texCoordListCount);
                for (std::size_t j = 0; j < 2; ++j)
                    texCoordData[2 * slot + j] = texCoords[2 * static_cast<std::size_t>(t) + j];
            }
        }
    }
}

// Needs the arrays at their final size, since later changes to the vectors do not reach the GPU.
// An empty mesh still gets its vertex array and buffers, of size 0, and draws nothing.
void Mesh3D::createOpenGLBinding()
{
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(4, buffers);

    const GLsizeiptr positionBytes = static_cast<GLsizeiptr>(positions.size() * sizeof(float));
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, positionBytes, positions.data(), GL_DYNAMIC_DRAW);
    // Records the buffer bound to GL_ARRAY_BUFFER at this moment, so each attribute's bind, upload
    // and pointer call must stay together. Stride 0 means tightly packed, and the null pointer is
    // offset 0 into that buffer.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);

    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    // normalData has as many floats as positions, so the byte count serves both.
    glBufferData(GL_ARRAY_BUFFER, positionBytes, normalData.data(), GL_DYNAMIC_DRAW);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);

    glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(texCoordData.size() * sizeof(float)),
                 texCoordData.data(), GL_DYNAMIC_DRAW);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(2);

    // Bound while the vertex array is, the element buffer becomes part of it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexData.size() * sizeof(std::uint32_t)),
                 indexData.data(), GL_DYNAMIC_DRAW);

    // Unbound so that a later element buffer binding elsewhere does not replace this mesh's.
    glBindVertexArray(0);
}

void Mesh3D::draw()
{
    if (vao == 0)
        return;
    glBindVertexArray(vao);
    // The count is in indices, three per triangle. The null pointer is offset 0 in the element
    // buffer, which the vertex array brings along with the attributes.
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
}

} // namespace zf_engine
