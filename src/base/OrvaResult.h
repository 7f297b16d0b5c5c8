#pragma once

// Result codes that mean the same in every subsystem. Operations return 1 (or
// another positive number) for success and a negative code for failure; the
// numbers are part of what the log and the operator's messages say, so they
// never change. Each subsystem names its own codes in its own header; the
// ones below cross module boundaries and are named here once.
//
// A code can also be minus a system error number (errno) when opening a port
// or a file failed; such a code only means something together with where it
// came from (see ExplainResult in instrument/ExplainResult.h).
enum OrvaResult : int {
    kResultOk = 1,
    kResultMissingArgument = -10,  // a required argument is missing
    kResultBadArgument = -11,      // an argument is out of range
    kResultNoAnswer = -21,         // the port is not open, or nothing was received
    kResultNoMemory = -60,         // out of memory
    kResultLoaderActive = -80,     // the bootstrap loader is already connected and active
    kResultLoaderWaiting = -81,    // the bootstrap loader runs and waits for a connection
};
