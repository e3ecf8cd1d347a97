#include "HostStudio.h"

#include "QuitWatchdog.h"
#include "ShaderTrial.h"
#include "TrackEditor.h"
#include "Transport.h"

#include <zf_engine/HostCommand.h>
#include <zf_engine/HostStage.h>
#include <zf_engine/InputFile.h>
#include <zf_engine/Screenshot.h>

#include <GL/glew.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace zf_engine {

namespace {

const char* const options =
    "[--window WxH | --fullscreen] [--start T] [--loop] [--mute] [--frame-budget MS] [--tracks FILE]";
// The timeline of a production with neither music nor a length of its own.
constexpr double lengthWithout = 60;

struct Settings {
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
int parse(const std::string& program, const std::string& command, const std::vector<std::string>& args,
          const HostStudio::Options& extra, Settings& settings)
{
    const std::string usage = "usage: " + command + " " + options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const char* name = program.c_str();
        if ((arg == "--window" || arg == "--start" || arg == "--frame-budget" || arg == "--tracks") &&
            i + 1 == args.size()) {
            std::fprintf(stderr, "%s: %s needs a value\n%s\n", name, arg.c_str(), usage.c_str());
            return 2;
        }
        if (arg == "--window") {
            if (!GLWindow::parseSize(args[++i].c_str(), settings.width, settings.height)) {
                std::fprintf(stderr, "%s: --window %s: expected WxH, e.g. 1280x720\n", name, args[i].c_str());
                return 2;
            }
            settings.fullscreen = false;
        } else if (arg == "--fullscreen") {
            settings.fullscreen = true;
        } else if (arg == "--start") {
            if (!HostCommand::parseTime(args[++i].c_str(), settings.start)) {
                std::fprintf(stderr, "%s: --start %s: expected seconds (0 or more)\n", name, args[i].c_str());
                return 2;
            }
        } else if (arg == "--frame-budget") {
            double ms = 0;
            if (!HostCommand::parseTime(args[++i].c_str(), ms) || ms < 1 || ms > 60000) {
                std::fprintf(stderr, "%s: --frame-budget %s: expected milliseconds, 1 to 60000\n", name,
                             args[i].c_str());
                return 2;
            }
            settings.frameBudget = ms / 1000;
        } else if (arg == "--tracks") {
            settings.tracks = args[++i];
        } else if (arg == "--loop") {
            settings.loop = true;
        } else if (arg == "--mute") {
            settings.mute = true;
        } else if (arg == "--help" || arg == "-h") {
            const std::string about =
                extra.about.empty() ? "Plays the production in a window, from the folder that holds its files."
                                    : extra.about;
            std::printf("%s\n%s\n%s", usage.c_str(), about.c_str(), HostStudio::help().c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else {
            std::fprintf(stderr, "%s: %s: unknown option\n%s\n", name, arg.c_str(), usage.c_str());
            return 2;
        }
    }
    return -1;
}

// Where Page Up and Page Down go: the production's cues. Within half a second after a cue, Page Up
// goes to the one before it, so that it can be pressed repeatedly while playing.
double nextCue(const std::vector<double>& cues, double t)
{
    for (double cue : cues)
        if (cue > t + 0.0005)
            return cue;
    return t;
}

double previousCue(const std::vector<double>& cues, double t)
{
    double mark = 0;
    for (double cue : cues)
        if (cue < t - 0.5)
            mark = cue;
    return mark;
}

double seconds()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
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

// F12: the frame as drawn, before the overlay, as PROGRAM-MILLISECONDS.png in the folder the studio
// started in.
void savePicture(const std::string& program, const std::string& folder, double t, int width, int height)
{
    char millis[32];
    std::snprintf(millis, sizeof millis, "-%06ld.png", std::lround(t * 1000));
    const std::string path = folder + "/" + program + millis;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const Screenshot shot(width, height);
    std::string error;
    if (shot.save(path, 6, error))
        std::fprintf(stderr, "%s: %s written\n", program.c_str(), path.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
}

// The window's title: what the overlay shows first, for a window manager's task list.
std::string statusLine(const std::string& title, const Production& production, Transport& transport, double fps)
{
    const double t = transport.time();
    const std::string status = production.status ? production.status(t) : std::string();
    char speed[32] = "";
    if (transport.getSpeed() != 1)
        std::snprintf(speed, sizeof speed, " | speed %g", transport.getSpeed());
    char text[160];
    std::snprintf(text, sizeof text, " | t %.3f | frame %ld", t, std::lround(t * Transport::frameRate));
    char rate[96];
    std::snprintf(rate, sizeof rate, " | %.0f fps%s%s", fps, speed, transport.isPaused() ? " | paused" : "");
    return title + text + (status.empty() ? "" : " | " + status) + rate;
}

// The production lives until the process ends (HostStage); the stage is held here, with external
// linkage, so that leak checkers see the window and the context reachable too.
HostStage* studioStage = nullptr;

// Loads the production into the open window and plays it until the user quits; false when it could
// not be loaded (its line written).
bool play(HostStage& stage, const std::string& program, const std::string& title, const Settings& settings,
          const HostStudio::Options& extra, const std::vector<std::string>& trialWords, QuitWatchdog& watchdog)
{
    const Production& production = stage.getProduction();
    GLWindow& window = stage.getWindow();
    const char* name = program.c_str();
    Mix_Music* music = nullptr;
    const char* musicPath = production.track.c_str();
    if (!settings.mute && !production.track.empty()) {
        if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0) {
            std::fprintf(stderr, "%s: no audio device (%s); playing in silence\n", name, Mix_GetError());
        } else if (InputFile track(musicPath); !track.isOpen()) {
            // Opened as every reader opens its file first: a FIFO or a device is refused, not waited on.
            std::fprintf(stderr, "%s: %s: %s; playing in silence\n", name, musicPath, track.getError().c_str());
        } else if (!(music = Mix_LoadMUS(musicPath))) {
            std::fprintf(stderr, "%s: %s: %s; playing in silence\n", name, musicPath, Mix_GetError());
        }
    }
    // Without the music the timeline is the production's own.
    double length = production.length > 0 ? production.length : lengthWithout;
    if (music && Mix_MusicDuration(music) > 0)
        length = Mix_MusicDuration(music);

    int width = 0;
    int height = 0;
    window.getDrawableSize(width, height);
    char here[4096];
    const std::string startFolder = getcwd(here, sizeof here) ? here : ".";
    // The production's own programs are watched and tried from before the loading, so that an edit
    // made while it loads is not missed and the trials run beside the loading; without them, the
    // programs it built are found once it has, and those it builds later as it plays.
    const bool given = static_cast<bool>(extra.programs);
    std::unique_ptr<ShaderGuard> guard;
    auto makeGuard = [&](std::vector<ShaderGuard::Program> programs) {
        guard = std::make_unique<ShaderGuard>(std::move(programs), settings.frameBudget, "/proc/self/exe",
                                              frameParallelism(), trialWords, program);
        watchdog.setBeforeExit([folder = guard->getSnapshotFolder()] { ShaderGuard::removeFolder(folder); });
        if (!given)
            guard->followRegistry();
        guard->tryAll();
        guard->update(width, height, settings.start);
    };
    if (given)
        makeGuard(extra.programs());
    if (!stage.load())
        return false;
    if (!given)
        makeGuard({});
    guard->settle(width, height, settings.start, ShaderTrial::compileLimit + ShaderTrial::warmLimit + 1);
    // From here on the scene reads its programs' files from the sources the guard accepted.
    if (given && !guard->enterSnapshot())
        std::fprintf(stderr, "%s: cannot work in %s; the scene reads the shader files as they are\n", name,
                     guard->getSnapshotFolder().c_str());

    Transport transport(music, length, settings.loop);
    transport.start(settings.start);
    // Broken from the start: nothing plays until the shaders build.
    bool waitingForMend = !guard->canDraw();
    if (waitingForMend)
        transport.pause();

    // The track file is named from the folder the studio started in, before the guard's folder.
    std::unique_ptr<TrackEditor> tracks;
    if (!settings.tracks.empty())
        tracks.reset(new TrackEditor(settings.tracks[0] == '/' ? settings.tracks : startFolder + "/" + settings.tracks,
                                     program));
    Overlay overlay(window.getWindow(), SDL_GL_GetCurrentContext());
    Overlay::View view;
    view.cues = production.cues;
    view.grids = extra.grids;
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
        if (transport.isPaused() && !dirty && !guard->isTrying() && !overlay.wantsFrame())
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
                stage.followResize(event);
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
                transport.seek(previousCue(production.cues, transport.time()));
            } else if (key == SDLK_PAGEDOWN) {
                transport.seek(nextCue(production.cues, transport.time()));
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
                guard->tryAll();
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
        if (guard->update(width, height, transport.time()))
            dirty = true;
        if (tracks && tracks->poll())
            dirty = true;
        if (waitingForMend && guard->canDraw()) {
            waitingForMend = false;
            transport.togglePause();
        }

        const double frameStart = seconds();
        if (!transport.isPaused() || dirty || overlay.wantsFrame()) {
            // Every frame, a seek's first included, is Demo::show at its time: scenes that keep state
            // keep it as a function of t (FixedStep), so the picture after a jump is the one a straight
            // play shows.
            const double t = transport.time();
            if (extra.beforeFrame)
                extra.beforeFrame(t);
            const bool drawsScene = guard->canDraw();
            if (drawsScene)
                stage.draw(t);
            else
                drawRefusedPicture(width, height);
            // The frame ends here, before the overlay and the swap: a frame that takes long holds
            // this thread in the driver, not in the window system, and its own cost is measured.
            glFinish();
            const double cost = seconds() - frameStart;
            if (takePicture) {
                takePicture = false;
                savePicture(program, startFolder, t, width, height);
            }
            view.t = t;
            view.frame = std::lround(t * Transport::frameRate);
            view.fps = fps;
            view.paused = transport.isPaused();
            view.speed = transport.getSpeed();
            view.place = extra.place ? extra.place(t) : production.status ? production.status(t) : std::string();
            view.drawing = guard->drawing();
            view.hasLoop = transport.hasLoop();
            view.loopStart = transport.getLoopStart();
            view.loopEnd = transport.getLoopEnd();
            view.messages = guard->messages();
            const Overlay::Actions actions = overlay.draw(view);
            if (actions.seek)
                transport.seek(actions.seekTo);
            if (actions.loop) {
                transport.clearLoop();
                transport.setLoopStart(actions.loopStart);
                transport.setLoopEnd(actions.loopEnd);
            }
            dirty = actions.seek || actions.loop || actions.tracksEdited;
            if (drawsScene && guard->frameDrawn(cost))
                dirty = true;
            window.swap();
            ++framesSinceStatus;
        }

        const double now = seconds();
        if (now - lastStatus >= 0.25) {
            fps = lastStatus > 0 ? framesSinceStatus / (now - lastStatus) : 0;
            lastStatus = now;
            framesSinceStatus = 0;
            const std::string text = statusLine(title, production, transport, fps);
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
    return true;
}

} // namespace

const char* HostStudio::usage()
{
    return options;
}

std::string HostStudio::help()
{
    return "  --window WxH   a resizable window of that size (default 1280x720)\n"
           "  --fullscreen   full screen instead\n"
           "  --start T      start at T seconds\n"
           "  --loop         start again at the end\n"
           "  --mute         no sound; the clock runs on its own\n"
           "  --frame-budget MS  the longest a frame of a new shader may take (default 250)\n"
           "  --tracks FILE  edit the sync tracks in FILE (made on the first key)\n"
           "Keys: Space pause/resume, Left/Right -/+1 s (Shift: 10 s), Page Up/Down previous/next cue,\n"
           "Home/End the start/end, , and . a frame back/on (paused), [ and ] slower/faster (1/8 to 4),\n"
           "I and O the loop's start and end, L no loop, Tab the overlay, R reload the shaders,\n"
           "F full screen, F12 a picture of the frame (without the overlay), Escape quit.\n"
           "Sync tracks: Alt+Up/Down the track, Alt+Left/Right its previous/next key, K a key at the time,\n"
           "M the selected key to the time, Delete the selected key; values and interpolations in the overlay.\n"
           "The shader files the production's programs were built from are watched: a change is tried on a\n"
           "frame of its own first and swapped in when it builds and keeps within the budget; errors go to\n"
           "standard error and to the overlay.\n";
}

HostWay HostStudio::way()
{
    return way(Options());
}

HostWay HostStudio::way(Options options)
{
    HostWay way;
    way.name = "studio";
    way.usage = HostStudio::usage();
    way.help = "  studio             in a window with a transport, live shader reload and an overlay\n"
               "                     (studio --help lists its options and keys)\n";
    way.run = [options](const Production& production, const std::string& program,
                        const std::vector<std::string>& args) {
        return start(production, program, program + " studio", args, options, {"studio"});
    };
    return way;
}

int HostStudio::run(const Production& production, const std::string& program, const std::vector<std::string>& args)
{
    return run(production, program, args, Options());
}

int HostStudio::run(const Production& production, const std::string& program, const std::vector<std::string>& args,
                    const Options& options)
{
    return start(production, program, program, args, options, {});
}

int HostStudio::start(const Production& production, const std::string& program, const std::string& command,
                      const std::vector<std::string>& args, const Options& options,
                      const std::vector<std::string>& trialWords)
{
    // The trial process: a hidden context that tries shaders for the studio (ShaderTrial).
    if (args.size() == 1 && args[0] == "--shader-trial")
        return ShaderTrial::serve(3, 4);
    Settings settings;
    const int status = parse(program, command, args, options, settings);
    if (status >= 0)
        return status;
    if (options.canStart && !options.canStart())
        return 1;
    // SIGINT and SIGTERM are the watchdog's, so that they work while a frame holds the main thread.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: SDL_Init failed: %s\n", program.c_str(), SDL_GetError());
        return 1;
    }
    const std::string title = options.title.empty() ? program : options.title;
    int result = 0;
    // Outlives the window, so that a shutdown that does not finish is ended too.
    std::unique_ptr<QuitWatchdog> watchdog;
    studioStage = new HostStage(production, program);
    if (studioStage->open(settings.fullscreen ? GLWindow::FULLSCREEN : GLWindow::WINDOWED, settings.width,
                          settings.height)) {
        SDL_SetWindowTitle(studioStage->getWindow().getWindow(), title.c_str());
        watchdog.reset(new QuitWatchdog(studioStage->getWindow().getWindow()));
        const bool played = play(*studioStage, program, title, settings, options, trialWords, *watchdog);
        watchdog->detachWindow();
        result = played ? QuitWatchdog::exitStatus() : 1;
        studioStage->close();
    } else {
        result = 1;
    }
    Mix_Quit();
    SDL_Quit();
    return result;
}

} // namespace zf_engine
