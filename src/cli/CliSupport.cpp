#include "cli/CliSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include "app/AppPaths.h"
#include "cli/CliJson.h"
#include "instrument/InstrumentKind.h"
#include "log/DisplayText.h"
#include "log/FileSafety.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"

namespace {

std::vector<CliCommand>& Commands()
{
    static std::vector<CliCommand> commands;
    return commands;
}

bool gQuiet = false;
bool gVerbose = false;

const CLI::App* FindCommand(const CLI::App& root, const std::string& path)
{
    const CLI::App* at = &root;
    std::size_t from = 0;
    while (at && from < path.size()) {
        const std::size_t space = path.find(' ', from);
        const std::string word = path.substr(from, space == std::string::npos ? std::string::npos : space - from);
        const std::vector<const CLI::App*> found =
            at->get_subcommands([&word](const CLI::App* sub) { return sub->get_name() == word; });
        at = found.empty() ? nullptr : found.front();
        from = space == std::string::npos ? path.size() : space + 1;
    }
    return at;
}

}  // namespace

void CliRegistry::Add(const CliCommand& command) { Commands().push_back(command); }

const CliCommand* CliRegistry::Find(const std::string& name)
{
    for (const CliCommand& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

std::vector<CliCommand> CliRegistry::All()
{
    std::vector<CliCommand> all = Commands();
    std::sort(all.begin(), all.end(),
              [](const CliCommand& a, const CliCommand& b) { return std::string(a.name) < b.name; });
    return all;
}

void CliSetQuiet(bool quiet) { gQuiet = quiet; }
bool CliQuiet() { return gQuiet; }
void CliSetVerbose(bool verbose) { gVerbose = verbose; }

bool CliJsonWanted(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

int CliUsageError(const std::string& command, const std::string& message)
{
    std::fflush(stdout);
    if (command.empty()) {
        std::fprintf(stderr, "orvabsl: %s (see 'orvabsl --help')\n", EscapeControls(message).c_str());
    } else {
        // The usage line of the command, as its help begins.
        const std::unique_ptr<CLI::App> parser = CliBuildParser();
        std::string usage;
        if (const CLI::App* found = FindCommand(*parser, command)) {
            const std::string help = CliHelpText(*found);
            usage = help.substr(0, help.find("\n\n") + 1);
        }
        // The message may hold a word as typed: shown escaped, it cannot
        // forge a line of its own.
        std::fprintf(stderr, "orvabsl: %s: %s\n%s(see 'orvabsl %s --help')\n", command.c_str(),
                     EscapeControls(message).c_str(),
                     usage.c_str(), command.c_str());
    }
    if (CliJsonMode()) CliJsonLine(CliJsonError(kResultBadArgument, message, {{"usage", true}}));
    return 2;
}

std::string CliUnusableLog(const std::string& path)
{
    std::string folder;
    if (IsLinkInSharedFolder(path, &folder))
        return "\"" + path + "\" is a symbolic link in " + folder +
               ", a folder other users may write to: anyone could have put it there; give the log's own path";
    // A FIFO would hold the command up and a socket or a disk is no log. A
    // character device (/dev/null) is a place to throw the log away, and a
    // directory is told as a log that cannot be written, as before.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 &&
        (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISBLK(info.st_mode)))
        return NotARegularFileMessage(path, info.st_mode);
    return {};
}

std::unique_ptr<OrvaLog> CliOpenLog(const std::string& path)
{
    std::string file = path;
    if (file.empty())
        file = ErrorFilePathFor(AppDataFolder(), WindowCaption(KindDisplayName(kBuildKind)));
    auto log = std::make_unique<OrvaLog>(file.c_str(), 30);
    // --verbose: the verbose lines also on stderr, as they are written.
    if (gVerbose)
        log->SetEcho(30, [](const std::string& line) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", line.c_str());
        });
    // The operator's own --log may be a link to where they keep logs (one
    // in a folder others may write to was refused with the arguments); the
    // updater's own log never is.
    log->SetFollowLinks(!path.empty());
    // A log that cannot be written does not stop the command, but the
    // operator learns once that there will be none.
    log->SetWriteFailureHandler([told = false](const std::string& where, int error) mutable {
        if (told) return;
        told = true;
        std::fprintf(stderr, "warning: cannot write the log %s: %s\n", where.c_str(), std::strerror(error));
    });
    return log;
}

bool CliFileThere(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string CliNotARegularFile(const std::string& path)
{
    // A missing file (or one stat cannot see) is left to the open, which
    // reports the reason in the command's own words.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    if (S_ISREG(info.st_mode)) return {};
    return NotARegularFileMessage(path, info.st_mode);
}

int CliNotARegularFileCode(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? -EISDIR : -EINVAL;
}

int CliFail(int code, const std::string& explanation)
{
    return CliFail(std::string(), code, explanation);
}

int CliFail(const std::string& port, int code, const std::string& explanation)
{
    std::fflush(stdout);
    if (port.empty())
        std::fprintf(stderr, "orvabsl: error %d: %s\n", code, explanation.c_str());
    else
        std::fprintf(stderr, "orvabsl: %s: error %d: %s\n", port.c_str(), code, explanation.c_str());
    if (CliJsonMode()) CliJsonLine(CliJsonError(code, explanation));
    return 1;
}

namespace {

StopRequest gInterruptStop;

void OnInterrupt(int)
{
    gInterruptStop.Request();
}

}  // namespace

CliInterruptGuard::CliInterruptGuard()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
}

CliInterruptGuard::~CliInterruptGuard()
{
    sigaction(SIGINT, &previous_, nullptr);
}

StopRequest& CliInterruptGuard::Stop()
{
    return gInterruptStop;
}
