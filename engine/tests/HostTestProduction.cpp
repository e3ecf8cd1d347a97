// A production for the host's tests, run as a program: one scene from 0 to 5 s that fills the screen
// with its time (red t / 5 of full, green half), and tells the test what each frame saw. The
// environment sets it up:
//   HOST_TEST_TRACK    its music (none when unset)         HOST_TEST_LENGTH  its length without music
//   HOST_TEST_LOG      a file that gets a line a frame: "t viewport-width viewport-height drawable-width
//                      drawable-height back-green title", back-green being the green (0 to 255) the
//                      back buffer's centre holds before the scene draws
//   HOST_TEST_ACTIONS  what the first frame at or after a time does, "T:escape,T:quit,T:resize,T:viewport":
//                      an Escape key, the window system's quit request, a resize to 320x180, a viewport
//                      of 16 x 9 left set
//   HOST_TEST_THROW    the scene cannot be made: the factory throws
//   HOST_TEST_FIXED    plays as a production whose play is fixed (Production::ignoresArguments and the
//                      rest), titled "HostTestWindow"
#include <zf_engine/Demo.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Host.h>
#include <zf_engine/Scene.h>

#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Action {
    double at;
    std::string what;
    bool done;
};

class TimeScene final : public zf_engine::Scene {
public:
    TimeScene()
    {
        start = 0;
        end = 5;
        if (*environment("HOST_TEST_THROW"))
            throw std::runtime_error("scene.obj: cannot read the scene");
        if (*environment("HOST_TEST_LOG"))
            log = std::fopen(environment("HOST_TEST_LOG"), "w");
        std::istringstream list(environment("HOST_TEST_ACTIONS"));
        for (std::string item; std::getline(list, item, ',');) {
            const std::size_t colon = item.find(':');
            if (colon != std::string::npos)
                actions.push_back({std::atof(item.substr(0, colon).c_str()), item.substr(colon + 1), false});
        }
    }

    void show(double t) override
    {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        int width = 0, height = 0;
        zf_engine::GLWindow::currentDrawableSize(width, height);
        unsigned char pixel[4] = {};
        glReadBuffer(GL_BACK);
        glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        if (log) {
            const char* title = SDL_GetWindowTitle(SDL_GL_GetCurrentWindow());
            std::fprintf(log, "%.6f %d %d %d %d %d %s\n", t, viewport[2], viewport[3], width, height, pixel[1],
                         title && *title ? title : "-");
            std::fflush(log);
        }
        glClearColor(static_cast<float>(t / 5), 0.5f, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        for (Action& action : actions)
            if (!action.done && t >= action.at) {
                action.done = true;
                act(action.what);
            }
    }

private:
    static void act(const std::string& what)
    {
        SDL_Event event = {};
        if (what == "escape") {
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = SDLK_ESCAPE;
            SDL_PushEvent(&event);
        } else if (what == "quit") {
            event.type = SDL_QUIT;
            SDL_PushEvent(&event);
        } else if (what == "resize") {
            SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 320, 180);
        } else if (what == "viewport") {
            glViewport(0, 0, 16, 9);
        }
    }

    std::FILE* log = nullptr;
    std::vector<Action> actions;
};

class TimeDemo : public zf_engine::Demo {
public:
    using Demo::Demo;
    void init() override { scenes.push_back(new TimeScene); }
};

} // namespace

int main(int argc, char** argv)
{
    zf_engine::Production production{"host-test", [](int width, int height) { return new TimeDemo(width, height); },
                                     environment("HOST_TEST_TRACK"), std::atof(environment("HOST_TEST_LENGTH"))};
    if (*environment("HOST_TEST_FIXED")) {
        production.title = "HostTestWindow";
        production.ignoresArguments = true;
        production.playsBare = true;
        production.playsOnTicks = true;
        production.makesAtWindowSize = true;
    }
    return zf_engine::Host::run(argc, argv, production);
}
