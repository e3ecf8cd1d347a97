/*
 * Checks how an OBJ face line turns into zero-based indices for three corners, and how a static
 * splitter cuts text at delimiters. A table of lines feeds one parameterised test, which parses
 * each line once and compares the getters with the row's arrays corner by corner. Two plain tests
 * cover lines that must throw and the splitter's cursor, which the caller owns and passes back on
 * each call.
 */
#include <zf_engine/MeshIndex.h>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

using zf_engine::MeshIndex;

namespace {

struct FaceCase {
    // Becomes the end of the test's name, so GoogleTest needs it unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* line;
    std::array<int, 3> vertex;
    std::array<int, 3> text;
    std::array<int, 3> normal;
};

// What each getter returns: the file's number minus 1, so a missing or empty field comes out as -1.
const FaceCase faceCases[] = {
    {"AllThreeFields", "f 1/2/3 4/5/6 7/8/9", {0, 3, 6}, {1, 4, 7}, {2, 5, 8}},
    {"EmptyTextureField", "f 1//3 2//4 3//5", {0, 1, 2}, {-1, -1, -1}, {2, 3, 4}},
    {"PositionsOnly", "f 7 8 9", {6, 7, 8}, {-1, -1, -1}, {-1, -1, -1}},
    {"NoNormalField", "f 7/2 8/3 9/4", {6, 7, 8}, {1, 2, 3}, {-1, -1, -1}},
    {"FourthCornerDropped", "f 1 2 3 4", {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
    {"RunsOfSpaces", "f   1/1   2/2 3/3  ", {0, 1, 2}, {0, 1, 2}, {-1, -1, -1}},
    {"FourthFieldIgnored", "f 1/2/3/9 4/5/6/9 7/8/9/9", {0, 3, 6}, {1, 4, 7}, {2, 5, 8}},
    {"CarriageReturn", "f 1/1/1 2/2/2 3/3/3\r", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
    {"TabIsNoSeparator", "f 1\t2 3 4", {0, 2, 3}, {-1, -1, -1}, {-1, -1, -1}},
    {"ZeroAndNegative", "f 0 -1 5", {-1, -2, 4}, {-1, -1, -1}, {-1, -1, -1}},
    {"EmptyPositionField", "f /2/3 1/2/3 2/2/3", {-1, 0, 1}, {1, 1, 1}, {2, 2, 2}},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const FaceCase& row, std::ostream* out)
{
    *out << row.name;
}

class MeshIndexFaceTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(MeshIndexFaceTest, GettersReturnFileNumbersMinusOne)
{
    const FaceCase& row = GetParam();
    // The parser takes a writable char*, and a string literal must not be written to, so each case
    // gets its own copy.
    std::string line = row.line;
    const MeshIndex face(line.data());
    for (int corner = 0; corner < 3; ++corner) {
        EXPECT_EQ(face.getVertex(corner), row.vertex[corner]) << row.line << ", corner " << corner;
        EXPECT_EQ(face.getText(corner), row.text[corner]) << row.line << ", corner " << corner;
        EXPECT_EQ(face.getNormal(corner), row.normal[corner]) << row.line << ", corner " << corner;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, MeshIndexFaceTest, ::testing::ValuesIn(faceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeshIndexTest, FewerThanThreeCornersThrow)
{
    for (const char* text : {"f 1/1/1 2/2/2", "f 1", "f ", "f  \r"}) {
        std::string line = text;
        EXPECT_THROW(MeshIndex face(line.data()), std::runtime_error) << text;
    }
}

TEST(MeshIndexTest, StrsepSplitsFieldsInPlace)
{
    std::string text = "1//3";
    char* cursor = text.data();
    std::vector<std::string> fields;
    // The last field sets the cursor to null, and the call after that returns null and ends the
    // loop: "1//3" gives "1", then an empty field, then "3".
    while (const char* field = MeshIndex::strsep(&cursor, "/"))
        fields.emplace_back(field);
    EXPECT_EQ(fields, (std::vector<std::string>{"1", "", "3"}));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(MeshIndex::strsep(&cursor, "/"), nullptr);

    std::string plain = "17";
    cursor = plain.data();
    // With no delimiter in the text, the whole of it is the field, returned at its own address
    // rather than as a copy.
    EXPECT_EQ(MeshIndex::strsep(&cursor, "/"), plain.data());
    EXPECT_EQ(cursor, nullptr);

    // Any of several delimiters ends a field.
    std::string mixed = "a,b;c";
    cursor = mixed.data();
    EXPECT_STREQ(MeshIndex::strsep(&cursor, ",;"), "a");
    EXPECT_STREQ(MeshIndex::strsep(&cursor, ",;"), "b");
    EXPECT_STREQ(MeshIndex::strsep(&cursor, ",;"), "c");
}

} // namespace
