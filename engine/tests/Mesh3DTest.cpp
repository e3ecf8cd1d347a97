// The OBJ reader and mesh builder without a GL context.
#include <zf_engine/Mesh3D.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using zf_engine::Mesh3D;

namespace {

using Floats = std::vector<float>;

// A mesh read from text; the stream lives beside it.
struct Parsed {
    // Must stay declared before mesh: members are initialised in the order of declaration, and the
    // mesh reads from this stream in its constructor.
    std::istringstream in;
    Mesh3D mesh;
    explicit Parsed(const std::string& text) : in(text), mesh(in, "test.obj", Mesh3D::WithoutGL{}) {}
};

TEST(Mesh3DTest, ReadsNumbersAndDropsExtraOnes)
{
    Parsed p("v 1 2 3 4\nvt 0.5 0.25 0\nvn 0 0 1\nv -1.5e1 .5 7\n");
    EXPECT_EQ(p.mesh.getPositions(), (Floats{1, 2, 3, -15, 0.5f, 7}));
    EXPECT_EQ(p.mesh.getTexCoords(), (Floats{0.5f, 0.25f}));
    EXPECT_EQ(p.mesh.getNormals(), (Floats{0, 0, 1}));
    EXPECT_TRUE(p.mesh.getHasNormals());
    EXPECT_TRUE(p.mesh.getHasTexCoords());
    EXPECT_EQ(p.mesh.getFaceCount(), 0u);
    EXPECT_EQ(p.mesh.getIndexCount(), 0);
    // Counts two floats for each position, not for each vt line: two positions give 4, though the
    // file has a single texture coordinate.
    EXPECT_EQ(p.mesh.getTexCoordCount(), 4);
}

TEST(Mesh3DTest, IgnoresOtherLines)
{
    // A "v" and a tab, leading white space, comments, groups, parameter-space vertices: none is a
    // position, so the positions after them shift to lower numbers.
    Parsed p("# comment\nv\t9 9 9\n v 9 9 9\no thing\ng group\ns 1\nusemtl m\nvp 9 9\n\nv 1 2 3\n"
             "v 4 5 6\nv 7 8 9\nf\t1 2 3\nf 1 2 3\n");
    EXPECT_EQ(p.mesh.getPositions(), (Floats{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(p.mesh.getHasNormals());
    EXPECT_FALSE(p.mesh.getHasTexCoords());
    // Only one face is read, because the one with a tab after its f is skipped like the v with a
    // tab.
    EXPECT_EQ(p.mesh.getIndexData(), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(Mesh3DTest, CarriageReturnsStopTheConversions)
{
    Parsed p("v 1 2 3\r\nv 4 5 6\r\nv 7 8 9\r\nvt 0.5 1\r\nvn 0 1 0\r\nf 3/1/1 2/1/1 1/1/1\r\n");
    EXPECT_EQ(p.mesh.getPositions(), (Floats{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(p.mesh.getTexCoords(), (Floats{0.5f, 1}));
    EXPECT_EQ(p.mesh.getNormals(), (Floats{0, 1, 0}));
    // The last number on each line is followed directly by the carriage return, as in "1/1/1\r",
    // and must still convert.
    EXPECT_EQ(p.mesh.getIndexData(), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(Mesh3DTest, LineOf199CharactersIsReadWhole)
{
    std::string line = "v 1 2 34";
    // Pads after "v " so that the digits stay at the end: 8 characters plus 191 spaces make 199,
    // and the final 4 is the last character that fits.
    line.insert(2, 199 - line.size(), ' ');
    ASSERT_EQ(line.size(), 199u);
    Parsed p(line + "\nv 4 5 6\n");
    EXPECT_EQ(p.mesh.getPositions(), (Floats{1, 2, 34, 4, 5, 6}));
}

TEST(Mesh3DTest, LongerLineIsCutTo199AndEndsTheReading)
{
    std::string line = "v 1 2 34";
    line.insert(2, 200 - line.size(), ' ');
    ASSERT_EQ(line.size(), 200u);
    Parsed p(line + "\nv 4 5 6\n");
    // The cut removes the 4, so 34 is read as 3. Reading then stops without an exception, and the
    // position on the next line never arrives.
    EXPECT_EQ(p.mesh.getPositions(), (Floats{1, 2, 3}));
}

// Comment lines of exactly `bytes` characters, newlines included.
std::string filler(std::size_t bytes)
{
    std::string text;
    // Each full line is 100 characters with its newline. The loop stops with 1 to 100 left, so the
    // last line always has room for its newline: for 65536 it adds 655 lines and leaves 36.
    while (bytes - text.size() > 100)
        text += "#" + std::string(98, 'x') + "\n";
    if (text.size() < bytes)
        text += std::string(bytes - text.size() - 1, '#') + "\n";
    return text;
}

TEST(Mesh3DTest, LongLinesAcrossTheReadChunks)
{
    // The reader takes the stream 64 KiB at a time; the outcome must not depend on where a line falls.
    const std::size_t chunk = 1 << 16;
    // These starts put the chunk boundary just after character 199 of the line, just before it, in
    // the middle, after the v, and at or before the start of the line.
    for (std::size_t start : {chunk - 199, chunk - 198, chunk - 100, chunk - 1, chunk, chunk + 1}) {
        for (std::size_t length : {199u, 200u}) {
            std::string line = "v 1 2 34";
            line.insert(2, length - line.size(), ' ');
            Parsed p(filler(start) + line + "\nv 4 5 6\n");
            const Floats expected = length == 199 ? Floats{1, 2, 34, 4, 5, 6} : Floats{1, 2, 3};
            EXPECT_EQ(p.mesh.getPositions(), expected) << "line of " << length << " at " << start;
        }
    }
}

TEST(Mesh3DTest, LastLineWithoutNewlineIsRead)
{
    // The end of the stream closes a line as a newline does, and is not taken for a line that was
    // too long.
    Parsed p("v 1 2 3\nv 4 5 6");
    EXPECT_EQ(p.mesh.getPositions(), (Floats{1, 2, 3, 4, 5, 6}));
}

TEST(Mesh3DTest, MissingFileIsAnEmptyMesh)
{
    // A missing file gives an empty mesh without an exception, unlike a malformed one, which
    // throws.
    const Mesh3D mesh("tests/fixtures/no-such-mesh.obj", Mesh3D::WithoutGL{});
    EXPECT_TRUE(mesh.getPositions().empty());
    EXPECT_EQ(mesh.getFaceCount(), 0u);
    EXPECT_EQ(mesh.getIndexCount(), 0);
    EXPECT_TRUE(mesh.getNormalData().empty());
}

TEST(Mesh3DTest, CornerReadLastDecidesASharedVertex)
{
    // Position 1 with normal 1, then normal 2 in a later face, then within one face normals 3 and 4.
    Parsed p("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nvn 0 1 0\nvn 0 0 1\nvn 0 0 -1\nvt 0.1 0.2\nvt 0.3 0.4\n"
             "f 1/1/1 2/1/1 3/1/1\nf 1/2/2 3/1/1 2/1/1\nf 2/1/3 2/2/4 3/1/1\n");
    // There is one normal slot for each position, and corners overwrite it in file order: position
    // 1 ends with normal 2, position 2 with normal 4 and position 3 with normal 1. Vertices are
    // not split where faces disagree.
    EXPECT_EQ(p.mesh.getNormalData(), (Floats{0, 1, 0, 0, 0, -1, 1, 0, 0}));
    EXPECT_EQ(p.mesh.getTexCoordData(), (Floats{0.3f, 0.4f, 0.3f, 0.4f, 0.1f, 0.2f}));
    // The third face names position 2 twice and is still kept, as the indices 1, 1, 2.
    EXPECT_EQ(p.mesh.getIndexData(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 1, 1, 1, 2}));
    EXPECT_EQ(p.mesh.getIndexCount(), 9);
}

TEST(Mesh3DTest, UnusedSlotsAndMissingKindsAreZero)
{
    Parsed p("v 1 1 1\nv 2 2 2\nv 3 3 3\nv 4 4 4\nf 1 2 3\n");
    // Four positions give 12 normal floats and 8 texture floats even when the file has neither
    // kind, so the arrays stay in step with the indices.
    EXPECT_EQ(p.mesh.getNormalData(), Floats(12, 0.0f));
    EXPECT_EQ(p.mesh.getTexCoordData(), Floats(8, 0.0f));
    EXPECT_EQ(p.mesh.getTexCoordCount(), 8);

    Parsed q("v 1 1 1\nv 2 2 2\nv 3 3 3\nv 4 4 4\nvn 0 0 1\nvt 1 1\nf 1/1/1 2/1/1 3/1/1\n");
    EXPECT_EQ(q.mesh.getNormalData(), (Floats{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(q.mesh.getTexCoordData(), (Floats{1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST(Mesh3DTest, NormalsOnlyFileAcceptsEmptyTextureFields)
{
    const std::string header = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nvn 0 1 0\nvn 0 0 1\nvn 1 1 0\nvn 1 1 1\n";
    Parsed p(header + "f 1//3 2//4 3//5\n");
    EXPECT_EQ(p.mesh.getNormalData(), (Floats{0, 0, 1, 1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(p.mesh.getTexCoordData(), Floats(6, 0.0f));
    // A single vt line makes the texture field required, so the same face that was accepted above
    // now throws.
    EXPECT_THROW(Parsed(header + "vt 0 0\nf 1//3 2//4 3//5\n"), std::out_of_range);
}

struct RangeCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* face;
};

// Three positions, two texture coordinates and two normals; each face names one number the file
// does not have, or leaves out a field that the file's lines require.
const RangeCase rangeCases[] = {
    {"PositionZero", "f 0/1/1 2/1/1 3/1/1"},
    {"PositionPastEnd", "f 1/1/1 2/1/1 4/1/1"},
    {"PositionNegative", "f 1/1/1 -1/1/1 3/1/1"},
    {"PositionFieldEmpty", "f /1/1 2/1/1 3/1/1"},
    {"NormalZero", "f 1/1/0 2/1/1 3/1/1"},
    {"NormalPastEnd", "f 1/1/1 2/1/3 3/1/1"},
    {"NormalFieldMissing", "f 1/1/1 2/1/1 3/1"},
    {"TextureEmpty", "f 1//1 2/1/1 3/1/1"},
    {"TexturePastEnd", "f 1/1/1 2/1/1 3/3/1"},
    {"TextureFieldMissing", "f 1/1/1 2 3/1/1"},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const RangeCase& row, std::ostream* out)
{
    *out << row.name;
}

class Mesh3DRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Mesh3DRangeTest, Throws)
{
    const std::string file = std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\nvn 0 1 0\n")
                             + GetParam().face + "\n";
    // The variable needs its name: Parsed(file) as a statement would declare a variable called
    // file instead of parsing the text.
    EXPECT_THROW(Parsed p(file), std::out_of_range) << GetParam().face;
}

INSTANTIATE_TEST_SUITE_P(Faces, Mesh3DRangeTest, ::testing::ValuesIn(rangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mesh3DTest, PositionIsCheckedWithoutNormalAndTextureLines)
{
    // Without vn and vt lines only the position number is left to check: 3 is past the end of two
    // positions, and in the next file even 1 is.
    EXPECT_THROW(Parsed("v 0 0 0\nv 1 0 0\nf 1 2 3\n"), std::out_of_range);
    EXPECT_THROW(Parsed("f 1 2 3\n"), std::out_of_range);
}

TEST(Mesh3DTest, ShortLinesThrowNamingTheLine)
{
    struct {
        const char* text;
        const char* where;
    } const cases[] = {
        {"v 1 2 3\nv 1 2\n", "test.obj:2:"},
        {"vt 1\n", "test.obj:1:"},
        {"# c\n\nvn 1 2\n", "test.obj:3:"},
        {"v 1 2 3\nv 1 2 3\nv 1 2 3\nf 1 2\n", "test.obj:4:"},
        {"v \n", "test.obj:1:"},
    };
    for (const auto& row : cases) {
        try {
            Parsed p(row.text);
            // std::out_of_range is a logic_error, so a range failure in place of the expected
            // runtime_error would escape this handler and fail the test.
            ADD_FAILURE() << "no exception for " << row.text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.where), std::string::npos) << error.what();
        }
    }
}

} // namespace
