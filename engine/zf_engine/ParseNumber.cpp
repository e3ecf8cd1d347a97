/*
 * strtod does the reading; only a complete, finite result is accepted.
 */
#include "ParseNumber.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zf_engine {

bool parseNumber(const char* text, double& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtod never clears errno, so a stale ERANGE would refuse good text.
    errno = 0;
    const double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace zf_engine
