// velmora-timeline: prints the star-trail shader's uniform values for given times, one line per time:
//   t row starti stopi fade blendp offsetx offsety zoom skipi limi showlogo showpreface
// Times (seconds) come from the arguments, or one per line on standard input when there are none.
#include <zf_engine/ParseNumber.h>
#include <zf_engine/Printable.h>
#include "ToolArguments.h"
#include "duskmere.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A time is a few characters: a longer input line is none, and only this much of it is kept.
constexpr std::size_t maxLineBytes = 4096;
// What a message quotes of a bad line.
constexpr std::size_t maxQuotedBytes = 200;

// Parses a whole line as a finite number, ignoring surrounding blanks.
bool parseTime(const std::string& text, double& t)
{
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return zf_engine::parseNumber(text.substr(0, end).c_str(), t);
}

// Why standard output failed, kept from the failed write itself.
int outputError = 0;

// Returns false for input that is not a number; `whole` is false for a line longer than what was kept.
bool printLine(const std::string& text, bool whole = true)
{
    double t = 0;
    // strtod stops at a NUL, which must not make the part before it pass for the whole line.
    if (!whole || text.find('\0') != std::string::npos || !parseTime(text, t)) {
        // A line cut at maxLineBytes is longer than the quote, so the quote's "…" marks it too.
        std::fprintf(stderr, "velmora-timeline: \"%s\": not a number of seconds\n",
                     zf_engine::printable(text, maxQuotedBytes).c_str());
        return false;
    }
    const StartrailUniforms u = Choreography::uniformsAt(t);
    if (std::printf("%.9g %d %d %d %.9g %.9g %.9g %.9g %.9g %d %d %.9g %.9g\n", t, u.row, u.starti, u.stopi, u.fade,
                    u.blendp, u.offsetx, u.offsety, u.zoom, u.skipi, u.limi, u.showlogo, u.showpreface) < 0 &&
        outputError == 0)
        outputError = errno;
    return true;
}

// Reads one line without its newline, keeping at most maxLineBytes of it; whole is false when more
// followed. False at the end of the input.
bool readLine(std::FILE* in, std::string& line, bool& whole)
{
    line.clear();
    whole = true;
    int c = 0;
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (line.size() < maxLineBytes)
            line += static_cast<char>(c);
        else
            whole = false;
    }
    return any;
}

bool isBlank(const std::string& line)
{
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // SIGPIPE ignored: a reader that goes away (`velmora-timeline < times | head -1`) ends the run
    // below, with one line, rather than killing it.
    const ToolArguments tool("velmora-timeline");
    bool ok = true;
    if (argc > 1) {
        for (int i = 1; i < argc && !std::ferror(stdout); ++i)
            ok = printLine(argv[i]) && ok;
    } else {
        std::string line;
        bool whole = true;
        errno = 0;
        while (!std::ferror(stdout) && readLine(stdin, line, whole))
            if (!whole || !isBlank(line))
                ok = printLine(line, whole) && ok;
        if (std::ferror(stdin)) {
            std::fprintf(stderr, "velmora-timeline: standard input: cannot read: %s\n",
                         std::strerror(errno ? errno : EIO));
            ok = false;
        }
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int why = outputError ? outputError : errno;
        std::fprintf(stderr, "velmora-timeline: standard output: cannot write: %s\n",
                     std::strerror(why ? why : EIO));
        return 1;
    }
    return ok ? 0 : 1;
}
