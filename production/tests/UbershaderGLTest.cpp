// The star-trail shader as shipped in data/shaders, built with the production's prelude and drawn over
// small hand-made photo stacks: what the uniforms of the contract do to the picture.
#include "GLTest.h"
#include "StartrailShaders.h"
#include <zf_engine/Shader.h>
#include <zf_engine/Sprite.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The engine compiles a shader file without its final line end, after the production's prelude; so
// does this rig.
std::string shaderSource(const char* path)
{
    // Binary mode keeps the line ends as they are stored, so the check and the cut below work on
    // the file's real last byte.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string source = text.str();
    EXPECT_FALSE(source.empty()) << path << " is missing or empty";
    // EXPECT_FALSE above only records a failure and carries on, while back() and pop_back() on an
    // empty string are undefined.
    if (!source.empty()) {
        EXPECT_EQ(source.back(), '\n') << path << " must end with a line end, which the engine drops";
        source.pop_back();
    }
    return zf_engine::Shader::withDefines(source, StartrailShaders().prelude());
}

// Channels are 0 to 255: makeStack() and makePicture() narrow them to bytes, and expectRgb()
// compares them as ints, so a difference below zero doesn't wrap.
struct Rgb {
    int r, g, b;
};

// Each test gets its own program, textures and uniform defaults. Within a test the uniforms keep
// their values from one draw to the next, so a test sets only what it changes and must undo what
// the next check should not see.
class UbershaderGLTest : public GLTest {
protected:
    // A 3:2 stack, like the photos, of layers that are each one flat colour.
    static constexpr int stackWidth = 60;
    // Even, so that topWhite splits a layer exactly, at row 20.
    static constexpr int stackHeight = 40;

    void SetUp() override
    {
        GLTest::SetUp();
        const std::string vs = shaderSource("data/shaders/ubershader.vs");
        const std::string fs = shaderSource("data/shaders/ubershader.fs");
        program = buildProgram(vs.c_str(), fs.c_str());
        // glUniform calls act on the program in use, so this has to come before setDefaults() and
        // any setter in a test.
        glUseProgram(program);

        sprite = std::make_unique<zf_engine::Sprite>();

        glGenTextures(3, textures);
        setDefaults();
    }

    void TearDown() override
    {
        glDeleteTextures(3, textures);
        // Destroyed here and not with the fixture object, which outlives GLTest::TearDown().
        sprite.reset();
        glDeleteProgram(program);
        GLTest::TearDown();
    }

    // The starting point is an empty range with no fade, zoom or overlay, which draws black until
    // a test sets starti and stopi or shows a picture.
    void setDefaults()
    {
        setInt("starti", 0);
        setInt("stopi", 0);
        setFloat("fade", 0.0f);
        setFloat("blendp", 1.0f);
        glUniform2f(glGetUniformLocation(program, "offset"), 0.0f, 0.0f);
        setFloat("zoom", 1.0f);
        setInt("skipi", 1);
        setInt("limi", 1);
        setFloat("showlogo", 0.0f);
        setFloat("showpreface", 0.0f);
        // The three samplers read the units that makeStack() and makePicture() bind: textures[n]
        // sits on unit n.
        setInt("stars", 0);
        setInt("logo", 1);
        setInt("preface", 2);
    }

    void setInt(const char* name, int value)
    {
        // GL also gives -1 for a uniform the linker found unused, and glUniform1i silently ignores
        // that location; without the expectation a misspelt name would go unnoticed.
        const GLint location = glGetUniformLocation(program, name);
        EXPECT_NE(location, -1) << "the shader does not declare " << name;
        glUniform1i(location, value);
    }

    void setFloat(const char* name, float value)
    {
        const GLint location = glGetUniformLocation(program, name);
        EXPECT_NE(location, -1) << "the shader does not declare " << name;
        glUniform1f(location, value);
    }

    // Layer i is the flat colour layers[i]; when topWhite is set, the top half of layer 0 is white.
    void makeStack(const std::vector<Rgb>& layers, bool topWhite = false)
    {
        std::vector<unsigned char> texels;
        for (size_t i = 0; i < layers.size(); ++i)
            for (int y = 0; y < stackHeight; ++y)
                for (int x = 0; x < stackWidth; ++x) {
                    // Row 0 is the bottom of a GL texture, so rows 20 to 39 are the top half.
                    const bool white = topWhite && i == 0 && y >= stackHeight / 2;
                    texels.push_back(white ? 255 : layers[i].r);
                    texels.push_back(white ? 255 : layers[i].g);
                    texels.push_back(white ? 255 : layers[i].b);
                }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_ARRAY, textures[0]);
        // This storage is immutable and a second call on the same texture is a GL error, so a test
        // can build only one stack.
        glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, stackWidth, stackHeight, static_cast<GLsizei>(layers.size()));
        // Rows are packed at three bytes a texel; an alignment of 1 holds for a width whose rows
        // are no multiple of 4 bytes.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, stackWidth, stackHeight, static_cast<GLsizei>(layers.size()),
                        GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    }

    // A square picture of one colour on the given unit (1 logo, 2 preface).
    void makePicture(int unit, Rgb colour)
    {
        // One texel is enough: with GL's default repeat wrapping every sample of it gives this
        // colour, so black bars beside it must come from the shader.
        const unsigned char texels[] = {static_cast<unsigned char>(colour.r), static_cast<unsigned char>(colour.g),
                                        static_cast<unsigned char>(colour.b), 255};
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }

    // Draws afresh with the uniforms as they stand, then reads one pixel, with y counted from the
    // bottom of the screen.
    Rgb drawAndRead(int x, int y)
    {
        sprite->draw();
        const std::vector<std::uint8_t> pixel = readPixels(x, y, 1, 1);
        EXPECT_EQ(pixel[3], 255) << "the picture is opaque";
        return {pixel[0], pixel[1], pixel[2]};
    }

    Rgb centre() { return drawAndRead(windowWidth / 2, windowHeight / 2); }

    GLuint program = 0;
    std::unique_ptr<zf_engine::Sprite> sprite;
    GLuint textures[3] = {};
};

void expectRgb(Rgb got, Rgb want, int tolerance, const char* what)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// The first three layers own one channel each, so a result shows which of them were drawn. The
// grey one shows only where a brighter layer is absent: with layer 1 alone it gives {40, 150, 40}.
const std::vector<Rgb> fourLayers = {{200, 0, 0}, {0, 150, 0}, {0, 0, 100}, {40, 40, 40}};

} // namespace

TEST_F(UbershaderGLTest, RangesStackTheirPhotosWithALightenBlend)
{
    makeStack(fourLayers);
    struct Case {
        const char* name;
        int starti, stopi, skipi, limi;
        float blendp;
        Rgb want;
    };
    // stopi is exclusive, and layer i is drawn when (i - starti) % limi < skipi. From starti -1
    // with limi 2 and skipi 1, layers 1 and 3 pass; from -2 with limi 3 only layer 1 does. At
    // blendp 0.5 the maximum {200, 150, 100} and the newest photo {0, 0, 100} meet at {100, 75,
    // 100}.
    const Case cases[] = {
        {"one photo is that photo", 1, 2, 1, 1, 1.0f, {0, 150, 0}},
        {"the last photo alone", 3, 4, 1, 1, 1.0f, {40, 40, 40}},
        {"a range is the brightest of its photos", 0, 3, 1, 1, 1.0f, {200, 150, 100}},
        {"the whole stack", 0, 4, 1, 1, 1.0f, {200, 150, 100}},
        {"every second layer from starti", 0, 4, 1, 2, 1.0f, {200, 0, 100}},
        {"two of every three", 1, 4, 2, 3, 1.0f, {0, 150, 100}},
        {"layers below 0 are skipped", -5, 2, 1, 1, 1.0f, {200, 150, 0}},
        {"a layer counts from a negative starti", -1, 4, 1, 2, 1.0f, {40, 150, 40}},
        {"layer 0 in a gap: the first drawn is 1", -2, 4, 1, 3, 1.0f, {0, 150, 0}},
        {"skipi 0 draws nothing", 0, 4, 0, 2, 1.0f, {0, 0, 0}},
        {"skipi above limi draws every layer", 0, 4, 5, 2, 1.0f, {200, 150, 100}},
        {"an empty range is black", 0, 0, 1, 1, 1.0f, {0, 0, 0}},
        {"a range ending below 0 is black", -15, -3, 1, 1, 1.0f, {0, 0, 0}},
        {"blendp 0 shows the newest photo drawn", 0, 3, 1, 1, 0.0f, {0, 0, 100}},
        {"blendp 0.5 is halfway", 0, 3, 1, 1, 0.5f, {100, 75, 100}},
    };
    // Every case sets all five uniforms, so none depends on the case before it.
    for (const Case& c : cases) {
        setInt("starti", c.starti);
        setInt("stopi", c.stopi);
        setInt("skipi", c.skipi);
        setInt("limi", c.limi);
        setFloat("blendp", c.blendp);
        expectRgb(centre(), c.want, 1, c.name);
    }
}

TEST_F(UbershaderGLTest, PhotoIsUprightAndCoversTheScreen)
{
    makeStack({{100, 100, 100}}, true);
    setInt("starti", 0);
    setInt("stopi", 1);
    sprite->draw();
    const std::vector<std::uint8_t> top = readPixels(windowWidth / 2, windowHeight - 1, 1, 1);
    const std::vector<std::uint8_t> bottom = readPixels(windowWidth / 2, 0, 1, 1);
    EXPECT_EQ(top[0], 255) << "the photo's top half is at the top of the screen";
    EXPECT_EQ(bottom[0], 100);
    // A 3:2 photo on a 16:9 screen fills the width (cropped at top and bottom), with no bars.
    const std::vector<std::uint8_t> left = readPixels(0, windowHeight / 4, 1, 1);
    // Three quarters up lies in the white half, a quarter up in the grey one; a bar at either side
    // would read 0.
    const std::vector<std::uint8_t> right = readPixels(windowWidth - 1, windowHeight * 3 / 4, 1, 1);
    EXPECT_EQ(left[0], 100);
    EXPECT_EQ(right[0], 255);
}

TEST_F(UbershaderGLTest, FadeDarkensTowardsBlack)
{
    makeStack({{200, 100, 50}});
    setInt("starti", 0);
    setInt("stopi", 1);
    setFloat("fade", 1.0f);
    // Black has to be exact; the other fades allow 1 for rounding to bytes.
    expectRgb(centre(), {0, 0, 0}, 0, "fade 1 is black");
    setFloat("fade", 0.5f);
    expectRgb(centre(), {100, 50, 25}, 1, "fade 0.5 halves");
    setFloat("fade", 0.0f);
    expectRgb(centre(), {200, 100, 50}, 1, "fade 0 leaves the photo");
}

TEST_F(UbershaderGLTest, PicturesAreFittedWithBlackBars)
{
    // Only the photo has blue where the logo has none, so blue tells how much of the photo shows
    // through: half of 90 is 45.
    makeStack({{0, 0, 90}});
    makePicture(1, {250, 200, 0});
    makePicture(2, {0, 220, 230});
    setInt("starti", 0);
    setInt("stopi", 1);

    setFloat("showlogo", 1.0f);
    expectRgb(centre(), {250, 200, 0}, 1, "the logo at the centre");
    // A square picture on a 16:9 screen spans the height, with bars left and right.
    expectRgb(drawAndRead(10, windowHeight / 2), {0, 0, 0}, 0, "bar left of the logo");
    // x is 960 - 540 + 10 = 430, just inside the square's left edge at 420, and y is 10 above the
    // bottom.
    expectRgb(drawAndRead(windowWidth / 2 - windowHeight / 2 + 10, 10), {250, 200, 0}, 1, "the logo's corner");

    setFloat("showlogo", 0.5f);
    expectRgb(centre(), {125, 100, 45}, 1, "half the logo over the photo");
    expectRgb(drawAndRead(10, windowHeight / 2), {0, 0, 45}, 1, "half a bar over the photo");

    setFloat("showlogo", 0.0f);
    setFloat("showpreface", 1.0f);
    expectRgb(centre(), {0, 220, 230}, 1, "the preface");
    expectRgb(drawAndRead(windowWidth - 10, windowHeight / 2), {0, 0, 0}, 0, "bar right of the preface");
}

TEST_F(UbershaderGLTest, OffsetAndZoomMoveAboutTheCentre)
{
    // No stack is needed: the default range is empty, so no photo layer is drawn.
    makePicture(1, {255, 255, 255});
    setFloat("showlogo", 1.0f);
    // The square logo spans x from 420 to 1500 on the 1920 x 1080 screen.
    const int edge = windowWidth / 2 - windowHeight / 2;
    expectRgb(drawAndRead(edge - 20, windowHeight / 2), {0, 0, 0}, 0, "outside the logo");
    setFloat("zoom", 1.1f);
    // The left edge moves from 420 to 960 - 540 * 1.1 = 366, which takes in the pixel at 400.
    expectRgb(drawAndRead(edge - 20, windowHeight / 2), {255, 255, 255}, 1, "zoom 1.1 widens the logo");
    setFloat("zoom", 1.0f);
    // A negative offset moves the sampled point left, so the picture moves right.
    glUniform2f(glGetUniformLocation(program, "offset"), -0.05f, 0.0f);
    expectRgb(drawAndRead(edge + 20, windowHeight / 2), {0, 0, 0}, 0, "the logo moved right");
    // Pixel 1520 lay outside the right edge at 1500 before the move; checking both edges tells a
    // shift from a shrunken logo.
    expectRgb(drawAndRead(windowWidth - edge + 20, windowHeight / 2), {255, 255, 255}, 1, "its right edge too");
}
