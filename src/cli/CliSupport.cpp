#include "cli/CliSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/AppPaths.h"
#include "cli/CliJson.h"
#include "instrument/InstrumentKind.h"
#include "log/FileSafety.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"

namespace {

std::vector<CliCommand>& Commands()
{
    static std::vector<CliCommand> commands;
    return commands;
}

bool Contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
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

CliArgs::CliArgs(int argc, char** argv, const std::vector<std::string>& valueOptions,
                 const std::vector<std::string>& flags)
{
    for (int i = 1; i < argc && ok_; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help_ = true;
        } else if (Contains(valueOptions, arg)) {
            if (i + 1 >= argc) {
                ok_ = false;
                error_ = "option " + arg + " needs a value";
            } else {
                values_[arg] = argv[++i];
                all_[arg].push_back(values_[arg]);
            }
        } else if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos &&
                   Contains(valueOptions, arg.substr(0, arg.find('=')))) {
            const std::string name = arg.substr(0, arg.find('='));
            values_[name] = arg.substr(arg.find('=') + 1);
            all_[name].push_back(values_[name]);
        } else if (Contains(flags, arg)) {
            values_[arg] = "1";
        } else {
            ok_ = false;
            error_ = (arg.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
        }
    }
    // A usage error is answered in JSON when --json was asked for anywhere,
    // also after the argument that was wrong.
    if (!ok_ && Contains(flags, "--json") && CliJsonWanted(argc, argv)) values_["--json"] = "1";
}

bool CliJsonWanted(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

int CliUsageError(const CliCommand& command, const std::string& message)
{
    std::fprintf(stderr, "orvabsl %s: %s\nusage: orvabsl %s\n", command.name, message.c_str(), command.usage);
    if (CliJsonMode()) CliJsonLine(CliJsonError(kResultBadArgument, message, {{"usage", true}}));
    return 2;
}

std::string CliArgs::Get(const std::string& name, const std::string& fallback) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

std::vector<std::string> CliArgs::GetAll(const std::string& name) const
{
    const auto it = all_.find(name);
    return it == all_.end() ? std::vector<std::string>{} : it->second;
}

void CliPrintUsage(const CliCommand& command)
{
    std::printf("usage: orvabsl %s\n\n%s\n", command.usage, command.summary);
    if (command.help && *command.help) std::printf("\n%s", command.help);
}

int CliHandleArgs(const CliCommand& command, const CliArgs& args)
{
    CliSetJsonMode(args.Has("--json"));
    if (args.HelpWanted()) {
        CliPrintUsage(command);
        return 0;
    }
    if (!args.Ok()) return CliUsageError(command, args.Error());
    if (args.Has("--log")) {
        const std::string unusable = CliUnusableLog(args.Get("--log"));
        if (!unusable.empty()) return CliFail(kResultBadArgument, "--log: " + unusable);
    }
    return -1;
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

int CliFail(int code, const std::string& explanation)
{
    std::fprintf(stderr, "error %d: %s\n", code, explanation.c_str());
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
