// The OBJ reader's tokens and numbers against the C library calls they replace: strtok_r with " \n",
// atof (stored as float) and strtol held to -INT_MAX..INT_MAX. Results must be identical to the bit,
// on a table of odd numbers, on every token of the fuzz corpus and on generated tokens.
#include <zf_engine/ObjText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using zf_engine::ObjText;

namespace {

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What the reader got before: the number as atoi would read it, with strtol's clamping to long (atoi's
// own overflow is undefined) held to -INT_MAX..INT_MAX.
int referenceInt(const char* text)
{
    return static_cast<int>(std::clamp<long>(std::strtol(text, nullptr, 10), -INT_MAX, INT_MAX));
}

// One token through old and new parsing: the double, the float the reader stores, and the int of
// every "/" field the face reader would take from it.
void expectSameNumbers(const std::string& token)
{
    std::vector<char> text(token.begin(), token.end());
    text.push_back('\0');
    const double before = std::atof(text.data());
    const double after = ObjText::toDouble(text.data(), text.data() + token.size());
    EXPECT_EQ(bitsOf(after), bitsOf(before)) << '"' << token << "\": " << after << " instead of " << before;
    EXPECT_EQ(bitsOf(static_cast<float>(after)), bitsOf(static_cast<float>(before))) << '"' << token << '"';
    for (std::size_t start = 0;;) {
        const char* field = text.data() + start;
        EXPECT_EQ(ObjText::toInt(field), referenceInt(field)) << "field \"" << field << '"';
        const std::size_t slash = token.find('/', start);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

// Splits a line both ways and compares the tokens, then the numbers of each.
void expectSameLine(const std::string& line)
{
    std::vector<char> before(line.begin(), line.end());
    before.push_back('\0');
    std::vector<char> after = before;
    char* saved = nullptr;
    char* cursor = after.data();
    char* end = nullptr;
    for (char* old = strtok_r(before.data(), " \n", &saved);; old = strtok_r(nullptr, " \n", &saved)) {
        const char* token = ObjText::token(&cursor, end);
        ASSERT_EQ(token == nullptr, old == nullptr) << "line \"" << line << '"';
        if (!old)
            break;
        ASSERT_STREQ(token, old) << "line \"" << line << '"';
        ASSERT_EQ(end, token + std::strlen(token));
        expectSameNumbers(old);
    }
}

TEST(ObjTextTest, OddNumbersReadAsAtofAndStrtolReadThem)
{
    const char* const numbers[] = {
        // plain forms and signs
        "0", "-0", "+0", "1", "-1", "+1", "0.5", "-.5", ".5", "5.", "-5.", ".", "-.", "-", "+", "+-1", "-+1",
        "--1", "00012.5000", "-0.000000", "3.14159265358979323846264338327950288",
        // exponents, complete and broken
        "1e5", "1E5", "1e+5", "1e-5", "-2.5e-3", "1e", "1e+", "1e-", "1.e3", ".e3", "e3", "1e05", "1e0005",
        "1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "1.7976931348623157e308", "1.7976931348623159e308", "2.2250738585072011e-308", "3.4028235e38",
        "3.4028236e38", "1.4e-45", "7.0064923216240854e-46", "1e-46", "123456789012345678901234567890",
        "0.000000000000000000000000000000000000000000001234567890123456789",
        "9007199254740993", "9007199254740992.5", "1.00000005960464477539062500000000000001",
        "1.000000059604644775390625", "0.1000000000000000055511151231257827",
        // overlong digit runs
        "1234567890123456789012345678901234567890123456789012345678901234567890e-60",
        "0.00000000000000000000000000000000000000000000000000000000000000000000000001",
        // hexadecimal
        "0x10", "0X1p4", "-0x1.8p1", "0x", "0x.8", "0xg", "00x10", "0x1p", "0x1P-1074", "0x1p99999",
        // infinities and not-a-number
        "inf", "-inf", "+inf", "INF", "Infinity", "-infinity", "infinit", "in", "nan", "-nan", "NaN",
        "nan(123)", "nan(", "nan()x", "nanx",
        // trailing garbage
        "1.5abc", "2/3/4", "7//9", "1,5", "1.5.6", "12e3x", "3\r", "-4\t", "0.25f", "1_000", "1e5e5",
        // leading white space the token can hold (only spaces and newlines split a line)
        "\t1.5", "\r-2", "\v3e2", "\f+4", "\t\t-0x10", "\t", "\r\n",
        // integers beyond int and long
        "2147483647", "2147483648", "-2147483647", "-2147483648", "-2147483649", "4294967297",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "99999999999999999999999", "-99999999999999999999999", "000000000000000000000000000000042",
        "999999999", "1000000000", "-999999999", "0000000001", "12345678901",
    };
    for (const char* number : numbers)
        expectSameNumbers(number);
}

TEST(ObjTextTest, LinesSplitAsStrtokSplitsThem)
{
    for (const char* line : {"v 1 2 3", "v  1   2 3  ", "   ", "", "f 1/2/3\t4/5/6 7", "vt\n0.5\n\n0.25",
                             "f 1//3 2//4 3//5\r", " \n \n", "v\t1 2 3", "x"})
        expectSameLine(line);
}

// Every line of the seed corpora of the OBJ and face fuzzers, cut to 199 characters as the reader cuts.
TEST(ObjTextTest, FuzzCorpusReadsAsBefore)
{
    int files = 0;
    for (const char* folder : {ZF_ENGINE_FUZZ_CORPUS "/FuzzObj", ZF_ENGINE_FUZZ_CORPUS "/FuzzMeshIndex"}) {
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " (tests run from the source tree)";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++files;
            for (std::size_t start = 0; start < bytes.size();) {
                const std::size_t newline = std::min(bytes.find('\n', start), bytes.size());
                std::string line = bytes.substr(start, std::min<std::size_t>(newline - start, 199));
                // Zero bytes end a C line early, for both readers alike.
                line = line.substr(0, line.find('\0'));
                expectSameLine(line);
                start = newline + 1;
            }
        }
    }
    EXPECT_GT(files, 10);
}

// Generated tokens from the characters that steer the two parsers apart, if anything does.
TEST(ObjTextTest, GeneratedTokensReadAsBefore)
{
    static const char alphabet[] = "0123456789000999..--++eeEExXpPinfatyINFAN()/\t\r\v\f_,abc";
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::size_t> length(1, 40);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> digit('0', '9');
    for (int i = 0; i < 200000; ++i) {
        std::string token;
        const std::size_t size = length(random);
        // Half of them start as a number would, so that the fast path sees most of them.
        if (i % 2 == 0) {
            if (i % 4 == 0)
                token += '-';
            token += static_cast<char>(digit(random));
        }
        while (token.size() < size)
            token += alphabet[pick(random)];
        expectSameNumbers(token);
        if (HasFailure())
            return;
    }
}

} // namespace
