// Texture loading: texels read back from GL for small JPEG, PNG and TGA files, the fixed sampler and
// unpack state, and what missing, corrupt and truncated files leave behind.
#include "GLTest.h"
#include "ImageFiles.h"
#include <zf_engine/Sprite.h>
#include "ScratchDir.h"
#include <zf_engine/Texture.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using zf_engine::ImgType;
using zf_engine::Texture;
using TextureGLTest = GLTest;

namespace {

// Opens GLTest's program builder to the helpers below.
struct Rig : GLTest {
    using GLTest::buildProgram;
};

// The channels are int rather than bytes, so expectUpright can take differences that go below
// zero, and a failure prints them as numbers, not as characters.
struct Rgba {
    int r, g, b, a;
};

std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Binds the texture on the active unit and leaves it bound, which texels and expectFixedState
// build on. The value starts at -1, so a query that GL rejects without writing a result cannot
// pass for a size of 0.
GLint levelParameter(GLuint texture, GLenum name)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

// Level 0 as RGBA bytes, texture row 0 (t = 0) first.
Bytes texels(GLuint texture)
{
    // These two calls also bind the texture, and glGetTexImage below reads whatever is bound. A
    // texture without a level 0 gives 0 by 0 here and so an empty result.
    const int width = levelParameter(texture, GL_TEXTURE_WIDTH), height = levelParameter(texture, GL_TEXTURE_HEIGHT);
    Bytes bytes(static_cast<size_t>(width) * height * 4);
    // The buffer has no room for row padding. Under a pack alignment of 8, for example, a row of
    // three texels, 12 bytes, would be padded to 16, and the second row would end at byte 28 of a
    // 24-byte buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return bytes;
}

// What a shader samples at each texel centre, texture row 0 first; this sees the texture's swizzle.
Bytes sampled(GLuint texture, int width, int height)
{
    static const char* vertex = "#version 410 core\n"
                                "layout(location = 0) in vec2 position;\n"
                                "layout(location = 1) in vec2 texCoord;\n"
                                "out vec2 coord;\n"
                                "void main() { coord = texCoord; gl_Position = vec4(position, 0.0, 1.0); }\n";
    static const char* fragment = "#version 410 core\n"
                                  "uniform sampler2D image;\n"
                                  "in vec2 coord;\n"
                                  "out vec4 colour;\n"
                                  "void main() { colour = texture(image, coord); }\n";
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // The target has the size of the texture under test, so one fragment falls on each texel
    // centre. There GL_LINEAR returns the texel itself with nothing blended in, which is what
    // allows an exact comparison. The null pointer reserves storage without filling it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // An ASSERT_ macro returns without a value, so it cannot be used in a function that returns
    // Bytes; a failure here is recorded and the drawing goes on.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    const GLuint program = Rig::buildProgram(vertex, fragment);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    // This takes the place of the target on unit 0, the unit the sampler uniform is set to. The
    // target stays attached to the framebuffer, so the shader reads one texture and writes
    // another.
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glViewport(0, 0, width, height);
    {
        zf_engine::Sprite quad;
        quad.draw();
    }
    Bytes pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // A program that is still current is only marked for deletion, so it is released first. The
    // default framebuffer likewise comes back before this one is deleted, and later tests don't
    // inherit any of these bindings.
    glUseProgram(0);
    glDeleteProgram(program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glBindVertexArray(0);
    return pixels;
}

// Compares RGBA bytes (texture row 0 first) with the expected colours given top row first, the way the
// image is seen: a picture shown upright has its top row at t = 1.
void expectUpright(const Bytes& actual, const std::vector<Rgba>& topFirst, int width, int height, int tolerance = 0)
{
    // The indexing below relies on this size. A failed ASSERT_ leaves only this helper, and the
    // calling test carries on. The expected list must hold width times height colours too, as the
    // loop reads every one of them.
    ASSERT_EQ(actual.size(), static_cast<size_t>(width) * height * 4);
    int wrong = 0;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Turns the row order over. For a 3x2 image, texture row 0 is compared with entries 3
            // to 5 of the list, the bottom row of the picture, and texture row 1 with entries 0 to
            // 2.
            const Rgba& want = topFirst[(height - 1 - row) * width + x];
            const std::uint8_t* got = &actual[4 * (row * width + x)];
            const Rgba have = {got[0], got[1], got[2], got[3]};
            if (std::abs(have.r - want.r) > tolerance || std::abs(have.g - want.g) > tolerance ||
                std::abs(have.b - want.b) > tolerance || std::abs(have.a - want.a) > tolerance) {
                // Only the first four mismatches are written out, so a picture that is wrong
                // throughout doesn't flood the log. The count goes on, and the check after the
                // loops reports the total.
                if (wrong++ < 4)
                    ADD_FAILURE() << "texture row " << row << " (image row " << height - 1 - row << ") x " << x
                                  << ": " << have << ", expected " << want;
            }
        }
    EXPECT_EQ(wrong, 0);
}

// Needs a texture that has an image, and has to run before anything else sets the unpack
// alignment: that value belongs to the context, not to the texture, so the last check sees
// whatever was set last.
void expectFixedState(const Texture& texture)
{
    glBindTexture(GL_TEXTURE_2D, texture.getTexID());
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_REPEAT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_REPEAT);
    const GLint internalFormat = levelParameter(texture.getTexID(), GL_TEXTURE_INTERNAL_FORMAT);
    // GL may report the unsized format as it was asked for or the sized one it chose, so both are
    // accepted.
    EXPECT_TRUE(internalFormat == GL_RGBA || internalFormat == GL_RGBA8) << internalFormat;
    GLint levels = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &levels);
    GLint level1 = -1;
    // A level that was never specified has width 0, so a generated mipmap chain would show up here
    // as a width above 0. It reads the texture that levelParameter has just bound again.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
    EXPECT_EQ(level1, 0) << "no mipmaps";
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1) << "the unpack alignment stays 1 after a load";
}

// Goes through a real file, so a test covers opening and reading as well as decoding. The caller
// owns the texture and can end its life at a chosen point, as DestructorDeletesTheTexture does.
std::unique_ptr<Texture> load(const ScratchDir& scratch, const std::string& name, const Bytes& bytes, ImgType kind)
{
    const std::string path = scratch.write(name, asString(bytes));
    return std::make_unique<Texture>(path.c_str(), kind);
}

const Rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};

} // namespace

// Three RGB pixels make a row of 9 bytes, which is no multiple of 4. Tightly packed rows of that
// length come out skewed if GL steps through them with an alignment of 4, where it expects 12
// bytes a row.
TEST_F(TextureGLTest, JpegIsUprightAtWidthThree)
{
    ScratchDir scratch;
    // Eight red rows over eight blue ones: each 8x8 block is one colour, so quality 100 keeps it.
    const int width = 3, height = 16;
    Bytes rgb;
    std::vector<Rgba> expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = y < 8 ? red : blue;
            rgb.insert(rgb.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
            expected.push_back(c);
        }
    // A unit other than 0 shows that the load binds on whichever unit is active. The binding query
    // below must come before the switch back to unit 0, because it answers for the active unit
    // only. The alignment of 4 is there for the load to replace.
    glActiveTexture(GL_TEXTURE2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    auto texture = load(scratch, "image.jpg", encodeJPEG(rgb, width, height), zf_engine::IMG_JPEG);

    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(texture->getTexID())) << "left bound on the active unit";
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(texture->getWidth(), width);
    EXPECT_EQ(texture->getHeight(), height);
    expectFixedState(*texture);
    // JPEG goes through a colour conversion with rounding even at quality 100, so each channel may
    // be off by up to 3. Red and blue lie far enough apart that a flipped picture still fails.
    expectUpright(texels(texture->getTexID()), expected, width, height, 3);
}

struct PngCase {
    const char* name;
    PngDescription file;
    // Texels as GL holds them, and as a shader samples them (they differ only through a swizzle).
    std::vector<Rgba> stored;
    // Left empty when sampling gives the same colours as the stored texels; LoadsUpright then
    // compares both readings with the stored list.
    std::vector<Rgba> seen;
};

// GoogleTest finds this overload by the type of its argument and uses it to describe the parameter
// in its output; otherwise it would dump the bytes of the struct.
void PrintTo(const PngCase& c, std::ostream* out)
{
    *out << c.name;
}

class TexturePngGLTest : public GLTest, public testing::WithParamInterface<PngCase> {};

TEST_P(TexturePngGLTest, LoadsUpright)
{
    ScratchDir scratch;
    const PngCase& c = GetParam();
    // The capture surrounds the load alone, so a warning printed while a valid file is decoded
    // fails the test.
    testing::internal::CaptureStderr();
    auto texture = load(scratch, "image.png", encodePNG(c.file), zf_engine::IMG_PNG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // These must hold before the pixels are compared, since the expected lists are laid out for
    // the width and height of the description.
    ASSERT_EQ(texture->getWidth(), c.file.width);
    ASSERT_EQ(texture->getHeight(), c.file.height);
    expectFixedState(*texture);
    expectUpright(texels(texture->getTexID()), c.stored, c.file.width, c.file.height);
    expectUpright(sampled(texture->getTexID(), c.file.width, c.file.height), c.seen.empty() ? c.stored : c.seen,
                  c.file.width, c.file.height);
}

// Takes rows as packed PNG bytes, not as pixels: three pixels fill one byte at 1 or 2 bits, 3
// bytes as 8-bit grey and 18 as 16-bit RGB. The width is fixed at 3, so each row has to describe
// exactly three pixels, and the height follows from the number of rows.
PngDescription png(int colorType, int bitDepth, std::vector<Bytes> rows)
{
    PngDescription d;
    d.width = 3;
    d.height = static_cast<int>(rows.size());
    d.colorType = colorType;
    d.bitDepth = bitDepth;
    d.rows = std::move(rows);
    return d;
}

PngDescription withPalette(PngDescription d, std::vector<png_color> palette, Bytes alpha = {})
{
    d.palette = std::move(palette);
    d.paletteAlpha = std::move(alpha);
    return d;
}

// The grey value is a sample as the file stores it, so at 8 bits 20 makes each pixel of value 20
// transparent and leaves the others opaque.
PngDescription withTransparentGrey(PngDescription d, int grey)
{
    d.transparentColor = true;
    d.transparent.gray = static_cast<png_uint_16>(grey);
    return d;
}

// At 3x3, PNG's interlacing leaves passes 2 and 3 without pixels, since they start at column 4 and
// row 4. Pass 7 carries the whole middle row. The case therefore covers empty passes as well as
// the reordering of rows.
PngDescription interlaced(PngDescription d)
{
    d.interlaced = true;
    return d;
}

// Grey is stored in red alone, and grey with alpha in red and green; where the seen list differs,
// a swizzle spreads red over the colour and takes alpha from green. Palette2Bit unpacks 0x6c as 01
// 10 11 00, the last pair being padding. In Rgb16Bit the sample 0x12ff must give 0x12, where
// rounding to the nearest 8-bit value would give 0x13. Grey1Bit stretches 1 to 255. The names
// become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, TexturePngGLTest,
    testing::Values(
        PngCase{"Grey", png(PNG_COLOR_TYPE_GRAY, 8, {{10, 20, 30}, {40, 50, 60}}),
                {{10, 0, 0, 255}, {20, 0, 0, 255}, {30, 0, 0, 255}, {40, 0, 0, 255}, {50, 0, 0, 255}, {60, 0, 0, 255}},
                {}},
        PngCase{"GreyAlpha", png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{10, 100, 20, 110, 30, 120}, {40, 130, 50, 140, 60, 150}}),
                {{10, 100, 0, 255}, {20, 110, 0, 255}, {30, 120, 0, 255}, {40, 130, 0, 255}, {50, 140, 0, 255}, {60, 150, 0, 255}},
                {{10, 10, 10, 100}, {20, 20, 20, 110}, {30, 30, 30, 120}, {40, 40, 40, 130}, {50, 50, 50, 140}, {60, 60, 60, 150}}},
        PngCase{"Rgb", png(PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}}),
                {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {11, 12, 13, 255}, {14, 15, 16, 255}, {17, 18, 19, 255}},
                {}},
        PngCase{"Rgba", png(PNG_COLOR_TYPE_RGB_ALPHA, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}}),
                {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}, {21, 22, 23, 24}},
                {}},
        // Indices 1 2 3 and 3 0 1 at two bits each, most significant first.
        PngCase{"Palette2Bit", withPalette(png(PNG_COLOR_TYPE_PALETTE, 2, {{0x6c}, {0xc4}}), {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}),
                {red, {0, 255, 0, 255}, blue, blue, {0, 0, 0, 255}, red},
                {}},
        PngCase{"PaletteWithAlpha", withPalette(png(PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}, {2, 1, 0}}), {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {255, 128, 0}),
                {{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 0}, {70, 80, 90, 0}, {40, 50, 60, 128}, {10, 20, 30, 255}},
                {}},
        // Big-endian samples: the high byte is kept.
        PngCase{"Rgb16Bit", png(PNG_COLOR_TYPE_RGB, 16, {{0x12, 0xff, 0x34, 0x00, 0x56, 0x80, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0},
                                                         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12}}),
                {{0x12, 0x34, 0x56, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0x01, 0x03, 0x05, 255}, {0x07, 0x09, 0x0b, 255}, {0x0d, 0x0f, 0x11, 255}},
                {}},
        // Pixels 1 0 1 and 0 1 0, one bit each.
        PngCase{"Grey1Bit", png(PNG_COLOR_TYPE_GRAY, 1, {{0xa0}, {0x40}}),
                {{255, 0, 0, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}},
                {}},
        PngCase{"GreyWithTransparentValue", withTransparentGrey(png(PNG_COLOR_TYPE_GRAY, 8, {{10, 20, 30}, {20, 50, 20}}), 20),
                {{10, 255, 0, 255}, {20, 0, 0, 255}, {30, 255, 0, 255}, {20, 0, 0, 255}, {50, 255, 0, 255}, {20, 0, 0, 255}},
                {{10, 10, 10, 255}, {20, 20, 20, 0}, {30, 30, 30, 255}, {20, 20, 20, 0}, {50, 50, 50, 255}, {20, 20, 20, 0}}},
        PngCase{"Interlaced", interlaced(png(PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}, {21, 22, 23, 24, 25, 26, 27, 28, 29}})),
                {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {11, 12, 13, 255}, {14, 15, 16, 255}, {17, 18, 19, 255}, {21, 22, 23, 255}, {24, 25, 26, 255}, {27, 28, 29, 255}},
                {}}),
    [](const testing::TestParamInfo<PngCase>& info) { return info.param.name; });

struct TgaCase {
    const char* name;
    int imageType;
    int depth;
    // The bottom-up and top-down cases differ only in bit 0x20, the mark for a file stored top row
    // first. Both expect the same texels, which pins down that the loader pays no heed to that
    // bit.
    int descriptor;
    // Colour samples come in blue, green, red order, with alpha last: the bytes 3, 2, 1 are
    // expected as red 1, green 2, blue 3.
    Bytes pixels;
    // Expected top row first: rows go up in file order, so a file stored top row first is upside down.
    std::vector<Rgba> shown;
};

void PrintTo(const TgaCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextureTgaGLTest : public GLTest, public testing::WithParamInterface<TgaCase> {};

TEST_P(TextureTgaGLTest, LoadsRowsInFileOrder)
{
    ScratchDir scratch;
    const TgaCase& c = GetParam();
    const int width = 3, height = 2;
    auto texture = load(scratch, "image.tga", encodeTGA(c.imageType, width, height, c.depth, c.descriptor, c.pixels),
                        zf_engine::IMG_TGA);
    ASSERT_EQ(texture->getWidth(), width);
    ASSERT_EQ(texture->getHeight(), height);
    expectFixedState(*texture);
    expectUpright(texels(texture->getTexID()), c.shown, width, height);
}

// The first row in the file becomes texture row 0, which is the bottom of the picture. Grey8Bit
// holds 1 2 3 and then 4 5 6, so its expected list, top row first, starts with 4 5 6.
INSTANTIATE_TEST_SUITE_P(
    Files, TextureTgaGLTest,
    testing::Values(
        TgaCase{"Grey8Bit", 3, 8, 0, {1, 2, 3, 4, 5, 6},
                {{4, 0, 0, 255}, {5, 0, 0, 255}, {6, 0, 0, 255}, {1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}}},
        TgaCase{"Bgr24Bit", 2, 24, 0, {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17},
                {{11, 12, 13, 255}, {14, 15, 16, 255}, {17, 18, 19, 255}, {1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}}},
        // The first row in the file is the bottom row: shown upright, alpha included.
        TgaCase{"Bgra32BitBottomUp", 2, 32, 0x08, {0, 0, 255, 255, 0, 0, 255, 128, 0, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 128, 255, 0, 0, 0},
                {{0, 0, 255, 255}, {0, 0, 255, 128}, {0, 0, 255, 0}, {255, 0, 0, 255}, {255, 0, 0, 128}, {255, 0, 0, 0}}},
        // The same bytes marked top row first still go up in file order, so the picture is upside down.
        TgaCase{"Bgra32BitTopDown", 2, 32, 0x28, {0, 0, 255, 255, 0, 0, 255, 128, 0, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 128, 255, 0, 0, 0},
                {{0, 0, 255, 255}, {0, 0, 255, 128}, {0, 0, 255, 0}, {255, 0, 0, 255}, {255, 0, 0, 128}, {255, 0, 0, 0}}}),
    [](const testing::TestParamInfo<TgaCase>& info) { return info.param.name; });

TEST_F(TextureGLTest, UploadIgnoresAndResetsThePixelStoreState)
{
    ScratchDir scratch;
    // Each value would spoil the upload if it were still in force. With one-byte texels, a row
    // length of 7 at alignment 8 gives a stride of 8, so skipping one row and one pixel would
    // start reading at byte 9 of an image that has only 6.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
    auto texture = load(scratch, "image.tga", encodeTGA(3, 3, 2, 8, 0, {1, 2, 3, 4, 5, 6}), zf_engine::IMG_TGA);
    expectUpright(texels(texture->getTexID()),
                  {{4, 0, 0, 255}, {5, 0, 0, 255}, {6, 0, 0, 255}, {1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}}, 3, 2);
    // Paired by index with the expected values. Three of these are GL's initial values, but the
    // alignment is not: GL starts at 4 and the load leaves 1.
    const GLenum names[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS};
    const GLint expected[4] = {1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        GLint value = -1;
        glGetIntegerv(names[i], &value);
        EXPECT_EQ(value, expected[i]) << "pixel store parameter " << i;
    }
}

TEST_F(TextureGLTest, DestructorDeletesTheTexture)
{
    ScratchDir scratch;
    GLuint name = 0;
    {
        auto texture = load(scratch, "image.tga", encodeTGA(3, 1, 1, 8, 0, {7}), zf_engine::IMG_TGA);
        // The name is kept outside the block because the texture has to be gone when it is tested
        // again. No other texture is created in between, so GL cannot have handed the name out
        // anew.
        name = texture->getTexID();
        ASSERT_TRUE(glIsTexture(name));
    }
    EXPECT_FALSE(glIsTexture(name));
}

// A texture without an image: a valid name, width and height 0, and no level 0.
void expectNoImage(const Texture& texture)
{
    EXPECT_NE(texture.getTexID(), 0u);
    EXPECT_EQ(texture.getWidth(), 0);
    EXPECT_EQ(texture.getHeight(), 0);
    EXPECT_EQ(levelParameter(texture.getTexID(), GL_TEXTURE_WIDTH), 0);
    // A generated name becomes a texture object only when it is first bound, and the width query
    // above has just bound it. Keep this check after that query.
    EXPECT_TRUE(glIsTexture(texture.getTexID())) << "the name can be bound as a 2D texture";
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(TextureGLTest, MissingFilesLeaveANameAndPrintNothing)
{
    ScratchDir scratch;
    // The 7 lies outside the known kinds, so the silence is checked for a kind that has no decoder
    // as well. Unlike a file that exists but is bad, a missing one must print no line at all.
    for (ImgType kind : {zf_engine::IMG_JPEG, zf_engine::IMG_PNG, zf_engine::IMG_TGA, static_cast<ImgType>(7)}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Texture texture(scratch.file("no-such-folder/missing").c_str(), kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "kind " << kind;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "kind " << kind;
        expectNoImage(texture);
    }
}

TEST_F(TextureGLTest, UnknownKindLoadsNothing)
{
    ScratchDir scratch;
    // The file is a valid one-pixel TGA and 3 is the first value after the three known kinds, so
    // nothing but the kind can be the reason for the empty texture.
    auto texture = load(scratch, "image.tga", encodeTGA(3, 1, 1, 8, 0, {7}), static_cast<ImgType>(3));
    expectNoImage(*texture);
}

struct BadFileCase {
    const char* name;
    ImgType kind;
    Bytes bytes;
    // The reason at the end of the one line printed on standard error.
    const char* reason;
};

void PrintTo(const BadFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextureBadFileGLTest : public GLTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(TextureBadFileGLTest, GivesNoImageAndOneLine)
{
    const BadFileCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.write("bad", asString(c.bytes));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Texture texture(path.c_str(), c.kind);
    // Both captures end before their text is checked, so that the report of a failed check is not
    // swallowed by a capture.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const char* decoders[3] = {"Texture::decodeJPEG(): ", "Texture::decodePNG(): ", "Texture::decodeTGA(): "};
    // The kind serves as an index, so the table must stay in the order JPEG, PNG, TGA, and a case
    // with another kind would read past its end.
    const std::string prefix = decoders[c.kind] + path + ": ";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the prefix. It also catches a load that prints nothing, which the newline
    // check below would let through: there both sides come to the largest size_t.
    EXPECT_EQ(errors.rfind(prefix, 0), 0u) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    expectNoImage(texture);
}

// Noise, so that the scan data is most of the file.
Bytes smallJpeg()
{
    Bytes rgb(32 * 32 * 3);
    // The noise follows from the index alone, so each call builds the same pixels. JpegTruncated
    // needs that, as it takes the length from one call and cuts the result of another.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
    return encodeJPEG(rgb, 32, 32);
}

// The cases below count bytes in this file. The first 33 are the 8-byte signature and the 25-byte
// IHDR chunk, so PngHeaderOnly has no pixel data. Counting 20 back from the end passes the 12-byte
// IEND chunk and the 4-byte CRC of the data and reaches the first byte of zlib's own 4-byte
// checksum, hence "incorrect data check".
Bytes smallPng()
{
    return encodePNG(png(PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}}));
}

// The count must not exceed the size, or resize would append zero bytes instead of cutting.
Bytes firstBytes(Bytes bytes, size_t count)
{
    bytes.resize(count);
    return bytes;
}

Bytes withFlippedByte(Bytes bytes, size_t fromEnd)
{
    // Counts from 1 for the last byte up to the size for the first; 0 would index past the end.
    // Flipping bits with a nonzero mask always changes the byte, whatever it held.
    bytes[bytes.size() - fromEnd] ^= 0x55;
    return bytes;
}

// A side of 40000 is refused for its length alone, while 16000 passes that limit and is refused
// because the file is too short for it. The TGA figures include the 18-byte header: 2x2 at 32 bits
// needs 18 + 16 = 34 bytes, but 18 + 5 = 23 are there. For 16000x16000 it is 1024000000 + 18.
INSTANTIATE_TEST_SUITE_P(
    Files, TextureBadFileGLTest,
    testing::Values(
        BadFileCase{"JpegEmpty", zf_engine::IMG_JPEG, {}, ""},
        BadFileCase{"JpegGarbage", zf_engine::IMG_JPEG, Bytes(100, 0x42), "Not a JPEG file"},
        BadFileCase{"JpegHeaderOnly", zf_engine::IMG_JPEG, firstBytes(smallJpeg(), 200), ""},
        BadFileCase{"JpegTruncated", zf_engine::IMG_JPEG, firstBytes(smallJpeg(), smallJpeg().size() / 2), "Premature end of JPEG file"},
        BadFileCase{"JpegMoreThanTheFileHolds", zf_engine::IMG_JPEG, withJpegSize(smallJpeg(), 16000, 16000), "cannot hold a 16000x16000 image"},
        BadFileCase{"JpegTooWide", zf_engine::IMG_JPEG, withJpegSize(smallJpeg(), 40000, 8), "40000x8 image is too large"},
        BadFileCase{"PngEmpty", zf_engine::IMG_PNG, {}, "not a PNG file"},
        BadFileCase{"PngGarbage", zf_engine::IMG_PNG, Bytes(100, 0x42), "not a PNG file"},
        BadFileCase{"PngTruncated", zf_engine::IMG_PNG, firstBytes(smallPng(), smallPng().size() - 20), "file ends early"},
        BadFileCase{"PngHeaderOnly", zf_engine::IMG_PNG, firstBytes(smallPng(), 33), "file ends early"},
        BadFileCase{"PngBadCrc", zf_engine::IMG_PNG, withFlippedByte(smallPng(), 20), "incorrect data check"},
        BadFileCase{"PngTooWide", zf_engine::IMG_PNG, withPngSize(smallPng(), 40000, 2), "40000x2 image is too large"},
        BadFileCase{"PngMoreThanTheFileHolds", zf_engine::IMG_PNG, withPngSize(smallPng(), 16000, 16000), "cannot hold a 16000x16000 image"},
        BadFileCase{"TgaEmpty", zf_engine::IMG_TGA, {}, "0 bytes, shorter than the 18-byte header"},
        BadFileCase{"TgaShortHeader", zf_engine::IMG_TGA, Bytes(10, 0), "10 bytes, shorter than the 18-byte header"},
        BadFileCase{"TgaTruncatedPixels", zf_engine::IMG_TGA, encodeTGA(2, 2, 2, 32, 0, Bytes(5, 1)), "23 bytes, header says 34"},
        BadFileCase{"TgaHugeHeaderSmallFile", zf_engine::IMG_TGA, encodeTGA(2, 16000, 16000, 32, 0, Bytes(4, 1)), "22 bytes, header says 1024000018"},
        BadFileCase{"TgaImageId", zf_engine::IMG_TGA, encodeTGA(2, 1, 1, 24, 0, Bytes(6, 1), 3), "image ID"},
        BadFileCase{"TgaColourMap", zf_engine::IMG_TGA, encodeTGA(1, 1, 1, 8, 0, Bytes(4, 1), 0, 1), "colour map"},
        BadFileCase{"TgaRunLength", zf_engine::IMG_TGA, encodeTGA(10, 1, 1, 24, 0, Bytes(4, 1)), "image type 10"},
        BadFileCase{"Tga16Bit", zf_engine::IMG_TGA, encodeTGA(2, 1, 1, 16, 0, Bytes(2, 1)), "16 bits per pixel"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

// An image larger than GL's largest texture would only be a black texture: it is refused from its
// header, before it is decoded, with one line that gives GL's limit. One of the largest size loads.
TEST_F(TextureGLTest, ImageBeyondTheLargestTextureIsRefusedFromItsHeader)
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // From here up the decoders' own limit would refuse the image first, with a different message,
    // so GL's limit could not be observed.
    if (largest >= Texture::maxDimension)
        GTEST_SKIP() << "GL takes sides of " << largest << ", beyond the decoders' own limit";
    const int side = largest + 1;
    // One side of each image is just past the limit, the height for PNG and the width for the
    // others. The TGA carries all the pixel bytes its header calls for, so its width is the only
    // thing wrong with it.
    struct Case {
        ImgType kind;
        Bytes bytes;
        int width, height;
        const char* decoder;
    } cases[] = {
        {zf_engine::IMG_JPEG, withJpegSize(smallJpeg(), side, 8), side, 8, "Texture::decodeJPEG(): "},
        {zf_engine::IMG_PNG, withPngSize(smallPng(), 3, side), 3, side, "Texture::decodePNG(): "},
        {zf_engine::IMG_TGA, encodeTGA(3, side, 1, 8, 0, Bytes(side, 1)), side, 1, "Texture::decodeTGA(): "},
    };
    const std::string limit = std::to_string(largest) + "x" + std::to_string(largest);
    ScratchDir scratch;
    for (const Case& c : cases) {
        const std::string path = scratch.write("huge", c.bytes);
        testing::internal::CaptureStderr();
        Texture texture(path.c_str(), c.kind);
        // Compares the whole output, so a second line from a later step would fail the test too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.decoder + path + ": " + std::to_string(c.width) + "x" + std::to_string(c.height)
                      + " image is too large for GL, which takes at most " + limit + "\n");
        expectNoImage(texture);
    }

    // The other side of the boundary: exactly the largest width must load. GL is asked for the
    // width as well, since an upload it had refused would leave level 0 empty whatever the object
    // reports.
    const std::string path = scratch.write("widest.tga", encodeTGA(3, largest, 1, 8, 0, Bytes(largest, 9)));
    const Texture widest(path.c_str(), zf_engine::IMG_TGA);
    EXPECT_EQ(widest.getWidth(), largest);
    EXPECT_EQ(levelParameter(widest.getTexID(), GL_TEXTURE_WIDTH), largest);
}

// A path that names a directory, a FIFO or a device gives no image and one line naming what it is,
// at once: a FIFO without a writer, or /dev/zero, would otherwise hold the loader for good.
TEST_F(TextureGLTest, SpecialFilesGiveNoImageAndOneLine)
{
    ScratchDir scratch;
    const std::string folder = scratch.makeDir("folder");
    const std::string fifo = scratch.file("picture.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* what;
    } cases[] = {{folder, "a directory"}, {fifo, "a FIFO"}, {"/dev/zero", "a character device"}};
    // Here the prefix names the load step, not the decode step as for bad contents: the path is
    // refused before a decoder runs. The table is indexed by kind and must keep the order JPEG,
    // PNG, TGA.
    const char* loaders[3] = {"Texture::loadJPEG(): ", "Texture::loadPNG(): ", "Texture::loadTGA(): "};
    for (const Case& c : cases) {
        // Every path is tried with all three kinds, so each loader has to make the check itself.
        // The FIFO as a PNG, for instance, must print "Texture::loadPNG(): ", the path and ": not
        // a regular file (a FIFO)".
        for (ImgType kind : {zf_engine::IMG_JPEG, zf_engine::IMG_PNG, zf_engine::IMG_TGA}) {
            testing::internal::CaptureStderr();
            Texture texture(c.path.c_str(), kind);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      loaders[kind] + c.path + ": not a regular file (" + c.what + ")\n");
            expectNoImage(texture);
        }
    }
}
