#include "MeshIndex.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zf_engine {

namespace {

// A field's number as atoi reads it, held to -INT_MAX..INT_MAX: the getters subtract 1, and a number
// beyond int is no valid index anyway, which the mesh builder's checks then reject.
int fieldNumber(const char* field)
{
    const long number = std::strtol(field, nullptr, 10);
    return static_cast<int>(std::clamp<long>(number, -INT_MAX, INT_MAX));
}

} // namespace

MeshIndex::MeshIndex(char* line)
{
    // Spaces separate tokens (runs count as one); a tab is part of a token.
    static const char separators[] = " \n";
    char* tokenizer = nullptr;
    strtok_r(line, separators, &tokenizer);
    for (int i = 0; i < 3; ++i) {
        char* corner = strtok_r(nullptr, separators, &tokenizer);
        if (!corner)
            throw std::runtime_error("MeshIndex::MeshIndex(): face line has " + std::to_string(i)
                                     + " corners, needs 3");
        // An empty field, as the middle one of 1//3, reads as 0; a field missing altogether keeps 0.
        vertexIndex[i] = fieldNumber(strsep(&corner, "/"));
        if (const char* texture = strsep(&corner, "/"))
            textIndex[i] = fieldNumber(texture);
        if (const char* normal = strsep(&corner, "/"))
            normalIndex[i] = fieldNumber(normal);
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
