/*
 * Turns the loader's erase and upload events into progress-bar positions, advancing uploads by the
 * image-derived share.
 */
#include "app/Progress.h"

float ProgressShareFor(std::size_t imageLength)
{
    if (imageLength == 0) return 0.0f;
    return kUploadSpan / static_cast<float>(imageLength);
}

int NextProgressPosition(ProgressCounters& counters, int position, char event)
{
    switch (event) {
        case 'X': {
            // A long erase has more events than steps up to the upload's start.
            const int next = position + counters.step;
            // Step 3 from 20 gives 21, not 23. At 21 itself the bar stays at 21.
            if (position <= kUploadStartPosition && next > kUploadStartPosition) return kUploadStartPosition;
            return next;
        }
        case 'W':
            counters.accumulator = counters.accumulator + counters.share;
            return static_cast<int>(counters.accumulator + 0.5f);
        default:
            return position;
    }
}
