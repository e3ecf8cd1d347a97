// Numbers from a command line or an option's value, taken whole: "12abc", "12 ", "1e999" and "nan" are
// refused rather than read as far as they go.
#pragma once

namespace zf_engine {

// The whole text as a finite number in C's notation (decimal or hexadecimal, with an exponent), with
// nothing after it (strtod's leading blanks are let through). value is left as it was when false.
bool parseNumber(const char* text, double& value);

} // namespace zf_engine
