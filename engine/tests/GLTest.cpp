/*
 * Gives GL tests one shared context and a known state to start from. The suite set-up opens the
 * hidden window when none exists yet, and the set-up of each test then resets the framebuffer
 * binding, viewport and clear colour. GL errors are drained before the test body, so whatever the
 * tear-down still finds was raised after that.
 */
#include "GLTest.h"

#include <cstdio>

#include <zf_engine/GLWindow.h>

namespace {

// Made once per test process and kept to its end: the GL driver stays loaded, and every test finds
// the same context current.
zf_engine::GLWindow* window = nullptr;

} // namespace

void GLTest::SetUpTestSuite()
{
    // A window that exists but is not open is left from a failed attempt: the next assertion then
    // fails the suite instead of trying again.
    if (window && window->isOpen())
        return;
    ASSERT_EQ(window, nullptr) << "no GL context";
    std::string error;
    ASSERT_TRUE(zf_engine::GLWindow::initHiddenVideo(error)) << error;
    window = new zf_engine::GLWindow("GLTest", windowWidth, windowHeight, zf_engine::GLWindow::HIDDEN);
    ASSERT_TRUE(window->isOpen()) << window->getError();
    drainErrors();
}

void GLTest::SetUp()
{
    // A fatal failure here makes GoogleTest skip the test body, so no GL call runs without a
    // context.
    ASSERT_TRUE(window && window->isOpen()) << "no GL context";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drainErrors();
}

void GLTest::TearDown()
{
    EXPECT_EQ(drainErrors(), "") << "GL errors left by the test";
}

std::vector<std::uint8_t> GLTest::readPixels(int x, int y, int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Rows are packed without padding, to match the width * height * 4 bytes allocated above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

GLuint GLTest::buildProgram(const char* vertexSource, const char* fragmentSource)
{
    GLuint program = glCreateProgram();
    const char* sources[] = {vertexSource, fragmentSource};
    const GLenum types[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; ++i) {
        GLuint shader = glCreateShader(types[i]);
        glShaderSource(shader, 1, &sources[i], nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            ADD_FAILURE() << "test shader does not compile: " << log;
        }
        glAttachShader(program, shader);
        // The shader is only marked for deletion while it is attached; GL frees it together with
        // the program.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ADD_FAILURE() << "test program does not link: " << log;
    }
    // The failures above do not stop the function, so the name is returned even for a program that
    // did not link. The caller deletes it.
    return program;
}

std::string GLTest::drainErrors()
{
    std::string errors;
    // glGetError hands out one recorded error per call, so it is asked until none is left.
    // GL_INVALID_ENUM, for example, adds "0x0500 " to the text.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04x ", error);
        errors += text;
    }
    return errors;
}
