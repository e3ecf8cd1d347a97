// velmora-studio: plays the production in a window for the people who make it, with a transport,
// live shader reload that no shader can freeze, and an overlay.
//   velmora-studio [--window WxH | --fullscreen] [--start T] [--loop] [--mute] [--frame-budget MS]
//                  [--tracks FILE]
// Run from a folder that holds data/. The keys are in the help text below.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Choreography.h"
#include "DataFolder.h"
#include "StartrailShaders.h"
#include "ToolArguments.h"
#include <zf_engine/GLWindow.h>
#include <zf_engine/InputFile.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/ShaderProgram.h>
#include "studio/Overlay.h"
#include "studio/QuitWatchdog.h"
#include "studio/ShaderGuard.h"
#include "studio/ShaderTrial.h"
#include "studio/StudioProduction.h"
#include "studio/TrackEditor.h"
#include "studio/Transport.h"

namespace {

const char* const usage =
    "usage: velmora-studio [--window WxH | --fullscreen] [--start T] [--loop] [--mute] [--frame-budget MS]\n"
    "                      [--tracks FILE]";
const char* const help =
    "Plays the production in a window, from a folder that holds data/.\n"
    "  --window WxH   a resizable window of that size (default 1280x720)\n"
    "  --fullscreen   full screen instead\n"
    "  --start T      start at T seconds\n"
    "  --loop         start again at the end\n"
    "  --mute         no sound; the clock runs on its own\n"
    "  --frame-budget MS  the longest a frame of a new shader may take (default 250)\n"
    "  --tracks FILE  edit the sync tracks in FILE (made on the first key)\n"
    "Keys: Space pause/resume, Left/Right -/+1 s (Shift: 10 s), Page Up/Down previous/next boundary,\n"
    "Home/End the start/end, , and . a frame back/on (paused), [ and ] slower/faster (1/8 to 4),\n"
    "I and O the loop's start and end, L no loop, Tab the overlay, R reload the shaders,\n"
    "F full screen, F12 a picture of the frame (without the overlay), Escape quit.\n"
    "Sync tracks: Alt+Up/Down the track, Alt+Left/Right its previous/next key, K a key at the time,\n"
    "M the selected key to the time, Delete the selected key; values and interpolations in the overlay.\n"
    "The shader files are watched: a change is tried on a frame of its own first and swapped in when it\n"
    "builds and keeps within the budget; errors go to standard error and to the overlay.";
const char* const musicPath = ToolArguments::musicPath;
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
    return ToolArguments::parseSeconds(text, t);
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

// The window's title: what the overlay shows first, for a window manager's task list.
std::string statusLine(Transport& transport, double fps)
{
    const double t = transport.time();
    const StartrailUniforms u = Choreography::uniformsAt(t);
    int first = 0;
    int last = 0;
    const int count = sampledLayers(u, first, last);
    char layers[48];
    if (count == 0)
        std::snprintf(layers, sizeof layers, "no layers");
    else
        std::snprintf(layers, sizeof layers, "layers %d-%d (%d)", first, last, count);
    char speed[32] = "";
    if (transport.getSpeed() != 1)
        std::snprintf(speed, sizeof speed, " | speed %g", transport.getSpeed());
    char text[200];
    std::snprintf(text, sizeof text, "%s | t %.3f | frame %ld | row %d | %s | %.0f fps%s%s", title, t,
                  std::lround(t * Transport::frameRate), u.row, layers, fps, speed,
                  transport.isPaused() ? " | paused" : "");
    return text;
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
    double frameBudget = 0.25;
    std::string tracks;
};

// Parses the command line; returns -1 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--window" || arg == "--start" || arg == "--frame-budget" || arg == "--tracks") && i + 1 == argc) {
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
        } else if (arg == "--frame-budget") {
            double ms = 0;
            if (!parseTime(argv[++i], ms) || ms < 1 || ms > 60000) {
                std::fprintf(stderr, "velmora-studio: --frame-budget %s: expected milliseconds, 1 to 60000\n", argv[i]);
                return 2;
            }
            options.frameBudget = ms / 1000;
        } else if (arg == "--tracks") {
            options.tracks = argv[++i];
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

// What a frame shows while no build of the shaders can draw: a plain picture that no frame of the
// production looks like, under the report of what failed.
void drawRefusedPicture(int width, int height)
{
    glClearColor(0.30f, 0.02f, 0.10f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.55f, 0.05f, 0.18f, 1.0f);
    const int band = std::max(height / 12, 1);
    for (int y = band; y < height; y += 3 * band) {
        glScissor(0, y, width, band);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
}

// How many times faster the window draws than a trial's one thread: a software renderer shares a
// frame out over the processors, counted at three quarters for what they do besides; a GPU is taken
// as is.
double frameParallelism()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    const bool software = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
                          name.find("swrast") != std::string::npos;
    return software ? std::max(1.0, SDL_GetCPUCount() * 0.75) : 1.0;
}

// F12: the frame as drawn, before the overlay, as velmora-studio-MILLISECONDS.png in the folder the
// studio started in.
void savePicture(const std::string& folder, double t, int width, int height)
{
    char name[64];
    std::snprintf(name, sizeof name, "/velmora-studio-%06ld.png", std::lround(t * 1000));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const zf_engine::Screenshot shot(width, height);
    std::string error;
    if (shot.save(folder + name, 6, error))
        std::fprintf(stderr, "velmora-studio: %s%s written\n", folder.c_str(), name);
    else
        std::fprintf(stderr, "velmora-studio: %s\n", error.c_str());
}

} // namespace

// The production lives until the process ends; held here it stays reachable to the end, so leak
// checkers do not mistake it for lost memory.
StudioProduction* liveProduction = nullptr;

namespace {

// Loads the production into the open window and plays it until the user quits.
void play(zf_engine::GLWindow& window, const Options& options, QuitWatchdog& watchdog)
{
    Mix_Music* music = nullptr;
    if (!options.mute) {
        if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0) {
            std::fprintf(stderr, "velmora-studio: no audio device (%s); playing in silence\n", Mix_GetError());
        } else if (zf_engine::InputFile track(musicPath); !track.isOpen()) {
            // Opened as every reader opens its file first: a FIFO or a device is refused, not waited on.
            std::fprintf(stderr, "velmora-studio: %s: %s; playing in silence\n", musicPath, track.getError().c_str());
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
    Startrail* scene = nullptr;
    char here[4096];
    const std::string startFolder = getcwd(here, sizeof here) ? here : ".";
    // Watched and tried from before the loading, so that an edit made while the photos load is not
    // missed, and the trials run beside the loading.
    // Both programs are built after the production's prelude, as the scene builds them.
    const std::string prelude = StartrailShaders().prelude();
    ShaderGuard guard(
        {{"ubershader", sceneShaders.vertex, sceneShaders.fragment, StudioProduction::screenUniforms,
          [&scene](zf_engine::ShaderProgram* next) { return scene->replaceProgram(next); }, prelude,
          {StartrailShaders::sharedPath}},
         {"startrailstack", stackShaders.vertex, stackShaders.fragment, StudioProduction::stackUniforms,
          [&scene](zf_engine::ShaderProgram* next) { return scene->replaceStackProgram(next); }, prelude,
          {StartrailShaders::sharedPath}}},
        options.frameBudget, "/proc/self/exe", frameParallelism());
    watchdog.setBeforeExit([folder = guard.getSnapshotFolder()] { ShaderGuard::removeFolder(folder); });
    guard.tryAll();
    guard.update(width, height, options.start);

    liveProduction = new StudioProduction(width, height);
    Startrail::loadProgress = showProgress;
    liveProduction->init();
    Startrail::loadProgress = nullptr;
    scene = liveProduction->getStartrail();
    zf_engine::Demo* demo = liveProduction;
    guard.settle(width, height, options.start, ShaderTrial::compileLimit + ShaderTrial::warmLimit + 1);
    // From here on the scene reads its lean builds from the sources the guard accepted.
    if (!guard.enterSnapshot())
        std::fprintf(stderr, "velmora-studio: cannot work in %s; the scene reads the shader files as they are\n",
                     guard.getSnapshotFolder().c_str());

    Transport transport(music, length, options.loop);
    transport.start(options.start);
    // Broken from the start: nothing plays until the shaders build.
    bool waitingForMend = !guard.canDraw();
    if (waitingForMend)
        transport.pause();

    // The track file is named from the folder the studio started in, before the guard's folder.
    std::unique_ptr<TrackEditor> tracks;
    if (!options.tracks.empty())
        tracks.reset(new TrackEditor(options.tracks[0] == '/' ? options.tracks : startFolder + "/" + options.tracks));
    Overlay overlay(window.getWindow(), SDL_GL_GetCurrentContext());
    Overlay::View view;
    view.cues.assign(Choreography::boundaries, Choreography::boundaries + Choreography::boundaryCount);
    for (const Choreography::Grid& grid : Choreography::grids)
        view.grids.push_back({grid.first, grid.period, grid.end});
    view.length = length;
    view.tracks = tracks.get();

    double lastStatus = 0;
    int framesSinceStatus = 0;
    double fps = 0;
    bool quit = false;
    bool dirty = true;
    bool takePicture = false;
    std::string shownTitle;
    while (!quit) {
        watchdog.beat();
        SDL_Event event;
        bool haveEvent = false;
        // Paused with nothing new: sleep until an event, looking at the files now and then.
        if (transport.isPaused() && !dirty && !guard.isTrying() && !overlay.wantsFrame())
            haveEvent = SDL_WaitEventTimeout(&event, 100) != 0;
        else
            haveEvent = SDL_PollEvent(&event) != 0;
        watchdog.beat();
        for (; haveEvent; haveEvent = SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) {
                quit = true;
                continue;
            }
            if (event.type == SDL_WINDOWEVENT) {
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    setViewport(window);
                dirty = true;
            }
            // The overlay redraws for the mouse; without it, moving the mouse changes nothing.
            if (overlay.isShown() && event.type != SDL_WINDOWEVENT)
                dirty = true;
            if (overlay.processEvent(event) || event.type != SDL_KEYDOWN)
                continue;
            const SDL_Keycode key = event.key.keysym.sym;
            const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
            const double step = shift ? 10.0 : 1.0;
            const bool repeat = event.key.repeat != 0;
            dirty = true;
            if (alt && tracks && (key == SDLK_LEFT || key == SDLK_RIGHT)) {
                transport.seek(tracks->stepKey(transport.time(), key == SDLK_RIGHT ? 1 : -1));
            } else if (alt && tracks && (key == SDLK_UP || key == SDLK_DOWN)) {
                tracks->stepTrack(key == SDLK_DOWN ? 1 : -1);
            } else if (key == SDLK_ESCAPE) {
                quit = true;
            } else if (key == SDLK_SPACE && !repeat) {
                transport.togglePause();
            } else if (key == SDLK_LEFT) {
                transport.seek(transport.time() - step);
            } else if (key == SDLK_RIGHT) {
                transport.seek(transport.time() + step);
            } else if (key == SDLK_PAGEUP) {
                transport.seek(previousMark(transport.time()));
            } else if (key == SDLK_PAGEDOWN) {
                transport.seek(nextMark(transport.time()));
            } else if (key == SDLK_HOME) {
                transport.seek(0);
            } else if (key == SDLK_END) {
                transport.seek(transport.getLength());
            } else if (key == SDLK_COMMA) {
                transport.step(-1);
            } else if (key == SDLK_PERIOD) {
                transport.step(1);
            } else if (key == SDLK_LEFTBRACKET) {
                transport.changeSpeed(-1);
            } else if (key == SDLK_RIGHTBRACKET) {
                transport.changeSpeed(1);
            } else if (key == SDLK_i && !repeat) {
                transport.setLoopStart(transport.time());
            } else if (key == SDLK_o && !repeat) {
                transport.setLoopEnd(transport.time());
            } else if (key == SDLK_l && !repeat) {
                transport.clearLoop();
            } else if (key == SDLK_TAB && !repeat) {
                overlay.toggle();
            } else if (key == SDLK_F12 && !repeat) {
                takePicture = true;
            } else if (key == SDLK_k && !repeat && tracks) {
                tracks->addKey(transport.time());
            } else if (key == SDLK_m && !repeat && tracks) {
                tracks->moveKey(transport.time());
            } else if (key == SDLK_DELETE && !repeat && tracks) {
                tracks->deleteKey();
            } else if (key == SDLK_r && !repeat) {
                guard.tryAll();
            } else if (key == SDLK_f && !repeat) {
                SDL_SetWindowFullscreen(window.getWindow(),
                                        (SDL_GetWindowFlags(window.getWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP)
                                            ? 0
                                            : SDL_WINDOW_FULLSCREEN_DESKTOP);
            }
        }
        if (QuitWatchdog::signalled())
            quit = true;
        if (quit)
            break;

        window.getDrawableSize(width, height);
        if (guard.update(width, height, transport.time()))
            dirty = true;
        if (tracks && tracks->poll())
            dirty = true;
        if (waitingForMend && guard.canDraw()) {
            waitingForMend = false;
            transport.togglePause();
        }

        const double frameStart = seconds();
        if (!transport.isPaused() || dirty || overlay.wantsFrame()) {
            const double t = transport.time();
            // Row 6 shakes the logo by drand48; drawn from a sequence seeded by the time, a frame is the
            // same every time it is shown, so a paused frame stands still.
            srand48(std::llround(t * 1000));
            const bool drawsScene = guard.canDraw();
            if (drawsScene) {
                // Times outside the scene draw nothing; they show black, not the last frame.
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                demo->show(t);
            } else {
                drawRefusedPicture(width, height);
            }
            // The frame ends here, before the overlay and the swap: a frame that takes long holds
            // this thread in the driver, not in the window system, and its own cost is measured.
            glFinish();
            const double cost = seconds() - frameStart;
            if (takePicture) {
                takePicture = false;
                savePicture(startFolder, t, width, height);
            }
            view.t = t;
            view.frame = std::lround(t * Transport::frameRate);
            view.fps = fps;
            view.paused = transport.isPaused();
            view.speed = transport.getSpeed();
            view.place = "row " + std::to_string(Choreography::uniformsAt(t).row);
            srand48(std::llround(t * 1000));
            view.drawing = guard.drawing();
            view.hasLoop = transport.hasLoop();
            view.loopStart = transport.getLoopStart();
            view.loopEnd = transport.getLoopEnd();
            view.messages = guard.messages();
            const Overlay::Actions actions = overlay.draw(view);
            if (actions.seek)
                transport.seek(actions.seekTo);
            if (actions.loop) {
                transport.clearLoop();
                transport.setLoopStart(actions.loopStart);
                transport.setLoopEnd(actions.loopEnd);
            }
            dirty = actions.seek || actions.loop || actions.tracksEdited;
            if (drawsScene && guard.frameDrawn(cost))
                dirty = true;
            window.swap();
            ++framesSinceStatus;
        }

        const double now = seconds();
        if (now - lastStatus >= 0.25) {
            fps = lastStatus > 0 ? framesSinceStatus / (now - lastStatus) : 0;
            lastStatus = now;
            framesSinceStatus = 0;
            const std::string text = statusLine(transport, fps);
            if (text != shownTitle) {
                SDL_SetWindowTitle(window.getWindow(), text.c_str());
                shownTitle = text;
            }
        }
        // At most about 60 frames a second: more shows nothing new and takes the processor from the
        // mixer and the editor.
        const double spent = seconds() - frameStart;
        if (!transport.isPaused() && spent < 1.0 / 60)
            SDL_Delay(static_cast<Uint32>((1.0 / 60 - spent) * 1000));
    }
    // Whatever is left to end may wait for the driver or the sound device: the watchdog does not let it
    // take long, and the window goes first.
    watchdog.quitting();
    SDL_HideWindow(window.getWindow());
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    Mix_CloseAudio();
}

} // namespace

int main(int argc, char** argv)
{
    // The trial process: a hidden context that tries shaders for the studio (ShaderTrial).
    if (argc == 2 && std::strcmp(argv[1], "--shader-trial") == 0)
        return ShaderTrial::serve(3, 4);
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0)
        return status;

    // Without its data the production would draw black and wrong pictures: say so and stop.
    std::string missing;
    if (!DataFolder::check(false, missing)) {
        std::fprintf(stderr, "velmora-studio: %s\n", missing.c_str());
        return 1;
    }
    // SIGINT and SIGTERM are the watchdog's, so that they work while a frame holds the main thread.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "velmora-studio: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    int result = 0;
    // Outlives the window, so that a shutdown that does not finish is ended too.
    std::unique_ptr<QuitWatchdog> watchdog;
    {
        // Closed before SDL shuts down.
        zf_engine::GLWindow window(title, options.width, options.height,
                                   options.fullscreen ? zf_engine::GLWindow::FULLSCREEN
                                                      : zf_engine::GLWindow::WINDOWED);
        if (window.isOpen()) {
            watchdog.reset(new QuitWatchdog(window.getWindow()));
            play(window, options, *watchdog);
            watchdog->detachWindow();
            result = QuitWatchdog::exitStatus();
        } else {
            std::fprintf(stderr, "velmora-studio: %s\n", window.getError().c_str());
            result = 1;
        }
    }
    Mix_Quit();
    SDL_Quit();
    return result;
}
