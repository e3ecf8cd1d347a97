// The full-screen triangle covers the viewport, each pixel once, and nothing outside it.
#include "GLTest.h"
#include <zf_engine/FullScreenTriangle.h>

#include <cstddef>
#include <string>
#include <vector>

using zf_engine::FullScreenTriangle;

namespace {

// A quarter of full red, added: a pixel drawn twice would show 128.
const char* const quarterRed = "#version 410 core\n"
                               "out vec4 colour;\n"
                               "void main() { colour = vec4(0.25, 0.0, 0.0, 1.0); }\n";

class FullScreenTriangleGLTest : public GLTest {};

TEST_F(FullScreenTriangleGLTest, DrawsEveryPixelOfTheViewportOnceAndNoneOutside)
{
    const GLuint program = buildProgram(FullScreenTriangle::getVertexSource(), quarterRed);
    ASSERT_NE(program, 0u);
    {
        const FullScreenTriangle triangle;
        // An odd viewport away from the window's corner, so that its edges are seen from outside.
        const int x = 10, y = 7, width = 61, height = 37;
        glViewport(x, y, width, height);
        glUseProgram(program);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        triangle.draw();
        glDisable(GL_BLEND);
        glUseProgram(0);
        glViewport(0, 0, windowWidth, windowHeight);

        const int around = 3;
        const int w = width + 2 * around, h = height + 2 * around;
        const std::vector<std::uint8_t> pixels = readPixels(x - around, y - around, w, h);
        int wrong = 0;
        std::string first;
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column) {
                const bool inside = column >= around && column < around + width && row >= around && row < around + height;
                const std::uint8_t red = pixels[4 * (static_cast<std::size_t>(row) * w + column)];
                if (red != (inside ? 64 : 0) && wrong++ == 0)
                    first = std::to_string(column - around) + "," + std::to_string(row - around) + ": " + std::to_string(red);
            }
        EXPECT_EQ(wrong, 0) << "first at " << first;
    }
    glDeleteProgram(program);
}

} // namespace
