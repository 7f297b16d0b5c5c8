#pragma once

// orvabsl update --watch: a service bench's watch. The ports are watched
// for instruments being plugged in (udev's hotplug events for the system's
// ports, a look every second at the paths of ORVABSL_EXTRA_PORTS); each port
// that appears is identified, and an instrument of the firmware's kind that
// is older than the firmware is updated by an orvabsl of its own, as the
// update of several ports does. Ctrl-C: no new update starts and the running
// ones finish; a second Ctrl-C stops them at a safe point. A table ends the
// watch.

#include <cstdint>
#include <string>
#include <vector>

#include "app/PortSearch.h"
#include "cli/CliParallel.h"

class OrvaLog;

struct CliWatchRequest {
    std::vector<std::string> ports;       // empty or {"all"}: every port; else these (they may come later)
    PortWanted wanted;                    // the firmware's kind
    InstrumentKind kind = kBuildKind;
    std::uint32_t firmwareVersion = 0;    // 173 for 1.73
    std::vector<std::string> passedArgs;  // options every update's process gets
    bool trace = false;
};

// Why these --port values cannot be watched (a usage error), or null.
const char* CliWatchUsageError(const std::vector<std::string>& ports);

// The line of an update that ended: "[ttyUSB1] Tallix TX-20417 1.70 → 1.73
// ok 49 s" (unknowns as "-"; a failure with its code).
std::string CliWatchUpdateLine(const std::string& kindName, const CliParallelOutcome& outcome);

// Runs the watch until Ctrl-C and returns the exit status: 0 when every
// update succeeded, else 1.
int CliRunWatch(const CliWatchRequest& request, OrvaLog* log);
