#pragma once

// orvabsl update with several ports: every instrument is updated by an
// orvabsl of its own ("update --port P --per-port-settings --result-fd 3"),
// started here and run side by side, so that the core stays single-threaded
// and one instrument's trouble (a pulled cable, a dead loader) never stops or
// slows the others. Their lines are passed on with the port in front
// ("[ttyUSB0] "), and a table of every instrument's outcome ends the run.

#include <cstddef>
#include <string>
#include <vector>

#include "app/PortSearch.h"

class OrvaLog;

// The --port value that takes every port where an instrument of the image's
// kind, or its waiting loader, answers.
inline constexpr const char* kCliAllPorts = "all";

// What the update of several ports is asked to do.
struct CliParallelRequest {
    std::vector<std::string> ports;        // as given; {"all"} for every port found
    PortWanted wanted;                     // what --port all looks for
    std::vector<std::string> passedArgs;   // options every instrument's process gets
    bool trace = false;                    // --trace was given
};

// Why these --port values, with the other options, cannot be run as an
// update of several ports (a usage error), or null when they can.
const char* CliParallelUsageError(const std::vector<std::string>& ports, bool newSerialNumber, bool resultFd);

// The name a port goes by in the lines, the table and the settings file's
// name: its base name ("ttyUSB0" for /dev/ttyUSB0).
std::string CliPortTag(const std::string& port);

// Why these ports cannot be updated side by side, or empty when they can: a
// port named twice (also under another path to the same device), a name
// longer than a port name may be, or two ports with the same base name
// (their settings files would be one).
std::string CliParallelPortProblem(const std::vector<std::string>& ports);

// Cuts a stream of bytes into lines. Feed what was read; Take gives back
// each complete line without its "\n" (a "\r" before it is kept).
class CliLineSplitter {
public:
    void Feed(const char* bytes, std::size_t length) { pending_.append(bytes, length); }
    // True with the next complete line in line; false when none is complete.
    bool Take(std::string& line);
    // What is left after the end of the stream: a last line without "\n".
    bool TakeRest(std::string& line);

private:
    std::string pending_;
};

// One instrument's outcome, as the table shows it.
struct CliParallelOutcome {
    // The result column: the word, and the error code after it.
    std::string Result() const;

    std::string port;
    std::string serialNumber;  // empty: unknown
    std::string oldVersion;    // "1.70", for the table; empty: unknown
    std::string newVersion;    // empty: not reached
    int oldVersionNumber = 0;  // 170; 0: unknown
    int newVersionNumber = 0;
    std::string oldVersionText;  // as the instrument told it, "TX 1.70"; empty: unknown
    std::string newVersionText;
    std::string word;          // "ok", "failed", "stopped", or how the process ended: "exit status 2", ...
    int error = 0;             // the run's result code when it failed; 0 when none is known
    bool ok = false;
    // It ran the firmware already and was left alone: counted apart from
    // the instruments updated.
    bool current = false;
    double seconds = 0;
};

// The count that ends an update of several instruments: "Updated 2 of 3
// instruments", with "; 1 current" after it when some were left alone
// because they ran the firmware already.
std::string CliUpdatedCount(int updated, int instruments, int current);

// The table that ends the run: a header line and one line an instrument
// (port, serial number, old and new version, result, seconds), the columns
// lined up, unknowns shown as "-".
std::string CliParallelSummary(const std::vector<CliParallelOutcome>& outcomes);

// Runs the update of several ports and returns the exit status: 0 when
// every instrument was updated or current, else 1 (after the error when the ports could
// not be had).
int CliRunParallelUpdates(const CliParallelRequest& request, OrvaLog* log);
