#include "Track.h"

#include "InputFile.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

// Under AddressSanitizer standard error is where a report goes, and it must never be lost.
#if defined(__SANITIZE_ADDRESS__)
#define ZF_ENGINE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZF_ENGINE_SANITIZED 1
#endif
#endif

namespace zf_engine {

namespace {

// The mixer decodes MP3 with libmpg123, which prints its remarks on a damaged track to standard error
// and gives no way to quiet them. While the track is opened, standard error goes to /dev/null: nothing
// else of the process speaks then. Not so under a sanitizer, whose report on a fault in there must
// reach the terminal. Remarks made while the track plays still show.
template <typename Load>
Mix_Music* withoutLibraryRemarks(Load load)
{
#ifdef ZF_ENGINE_SANITIZED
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

} // namespace

Track::Track(double length) : length(length > 0 ? length : 0) {}

Track::Track(const char* path) : length(0)
{
    // The mixer would open whatever the path names, and a FIFO there would hold the start-up for good,
    // so the file is opened here and handed over.
    InputFile file(path);
    if (!file.isOpen()) {
        error = std::string(path) + ": " + file.getError();
        return;
    }
    const int descriptor = file.release();
    std::FILE* stream = fdopen(descriptor, "rb");
    SDL_RWops* source = stream ? SDL_RWFromFP(stream, SDL_TRUE) : nullptr;
    if (!source) {
        error = std::string(path) + ": cannot hand it to the mixer: " + SDL_GetError();
        if (stream)
            std::fclose(stream);
        else
            close(descriptor);
        return;
    }
    // Read as MP3 whatever the name says; the mixer closes the source with the music.
    music = withoutLibraryRemarks([source] { return Mix_LoadMUSType_RW(source, MUS_MP3, SDL_TRUE); });
    if (!music) {
        error = std::string(path) + ": " + Mix_GetError();
        return;
    }
    length = std::max(Mix_MusicDuration(music), 0.0);
}

Track::~Track()
{
    if (!music)
        return;
    Mix_HaltMusic();
    Mix_FreeMusic(music);
}

bool Track::openAudio(std::string& error)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("cannot open the audio device: ") + SDL_GetError();
        return false;
    }
    if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0) {
        error = std::string("cannot open the audio device: ") + Mix_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

void Track::closeAudio()
{
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

double Track::wallNow()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

double Track::withinLength(double t) const
{
    t = std::max(t, 0.0);
    return length > 0 ? std::min(t, length) : t;
}

void Track::play(double t)
{
    t = withinLength(t);
    started = true;
    paused = false;
    if (music) {
        // Paused music still counts as playing; music that has played to its end starts anew, and
        // from the start it needs no seek.
        if (!Mix_PlayingMusic()) {
            Mix_PlayMusic(music, 1);
            if (t > 0)
                Mix_SetMusicPosition(t);
        } else {
            Mix_SetMusicPosition(t);
        }
        Mix_ResumeMusic();
    }
    clock.set(t, wallNow());
}

double Track::time()
{
    // Music that could not be loaded has ended at its length, 0.
    if (!started || !error.empty())
        return 0;
    if (paused)
        return pausedAt;
    const double wall = wallNow();
    if (!music)
        return withinLength(clock.runOn(wall));
    // Past its end the mixer reports no position worth following.
    if (!Mix_PlayingMusic())
        return length > 0 ? length : clock.runOn(wall);
    const double reported = Mix_GetMusicPosition(music);
    // A decoder that cannot tell its position leaves the clock to run on its own.
    return withinLength(reported >= 0 ? clock.follow(reported, wall) : clock.runOn(wall));
}

bool Track::hasEnded()
{
    if (!error.empty())
        return true;
    if (!started || paused)
        return false;
    if (music)
        return !Mix_PlayingMusic();
    return length > 0 && clock.runOn(wallNow()) >= length;
}

void Track::pause()
{
    if (!started || paused)
        return;
    pausedAt = time();
    paused = true;
    if (music)
        Mix_PauseMusic();
}

void Track::resume()
{
    if (paused)
        play(pausedAt);
}

void Track::seek(double t)
{
    if (paused)
        pausedAt = withinLength(t); // the music moves there when it plays on
    else
        play(t);
}

} // namespace zf_engine
