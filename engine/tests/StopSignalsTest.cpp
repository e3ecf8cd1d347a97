// Stop signals end a run at once while it is not looking, after the frame in hand while it is, and
// always with 128 + the signal and no part file left; SIGPIPE never kills. Each case runs in a child.
#include <zf_engine/OutputFile.h>
#include <zf_engine/StopSignals.h>
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using zf_engine::OutputFile;
using zf_engine::StopSignals;

namespace {

bool empty(const std::string& folder)
{
    return std::filesystem::is_empty(folder);
}

TEST(StopSignalsTest, WhileNotPollingASignalEndsTheProcessAtOnceAndRemovesItsPartFiles)
{
    ScratchDir scratch;
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EXIT(
            {
                StopSignals::install();
                OutputFile out(scratch.file("out.png"), OutputFile::KEEP_EXISTING);
                std::fputs("half", out.stream());
                std::fflush(out.stream());
                kill(getpid(), c.signal);
                // A loader would still be working here; the signal does not wait for it.
                std::this_thread::sleep_for(std::chrono::seconds(10));
                _exit(0);
            },
            testing::ExitedWithCode(c.status), "");
        EXPECT_TRUE(empty(scratch.path()));
    }
}

TEST(StopSignalsTest, WhilePollingTheFirstSignalIsOnlyRecordedForTheLoopToSee)
{
    EXPECT_EXIT(
        {
            StopSignals::install();
            StopSignals::setPolling(true);
            if (StopSignals::received() != 0 || StopSignals::exitStatus() != 0)
                _exit(1);
            kill(getpid(), SIGTERM);
            // The loop ends in order, cleans up and returns what the signal asks for.
            if (StopSignals::received() != SIGTERM)
                _exit(2);
            _exit(StopSignals::exitStatus() == 143 ? 42 : 3);
        },
        testing::ExitedWithCode(42), "");
}

TEST(StopSignalsTest, ALoopThatDoesNotAnswerIsEndedBySecondSignalOrAfterTheGrace)
{
    ScratchDir scratch;
    for (const bool second : {true, false}) {
        SCOPED_TRACE(second ? "second signal" : "grace");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                StopSignals::install();
                StopSignals::setPolling(true, 1);
                OutputFile out(scratch.file("out.mp4"), OutputFile::KEEP_EXISTING);
                kill(getpid(), SIGINT);
                if (second)
                    kill(getpid(), SIGINT);
                // A frame that never ends, say an endless shader.
                for (;;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            testing::ExitedWithCode(130), "");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 8.0);
        EXPECT_TRUE(empty(scratch.path()));
    }
}

TEST(StopSignalsTest, ASignalThatCameWhileNobodyLookedEndsTheRunWhenPollingStops)
{
    EXPECT_EXIT(
        {
            StopSignals::install();
            StopSignals::setPolling(true);
            kill(getpid(), SIGHUP);
            StopSignals::setPolling(false);
            _exit(0);
        },
        testing::ExitedWithCode(129), "");
}

TEST(StopSignalsTest, AWriteToAClosedPipeFailsWithEpipeInsteadOfKilling)
{
    EXPECT_EXIT(
        {
            StopSignals::install();
            int ends[2];
            if (pipe(ends) != 0)
                _exit(1);
            close(ends[0]);
            const ssize_t written = write(ends[1], "x", 1);
            _exit(written == -1 && errno == EPIPE ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
