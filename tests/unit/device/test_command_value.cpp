// The one check of a text an operator types that goes into a command.
#include <gtest/gtest.h>

#include <string>

#include "device/CommandValue.h"

TEST(CommandValue, AValueWithAControlCharacterIsRefusedNamingTheFieldAndTheCharacter)
{
    struct Case {
        std::string value;
        std::string problem;  // empty: taken
    };
    const std::string tail =
        ": a value may not hold control characters, which would end the command sent to the instrument early";
    const Case cases[] = {
        {"TX-20417", ""},
        {"", ""},
        {"caf\xc3\xa9 ~!", ""},
        {"X\rset -cal 9 Z", "--new-sn holds a carriage return (character 2)" + tail},
        {"AB\n", "--new-sn holds a line feed (character 3)" + tail},
        {std::string("A\0B", 3), "--new-sn holds a NUL (character 2)" + tail},
        {"\tA", "--new-sn holds a tab (character 1)" + tail},
        {"A\x1b[2J", "--new-sn holds the control character 0x1B (character 2)" + tail},
        {"A\x7f", "--new-sn holds the control character 0x7F (character 2)" + tail},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandValueProblem("--new-sn", c.value), c.problem) << c.value;
}
