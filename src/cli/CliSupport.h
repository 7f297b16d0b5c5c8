#pragma once

#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include "serial/StopRequest.h"

class OrvaLog;

#include "cli/CliCommands.h"

// One command of the orvabsl front end: its name as CliCommandSpecs() has
// it ("identify", "settings save") and the code that runs it with the
// options parsed. Commands register themselves with a static
// CliCommandRegistrar in their own cmd_*.cpp file.
struct CliCommand {
    const char* name;
    int (*run)(const CliArgs& args);
};

class CliRegistry {
public:
    static void Add(const CliCommand& command);
    static const CliCommand* Find(const std::string& name);
    static std::vector<CliCommand> All();  // sorted by name
};

struct CliCommandRegistrar {
    explicit CliCommandRegistrar(const CliCommand& command) { CliRegistry::Add(command); }
};

// The whole command line: the global options, the command's options
// parsed, usage errors and help answered, the command run. Returns the exit
// status.
int CliMain(int argc, char** argv);

// Prints "orvabsl: COMMAND: MESSAGE", the command's usage and where its
// help is on stderr, and in JSON mode the error object {"error": -11,
// "message": MESSAGE, "usage": true} on stdout. Returns 2, the exit status
// of a usage error.
int CliUsageError(const std::string& command, const std::string& message);

// Whether "--json" is among the arguments.
bool CliJsonWanted(int argc, char** argv);

// -q/--quiet: no status lines and no progress bar; -v/--verbose: the log's
// verbose lines also on stderr. Set from the command's options before it
// runs.
void CliSetQuiet(bool quiet);
bool CliQuiet();
void CliSetVerbose(bool verbose);

// The exit status of a command stopped by Ctrl-C, as a shell gives a
// program the signal ended.
constexpr int kCliExitInterrupted = 130;

// Opens the diagnostic log for a command: the given path, else the updater's
// error file in the per-user data folder; threshold 30. A link is followed
// only at the operator's own path.
std::unique_ptr<OrvaLog> CliOpenLog(const std::string& path);

// Why a path given for a file cannot be used: it names a FIFO, a device, a
// directory or a socket (opening a FIFO waits for a writer forever, a device
// reads without end). Empty when it is a regular file, when it is missing,
// or when stat fails: opening it then reports the reason.
std::string CliNotARegularFile(const std::string& path);
// The code such a refusal is told with: a file error, never the usage
// code. -EISDIR for a directory, -EINVAL for a FIFO, a device or a socket.
int CliNotARegularFileCode(const std::string& path);

// Whether a file is there now (a result names a settings file only then).
bool CliFileThere(const std::string& path);

// Why a path given with --log cannot be the log: a symbolic link in a
// folder other users may write to (planted, for all the updater knows), or
// a FIFO, a socket or a block device. Empty otherwise (a directory or a
// missing folder is told once as a log that cannot be written). Every command checks its --log with its arguments.
std::string CliUnusableLog(const std::string& path);

// Prints "orvabsl: error <code>: <explanation>" on stderr (in JSON mode
// also the error object on stdout) and returns exit status 1. With a port:
// "orvabsl: <port>: error <code>: <explanation>".
int CliFail(int code, const std::string& explanation);
int CliFail(const std::string& port, int code, const std::string& explanation);

// While it lives, Ctrl-C raises the stop request instead of ending the
// process in the middle of a frame; the handler before it comes back with
// its end. The commands that change an instrument hold one for their run
// and hand Stop() down to every step.
class CliInterruptGuard {
public:
    CliInterruptGuard();
    ~CliInterruptGuard();
    CliInterruptGuard(const CliInterruptGuard&) = delete;
    CliInterruptGuard& operator=(const CliInterruptGuard&) = delete;

    // The request Ctrl-C raises; one for the process.
    static StopRequest& Stop();

private:
    struct sigaction previous_ {};
};
