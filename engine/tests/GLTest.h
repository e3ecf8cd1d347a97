// Test rig for code that needs OpenGL: one hidden OpenGL 4.1 core context on SDL's offscreen video
// driver (Mesa's software renderer, no display needed), made once per test process and kept current.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class GLTest : public ::testing::Test {
public:
    // The size of the hidden window's default framebuffer.
    static constexpr int windowWidth = 1920;
    static constexpr int windowHeight = 1080;

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // RGBA bytes of a rectangle of the bound read framebuffer, bottom row first.
    static std::vector<std::uint8_t> readPixels(int x, int y, int width, int height);
    // Compiles and links a program from inline sources; fails the test when GL refuses it.
    static GLuint buildProgram(const char* vertexSource, const char* fragmentSource);
    // The GL errors raised since the last call, as text ("" when none).
    static std::string drainErrors();
};
