// The capture's progress report on standard error: one line rewritten in place on a terminal (frames
// done of the total, frames per second, time left), plain lines at every tenth otherwise.
#pragma once

#include <chrono>
#include <string>

namespace zf_engine {

class CaptureProgress {
public:
    // `program` starts every line.
    CaptureProgress(std::string program, long long total, bool terminal);

    // Reports done frames; on a terminal at most a few times a second.
    void update(long long done);
    // Ends the terminal's line, so that what follows starts on a fresh one.
    void end();
    double getSeconds() const;

    // "1:05" or "1:02:05"
    static std::string clockText(double seconds);

private:
    std::string line(long long done) const;

    std::string program;
    long long total;
    bool terminal;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastShown;
    int lastTenth;
    bool shown;
};

} // namespace zf_engine
