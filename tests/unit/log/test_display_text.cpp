// Outside text shown on a terminal or in a box: nothing in it can move the
// cursor, start a line of its own or turn the reading direction.
#include <gtest/gtest.h>

#include <string>

#include "log/DisplayText.h"

TEST(DisplayText, EveryControlCharacterAndHiddenCodePointIsEscaped)
{
    struct Case {
        std::string text;
        std::string shown;
        std::string shownKeepingLines;
    };
    const Case cases[] = {
        {"TX 1.73", "TX 1.73", "TX 1.73"},
        {"a\r\nb", "a\\r\\nb", "a\\r\nb"},
        {"\tx\x1b[2J\x7f", "\\tx\\x1B[2J\\x7F", "\\tx\\x1B[2J\\x7F"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        // UTF-8 is kept, its hidden marks and C1 controls are not.
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"abc\xe2\x80\xaegpj.exe", "abc\\u202Egpj.exe", "abc\\u202Egpj.exe"},
        {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\\u2066x\\u2069\\u200F\\u061C", "\\u2066x\\u2069\\u200F\\u061C"},
        {"\xc2\x9b" "31m", "\\u009B31m", "\\u009B31m"},
        // Bytes that are not UTF-8 (a lone lead, an overlong form, a surrogate).
        {"\x9b" "31m\xc3", "\\x9B31m\\xC3", "\\x9B31m\\xC3"},
        {"\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
        {"back\\slash", "back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
        EXPECT_EQ(EscapeControlsKeepingLines(c.text), c.shownKeepingLines) << c.shown;
    }
}
