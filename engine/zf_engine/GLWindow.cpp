#include "GLWindow.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

namespace zf_engine {

GLWindow::GLWindow(const char* title, int width, int height, Mode mode) : window(nullptr), context(nullptr)
{
    Uint32 flags = SDL_WINDOW_OPENGL;
    if (mode == FULLSCREEN) {
        // Asked for at size 0 x 0, a full-screen-desktop window stays 1 x 1 where no window manager
        // grants full screen (plain X servers, Xvfb), and so does GL's default viewport. Asking for the
        // desktop's size gives the same window where a window manager does its job, and the right one
        // where none does.
        SDL_DisplayMode desktop = {};
        if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
            error = std::string("cannot read the desktop display mode: ") + SDL_GetError();
            return;
        }
        width = desktop.w;
        height = desktop.h;
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    } else if (mode == WINDOWED) {
        flags |= SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    } else {
        flags |= SDL_WINDOW_HIDDEN;
    }
    const int position = mode == HIDDEN ? 0 : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    window = SDL_CreateWindow(title, position, position, width, height, flags);
    if (!window) {
        error = std::string("cannot create the window: ") + SDL_GetError();
        return;
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    context = SDL_GL_CreateContext(window);
    if (!context) {
        error = std::string("cannot create an OpenGL 4.1 core context: ") + SDL_GetError();
        return;
    }

    glewExperimental = GL_TRUE;
    // glewInit's result is no guide: under EGL it reports GLEW_ERROR_NO_GLX_DISPLAY although every
    // entry point is loaded. So check the entry points the engine calls themselves.
    glewInit();
    if (const char* missing = missingEntryPoint()) {
        error = std::string("the OpenGL driver lacks an entry point the engine needs: ") + missing;
        SDL_GL_DeleteContext(context);
        context = nullptr;
        return;
    }
    // glewInit may leave an error behind on a core context; nothing after it should see that one.
    while (glGetError() != GL_NO_ERROR) {
    }

    // So the whole drawable is drawn even where GL's default viewport came out smaller.
    getDrawableSize(this->width, this->height);
    glViewport(0, 0, this->width, this->height);
}

GLWindow::~GLWindow()
{
    if (context)
        SDL_GL_DeleteContext(context);
    if (window)
        SDL_DestroyWindow(window);
}

void GLWindow::getDrawableSize(int& width, int& height) const
{
    width = 0;
    height = 0;
    if (window)
        SDL_GL_GetDrawableSize(window, &width, &height);
}

bool GLWindow::followResize(const SDL_Event& event)
{
    if (!context || event.type != SDL_WINDOWEVENT || event.window.event != SDL_WINDOWEVENT_SIZE_CHANGED ||
        event.window.windowID != SDL_GetWindowID(window))
        return false;
    getDrawableSize(width, height);
    // GL keeps the viewport it had, the old size's: only its corner of the new drawable would show.
    glViewport(0, 0, width, height);
    return true;
}

bool GLWindow::currentDrawableSize(int& width, int& height)
{
    width = 0;
    height = 0;
    SDL_Window* current = SDL_GL_GetCurrentWindow();
    if (!current || !SDL_GL_GetCurrentContext())
        return false;
    SDL_GL_GetDrawableSize(current, &width, &height);
    return true;
}

bool GLWindow::initHiddenVideo(std::string& error)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // SDL would turn SIGINT and SIGTERM into quit events, which a program without a window never
    // reads: Ctrl+C would not stop it. Unless the program said otherwise, they keep their usual effect.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("SDL cannot initialise its video: ") + SDL_GetError();
        return false;
    }
    return true;
}

bool GLWindow::parseSize(const char* text, int& width, int& height)
{
    char x = 0;
    char rest = 0;
    return text && std::sscanf(text, "%d%c%d%c", &width, &x, &height, &rest) == 3 && (x == 'x' || x == 'X') &&
           width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

const char* GLWindow::missingEntryPoint()
{
    struct EntryPoint {
        const void* function;
        const char* name;
    };
    const EntryPoint needed[] = {
        {reinterpret_cast<const void*>(glCreateShader), "glCreateShader"},
        {reinterpret_cast<const void*>(glShaderSource), "glShaderSource"},
        {reinterpret_cast<const void*>(glCompileShader), "glCompileShader"},
        {reinterpret_cast<const void*>(glCreateProgram), "glCreateProgram"},
        {reinterpret_cast<const void*>(glAttachShader), "glAttachShader"},
        {reinterpret_cast<const void*>(glLinkProgram), "glLinkProgram"},
        {reinterpret_cast<const void*>(glValidateProgram), "glValidateProgram"},
        {reinterpret_cast<const void*>(glUseProgram), "glUseProgram"},
        {reinterpret_cast<const void*>(glGetUniformLocation), "glGetUniformLocation"},
        {reinterpret_cast<const void*>(glUniform1i), "glUniform1i"},
        {reinterpret_cast<const void*>(glUniform1f), "glUniform1f"},
        {reinterpret_cast<const void*>(glUniform2f), "glUniform2f"},
        {reinterpret_cast<const void*>(glUniformMatrix4fv), "glUniformMatrix4fv"},
        {reinterpret_cast<const void*>(glActiveTexture), "glActiveTexture"},
        {reinterpret_cast<const void*>(glGenVertexArrays), "glGenVertexArrays"},
        {reinterpret_cast<const void*>(glBindVertexArray), "glBindVertexArray"},
        {reinterpret_cast<const void*>(glGenBuffers), "glGenBuffers"},
        {reinterpret_cast<const void*>(glBufferData), "glBufferData"},
        {reinterpret_cast<const void*>(glBufferSubData), "glBufferSubData"},
        {reinterpret_cast<const void*>(glVertexAttribPointer), "glVertexAttribPointer"},
        {reinterpret_cast<const void*>(glEnableVertexAttribArray), "glEnableVertexAttribArray"},
        {reinterpret_cast<const void*>(glTexStorage3D), "glTexStorage3D"},
        {reinterpret_cast<const void*>(glTexSubImage3D), "glTexSubImage3D"},
        {reinterpret_cast<const void*>(glGenFramebuffers), "glGenFramebuffers"},
        {reinterpret_cast<const void*>(glFramebufferTexture), "glFramebufferTexture"},
        {reinterpret_cast<const void*>(glDrawBuffers), "glDrawBuffers"},
        {reinterpret_cast<const void*>(glCheckFramebufferStatus), "glCheckFramebufferStatus"},
    };
    for (const EntryPoint& entry : needed)
        if (!entry.function)
            return entry.name;
    return nullptr;
}

} // namespace zf_engine
