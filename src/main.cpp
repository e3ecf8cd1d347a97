// Velmora: opens the full-screen window, loads the production, then plays it frame by frame from the
// music clock until Escape is pressed or the music ends.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>

#include "duskmere.h"

namespace {

const char* const musicPath = "data/arabiannights.mp3";

// Start-up failures other than the mixer's leave nothing to show: say what failed and stop.
int startupFailure(const char* what, const char* why)
{
    std::fprintf(stderr, "velmora: %s: %s\n", what, why);
    SDL_Quit();
    return 1;
}

// glewInit's result is no guide: under EGL it reports GLEW_ERROR_NO_GLX_DISPLAY although every entry
// point is loaded. So check the entry points the engine calls beyond OpenGL 1.1 themselves.
const char* missingEntryPoint()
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

} // namespace

// The production and everything it loads live until the process ends. Its pointer is kept here, with
// external linkage, so that it stays reachable to the very end and leak checkers tell the production
// apart from memory that was really lost.
MyDemo* liveProduction = nullptr;

int main(int, char**)
{
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0)
        return startupFailure("SDL_Init failed", SDL_GetError());

    // Asked for at size 0 x 0, a full-screen-desktop window stays 1 x 1 where no window manager grants
    // full screen (plain X servers, Xvfb), and so does GL's default viewport. Asking for the desktop's
    // size gives the same window where a window manager does its job, and the right one where none does.
    SDL_DisplayMode desktop = {};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0)
        return startupFailure("cannot read the desktop display mode", SDL_GetError());
    SDL_Window* window = SDL_CreateWindow("Velmora", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          desktop.w, desktop.h,
                                          SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_OPENGL);
    if (!window)
        return startupFailure("cannot create the window", SDL_GetError());

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The context stays current on this thread for the life of the process; it ends with it.
    if (!SDL_GL_CreateContext(window))
        return startupFailure("cannot create an OpenGL 4.1 core context", SDL_GetError());

    glewExperimental = GL_TRUE;
    glewInit();
    if (const char* missing = missingEntryPoint())
        return startupFailure("the OpenGL driver lacks an entry point the engine needs", missing);

    // Once, so the whole drawable is drawn even where GL's default viewport came out smaller.
    int drawableWidth = 0;
    int drawableHeight = 0;
    SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    glViewport(0, 0, drawableWidth, drawableHeight);

    // A mixer failure is not fatal: no music plays, so the loop below runs one frame and ends.
    if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0)
        std::fprintf(stderr, "velmora: warning: cannot open the audio device: %s\n", Mix_GetError());
    Mix_Music* music = Mix_LoadMUS(musicPath);
    if (!music)
        std::fprintf(stderr, "velmora: warning: %s: %s\n", musicPath, Mix_GetError());

    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);

    MyDemo* production = new MyDemo(width, height);
    liveProduction = production;
    zf_engine::Demo* demo = production;
    // All loading happens here, before the music and the clock start.
    demo->init();

    Mix_PlayMusic(music, 1);
    const Uint32 start = SDL_GetTicks();

    int quit = 0;
    SDL_Event event;
    while (!quit) {
        // Only Escape ends the run from the keyboard; the window system's quit request is ignored.
        while (SDL_PollEvent(&event))
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
                quit = 1;
        if (!Mix_PlayingMusic())
            quit = 1;

        // In double, so the subtraction cannot wrap.
        const double t = (static_cast<double>(SDL_GetTicks()) - static_cast<double>(start)) / 1000.0;
        demo->show(t);
        SDL_GL_SwapWindow(window);
    }

    SDL_DestroyWindow(window);
    Mix_FreeMusic(music);
    Mix_Quit();
    SDL_Quit();
    return 0;
}
