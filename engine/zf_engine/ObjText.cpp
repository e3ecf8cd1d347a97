#include "ObjText.h"

#include <fast_float/fast_float.h>

#include <climits>
#include <cstdlib>
#include <system_error>

namespace zf_engine {

namespace {

// isspace in the "C" locale: the engine never calls setlocale, so atof and strtol read in its terms.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

double ObjText::toDouble(const char* begin, const char* end)
{
    // fast_float takes no plus sign, no leading white space and no hexadecimal, so only text that
    // starts like a plain decimal goes through it, and everything else goes to strtod. Both round
    // correctly (out of range too, to infinity or to the nearest tiny value), so where both accept the
    // text they agree to the bit.
    const char* first = begin + (*begin == '-');
    if (isDigit(*first) || *first == '.') {
        double value = 0.0;
        const fast_float::from_chars_result result = fast_float::from_chars(begin, end, value);
        if (result.ec == std::errc() && *result.ptr != 'x' && *result.ptr != 'X')
            return value;
    }
    return std::strtod(begin, nullptr);
}

int ObjText::toIntSlow(const char* text)
{
    const char* p = text;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Beyond INT_MAX the digits no longer matter: the result is held there, as strtol's LONG_MAX or
    // LONG_MIN is, and INT_MIN too comes out as -INT_MAX.
    long long magnitude = 0;
    for (; isDigit(*p); ++p) {
        if (magnitude <= INT_MAX)
            magnitude = magnitude * 10 + (*p - '0');
    }
    if (magnitude > INT_MAX)
        magnitude = INT_MAX;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

} // namespace zf_engine
