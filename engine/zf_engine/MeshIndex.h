// The three corners of one OBJ face line, with the numbers exactly as the file gives them (1-based).
// A number the line does not give stays 0, so its getter returns -1, which every index check of the
// mesh builder rejects.
#pragma once

#include <cassert>

namespace zf_engine {

class MeshIndex {
public:
    // Parses the first three corners of a face line such as "f 1/2/3 4//6 7"; the line is cut up in
    // place. Further corners are ignored, so a quad keeps its first triangle only. Throws
    // std::runtime_error when the line has fewer than three corners.
    explicit MeshIndex(char* line);

    // Splits off the field at *cursor up to the first delimiter, which becomes the string's end, and
    // moves *cursor past it (to null after the last field). Returns null once *cursor is null.
    static char* strsep(char** cursor, const char* delimiters);

    // 0-based list positions of corner 0, 1 or 2.
    int getVertex(int corner) const { return checkedCorner(vertexIndex, corner) - 1; }
    int getText(int corner) const { return checkedCorner(textIndex, corner) - 1; }
    int getNormal(int corner) const { return checkedCorner(normalIndex, corner) - 1; }

private:
    static int checkedCorner(const int (&numbers)[3], int corner)
    {
        assert(corner >= 0 && corner < 3 && "MeshIndex: a face has corners 0, 1 and 2");
        return numbers[corner];
    }

    int vertexIndex[3] = {0, 0, 0};
    int textIndex[3] = {0, 0, 0};
    int normalIndex[3] = {0, 0, 0};
};

} // namespace zf_engine
