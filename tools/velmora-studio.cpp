// velmora-studio: plays the production in a window for the people who make it, with pause, seek and
// live shader reload.
//   velmora-studio [--window WxH | --fullscreen] [--start T] [--loop] [--mute]
// Run from a folder that holds data/. Keys: Space pause/resume; Left/Right -/+1 s (Shift: 10 s);
// Page Up/Page Down previous/next boundary of the choreography; Home the start; R reload the shaders;
// F full screen on/off; Escape (or closing the window, or Ctrl-C) quits.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Choreography.h"
#include "StartrailShaders.h"
#include <zf_engine/GLWindow.h>
#include <zf_engine/ShaderProgram.h>
#include "studio/Playback.h"
#include "studio/ShaderLog.h"
#include "studio/ShaderWatcher.h"
#include "studio/StudioProduction.h"

namespace {

const char* const usage = "usage: velmora-studio [--window WxH | --fullscreen] [--start T] [--loop] [--mute]";
const char* const help =
    "Plays the production in a window, from a folder that holds data/.\n"
    "  --window WxH   a resizable window of that size (default 1280x720)\n"
    "  --fullscreen   full screen instead\n"
    "  --start T      start at T seconds\n"
    "  --loop         start again at the end\n"
    "  --mute         no sound; the clock runs on its own\n"
    "Keys: Space pause/resume, Left/Right -/+1 s (Shift: 10 s), Page Up/Down previous/next boundary,\n"
    "Home the start, R reload the shaders, F full screen, Escape quit.\n"
    "The shader files are watched: a change is compiled and swapped in; errors go to standard error.";
const char* const musicPath = "data/arabiannights.mp3";
// The scene's two programs: the one that draws the screen and the one that builds the kept picture.
struct ShaderFiles {
    const char* vertex;
    const char* fragment;
};
const ShaderFiles sceneShaders = {"data/shaders/ubershader.vs", "data/shaders/ubershader.fs"};
const ShaderFiles stackShaders = {"data/shaders/startrailstack.vs", "data/shaders/startrailstack.fs"};
const char* const title = "Velmora studio";

bool parseTime(const char* text, double& t)
{
    char* end = nullptr;
    t = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(t) && t >= 0;
}

// Start-up progress: rewritten in place on a terminal, a line a quarter otherwise (a log file).
void showProgress(int loaded, int total)
{
    static const bool terminal = isatty(STDERR_FILENO);
    if (terminal) {
        std::fprintf(stderr, "\rvelmora-studio: %d of %d photos loaded", loaded, total);
        if (loaded == total)
            std::fputc('\n', stderr);
    } else if (loaded == total || (loaded * 4) / total != ((loaded - 1) * 4) / total) {
        std::fprintf(stderr, "velmora-studio: %d of %d photos loaded\n", loaded, total);
    }
}

// Where Page Up and Page Down go: the start, and the first millisecond of every row after a boundary
// (a boundary itself is a black frame between two rows).
double nextMark(double t)
{
    for (double b : Choreography::boundaries)
        if (b + 0.001 > t + 0.0005)
            return b + 0.001;
    return t;
}

// Within half a second after a mark, Page Up goes to the mark before it, so that it can be pressed
// repeatedly while playing.
double previousMark(double t)
{
    double mark = 0;
    for (double b : Choreography::boundaries)
        if (b + 0.001 < t - 0.5)
            mark = b + 0.001;
    return mark;
}

// The photo layers the shader samples for these uniforms. Gives their count, and the first and last in
// first and last.
int sampledLayers(const StartrailUniforms& u, int& first, int& last)
{
    const Choreography::Layers layers = Choreography::layersOf(u);
    first = last = -1;
    for (int i = 0; i < Choreography::photoCount; ++i)
        if (layers.test(static_cast<std::size_t>(i))) {
            if (first < 0)
                first = i;
            last = i;
        }
    return static_cast<int>(layers.count());
}

void showStatus(SDL_Window* window, double t, bool paused, double fps)
{
    const StartrailUniforms u = Choreography::uniformsAt(t);
    int first = 0;
    int last = 0;
    const int count = sampledLayers(u, first, last);
    char layers[48];
    if (count == 0)
        std::snprintf(layers, sizeof layers, "no layers");
    else
        std::snprintf(layers, sizeof layers, "layers %d-%d (%d)", first, last, count);
    char text[160];
    std::snprintf(text, sizeof text, "%s | t %.3f | row %d | %s | %.0f fps%s", title, t, u.row, layers, fps,
                  paused ? " | paused" : "");
    SDL_SetWindowTitle(window, text);
}

std::string infoLog(unsigned int id, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::string log(static_cast<std::size_t>(length), '\0');
    if (program)
        glGetProgramInfoLog(id, length, nullptr, &log[0]);
    else
        glGetShaderInfoLog(id, length, nullptr, &log[0]);
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Builds a program from its shader files. The compiler's messages go to standard error, placed in the
// files; a program that does not build is said so and gives nullptr.
zf_engine::ShaderProgram* buildProgram(const ShaderFiles& files)
{
    // After the production's prelude, as the scene builds them.
    const StartrailShaders shaders;
    auto* next = new zf_engine::ShaderProgram();
    next->addShader(files.vertex, GL_VERTEX_SHADER, shaders.prelude());
    next->addShader(files.fragment, GL_FRAGMENT_SHADER, shaders.prelude());
    next->compile();

    // The stages stay attached to the program, so their logs can still be read from it.
    const unsigned int id = next->getProgramID();
    GLuint stages[8];
    GLsizei stageCount = 0;
    glGetAttachedShaders(id, 8, &stageCount, stages);
    std::string messages;
    bool compiled = true;
    for (GLsizei i = 0; i < stageCount; ++i) {
        GLint type = 0;
        GLint status = 0;
        glGetShaderiv(stages[i], GL_SHADER_TYPE, &type);
        glGetShaderiv(stages[i], GL_COMPILE_STATUS, &status);
        compiled = compiled && status;
        messages += ShaderLog::located(type == GL_VERTEX_SHADER ? files.vertex : files.fragment,
                                       infoLog(stages[i], false));
    }
    GLint linked = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    // After a failed compile the link can only say so again.
    if (compiled)
        messages += ShaderLog::located("velmora-studio: link", infoLog(id, true));
    std::fputs(messages.c_str(), stderr);
    if (!linked) {
        std::fprintf(stderr, "velmora-studio: %s did not build; the previous program goes on drawing\n",
                     files.fragment);
        delete next;
        return nullptr;
    }
    return next;
}

// Builds both of the scene's programs anew; each that builds draws from the next frame on, and one that
// fails leaves its previous program drawing. `announce` says so on success too.
bool reloadShaders(Startrail* scene, bool announce)
{
    if (!scene)
        return false;
    zf_engine::ShaderProgram* screen = buildProgram(sceneShaders);
    zf_engine::ShaderProgram* stack = buildProgram(stackShaders);
    if (screen)
        delete scene->replaceProgram(screen);
    if (stack)
        delete scene->replaceStackProgram(stack);
    if (screen && stack && announce)
        std::fprintf(stderr, "velmora-studio: shaders reloaded\n");
    return screen && stack;
}

void setViewport(const zf_engine::GLWindow& window)
{
    int width = 0;
    int height = 0;
    window.getDrawableSize(width, height);
    glViewport(0, 0, width, height);
}

double seconds()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

struct Options {
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    double start = 0;
    bool loop = false;
    bool mute = false;
};

// Parses the command line; returns -1 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--window" || arg == "--start") && i + 1 == argc) {
            std::fprintf(stderr, "velmora-studio: %s needs a value\n%s\n", argv[i], usage);
            return 2;
        }
        if (arg == "--window") {
            if (!zf_engine::GLWindow::parseSize(argv[++i], options.width, options.height)) {
                std::fprintf(stderr, "velmora-studio: --window %s: expected WxH, e.g. 1280x720\n", argv[i]);
                return 2;
            }
            options.fullscreen = false;
        } else if (arg == "--fullscreen") {
            options.fullscreen = true;
        } else if (arg == "--start") {
            if (!parseTime(argv[++i], options.start)) {
                std::fprintf(stderr, "velmora-studio: --start %s: expected seconds (0 or more)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--mute") {
            options.mute = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s\n", usage, help);
            return 0;
        } else {
            std::fprintf(stderr, "velmora-studio: %s: unknown option\n%s\n", argv[i], usage);
            return 2;
        }
    }
    return -1;
}

} // namespace

// The production lives until the process ends; held here it stays reachable to the end, so leak
// checkers do not mistake it for lost memory.
StudioProduction* liveProduction = nullptr;

namespace {

// Loads the production into the open window and plays it until the user quits.
void play(zf_engine::GLWindow& window, const Options& options)
{
    Mix_Music* music = nullptr;
    if (!options.mute) {
        if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0) {
            std::fprintf(stderr, "velmora-studio: no audio device (%s); playing in silence\n", Mix_GetError());
        } else if (!(music = Mix_LoadMUS(musicPath))) {
            std::fprintf(stderr, "velmora-studio: %s: %s; playing in silence\n", musicPath, Mix_GetError());
        }
    }
    // Without the music the timeline is the scene's.
    double length = Choreography::sceneEnd;
    if (music && Mix_MusicDuration(music) > 0)
        length = Mix_MusicDuration(music);

    int width = 0;
    int height = 0;
    window.getDrawableSize(width, height);
    // Watched from before the loading, so that an edit made while the photos load is not missed.
    ShaderWatcher watcher({sceneShaders.vertex, sceneShaders.fragment, stackShaders.vertex, stackShaders.fragment});
    liveProduction = new StudioProduction(width, height);
    Startrail::loadProgress = showProgress;
    liveProduction->init();
    Startrail::loadProgress = nullptr;
    Startrail* scene = liveProduction->getStartrail();
    zf_engine::Demo* demo = liveProduction;
    // Built once more by the studio, so that shaders that are broken from the start are reported in
    // the files' terms too.
    reloadShaders(scene, false);
    Playback playback(music, length, options.loop);
    playback.start(options.start);

    double lastPoll = seconds();
    double lastStatus = 0;
    int framesSinceStatus = 0;
    double fps = 0;
    bool quit = false;
    while (!quit) {
        const double frameStart = seconds();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // The close button and Ctrl-C both arrive as SDL_QUIT.
            if (event.type == SDL_QUIT) {
                quit = true;
            } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                setViewport(window);
            } else if (event.type == SDL_KEYDOWN) {
                const SDL_Keycode key = event.key.keysym.sym;
                const double step = (event.key.keysym.mod & KMOD_SHIFT) ? 10.0 : 1.0;
                const bool repeat = event.key.repeat != 0;
                if (key == SDLK_ESCAPE)
                    quit = true;
                else if (key == SDLK_SPACE && !repeat)
                    playback.togglePause();
                else if (key == SDLK_LEFT)
                    playback.seek(playback.time() - step);
                else if (key == SDLK_RIGHT)
                    playback.seek(playback.time() + step);
                else if (key == SDLK_PAGEUP)
                    playback.seek(previousMark(playback.time()));
                else if (key == SDLK_PAGEDOWN)
                    playback.seek(nextMark(playback.time()));
                else if (key == SDLK_HOME)
                    playback.seek(0);
                else if (key == SDLK_r && !repeat)
                    reloadShaders(scene, true);
                else if (key == SDLK_f && !repeat)
                    SDL_SetWindowFullscreen(window.getWindow(), (SDL_GetWindowFlags(window.getWindow()) &
                                                                 SDL_WINDOW_FULLSCREEN_DESKTOP)
                                                                    ? 0
                                                                    : SDL_WINDOW_FULLSCREEN_DESKTOP);
            }
        }

        if (frameStart - lastPoll >= 0.1) {
            lastPoll = frameStart;
            if (watcher.poll())
                reloadShaders(scene, true);
        }

        const double t = playback.time();
        // Row 6 shakes the logo by drand48; drawn from a sequence seeded by the time, a frame is the
        // same every time it is shown, so a paused frame stands still.
        srand48(std::llround(t * 1000));
        // Times outside the scene draw nothing; they show black, not the last frame.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        demo->show(t);
        window.swap();

        ++framesSinceStatus;
        const double now = seconds();
        if (now - lastStatus >= 0.25) {
            fps = lastStatus > 0 ? framesSinceStatus / (now - lastStatus) : 0;
            lastStatus = now;
            framesSinceStatus = 0;
            showStatus(window.getWindow(), t, playback.isPaused(), fps);
        }
        // At most about 60 frames a second: more shows nothing new and takes the processor from the
        // mixer and the editor.
        const double spent = seconds() - frameStart;
        if (spent < 1.0 / 60)
            SDL_Delay(static_cast<Uint32>((1.0 / 60 - spent) * 1000));
    }
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    Mix_CloseAudio();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0)
        return status;

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "velmora-studio: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    int result = 0;
    {
        // Closed before SDL shuts down.
        zf_engine::GLWindow window(title, options.width, options.height,
                                   options.fullscreen ? zf_engine::GLWindow::FULLSCREEN
                                                      : zf_engine::GLWindow::WINDOWED);
        if (window.isOpen()) {
            play(window, options);
        } else {
            std::fprintf(stderr, "velmora-studio: %s\n", window.getError().c_str());
            result = 1;
        }
    }
    Mix_Quit();
    SDL_Quit();
    return result;
}
