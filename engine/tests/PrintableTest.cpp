// Text from files and input as messages show it: control characters escaped, UTF-8 kept, long quotes
// cut with a mark.
#include <zf_engine/Printable.h>

#include <gtest/gtest.h>

#include <string>

using zf_engine::printable;

TEST(PrintableTest, EscapesControlCharactersButTabsAndLineEnds)
{
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"void main() {}\n\tx = 1;\r\n", "void main() {}\n\tx = 1;\r\n"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"\x1b[2J\x1b[31m", "\\x1b[2J\\x1b[31m"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"a\rb\r", "a\\x0db\\x0d"},
        {"\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8c", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8c"},
        // C1 controls: as UTF-8 (U+009B, CSI) and as the single bytes 8-bit terminals take.
        {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\x9b" "31m", "\\x9b" "31m"},
        // Not well-formed UTF-8: overlong, a surrogate, beyond U+10FFFF, cut short, a stray continuation.
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\x80z", "\\x80z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printable(c.text), c.shown) << testing::PrintToString(c.text);
}

TEST(PrintableTest, LongQuotesAreCutAtACharacterWithAMark)
{
    const std::string ellipsis = "\xe2\x80\xa6";
    EXPECT_EQ(printable(std::string(200, 'a'), 200), std::string(200, 'a'));
    EXPECT_EQ(printable(std::string(201, 'a'), 200), std::string(200, 'a') + ellipsis);
    EXPECT_EQ(printable(std::string(200000000, '\x1b'), 4), "\\x1b\\x1b\\x1b\\x1b" + ellipsis);
    // The cut falls inside "é" (2 bytes) and "€" (3 bytes): the character goes whole.
    EXPECT_EQ(printable("ab\xc3\xa9z", 3), "ab" + ellipsis);
    EXPECT_EQ(printable("a\xe2\x82\xac" "b", 3), "a" + ellipsis);
    EXPECT_EQ(printable("a\xe2\x82\xac" "b", 4), "a\xe2\x82\xac" + ellipsis);
    EXPECT_EQ(printable("\x80\x80\x80\x80\x80", 2), "\\x80\\x80" + ellipsis);
}
