#pragma once

#include "base/OrvaResult.h"

// Result codes of the serial channel beside the shared ones (base/OrvaResult.h:
// kResultMissingArgument, kResultBadArgument, kResultNoAnswer for a closed
// port or a failed read or write, kResultNoMemory for a missing gReadBuffer).
// OSOpen, OSClose and OSHostBaud also return minus the system error number of
// the call that failed; such a code means something only together with the
// operation it came from (see ExplainResult).
enum SerialResult : int {
    // OSOpen: another program (or another channel) holds the port. The
    // callers know it as error 5, "access denied", whether the system said
    // EBUSY (TIOCEXCL) or EWOULDBLOCK (the lock).
    kSerialPortBusy = -5,
    // OSHostBaud on a channel that was never opened (no port name yet).
    kSerialNeverOpened = -6,
    // OSOpen: the port is the terminal this process runs in (its
    // controlling terminal, or one its standard input or output is on).
    // Commands sent there would land in the operator's own terminal.
    kSerialOwnTerminal = -7,
};
