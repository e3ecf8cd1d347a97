#include "QuitWatchdog.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace zf_engine {

namespace {

volatile sig_atomic_t signalArrived = 0;
// Set once the watchdog has closed the window's connection to end the process.
std::atomic<bool> closedConnection{false};
XIOErrorHandler previousIOHandler = nullptr;

// The main thread may be in an X call when the watchdog closes the connection under it: Xlib would
// then end the process with status 1. The watchdog's thread is already on its way to its own exit,
// removing what the studio keeps on disk first, so this thread waits for it instead of racing it.
int onLostConnection(Display* display)
{
    if (closedConnection)
        for (;;)
            pause();
    return previousIOHandler ? previousIOHandler(display) : 0;
}

void onSignal(int signal)
{
    signalArrived = signal;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Match {
    Window window;
    Atom protocols;
    Atom deleteWindow;
};

Bool isQuitRequest(Display*, XEvent* event, XPointer argument)
{
    const Match* match = reinterpret_cast<const Match*>(argument);
    if (event->type == KeyPress && event->xkey.window == match->window)
        return XLookupKeysym(&event->xkey, 0) == XK_Escape;
    return event->type == ClientMessage && event->xclient.window == match->window &&
           event->xclient.message_type == match->protocols &&
           static_cast<Atom>(event->xclient.data.l[0]) == match->deleteWindow;
}

} // namespace

QuitWatchdog::QuitWatchdog(SDL_Window* window) : window(window), lastBeat(now())
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Under X11 (SDL makes Xlib safe for threads) the watchdog can read the window's requests itself;
    // elsewhere it still ends the process on a signal or a quit that does not finish.
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display* x = info.info.x11.display;
        display = x;
        windowId = info.info.x11.window;
        protocolsAtom = XInternAtom(x, "WM_PROTOCOLS", False);
        deleteAtom = XInternAtom(x, "WM_DELETE_WINDOW", False);
        XIOErrorHandler previous = XSetIOErrorHandler(onLostConnection);
        if (previous != onLostConnection)
            previousIOHandler = previous;
    }
    thread = std::thread(&QuitWatchdog::watch, this);
}

QuitWatchdog::~QuitWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_all();
    thread.join();
}

void QuitWatchdog::setBeforeExit(std::function<void()> next)
{
    std::lock_guard<std::mutex> lock(mutex);
    beforeExit = std::move(next);
}

void QuitWatchdog::detachWindow()
{
    std::lock_guard<std::mutex> lock(mutex);
    display = nullptr;
    window = nullptr;
}

void QuitWatchdog::beat()
{
    lastBeat = now();
}

void QuitWatchdog::quitting()
{
    leaveBy = now() + leavingTime;
    leaving = true;
}

bool QuitWatchdog::signalled()
{
    return signalArrived != 0;
}

int QuitWatchdog::exitStatus()
{
    return signalArrived ? 128 + signalArrived : 0;
}

bool QuitWatchdog::quitRequested()
{
    if (!display)
        return false;
    Match match = {windowId, protocolsAtom, deleteAtom};
    XEvent event;
    return XCheckIfEvent(static_cast<Display*>(display), &event, isQuitRequest, reinterpret_cast<XPointer>(&match));
}

void QuitWatchdog::quickExit()
{
    // The window goes at once, not after the process has given back its memory (a second for a few
    // GiB on a busy machine).
    if (display) {
        closedConnection = true;
        close(ConnectionNumber(static_cast<Display*>(display)));
    }
    if (beforeExit)
        beforeExit();
    std::fflush(stderr);
    _exit(exitStatus());
}

void QuitWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
        wake.wait_for(lock, std::chrono::milliseconds(20));
        if (stop)
            break;
        const double t = now();
        if (leaving && t > leaveBy)
            quickExit();
        if (t - lastBeat < patience)
            continue;
        // Held: a signal or a request in the window now ends the run without it.
        if (signalArrived || quitRequested())
            quickExit();
    }
}

} // namespace zf_engine
