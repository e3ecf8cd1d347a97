// The size a GLSL source comes to with its macros expanded, worked out without expanding them.
#include <zf_engine/MacroGrowth.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using zf_engine::MacroGrowth;

namespace {

// A0 defined as zero ("#define A0" follows), then A1 to A<depth> as step with @ standing for the one
// before, then the text use.
std::string doubling(const std::string& zero, const std::string& step, int depth, const std::string& use)
{
    std::string source = "#define A0" + zero + "\n";
    for (int i = 1; i <= depth; ++i) {
        std::string body = step;
        for (std::size_t at; (at = body.find('@')) != std::string::npos;)
            body.replace(at, 1, "A" + std::to_string(i - 1));
        source += "#define A" + std::to_string(i) + body + "\n";
    }
    return source + use + "\n";
}

TEST(MacroGrowthTest, CountsTheExpandedTokens)
{
    const std::uint64_t limit = 1 << 20;
    const struct {
        const char* name;
        std::string source;
        std::uint64_t tokens;
    } cases[] = {
        {"plain text", "void main() { x = 1.5e+3; }", 10},
        {"an object macro", "#define TWO (1.0 + 1.0)\nfloat x = TWO;", 9},
        {"comments and continuations", "#define X a b \\\n c // not d e\n/* X\nX */ X", 3},
        {"a name defined twice counts the larger",
         "#define X a\n#ifdef Y\n#undef X\n#define X a b c d\n#endif\nX", 4},
        {"a self-reference stops", "#define X X X\nX", 2},
        {"mutual references stop", "#define X Y Y\n#define Y X X\nX", 4},
        {"a function macro substitutes its arguments", "#define SQ(v) ((v)*(v))\nSQ(a+b)", 13},
        {"a function macro's name alone", "#define F(v) v v v\nF + 1", 3},
        {"nested arguments", "#define F(v) v v\nF(F(F(x)))", 8},
        {"ten doublings", doubling(" 1.0", " (@+@)", 10, "A10"), 1024 * 2 - 1 + 1024 * 2 - 2},
        {"a pasted name counts as the largest macro", "#define B a b c d e\n#define CAT(x, y) x##y\nCAT(B, 1)", 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacroGrowth::expandedTokens(c.source, limit), c.tokens) << c.name;
}

// The bombs: doubling object macros, the same through a function macro, and a function macro fed
// itself; each is known to be beyond the limit at once, without 2^40 steps.
TEST(MacroGrowthTest, ABombIsBeyondTheLimitAtOnce)
{
    const std::uint64_t limit = 1 << 20;
    const std::string bombs[] = {
        doubling(" 1.0", " (@+@)", 40, "vec4 c = vec4(A40);"),
        doubling("(x) x", "(x) @(x)+@(x)", 40, "A40(2.0)"),
        "#define F(v) v v v v\nF(F(F(F(F(F(F(F(F(F(F(x)))))))))))",
    };
    for (const std::string& bomb : bombs)
        EXPECT_GT(MacroGrowth::expandedTokens(bomb, limit), limit) << bomb.substr(0, 80);
}

} // namespace
