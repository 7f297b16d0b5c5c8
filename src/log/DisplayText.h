#pragma once

// Text that came from outside (an instrument's answer, a web server's
// document, a file) shown on a terminal or in a box. Such text could carry
// control characters that move the cursor, clear the screen or start new
// lines that look like the program's own, and bidirectional overrides that
// make it read other than it is. Shown through these, it stays one visible
// piece of text.

#include <string>
#include <string_view>

// Every control character escaped: "\r", "\n", "\t" as such, other C0
// controls, DEL and bytes that are not UTF-8 as "\xHH", the C1 controls
// (U+0080 to U+009F) and the bidirectional marks and overrides (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as "\uHHHH". A
// backslash stays as it is; everything else, UTF-8 included, is kept.
std::string EscapeControls(std::string_view text);

// The same, keeping line feeds: for a message of the program's own that
// spans lines, after the outside parts in it were escaped.
std::string EscapeControlsKeepingLines(std::string_view text);
