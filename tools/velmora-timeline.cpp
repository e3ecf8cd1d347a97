// velmora-timeline: prints the star-trail shader's uniform values for given times, one line per time:
//   t row starti stopi fade blendp offsetx offsety zoom skipi limi showlogo showpreface
// Times (seconds) come from the arguments, or one per line on standard input when there are none.
#include "duskmere.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Parses a whole string as a finite number, ignoring surrounding blanks.
bool parseTime(const std::string& text, double& t)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    t = std::strtod(begin, &end);
    if (end == begin)
        return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    return *end == '\0' && std::isfinite(t);
}

// Returns false for input that is not a number.
bool printLine(const std::string& text)
{
    double t = 0;
    if (!parseTime(text, t)) {
        std::fprintf(stderr, "velmora-timeline: \"%s\": not a number of seconds\n", text.c_str());
        return false;
    }
    const StartrailUniforms u = Startrail::uniformsAt(t);
    std::printf("%.9g %d %d %d %.9g %.9g %.9g %.9g %.9g %d %d %.9g %.9g\n", t, u.row, u.starti, u.stopi, u.fade,
                u.blendp, u.offsetx, u.offsety, u.zoom, u.skipi, u.limi, u.showlogo, u.showpreface);
    return true;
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
    bool ok = true;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            ok = printLine(argv[i]) && ok;
    } else {
        std::string line;
        while (std::getline(std::cin, line))
            if (!isBlank(line))
                ok = printLine(line) && ok;
    }
    return ok ? 0 : 1;
}
