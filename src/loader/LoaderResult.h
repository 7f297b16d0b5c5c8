#pragma once

#include "base/OrvaResult.h"

// Result codes of the loader host beside the shared ones (base/OrvaResult.h).
// The codes of the serial channel pass through the loader link unchanged;
// reading or writing a firmware file also gives minus the C library's error
// number when the file cannot be opened.
enum LoaderResult : int {
    kBSLRefused = -1,         // the loader refused the command ("-" or "?") or answered something else
    kBSLNoTries = -22,        // a step was to be tried no time at all
    kBSLStopped = -40,        // stopped on request: the progress callback answered false, or the
                              // stop request was raised before a step began
    kBSLNotConfirmed = -110,  // the instrument or the loader answered "ERROR", or did not confirm the connection
    kBSLNoLoader = -112,      // "OrvaBSL MISSING", no answer to the boot command, or no prompt from the loader

    // The firmware image.
    kImageNotTIText = -100,       // the file is not usable TI-Text
    kImageBuiltInDamaged = -101,  // the built-in image text has the wrong length or character sum
};
