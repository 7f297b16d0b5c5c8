/*
 * Checks texts bound for an instrument command for control characters and words the operator's
 * message. FirstControlCharacter is the shared scan: CommandHoldsControlCharacter applies it to a
 * whole command line, and CommandValueProblem applies it to one field's value, naming the
 * character through ControlCharacterName.
 */
#include "device/CommandValue.h"

#include <cstdio>

std::size_t FirstControlCharacter(std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The cast keeps bytes of 0x80 and above from turning negative, so only 0x00 to 0x1F and
        // 0x7F count.
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F) return i;
    }
    return std::string_view::npos;
}

bool CommandHoldsControlCharacter(std::string_view command)
{
    // Only one trailing carriage return is stripped, so "set A<CR>B<CR>" becomes "set A<CR>B" and
    // still reports the inner one.
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    // Line endings alone ("\r\n\r" that ends the login) carry no command
    // that a value could have cut in two.
    bool text = false;
    for (const char c : command) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) text = true;
    }
    return text && FirstControlCharacter(command) != std::string_view::npos;
}

std::string ControlCharacterName(unsigned char c)
{
    switch (c) {
        case '\r':
            return "a carriage return";
        case '\n':
            return "a line feed";
        case '\0':
            return "a NUL";
        case '\t':
            return "a tab";
        default: {
            char text[40];
            std::snprintf(text, sizeof text, "the control character 0x%02X", c);
            return text;
        }
    }
}

std::string CommandValueProblem(const std::string& field, std::string_view value)
{
    const std::size_t at = FirstControlCharacter(value);
    if (at == std::string_view::npos) return {};
    // The position is one-based: a carriage return at offset 2 reads as character 3.
    return field + " holds " + ControlCharacterName(static_cast<unsigned char>(value[at])) + " (character " +
           std::to_string(at + 1) +
           "): a value may not hold control characters, which would end the command sent to the instrument early";
}
