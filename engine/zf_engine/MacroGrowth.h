// How far a GLSL source grows when its macros are expanded, worked out without expanding them: a
// few kilobytes of nested #defines (A1 = A0+A0, ..., A40) expand to 2^40 tokens, which GL's
// preprocessor would try to build in memory. Shader refuses a source that grows beyond a bound before
// GL sees it.
#pragma once

#include <cstdint>
#include <string>

namespace zf_engine {

class MacroGrowth {
public:
    MacroGrowth() = delete;

    // The number of tokens the source's text comes to once every macro use is expanded, or a number
    // beyond limit as soon as it is known to exceed it. An upper bound rather than the exact count:
    // every #define counts whatever #if or #undef surround it (of two definitions of a name the larger
    // is taken), and a token pasted with ## is taken to become the largest object-like macro.
    static std::uint64_t expandedTokens(const std::string& source, std::uint64_t limit);
};

} // namespace zf_engine
