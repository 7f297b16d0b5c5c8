#include "log/DisplayText.h"

#include <cstdio>

namespace {

void AppendByte(std::string& out, unsigned char c)
{
    // The three common controls keep their C names; any other byte is written as "\xHH", so ESC
    // (0x1B) shows as "\x1B".
    switch (c) {
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", c);
            out += text;
        }
    }
}

bool IsHiddenCodePoint(unsigned cp)
{
    // The C1 controls arrive as two-byte UTF-8 (C2 80 to C2 9F), so they are caught here after
    // decoding, not as raw bytes.
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point; 0 when it is not one.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, unsigned* cp)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned value = 0;
    // Leads C0 and C1 could only give overlong two-byte forms and F5 and up only values past
    // U+10FFFF, so those are refused outright. For example, E2 80 8E gives 0x2, then 0x80, then
    // 0x200E, a hidden mark.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the text counts as invalid, so its lead byte is escaped by
    // itself.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        value = (value << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *cp = value;
    return length;
}

std::string Escape(std::string_view text, bool keepLines)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c >= 0x20 && c != 0x7F) || (keepLines && c == '\n'))
                out += static_cast<char>(c);
            else
                AppendByte(out, c);
            ++i;
            continue;
        }
        unsigned cp = 0;
        const std::size_t length = DecodeUtf8(text, i, &cp);
        // Only the lead byte is consumed, so any continuation bytes after it are escaped one by
        // one on the next turns.
        if (length == 0) {
            AppendByte(out, c);
            ++i;
            continue;
        }
        if (IsHiddenCodePoint(cp)) {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", cp);
            out += escaped;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string EscapeControls(std::string_view text)
{
    return Escape(text, false);
}

std::string EscapeControlsKeepingLines(std::string_view text)
{
    return Escape(text, true);
}
