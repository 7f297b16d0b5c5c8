#pragma once

// Texts that go into a command of the instrument's command language. A
// command ends at its carriage return, so a value holding one (or a line
// feed, a NUL or another control character) would end the command early and
// make the instrument read the rest as a second command of its own. Such a
// value is refused before anything is sent.

#include <string>
#include <string_view>

// The offset of the first control character in value (a byte below 0x20,
// or 0x7F), or std::string_view::npos when it holds none.
std::size_t FirstControlCharacter(std::string_view value);

// Whether a command line holds a control character before the carriage
// return that ends it (a command without one is judged whole): such a
// command is never sent. A line of line endings only (the "\r\n\r" that
// ends the login) is no command and passes.
bool CommandHoldsControlCharacter(std::string_view command);

// A control character as the operator reads it: "a carriage return", "a
// line feed", "a NUL", "a tab", or "the control character 0x1B".
std::string ControlCharacterName(unsigned char c);

// Empty when value may go into a command. Otherwise the operator's message,
// naming the field: "<field> holds a carriage return (character 3): a value
// may not hold control characters, which would end the command sent to the
// instrument early".
std::string CommandValueProblem(const std::string& field, std::string_view value);
