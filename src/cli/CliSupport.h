#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include "serial/StopRequest.h"

class OrvaLog;

// One command of the orvabsl front end. Commands register themselves with a
// static CliCommandRegistrar in their own cmd_*.cpp file.
struct CliCommand {
    const char* name;
    const char* usage;    // e.g. "image [--file TI_TEXT] [--dump OUT] [--log LOG]"
    const char* summary;  // one line for the command list
    const char* help;     // the options, one per line, for "orvabsl NAME --help"
    int (*run)(int argc, char** argv);  // argv[0] is the command name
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

// Parses "--name value" options and "--flag" switches. Unknown options,
// missing values and stray arguments are errors, reported on stderr.
class CliArgs {
public:
    // valueOptions take a value; flags do not. "--help" and "-h" are always
    // known and set HelpWanted().
    CliArgs(int argc, char** argv, const std::vector<std::string>& valueOptions,
            const std::vector<std::string>& flags = {});

    bool Ok() const { return ok_; }
    bool HelpWanted() const { return help_; }
    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The value of an option given once; of one given more than once, the last.
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
    // Every value an option was given, in the order given (empty when none):
    // for the options a command takes more than once (--port of update).
    std::vector<std::string> GetAll(const std::string& name) const;
    const std::string& Error() const { return error_; }

private:
    bool ok_ = true;
    bool help_ = false;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::vector<std::string>> all_;
    std::string error_;
};

// Handles --help and argument errors the same way for every command: prints
// the command's usage and returns the exit status to use (0 for --help, 2 for
// a usage error), or -1 when the command should go on.
int CliHandleArgs(const CliCommand& command, const CliArgs& args);

// Prints "orvabsl NAME: MESSAGE" and the usage on stderr, and in JSON mode
// the error object {"error": -11, "message": MESSAGE, "usage": true} on
// stdout. Returns 2, the exit status of a usage error.
int CliUsageError(const CliCommand& command, const std::string& message);

// Whether "--json" is among the arguments (argv[0] is the command name).
bool CliJsonWanted(int argc, char** argv);

// Prints the command's usage and help text to stdout.
void CliPrintUsage(const CliCommand& command);

// Opens the diagnostic log for a command: the given path, else the updater's
// error file in the per-user data folder; threshold 30. A link is followed
// only at the operator's own path.
std::unique_ptr<OrvaLog> CliOpenLog(const std::string& path);

// Why a path given for a file cannot be used: it names a FIFO, a device, a
// directory or a socket (opening a FIFO waits for a writer forever, a device
// reads without end). Empty when it is a regular file, when it is missing,
// or when stat fails: opening it then reports the reason.
std::string CliNotARegularFile(const std::string& path);

// Whether a file is there now (a result names a settings file only then).
bool CliFileThere(const std::string& path);

// Why a path given with --log cannot be the log: a symbolic link in a
// folder other users may write to (planted, for all the updater knows), or
// a FIFO, a socket or a block device. Empty otherwise (a directory or a
// missing folder is told once as a log that cannot be written). Every command checks its --log with its arguments.
std::string CliUnusableLog(const std::string& path);

// Prints "error <code>: <explanation>" on stderr and returns exit status 1.
int CliFail(int code, const std::string& explanation);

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
