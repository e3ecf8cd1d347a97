#include "StopSignals.h"

#include "OutputFile.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace zf_engine {

namespace {

std::atomic<int> firstSignal(0);
std::atomic<bool> polling(false);
std::atomic<unsigned int> grace(3);

void onStop(int signal)
{
    int expected = 0;
    const bool first = firstSignal.compare_exchange_strong(expected, signal);
    if (!first || !polling.load())
        StopSignals::exitNow(first ? signal : expected);
    // The loop has until the alarm to see the flag and end by itself.
    alarm(grace.load());
}

void onAlarm(int)
{
    const int signal = firstSignal.load();
    if (signal != 0)
        StopSignals::exitNow(signal);
}

void handle(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Blocked while either handler runs, so that the two never race over the first signal.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

void StopSignals::install()
{
    polling.store(false);
    handle(SIGINT, onStop);
    handle(SIGTERM, onStop);
    handle(SIGHUP, onStop);
    handle(SIGALRM, onAlarm);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Signals blocked by whoever started the process would never arrive.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void StopSignals::setPolling(bool on, unsigned int graceSeconds)
{
    grace.store(graceSeconds > 0 ? graceSeconds : 1);
    polling.store(on);
    // A signal that came while nobody looked ends the run now.
    if (!on)
        exitIfReceived();
}

int StopSignals::received()
{
    return firstSignal.load();
}

int StopSignals::exitStatus()
{
    const int signal = firstSignal.load();
    return signal ? 128 + signal : 0;
}

void StopSignals::exitIfReceived()
{
    const int signal = firstSignal.load();
    if (signal != 0)
        exitNow(signal);
}

void StopSignals::exitNow(int signal)
{
    OutputFile::removeLiveParts();
    _exit(128 + signal);
}

} // namespace zf_engine
