#pragma once

#include <string_view>

// Whether part occurs in text received from a device. Text given with its
// size may hold zero bytes (a loader's reply can: a line break may read as
// one) without hiding what follows them; a zero-terminated text ends at its
// zero.
inline bool TextContains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}
