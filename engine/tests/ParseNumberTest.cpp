// Numbers taken whole from a command line: a number with anything around it, or one a double cannot
// hold, is refused and leaves the value alone.
#include <zf_engine/ParseNumber.h>

#include <gtest/gtest.h>

#include <string>

using zf_engine::parseNumber;

TEST(ParseNumberTest, TakesWholeFiniteNumbers)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {{"0", 0}, {"12", 12}, {"-3.25", -3.25}, {"+7", 7}, {"1e3", 1000}, {".5", 0.5}, {"0x10", 16}};
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_TRUE(parseNumber(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ParseNumberTest, RefusesTextThatIsNotJustANumber)
{
    const char* const cases[] = {"", "12 ", "12abc", "abc", "1e999", "-1e999", "1e-400", "inf", "nan", "1,5", "-"};
    for (const char* text : cases) {
        double value = 42;
        EXPECT_FALSE(parseNumber(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 42) << '"' << text << '"';
    }
    double value = 42;
    EXPECT_FALSE(parseNumber(nullptr, value));
    EXPECT_EQ(value, 42);
}
