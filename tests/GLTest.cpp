/*
 * Gives tests a hidden window with an OpenGL 4.1 core context, built by the first suite that asks
 * for it and reused by later ones through two file-level pointers. Each test starts from the
 * cleared default framebuffer, and GL errors still pending at its end become a failure. In
 * between, a test can build a program from two shader texts and read pixels back.
 */
#include "GLTest.h"

#include <SDL.h>

#include <cstdlib>

namespace {

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;

} // namespace

void GLTest::SetUpTestSuite()
{
    if (context)
        return;
    // The last argument, 0, keeps a driver already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("GLTest", 0, 0, windowWidth, windowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    glewExperimental = GL_TRUE;
    // Without a GLX display glewInit reports an error although it has loaded every entry point:
    // check the ones the engine needs instead of its result.
    glewInit();
    ASSERT_NE(glTexStorage3D, nullptr);
    ASSERT_NE(glGenVertexArrays, nullptr);
    ASSERT_NE(glGenFramebuffers, nullptr);
    ASSERT_NE(glCreateShader, nullptr);
    drainErrors();
}

void GLTest::SetUp()
{
    // A failed assertion in suite set-up ends only that function, so each test checks again before
    // it touches GL.
    ASSERT_NE(context, nullptr) << "no GL context";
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
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The first row of the result is the bottom one, as GL counts y upwards.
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
        // This only marks the shader: GL keeps it while it is attached to the program.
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
    // The failures above are non-fatal, so the caller gets a program name either way.
    return program;
}

std::string GLTest::drainErrors()
{
    std::string errors;
    // GL can hold several error flags and each call clears one, so it is asked until none is left.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04x ", error);
        errors += text;
    }
    return errors;
}
