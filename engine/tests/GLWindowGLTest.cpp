// The window every program opens: a resizable one follows its resizes, so that the whole drawable is
// drawn, not the corner the old viewport covers, and the production can read the size it now has.
#include <zf_engine/GLWindow.h>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

using zf_engine::GLWindow;

namespace {

std::array<GLint, 4> viewport()
{
    std::array<GLint, 4> box = {};
    glGetIntegerv(GL_VIEWPORT, box.data());
    return box;
}

// Hands every pending event to the window; how many of them were its resizes.
int followEvents(GLWindow& window)
{
    int resizes = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        resizes += window.followResize(event);
    return resizes;
}

// SDL unloads the GL driver with the last GL window, and a leak checker at exit would then take the
// driver's caches for lost memory: one hidden window is kept, never current, to the end of the process.
void keepDriverLoaded()
{
    static GLWindow* keeper = nullptr;
    if (!keeper)
        keeper = new GLWindow("GLWindowGLTest keeper", 16, 16, GLWindow::HIDDEN);
    ASSERT_TRUE(keeper->isOpen()) << keeper->getError();
}

} // namespace

TEST(GLWindowGLTest, AResizedWindowSetsItsViewportAndSizeToTheNewDrawable)
{
    std::string error;
    ASSERT_TRUE(GLWindow::initHiddenVideo(error)) << error;
    keepDriverLoaded();
    GLWindow window("GLWindowGLTest", 1280, 720, GLWindow::WINDOWED);
    ASSERT_TRUE(window.isOpen()) << window.getError();
    followEvents(window);
    EXPECT_EQ(window.getWidth(), 1280);
    EXPECT_EQ(window.getHeight(), 720);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 1280, 720}));

    SDL_SetWindowSize(window.getWindow(), 640, 360);
    EXPECT_EQ(followEvents(window), 1);
    EXPECT_EQ(window.getWidth(), 640);
    EXPECT_EQ(window.getHeight(), 360);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 640, 360})) << "only a corner of the window is drawn";
    int width = 0, height = 0;
    EXPECT_TRUE(GLWindow::currentDrawableSize(width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);

    // Another window's resize and other events change nothing.
    SDL_Event other = {};
    other.type = SDL_WINDOWEVENT;
    other.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    other.window.windowID = SDL_GetWindowID(window.getWindow()) + 1;
    EXPECT_FALSE(window.followResize(other));
    other.type = SDL_KEYDOWN;
    EXPECT_FALSE(window.followResize(other));
    glViewport(0, 0, 10, 10);
    SDL_SetWindowSize(window.getWindow(), 640, 360);
    EXPECT_EQ(followEvents(window), 0) << "a resize to the same size";
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 10, 10}));
}

TEST(GLWindowGLTest, NoCurrentContextHasNoDrawableSize)
{
    std::string error;
    ASSERT_TRUE(GLWindow::initHiddenVideo(error)) << error;
    keepDriverLoaded();
    {
        GLWindow window("GLWindowGLTest", 32, 16, GLWindow::HIDDEN);
        ASSERT_TRUE(window.isOpen()) << window.getError();
        int width = 0, height = 0;
        EXPECT_TRUE(GLWindow::currentDrawableSize(width, height));
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 16);
    }
    int width = 1, height = 1;
    EXPECT_FALSE(GLWindow::currentDrawableSize(width, height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}
