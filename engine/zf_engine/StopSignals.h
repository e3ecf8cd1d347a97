// What SIGINT, SIGTERM and SIGHUP do in the demo, the tools and the examples: they end the run, at once
// while it loads and after the frame in hand while it runs a loop that looks, and the process exits
// with 128 + the signal (130, 143, 129) leaving no part file behind (see OutputFile). SIGPIPE is
// ignored, so that a reader that goes away (`tool | head -1`) makes writes fail with EPIPE instead of
// killing the tool in the middle of writing a file.
//
//     int main() {
//         zf_engine::StandardStreams::openClosed();
//         zf_engine::StopSignals::install();          // before SDL_Init: SDL then leaves them alone
//         ... load ...                                // a signal here ends the process at once
//         zf_engine::StopSignals::setPolling(true);
//         while (!zf_engine::StopSignals::received()) { ... draw a frame ... }
//         ... clean up ...
//         return zf_engine::StopSignals::exitStatus(); // 0, or 128 + the signal
//     }
//
// While polling, a second signal, or the first one unanswered for the grace period, still ends the
// process at once: a loop stuck in one frame (an endless shader) cannot hold it.
#pragma once

namespace zf_engine {

// Process-wide state behind static functions: there is one set of signal handlers per process.
class StopSignals {
public:
    StopSignals() = delete;

    // Installs the handlers and ignores SIGPIPE; the process is then not polling.
    static void install();
    // Whether the program looks at received() often (true) or the first signal must end the process
    // itself (false, the state after install). graceSeconds: how long after a first signal a polling
    // program may take to end by itself before the process is ended for it.
    static void setPolling(bool polling, unsigned int graceSeconds = 3);
    // The first stop signal received, or 0.
    static int received();
    // 128 + received(), or 0 when none was.
    static int exitStatus();
    // Ends the process as an unpolled signal does, when one was received: for a loader between steps.
    static void exitIfReceived();
    // Async-signal-safe: removes every live part file and ends the process with 128 + signal.
    [[noreturn]] static void exitNow(int signal);
};

} // namespace zf_engine
