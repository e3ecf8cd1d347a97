// Keeps Escape, the window's close button, Ctrl-C and SIGTERM working while the studio's main thread
// is held, by a frame that takes seconds or anything else. The main thread beats once a turn of its
// loop; when it has not beaten for `patience`, a thread of the watchdog looks for those requests
// itself, in the window's own X connection, and ends the process at once, with _exit: the held frame
// is never waited for, and neither are destructors or exit handlers that would wait for it.
#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zf_engine {

class QuitWatchdog {
public:
    // Watches the window's X connection (when it has one) and installs handlers for SIGINT and
    // SIGTERM (SDL's own must be off: SDL_HINT_NO_SIGNAL_HANDLERS).
    explicit QuitWatchdog(SDL_Window* window);
    ~QuitWatchdog();
    QuitWatchdog(const QuitWatchdog&) = delete;
    QuitWatchdog& operator=(const QuitWatchdog&) = delete;

    // The main thread is alive and reads its own events.
    void beat();
    // The main thread has decided to quit: if it has not ended the process within leavingTime, the
    // watchdog does (nothing is left to keep: the studio writes what it edits at once).
    void quitting();
    // Runs on the watchdog's thread just before a quick exit: it must not wait for the main thread,
    // nor take anything it may hold.
    void setBeforeExit(std::function<void()> beforeExit);
    // Before the window goes: its connection is no longer looked at.
    void detachWindow();
    // Whether SIGINT or SIGTERM arrived.
    static bool signalled();
    // As a process ended by the signal reports it: 128 + the signal (130, 143, 129), or 0 when none came.
    static int exitStatus();

    static constexpr double patience = 0.2;
    static constexpr double leavingTime = 0.1;

private:
    void watch();
    // True when Escape or a request to close the window waits in the X connection.
    bool quitRequested();
    [[noreturn]] void quickExit();

    SDL_Window* window;
    std::function<void()> beforeExit;
    std::atomic<double> lastBeat;
    std::atomic<bool> leaving{false};
    std::atomic<double> leaveBy{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    void* display = nullptr;
    unsigned long windowId = 0;
    unsigned long deleteAtom = 0;
    unsigned long protocolsAtom = 0;
    std::thread thread;
};

} // namespace zf_engine
