#pragma once

// What text shown to the operator must never hold after EscapeControls:
// a control character, or a hidden bidirectional or C1 code point.

#include <cstddef>
#include <string>

#include "FuzzSupport.h"

inline void CheckNothingHiddenShown(const std::string& shown)
{
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        Check(c >= 0x20 && c != 0x7F);
        if (c == 0xC2 && i + 1 < shown.size()) {
            const unsigned char next = static_cast<unsigned char>(shown[i + 1]);
            Check(next < 0x80 || next > 0x9F);  // C1 controls
        }
        if (c == 0xD8 && i + 1 < shown.size()) Check(static_cast<unsigned char>(shown[i + 1]) != 0x9C);  // U+061C
        if (c == 0xE2 && i + 2 < shown.size()) {
            const unsigned char b1 = static_cast<unsigned char>(shown[i + 1]);
            const unsigned char b2 = static_cast<unsigned char>(shown[i + 2]);
            Check(!(b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))));  // U+200E/F, U+202A-E
            Check(!(b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9));                                 // U+2066-9
        }
    }
}
