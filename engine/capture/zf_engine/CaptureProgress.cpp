/*
 * Turns a count of finished frames into status text. update() decides whether a report is due,
 * line() words it from the time since construction, and clockText() formats the estimate of what
 * is left. end() closes a line that update() left open on a terminal.
 */
#include "CaptureProgress.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace zf_engine {

// A total below 1 becomes 1, because update() divides by it.
CaptureProgress::CaptureProgress(std::string program, long long total, bool terminal)
    : program(std::move(program)), total(total > 0 ? total : 1), terminal(terminal), start(std::chrono::steady_clock::now()), lastShown(start),
      lastTenth(0), shown(false)
{
}

double CaptureProgress::getSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string CaptureProgress::clockText(double seconds)
{
    // Rounded before it is split, so 59.6 s reads 1:00 and not 0:60.
    const long long whole = std::llround(seconds > 0 ? seconds : 0);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The rate is the average since construction: 50 of 200 frames after 10 s is 5.0 fps, leaving 150
// / 5 = 30 s, shown as 0:30.
std::string CaptureProgress::line(long long done) const
{
    const double seconds = getSeconds();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char text[160];
    if (rate > 0)
        std::snprintf(text, sizeof text, "%lld/%lld frames  %.1f fps  %s left", done, total, rate,
                      clockText(static_cast<double>(total - done) / rate).c_str());
    else
        std::snprintf(text, sizeof text, "%lld/%lld frames", done, total);
    return program + ": " + text;
}

void CaptureProgress::update(long long done)
{
    if (terminal) {
        const auto now = std::chrono::steady_clock::now();
        // The first report and the final one skip the 250 ms limit.
        if (shown && done < total && now - lastShown < std::chrono::milliseconds(250))
            return;
        lastShown = now;
        shown = true;
        // The escape sequence erases what a longer previous line would leave behind.
        std::fprintf(stderr, "\r%s\033[K", line(done).c_str());
        std::fflush(stderr);
        return;
    }
    // With 25 frames, 2 done gives 0 and 3 gives 1, the first line printed. A jump over several
    // tenths prints one line.
    const int tenth = static_cast<int>(done * 10 / total);
    if (tenth > lastTenth) {
        lastTenth = tenth;
        std::fprintf(stderr, "%s\n", line(done).c_str());
    }
}

void CaptureProgress::end()
{
    if (terminal && shown) {
        std::fputc('\n', stderr);
        shown = false;
    }
}

} // namespace zf_engine
