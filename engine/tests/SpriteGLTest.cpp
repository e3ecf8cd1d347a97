// The full-screen quad: its buffers, what it covers and which coordinates reach the fragment shader.
#include "GLTest.h"
#include <zf_engine/Sprite.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

using zf_engine::Sprite;

namespace {

// Positions go to clip space unchanged, so corners at -1 and 1 land exactly on the viewport's
// edges whatever its size. Locations 0 and 1 are the attribute indices the buffer test queries.
const char* const vertexSource = "#version 410 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "layout(location = 1) in vec2 texCoord;\n"
                                 "out vec2 coord;\n"
                                 "void main() { coord = texCoord; gl_Position = vec4(position, 0.0, 1.0); }\n";
// Writes the interpolated coordinate straight into red and green and leaves blue at 0, so one
// pixel tells both where in the quad it lies and that it was covered at all.
const char* const fragmentSource = "#version 410 core\n"
                                   "in vec2 coord;\n"
                                   "out vec4 colour;\n"
                                   "void main() { colour = vec4(coord, 0.0, 1.0); }\n";

class SpriteGLTest : public GLTest {
protected:
    // The base set-up runs first and its tear-down last, so the program is built and deleted
    // between the two.
    void SetUp() override
    {
        GLTest::SetUp();
        // Blue marks what the quad does not cover.
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // glClear has already used the blue, so resetting the clear colour leaves the blue pixels
        // in place and affects only later clears.
        glClearColor(0, 0, 0, 0);
        program = buildProgram(vertexSource, fragmentSource);
        glUseProgram(program);
    }
    void TearDown() override
    {
        // A program that is still current is only flagged by glDeleteProgram and lives on until it
        // is released, so it is released first.
        glUseProgram(0);
        glDeleteProgram(program);
        glBindVertexArray(0);
        GLTest::TearDown();
    }

    // Checks a width x height drawing at (x, y): every pixel drawn once, red = s and green = t at the
    // pixel's centre, so black at the bottom-left and yellow at the top-right.
    static void expectCoordinates(int x, int y, int width, int height)
    {
        // Four bytes a pixel, rows unpadded and bottom row first, so pixel (px, py) starts at 4 *
        // (py * width + px).
        const std::vector<std::uint8_t> pixels = readPixels(x, y, width, height);
        int wrong = 0;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                const std::uint8_t* pixel = &pixels[4 * (py * width + px)];
                // The rasterizer samples at pixel centres, hence the 0.5. At width 97 the first
                // pixel expects 0.5 / 97 * 255 = 1.31 and the last 253.69. The tolerance of 1.0
                // below leaves room for rounding to a byte and for interpolation error, while blue
                // must be exactly 0.
                const double s = (px + 0.5) / width * 255, t = (py + 0.5) / height * 255;
                if (std::abs(pixel[0] - s) > 1.0 || std::abs(pixel[1] - t) > 1.0 || pixel[2] != 0) {
                    // Only the first three bad pixels are printed, but all are counted, so a
                    // wholly wrong drawing does not flood the log.
                    if (wrong++ < 3)
                        ADD_FAILURE() << "pixel (" << px << ", " << py << ") is " << int(pixel[0]) << ", "
                                      << int(pixel[1]) << ", " << int(pixel[2]) << "; expected about " << s
                                      << ", " << t << ", 0";
                }
            }
        EXPECT_EQ(wrong, 0);
        // A corner pixel's centre is half a pixel from the edge, 127.5 / width in byte units. This
        // rounds up and adds 1 for tolerance: at width 40 the limit is 4.2, against an expected
        // 3.19.
        const double halfStepS = 128.0 / width + 1, halfStepT = 128.0 / height + 1;
        EXPECT_LE(pixels[0], halfStepS);
        EXPECT_LE(pixels[1], halfStepT) << "black at the bottom-left";
        // The last four bytes are the top-right pixel, so size - 4 is its red and size - 3 its
        // green.
        EXPECT_GE(pixels[pixels.size() - 4], 255 - halfStepS);
        EXPECT_GE(pixels[pixels.size() - 3], 255 - halfStepT) << "yellow at the top-right";
    }

    GLuint program = 0;
};

GLint boundArrayBuffer()
{
    // Starts at -1, which is no buffer name, so a query that writes nothing cannot pass for a
    // result.
    GLint buffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    return buffer;
}

// The answer belongs to the vertex array bound at the time of the call, so it must be asked while
// the sprite in question still has its own bound.
GLint attributeBuffer(int location)
{
    GLint buffer = -1;
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    return buffer;
}

} // namespace

TEST_F(SpriteGLTest, BuffersHoldTheQuadTightlyPacked)
{
    Sprite sprite;
    GLint vao = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_EQ(vao, static_cast<GLint>(sprite.getVAO())) << "the constructor leaves its vertex array bound";
    EXPECT_EQ(boundArrayBuffer(), attributeBuffer(1)) << "and the texture coordinate buffer";

    // Corners run counter-clockwise from the bottom-left, and each coordinate is (position + 1) /
    // 2: (-1, -1) gives (0, 0) and (1, 1) gives (1, 1).
    const float positions[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    const float texCoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float* expected[2] = {positions, texCoords};
    for (int location = 0; location < 2; ++location) {
        // Each starting value differs from the one expected below, so a failed query fails the
        // test.
        GLint enabled = 0, size = 0, type = 0, stride = -1, normalized = -1, bytes = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
        EXPECT_EQ(enabled, GL_TRUE);
        EXPECT_EQ(size, 2);
        EXPECT_EQ(type, GL_FLOAT);
        // A stride of 0 tells GL the pairs are tightly packed, here 8 bytes apart.
        EXPECT_EQ(stride, 0);
        EXPECT_EQ(normalized, GL_FALSE);
        // The size and content queries act on the buffer bound to this target. Rebinding it does
        // not disturb the attributes, which keep the buffer they were set up with.
        glBindBuffer(GL_ARRAY_BUFFER, attributeBuffer(location));
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        // Four corners of two 4-byte floats. A wrong size stops the test here, before 32 bytes are
        // read from a buffer that may be shorter.
        ASSERT_EQ(bytes, 32) << "attribute " << location;
        float contents[8] = {};
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, 32, contents);
        EXPECT_EQ(std::memcmp(contents, expected[location], 32), 0) << "attribute " << location;
    }
}

TEST_F(SpriteGLTest, DrawCoversTheViewportWithTextureCoordinates)
{
    Sprite sprite;
    glViewport(0, 0, 97, 61);
    sprite.draw();
    expectCoordinates(0, 0, 97, 61);
}

TEST_F(SpriteGLTest, SmallerViewportIsFilledExactly)
{
    Sprite sprite;
    const int x = 13, y = 7, width = 40, height = 30;
    glViewport(x, y, width, height);
    sprite.draw();
    expectCoordinates(x, y, width, height);

    // The frame may not exceed the smaller offset, y = 7, or the read would start below the
    // framebuffer. With 5 it starts at (8, 2) and spans 50 x 40.
    const int frame = 5;
    const std::vector<std::uint8_t> around = readPixels(x - frame, y - frame, width + 2 * frame, height + 2 * frame);
    int outside = 0;
    for (int py = 0; py < height + 2 * frame; ++py)
        for (int px = 0; px < width + 2 * frame; ++px) {
            const bool inside = px >= frame && px < frame + width && py >= frame && py < frame + height;
            // Blue alone decides: it is 255 where only the clear reached and 0 wherever the quad
            // was drawn.
            if (!inside && around[4 * (py * (width + 2 * frame) + px) + 2] != 255)
                ++outside;
        }
    EXPECT_EQ(outside, 0) << "nothing is drawn outside the viewport";
}

TEST_F(SpriteGLTest, TwoSpritesAreIndependent)
{
    // Held by pointer so that it can be destroyed while the second sprite lives. Its buffer names
    // are read before the second is constructed, since that constructor binds another vertex
    // array.
    auto first = std::make_unique<Sprite>();
    const GLuint firstNames[3] = {first->getVAO(), static_cast<GLuint>(attributeBuffer(0)),
                                  static_cast<GLuint>(attributeBuffer(1))};
    Sprite second;
    const GLuint secondNames[3] = {second.getVAO(), static_cast<GLuint>(attributeBuffer(0)),
                                   static_cast<GLuint>(attributeBuffer(1))};
    // Vertex arrays and buffers have separate name spaces.
    EXPECT_NE(firstNames[0], secondNames[0]);
    EXPECT_NE(firstNames[0], 0u);
    EXPECT_NE(secondNames[0], 0u);
    // A set drops duplicates, so a size of 4 proves that no buffer is shared within a sprite or
    // between the two.
    std::set<GLuint> buffers = {firstNames[1], firstNames[2], secondNames[1], secondNames[2]};
    EXPECT_EQ(buffers.size(), 4u) << "four distinct buffers";
    EXPECT_EQ(buffers.count(0), 0u);

    // Destroying the first must free its own three objects and leave the second able to draw,
    // which the drawing below checks.
    first.reset();
    EXPECT_FALSE(glIsVertexArray(firstNames[0]));
    EXPECT_FALSE(glIsBuffer(firstNames[1]));
    EXPECT_FALSE(glIsBuffer(firstNames[2]));

    glViewport(0, 0, 50, 50);
    second.draw();
    expectCoordinates(0, 0, 50, 50);
}
