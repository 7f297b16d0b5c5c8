#pragma once

#include <cstddef>

#include "loader/BuiltInImage.h"

// The progress bar of an update run moves by whole steps while the flash is
// erased ('X' events) and by a share of a step per 512 image characters
// while the firmware is uploaded ('W' events). The share is kUploadSpan
// divided by the image length, so the whole upload moves the bar by about 69.
inline constexpr float kUploadSpan = 35328.0f;  // 69 steps of 512 characters

// 35328 / 202084 (the length of the built-in image text) in single precision
// (0.17481840).
inline constexpr float kBuiltInProgressShare = kUploadSpan / static_cast<float>(kBuiltInImageTextLength);

// Where the bar stands when the upload starts: the erase's events never carry
// it past this position, so that the upload does not move it back.
inline constexpr int kUploadStartPosition = 21;

struct ProgressCounters {
    int step = 1;                         // advance per 'X' event
    float share = kBuiltInProgressShare;  // advance per 'W' event
    float accumulator = 0.0f;             // where the 'W' events have taken the bar
};

// The share of an image of the given length; 0 for an empty image, which
// raises no 'W' events.
float ProgressShareFor(std::size_t imageLength);

// The bar position after one progress event, from the current position:
// 'X' adds the step, but from kUploadStartPosition or below goes no further
// than that position; 'W' adds the share to the accumulator (in single
// precision) and rounds it half up; any other event leaves the bar alone.
int NextProgressPosition(ProgressCounters& counters, int position, char event);
