// A hidden OpenGL 4.1 core context on SDL's offscreen driver, for benchmarks of code that uploads.
#pragma once

#include <GL/glew.h>
#include <SDL.h>

#include <cstdlib>

// Makes the context current on the calling thread; false when SDL or the driver refuses.
inline bool makeHiddenGLContext()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window))
        return false;
    glewExperimental = GL_TRUE;
    // Without a GLX display glewInit reports an error although the entry points are loaded.
    glewInit();
    return glGenVertexArrays != nullptr;
}
