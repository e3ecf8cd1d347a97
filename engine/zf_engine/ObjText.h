// The pieces of an OBJ line that the mesh reader takes apart: tokens split at spaces and newlines, and
// numbers read exactly as the C library's atof and strtol read them, without their per-call cost.
#pragma once

namespace zf_engine {

class ObjText {
public:
    // Splits off the next token at *cursor as strtok_r(nullptr, " \n", cursor) does: runs of spaces and
    // newlines are skipped, the delimiter after the token becomes its end, and *cursor moves past it.
    // Sets end to the token's terminating zero. Returns null when the line holds no further token.
    static char* token(char** cursor, char*& end)
    {
        char* start = *cursor;
        while (*start == ' ' || *start == '\n')
            ++start;
        if (*start == '\0') {
            *cursor = start;
            return nullptr;
        }
        char* stop = start + 1;
        // Most characters lie above the space, which settles them with one comparison.
        while (static_cast<unsigned char>(*stop) > ' ' || (*stop != ' ' && *stop != '\n' && *stop != '\0'))
            ++stop;
        end = stop;
        if (*stop != '\0') {
            *stop = '\0';
            *cursor = stop + 1;
        } else {
            *cursor = stop;
        }
        return start;
    }

    // The number at the start of the zero-terminated text [begin, end), as std::atof(begin) reads it:
    // the common decimal forms through fast_float, everything else (leading white space or plus
    // sign, hexadecimal, infinity and not-a-number) through std::strtod itself.
    static double toDouble(const char* begin, const char* end);

    // The number at the start of the zero-terminated text as std::strtol(text, nullptr, 10) reads it,
    // held to -INT_MAX..INT_MAX: leading white space, one sign, decimal digits; 0 when there are none.
    static int toInt(const char* text)
    {
        // The common field, up to nine plain digits, cannot pass INT_MAX.
        const char* p = text;
        int value = 0;
        for (int i = 0; i < 9 && isDigit(*p); ++i, ++p)
            value = value * 10 + (*p - '0');
        if (p != text && !isDigit(*p))
            return value;
        return toIntSlow(text);
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int toIntSlow(const char* text);
};

} // namespace zf_engine
