#pragma once

// The instruments' own orvabsl processes, as the update of several ports and
// the watch run them: each is started with its stdout, stderr and result
// descriptor on pipes, read as it speaks, and its lines passed on with its
// port in front.

#include <chrono>
#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "cli/CliParallel.h"

// One instrument's orvabsl and what it has said so far.
struct CliChild {
    using Clock = std::chrono::steady_clock;
    std::string port;
    std::string tag;
    pid_t pid = -1;
    int fds[3] = {-1, -1, -1};  // stdout, stderr, result
    CliLineSplitter lines[3];
    std::string resultLine;
    int status = -1;
    bool ended = false;       // every pipe closed and the process reaped
    bool passStdout = true;   // pass its stdout lines on (the watch keeps them to itself)
    Clock::time_point start;
    double seconds = 0;
};

// The path of the running orvabsl, for starting the children.
std::string CliExecutablePath();

// Starts one instrument's orvabsl with args (args[0] the program). ownGroup:
// in a process group of its own, so that the terminal's Ctrl-C does not
// reach it (the watch decides when to pass it on). False (with errno) when
// it could not be started.
bool CliStartChild(CliChild& child, const std::string& exe, const std::vector<std::string>& args, bool ownGroup);

// Adds the child's open pipes to a poll set; owner gets (index, which pipe).
void CliAddChildFds(const CliChild& child, std::size_t index, std::vector<pollfd>& polled,
                    std::vector<std::pair<std::size_t, int>>& owner);

// Reads what one of the child's pipes holds and passes its lines on; at the
// end of the last pipe the child is reaped (ended, status, seconds).
void CliReadChild(CliChild& child, int which);

// The child's outcome from its result line, or from how it ended.
CliParallelOutcome CliOutcomeOf(const CliChild& child);
