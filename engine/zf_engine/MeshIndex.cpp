#include "MeshIndex.h"

#include "ObjText.h"

#include <stdexcept>
#include <string>

namespace zf_engine {

MeshIndex::MeshIndex(char* line)
{
    // Spaces separate tokens (runs count as one); a tab is part of a token.
    char* cursor = line;
    char* end = nullptr;
    ObjText::token(&cursor, end);
    for (int i = 0; i < 3; ++i) {
        char* corner = ObjText::token(&cursor, end);
        if (!corner)
            throw std::runtime_error("MeshIndex::MeshIndex(): face line has " + std::to_string(i)
                                     + " corners, needs 3");
        // An empty field, as the middle one of 1//3, reads as 0; a field missing altogether keeps 0.
        // Numbers are held to -INT_MAX..INT_MAX, so the getters' "- 1" cannot overflow; a number beyond
        // int is no valid index anyway, which the mesh builder's checks then reject.
        vertexIndex[i] = ObjText::toInt(strsep(&corner, "/"));
        if (const char* texture = strsep(&corner, "/"))
            textIndex[i] = ObjText::toInt(texture);
        if (const char* normal = strsep(&corner, "/"))
            normalIndex[i] = ObjText::toInt(normal);
    }
}

char* MeshIndex::strsep(char** cursor, const char* delimiters)
{
    char* field = *cursor;
    if (!field)
        return nullptr;
    // A plain scan rather than strpbrk: fields are a few characters long and the set is usually one
    // character, where the library call costs more than the search.
    for (char* end = field; *end; ++end) {
        for (const char* delimiter = delimiters; *delimiter; ++delimiter) {
            if (*end == *delimiter) {
                *end = '\0';
                *cursor = end + 1;
                return field;
            }
        }
    }
    *cursor = nullptr;
    return field;
}

} // namespace zf_engine
