// orvabsl update: the window's whole update run on the console. The
// instrument on the port is identified and checked, its settings are saved
// to the updater's settings file, its flash is programmed through its
// bootstrap loader, and the new firmware gets the settings back, the clock
// and an empty data memory.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <initializer_list>
#include <vector>

#include "app/AppPaths.h"
#include "app/FirmwareFile.h"
#include "app/HistoryRecorder.h"
#include "app/Multipart.h"
#include "app/Operator.h"
#include "app/PortSearch.h"
#include "app/Progress.h"
#include "app/UpdateRun.h"
#include "app/UpdaterState.h"
#include "cli/CliInstrument.h"
#include "cli/CliJson.h"
#include "cli/CliParallel.h"
#include "cli/CliProgress.h"
#include "cli/CliWatch.h"
#include "cli/CliSupport.h"
#include "device/CommandValue.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "loader/OrvaBSLHost.h"
#include "log/DisplayText.h"
#include "log/OrvaLog.h"
#include "serial/StopRequest.h"
#include "serial/SerialTrace.h"

namespace {

constexpr std::size_t kNewSerialNumberMax = 15;

int RunUpdate(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"update", RunUpdate});

const char* BoxTypeWord(std::uint8_t kind)
{
    switch (kind) {
        case kMessageWarning: return "warning";
        case kMessageError: return "error";
        case kMessageInformation: return "information";
        case kMessageConfirmation: return "confirmation";
        default: return "plain";
    }
}

// The operator on the console: status lines and the progress on stdout,
// the message boxes on stderr, the questions answered by --yes or, on a
// terminal, by the operator. With --json stdout carries one event object a
// line instead (status, progress, box, question), each naming the port; the
// boxes still go to stderr as text.
class ConsoleOperator : public Operator {
public:
    ConsoleOperator(UpdaterState& state, OrvaLog* log, bool yes, bool askOnTerminal, bool barOnTerminal,
                    bool setAside)
        : state_(state),
          log_(log),
          yes_(yes),
          ask_(askOnTerminal),
          setAside_(setAside),
          progress_(barOnTerminal && !CliJsonMode())
    {
    }

    void TellUser(const std::string& message, const std::string& title, std::uint8_t kind) override
    {
        PrintBox(message, title);
        LogToldUser(log_, message);
        if (CliJsonMode()) CliJsonLine(Event("box", {{"title", title}, {"message", message}, {"type", BoxTypeWord(kind)}}));
    }

    bool AskOkCancel(const std::string& message, const std::string& title) override
    {
        const bool ok = Answer(message, title);
        if (CliJsonMode())
            CliJsonLine(Event("question", {{"title", title}, {"message", message}, {"answer", ok ? "ok" : "cancel"}}));
        return ok;
    }

    // Only --set-aside-unfinished moves another instrument's waiting
    // settings aside: they are the only copy, and --yes answers questions
    // without reading them.
    bool AskSetAsideUnfinished(const std::string& message, const std::string& title) override
    {
        PrintBox(message, title);
        std::fprintf(stderr, setAside_ ? "(OK: --set-aside-unfinished)\n"
                                       : "(Cancel: without --set-aside-unfinished nothing is changed)\n");
        if (CliJsonMode())
            CliJsonLine(Event("question", {{"title", title}, {"message", message}, {"answer", setAside_ ? "ok" : "cancel"}}));
        return setAside_;
    }

    // Settings of an unfinished update go into an instrument that cannot
    // show it is theirs only when the operator named their serial number.
    bool ConfirmUnfinishedRestore(const std::string& message, const std::string& title,
                                  const std::string& fileSerial) override
    {
        PrintBox(message, title);
        const bool named = state_.restoreUnfinishedNamed && state_.restoreUnfinishedTo == fileSerial;
        if (named)
            std::fprintf(stderr, "(OK: --restore-unfinished-to '%s')\n", EscapeControls(fileSerial).c_str());
        else
            std::fprintf(stderr, "(Cancel: if these are this instrument's settings, run again with "
                                 "--restore-unfinished-to '%s')\n", EscapeControls(fileSerial).c_str());
        if (CliJsonMode())
            CliJsonLine(Event("question", {{"title", title}, {"message", message}, {"answer", named ? "ok" : "cancel"}}));
        return named;
    }

    bool AskAcceptUnread(const std::string& message, const std::string& title) override
    {
        PrintBox(message, title);
        std::fprintf(stderr, state_.acceptUnread ? "(OK: --accept-unread)\n"
                                                 : "(Cancel: to update it without them, run again with "
                                                   "--accept-unread)\n");
        if (CliJsonMode())
            CliJsonLine(Event("question", {{"title", title}, {"message", message},
                                           {"answer", state_.acceptUnread ? "ok" : "cancel"}}));
        return state_.acceptUnread;
    }

    void ShowStatus(const std::string& text) override
    {
        status_ = text;
        newStep_ = true;
        if (CliJsonMode()) {
            CliJsonLine(Event("status", {{"text", text}}));
            return;
        }
        // --quiet: the step lines are left out; boxes, questions and errors
        // still come.
        if (CliQuiet()) return;
        progress_.Step(text);
    }

    void HideStatus() override {}

    void SetProgress(int position) override
    {
        const int previous = bar_;
        bar_ = position < 0 ? 0 : (position > 100 ? 100 : position);
        if (CliJsonMode()) {
            if (bar_ != previous || newStep_)
                CliJsonLine(Event("progress", {{"percent", bar_}, {"step", status_}}));
            newStep_ = false;
            return;
        }
        if (CliQuiet()) return;
        // A failed run puts the bar back to 0; the box has said why.
        if (bar_ == 0 && previous > 0) {
            progress_.Reset();
            return;
        }
        // A plain line for the steps of the transfer, which has no status
        // line of its own per percent; the status lines tell the others.
        // The erase and the transfer are counted: a terminal gets the bar.
        progress_.Show(bar_, status_, newStep_ && progress_.Terminal(), counting_ ? &count_ : nullptr);
        newStep_ = false;
    }

    int Progress() const override { return bar_; }

    bool UpdateProgress(unsigned total, unsigned done, int, char event) override
    {
        count_ = {done, total, event == 'X' ? "segments" : "bytes"};
        counting_ = true;
        SetProgress(NextProgressPosition(state_.progress, bar_, event));
        counting_ = false;
        return state_.keepGoing;
    }

    void PlayBeep(MessageBeep) override {}
    void PumpMessages() override {}

    void Finish() { progress_.Finish(); }

    // An event object: "event", "port", then the members of more.
    nlohmann::ordered_json Event(const char* event, const nlohmann::ordered_json& more) const
    {
        nlohmann::ordered_json object = {{"event", event}, {"port", state_.portName}};
        for (auto it = more.begin(); it != more.end(); ++it) object[it.key()] = it.value();
        return object;
    }

private:
    bool Answer(const std::string& message, const std::string& title)
    {
        PrintBox(message, title);
        if (yes_) {
            std::fprintf(stderr, "(OK: --yes)\n");
            return true;
        }
        if (!ask_) {
            std::fprintf(stderr, "(Cancel: no terminal to ask, and no --yes)\n");
            return false;
        }
        std::fprintf(stderr, "OK or Cancel? [ok/Cancel] ");
        std::fflush(stderr);
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) return false;
        const std::string answer(line);
        return answer.rfind("ok", 0) == 0 || answer.rfind("OK", 0) == 0 || answer.rfind("Ok", 0) == 0 ||
               answer.rfind("y", 0) == 0 || answer.rfind("Y", 0) == 0;
    }

    void PrintBox(const std::string& message, const std::string& title)
    {
        progress_.Finish();
        std::fflush(stdout);
        std::fprintf(stderr, "%s:\n%s\n", title.c_str(), message.c_str());
        std::fflush(stderr);
    }

    UpdaterState& state_;
    OrvaLog* log_;
    bool yes_;
    bool ask_;
    bool setAside_;
    CliProgress progress_;
    std::string status_;
    bool newStep_ = false;
    int bar_ = 0;
    CliProgressCount count_;
    bool counting_ = false;  // SetProgress is called from UpdateProgress
};

// A version number for the result (173), or null when unknown.
nlohmann::ordered_json VersionOrNull(std::uint32_t version)
{
    if (version == 0 || version == 999) return nullptr;
    return version;
}

// A version as the instrument told it ("TX 1.73"), or null when unknown.
nlohmann::ordered_json VersionTextOrNull(std::uint32_t version, const std::string& text)
{
    if (version == 0 || version == 999 || text.empty()) return nullptr;
    return text;
}


// Writes one line to a file descriptor whole, through short writes and
// interruptions.
void WriteLineTo(int fd, const std::string& line)
{
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

int UsageError(const char* message)
{
    return CliUsageError("update", message);
}

// What the update of one port passes on to the orvabsl of its own: the
// flags given of those named, and the firmware file and the log.
std::vector<std::string> PassedOn(const CliArgs& args, std::initializer_list<const char*> flags)
{
    std::vector<std::string> passed;
    for (const char* flag : {"--quiet", "--verbose"})
        if (args.Has(flag)) passed.push_back(flag);
    for (const char* flag : flags)
        if (args.Has(flag)) passed.push_back(flag);
    for (const char* option : {"--file", "--log"})
        if (args.Has(option)) {
            passed.push_back(option);
            passed.push_back(args.Get(option));
        }
    return passed;
}

int RunUpdate(const CliArgs& args)
{
    const bool factory = args.Has("--factory");
    // The window offers these only in factory mode.
    if (args.Has("--new-sn") && !factory) return UsageError("--new-sn needs --factory");
    if (args.Has("--keep-data") && !factory) return UsageError("--keep-data needs --factory");
    const std::string newSerial = args.Get("--new-sn");
    if (newSerial.size() > kNewSerialNumberMax) return UsageError("--new-sn takes at most 15 characters");
    if (const std::string smuggled = CommandValueProblem("--new-sn", newSerial); !smuggled.empty())
        return UsageError(smuggled.c_str());
    const std::vector<std::string> ports = args.GetAll("--port");
    const bool watch = args.Has("--watch");
    if (watch) {
        if (const char* wrong = CliWatchUsageError(ports)) return UsageError(wrong);
        for (const char* option : {"--new-sn", "--result-fd", "--json", "--per-port-settings", "--restore-unfinished-to"})
            if (args.Has(option)) return UsageError((std::string("--watch takes no ") + option).c_str());
    }
    // An update writes into an instrument: it is never started on a port
    // the operator did not name (auto and all are names too). The watch
    // waits on every port unless told otherwise.
    if (ports.empty() && !watch) return UsageError("option --port is required");
    const bool several = ports.size() > 1 || (ports.size() == 1 && ports[0] == kCliAllPorts);
    if (several && !watch) {
        if (const char* wrong = CliParallelUsageError(ports, args.Has("--new-sn"), args.Has("--result-fd")))
            return UsageError(wrong);
        if (args.Has("--restore-unfinished-to"))
            return UsageError("--restore-unfinished-to names one instrument's settings: it takes a single --port");
    }
    int resultFd = -1;
    if (args.Has("--result-fd")) {
        const std::string text = args.Get("--result-fd");
        char* end = nullptr;
        const long fd = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || fd < 3 || fd > 1023 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0)
            return UsageError("--result-fd takes an open file descriptor from 3 on");
        resultFd = static_cast<int>(fd);
    }
    std::string port = args.Get("--port");
    if (!several && !watch)
        if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    // From here on Ctrl-C asks for a stop instead of ending the process in
    // the middle of a frame.
    const CliInterruptGuard interrupt;
    StopRequest& stop = CliInterruptGuard::Stop();

    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    Orva_protocol protocol(log.get());
    OrvaBSLHost host(log.get());
    const int prepared = CliPrepareImage(host, log.get(), args, CliFileName::Path);
    if (prepared >= 0) return prepared;
    const InstrumentKind kind = FirmwareKind(host);

    if (watch) {
        // As with several ports, each instrument's update is an orvabsl of
        // its own; the watch decides which and when.
        CliWatchRequest request;
        request.ports = ports;
        request.kind = kind;
        request.wanted = PortWanted::OfKind(kind);
        request.firmwareVersion =
            host.LoadedFromFile() ? static_cast<std::uint32_t>(host.Version()) : kBuiltInFirmwareVersion;
        request.passedArgs =
            PassedOn(args, {"--factory", "--keep-data", "--yes", "--set-aside-unfinished", "--reinstall", "--accept-unread"});
        request.trace = CurrentSerialTraceSink() != nullptr;
        return CliRunWatch(request, log.get());
    }
    if (several) {
        // Each instrument is updated by an orvabsl of its own; this one only
        // starts them, passes their lines on and sums up.
        CliParallelRequest request;
        request.ports = ports;
        request.wanted = PortWanted::OfKind(kind);
        request.passedArgs = PassedOn(
            args, {"--factory", "--keep-data", "--yes", "--set-aside-unfinished", "--reinstall", "--accept-unread", "--json"});
        request.trace = CurrentSerialTraceSink() != nullptr;
        const int status = CliRunParallelUpdates(request, log.get());
        // Ctrl-C reached every instrument's orvabsl too; the table has told
        // where each stopped.
        return status != 0 && stop.Requested() ? kCliExitInterrupted : status;
    }

    UpdaterState state;
    state.factoryMode = factory;
    state.firmwareFileMode = factory || args.Has("--file");
    if (host.LoadedFromFile()) state.firmwareFileName = FileBaseName(args.Get("--file"));
    state.dontEraseData = args.Has("--keep-data");
    state.leaveCurrentAlone = !args.Has("--reinstall");
    state.replaceSerialNumber = args.Has("--new-sn");
    state.newSerialNumber = newSerial;
    state.acceptUnread = args.Has("--accept-unread");
    state.restoreUnfinishedNamed = args.Has("--restore-unfinished-to");
    state.restoreUnfinishedTo = args.Get("--restore-unfinished-to");
    state.appDataFolder = AppDataFolder();
    if (const int status = CliResolvePort(port, PortWanted::OfKind(kind), log.get()); status >= 0) return status;
    state.portName = port;
    state.portLabel = port;
    if (args.Has("--per-port-settings")) state.settingsFileTag = SettingsTagOfPort(port);
    state.instrumentName = KindDisplayName(kind);
    state.errorFilePath = ErrorFilePathFor(state.appDataFolder, WindowCaption(KindDisplayName(kBuildKind)));
    if (host.LoadedFromFile()) {
        state.updaterFirmwareVersion = static_cast<std::uint32_t>(host.Version());
        state.progress.step = 1;
        state.progress.share = ProgressShareFor(host.ImageLength());
    }

    ConsoleOperator console(state, log.get(), args.Has("--yes"), ::isatty(STDIN_FILENO) == 1,
                            ::isatty(STDOUT_FILENO) == 1, args.Has("--set-aside-unfinished"));
    UpdateRun run(console, state, protocol, host, log.get());
    run.SetStopRequest(&stop);
    // The run's row in the update history; a history that cannot be had is
    // a warning, never a reason to stop.
    HistoryRecorder history(kHistoryFrontEndCli, state, protocol, log.get(), [](const std::string& warning) {
        std::fflush(stdout);
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    });
    run.SetRecorder(&history);
    const int rc = run.Perform();
    console.Finish();

    const bool ok = rc >= 0;
    const bool current = rc == kRunAlreadyCurrent;
    const bool notBack = rc == kRunSettingsNotBack;
    const char* word = current ? "current" : notBack ? "settings-not-restored" : ok ? "ok" : (run.Stopped() ? "stopped" : "failed");
    nlohmann::ordered_json result = console.Event(
        "result", {{"result", word},
                   {"sn", CliJsonTextOrNull(protocol.HeldSerialNumber())},
                   {"old_version", VersionOrNull(run.FoundVersion())},
                   {"old_version_text", VersionTextOrNull(run.FoundVersion(), run.FoundVersionText())},
                   {"new_version", ok ? VersionOrNull(run.Info().version) : nullptr},
                   {"new_version_text", ok ? VersionTextOrNull(run.Info().version, run.Info().versionText) : nullptr},
                   {"seconds", ok && !current ? nlohmann::ordered_json(run.ElapsedSeconds()) : nlohmann::ordered_json(nullptr)},
                   // Named only while it is there to be found.
                   {"settings_file", CliFileThere(state.settingsFilePath) ? nlohmann::ordered_json(state.settingsFilePath)
                                                                         : nlohmann::ordered_json(nullptr)}});
    if (ok && !run.SettingsNotBack().empty()) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const std::string& name : run.SettingsNotBack()) names.push_back(name);
        result["settings_not_back"] = names;
    }
    if (ok && !run.UnreadNotCarried().empty()) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const std::string& name : run.UnreadNotCarried()) names.push_back(name);
        result["settings_not_read"] = names;
    }
    if (!ok) result["error"] = rc;
    if (!ok || notBack) result["message"] = ExplainRunResult(run, rc);
    if (CliJsonMode()) CliJsonLine(result);
    if (resultFd >= 0) WriteLineTo(resultFd, result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (notBack) {
        const char* port = state.portName.c_str();
        auto names = [](const std::vector<std::string>& list) {
            std::string text;
            for (const std::string& name : list) text += (text.empty() ? "" : ", ") + EscapeControls(name);
            return text;
        };
        if (!run.SettingsNotBack().empty())
            std::fprintf(stderr, "orvabsl: %s: settings not back as written: %s; %s\n", port,
                         names(run.SettingsNotBack()).c_str(),
                         run.SettingsNotRestored() ? "the settings file is kept for the next update"
                                                   : "the settings file is kept in the archive");
        if (!run.UnreadNotCarried().empty())
            std::fprintf(stderr, "orvabsl: %s: settings not read before the update and not carried: %s\n", port,
                         names(run.UnreadNotCarried()).c_str());
        if (run.SettingsNotRestored() && run.SettingsNotBack().empty())
            std::fprintf(stderr, "orvabsl: %s: settings not restored: %s\n", port, ExplainRunResult(run, rc).c_str());
        return 3;
    }
    if (ok) return 0;
    if (run.Stopped()) std::fprintf(stderr, "%s\n", run.StopExplanation().c_str());
    // Every code with its words; a stop was told in full just above.
    std::fprintf(stderr, "orvabsl: %s: error %d: %s\n", state.portName.c_str(), rc,
                 run.Stopped() ? "the update was stopped" : ExplainRunResult(run, rc).c_str());
    // Stopped by Ctrl-C: the status a shell gives a program the signal ended,
    // after the message that tells where the instrument was left.
    return run.Stopped() ? kCliExitInterrupted : 1;
}

}  // namespace
