// Velmora: opens the full-screen window, loads the production, then plays it frame by frame from the
// music clock until Escape is pressed or the music ends.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <zf_engine/GLWindow.h>
#include <zf_engine/InputFile.h>
#include <zf_engine/StandardStreams.h>
#include <zf_engine/StopSignals.h>
#include "Choreography.h"
#include "duskmere.h"

// Under AddressSanitizer standard error is where a report goes, and it must never be lost.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

namespace {

const char* const musicPath = Choreography::musicPath;

// Start-up failures other than the mixer's leave nothing to show: say what failed and stop.
int startupFailure(const char* what, const char* why)
{
    std::fprintf(stderr, "velmora: %s: %s\n", what, why);
    SDL_Quit();
    return 1;
}

// SDL_VIDEODRIVER holds one driver name or a comma-separated list of them; what the user set, not the
// list the demo may hand SDL itself.
bool driverRequested(const char* driver)
{
    const char* hint = std::getenv("SDL_VIDEODRIVER");
    if (!hint)
        return false;
    const std::string list = hint;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        if (SDL_strcasecmp(list.substr(begin, end - begin).c_str(), driver) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

// Where no display can be reached, SDL falls back to drivers that show nothing; the demo would then
// play unseen to the end. Only asked for by name are they what the user wants.
bool showsNothing(const char* driver)
{
    for (const char* invisible : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, invisible) == 0)
            return !driverRequested(driver);
    return false;
}

// Without XDG_RUNTIME_DIR (and no WAYLAND_DISPLAY path) no Wayland compositor can be reached, and SDL's
// try of its Wayland driver would only make libwayland print "error: XDG_RUNTIME_DIR is invalid or not
// set" before the demo's own line; SDL is then offered its other drivers. What the user asks for with
// SDL_VIDEODRIVER stays as asked.
void skipUnreachableWayland()
{
    if (std::getenv("SDL_VIDEODRIVER"))
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((runtime && *runtime) || (wayland && wayland[0] == '/'))
        return;
    std::string others;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver && SDL_strcasecmp(driver, "wayland") != 0)
            others += (others.empty() ? "" : ",") + std::string(driver);
    }
    if (!others.empty())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, others.c_str());
}

// A mixer failure is not fatal: no music plays, so the frame loop runs one frame and ends. One warning
// line says what is wrong with the device; the track is then not loaded, so nothing else is said.
bool openMixer()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "velmora: warning: cannot open the audio device: %s\n", SDL_GetError());
        return false;
    }
    if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0) {
        std::fprintf(stderr, "velmora: warning: cannot open the audio device: %s\n", Mix_GetError());
        return false;
    }
    return true;
}

// The mixer decodes MP3 with libmpg123, which prints its remarks on a damaged track to standard error,
// and gives no way to quiet it. While the track is opened, standard error goes to /dev/null: nothing
// else of this process speaks then (the music is not playing yet). Not so under a sanitizer, whose
// report on a fault in there must reach the terminal. Remarks made while the track plays still show.
template <typename Load>
Mix_Music* withoutLibraryRemarks(Load load)
{
#ifdef VELMORA_SANITIZED
    return load();
#else
    std::fflush(stderr);
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || sink < 0 || dup2(sink, STDERR_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        if (sink >= 0)
            close(sink);
        return load();
    }
    close(sink);
    Mix_Music* music = load();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return music;
#endif
}

// The track, or nullptr after one warning line. The mixer would open whatever the path names, and a
// FIFO there would hold the start-up for good, so the file is opened here and handed over.
Mix_Music* loadMusic()
{
    zf_engine::InputFile file(musicPath);
    if (!file.isOpen()) {
        std::fprintf(stderr, "velmora: warning: %s: %s\n", musicPath, file.getError().c_str());
        return nullptr;
    }
    const int descriptor = file.release();
    std::FILE* stream = fdopen(descriptor, "rb");
    SDL_RWops* source = stream ? SDL_RWFromFP(stream, SDL_TRUE) : nullptr;
    if (!source) {
        std::fprintf(stderr, "velmora: warning: %s: cannot hand it to the mixer: %s\n", musicPath, SDL_GetError());
        if (stream)
            std::fclose(stream);
        else
            close(descriptor);
        return nullptr;
    }
    // The type the mixer's own loader takes from the extension; it closes the source with the music.
    Mix_Music* music = withoutLibraryRemarks([source] { return Mix_LoadMUSType_RW(source, MUS_MP3, SDL_TRUE); });
    if (!music)
        std::fprintf(stderr, "velmora: warning: %s: %s\n", musicPath, Mix_GetError());
    return music;
}

} // namespace

// The production and everything it loads live until the process ends. Its pointer is kept here, with
// external linkage, so that it stays reachable to the very end and leak checkers tell the production
// apart from memory that was really lost.
MyDemo* liveProduction = nullptr;

namespace {

// Loads the production into the open window, plays it to the end of the music or to Escape, and frees
// the music.
void play(zf_engine::GLWindow& window)
{
    Mix_Music* music = openMixer() ? loadMusic() : nullptr;

    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window.getWindow(), &width, &height);

    MyDemo* production = new MyDemo(width, height);
    liveProduction = production;
    zf_engine::Demo* demo = production;
    // All loading happens here, before the music and the clock start; a stop signal during it ends
    // the run at once. From the first frame on it ends the run after the frame in hand.
    demo->init();
    zf_engine::StopSignals::setPolling(true);

    Mix_PlayMusic(music, 1);
    const Uint32 start = SDL_GetTicks();

    int quit = 0;
    SDL_Event event;
    while (!quit && !zf_engine::StopSignals::received()) {
        // Only Escape ends the run from the keyboard; the window system's quit request is ignored.
        while (SDL_PollEvent(&event))
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
                quit = 1;
        if (!Mix_PlayingMusic())
            quit = 1;

        // In double, so the subtraction cannot wrap.
        const double t = (static_cast<double>(SDL_GetTicks()) - static_cast<double>(start)) / 1000.0;
        demo->show(t);
        window.swap();
    }
    Mix_FreeMusic(music);
}

} // namespace

int main(int, char**)
{
    zf_engine::StandardStreams::openClosed();
    // SDL would turn SIGINT and SIGTERM into the quit request, which the demo ignores: they end the
    // run instead, with 130, 143 (and SIGHUP 129).
    zf_engine::StopSignals::install();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    skipUnreachableWayland();
    // Video first and on its own: without it there is no demo, while without audio there is one.
    if (SDL_Init(0) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return startupFailure("SDL_Init failed", SDL_GetError());
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && showsNothing(driver)) {
        const std::string why = std::string("SDL's video fell back to its \"") + driver
                                + "\" driver, which shows nothing (is DISPLAY or WAYLAND_DISPLAY set?); "
                                + "SDL_VIDEODRIVER=" + driver + " plays it unseen anyway";
        return startupFailure("no display", why.c_str());
    }
    int status = 0;
    {
        // Closed before SDL shuts down.
        zf_engine::GLWindow window("Velmora", 0, 0, zf_engine::GLWindow::FULLSCREEN);
        if (window.isOpen()) {
            play(window);
        } else {
            std::fprintf(stderr, "velmora: %s\n", window.getError().c_str());
            status = 1;
        }
    }
    Mix_Quit();
    SDL_Quit();
    return zf_engine::StopSignals::received() ? zf_engine::StopSignals::exitStatus() : status;
}
