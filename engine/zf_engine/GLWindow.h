// The start-up every program on the engine shares: a window with a current OpenGL 4.1 core context
// whose entry points are loaded and checked, and that follows its resizes. The demo opens it full
// screen, the tools and tests hidden.
#pragma once

#include <SDL.h>

#include <string>

namespace zf_engine {

// Owns its window and context: not copyable, so that exactly one object destroys them.
class GLWindow {
public:
    enum Mode {
        FULLSCREEN, // the desktop's size, full screen; width and height are ignored
        WINDOWED,   // a resizable window of width x height
        HIDDEN      // a hidden window of width x height: a default framebuffer with nothing on screen
    };

    // Needs SDL's video subsystem initialised. Creates the window and the context, makes the context
    // current, loads the entry points and sets the viewport to the whole drawable. On failure the
    // window holds nothing and getError() says what failed, in one line.
    GLWindow(const char* title, int width, int height, Mode mode);
    // Deletes the context, then the window. GL objects still alive in the context go with it.
    ~GLWindow();
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    bool isOpen() const { return context != nullptr; }
    const std::string& getError() const { return error; }
    SDL_Window* getWindow() const { return window; }
    // The drawable's size in pixels, which can differ from the window's on scaled displays.
    void getDrawableSize(int& width, int& height) const;
    void swap() const { SDL_GL_SwapWindow(window); }

    // Follows a resize of this window (or a change to or from full screen): for its size-changed event
    // it reads the drawable's size anew and sets the viewport to all of it, and returns true; any other
    // event is left alone.
    bool followResize(const SDL_Event& event);
    // The drawable's size in pixels as last followed: at creation, then at every resize followed.
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // The drawable's size of the window whose context is current on this thread, for code that has no
    // window at hand (a scene keeping its aspect ratio); false, with both 0, when none is current.
    static bool currentDrawableSize(int& width, int& height);

    // For programs with nothing on screen: selects SDL's offscreen video driver (EGL, no display
    // needed) unless SDL_VIDEODRIVER names another, leaves SIGINT and SIGTERM to their usual effect
    // unless the program set SDL_HINT_NO_SIGNAL_HANDLERS, and initialises SDL's video. False, with the
    // reason in error, when SDL refuses.
    static bool initHiddenVideo(std::string& error);
    // A window size as the tools take it on their command lines, "WxH" (or "WXH"), each side 1 to
    // 16384; false, with width and height unspecified, for anything else.
    static bool parseSize(const char* text, int& width, int& height);
    // The first entry point beyond OpenGL 1.1 that the engine calls and the driver did not provide,
    // or nullptr when all are there.
    static const char* missingEntryPoint();

private:
    SDL_Window* window;
    SDL_GLContext context;
    std::string error;
    int width = 0;
    int height = 0;
};

} // namespace zf_engine
