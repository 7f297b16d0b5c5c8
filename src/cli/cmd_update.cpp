// orvabsl update: the window's whole update run on the console. The
// instrument on the port is identified and checked, its settings are saved
// to the updater's settings file, its flash is programmed through its
// bootstrap loader, and the new firmware gets the settings back, the clock
// and an empty data memory.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/AppPaths.h"
#include "app/Operator.h"
#include "app/PortSearch.h"
#include "app/Progress.h"
#include "app/UpdateRun.h"
#include "app/UpdaterState.h"
#include "cli/CliInstrument.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/Orva_protocol.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "serial/StopRequest.h"

namespace {

constexpr std::size_t kNewSerialNumberMax = 15;

int RunUpdate(int argc, char** argv);

const CliCommand kUpdateCommand = {
    "update",
    "update --port PORT|auto [--file TI_TEXT] [--factory] [--new-sn SN] [--keep-data] [--yes] [--log LOG]",
    "update an instrument's firmware as the window's Start button does, keeping its settings",
    "  --port PORT     the serial port the instrument is on; auto: the one port where\n"
    "                  an instrument of the firmware's kind, or its loader, answers\n"
    "  --file TI_TEXT  load this TI-Text firmware file instead of the built-in image\n"
    "  --factory       factory mode: an instrument of another kind may be updated\n"
    "                  (after a question), no question about older firmware\n"
    "  --new-sn SN     give the instrument this serial number (at most 15 characters)\n"
    "                  when its settings are restored; needs --factory\n"
    "  --keep-data     do not erase the instrument's stored data; needs --factory\n"
    "  --yes           answer OK to every question (without it a question is asked\n"
    "                  on a terminal and answered Cancel otherwise)\n"
    "  --log LOG       diagnostic log file (default: the updater's error file)\n"
    "\n"
    "Each step is printed as a line on stdout, the progress as a bar on a terminal\n"
    "and as lines otherwise. Every message box is printed on stderr: its title and\n"
    "\":\" on one line, then its text. The settings are kept in the window's\n"
    "settings file until the update has succeeded, so an update left unfinished\n"
    "here or in the window can be finished by either. Ctrl-C stops before the\n"
    "next step that changes the instrument and tells where it was left.\n"
    "\n"
    "Success: \"Successfully updated firmware in N seconds.\" and exit status 0.\n"
    "Failure: the message box, then \"error RC\" on stderr and exit status 1.\n",
    RunUpdate,
};

const CliCommandRegistrar kRegistrar(kUpdateCommand);

// Raised by Ctrl-C, looked at before every step that changes the instrument.
StopRequest gStop;

void OnInterrupt(int)
{
    gStop.Request();
}

// The operator on the console: status lines and the progress on stdout,
// the message boxes on stderr, the questions answered by --yes or, on a
// terminal, by the operator.
class ConsoleOperator : public Operator {
public:
    ConsoleOperator(UpdaterState& state, OrvaLog* log, bool yes, bool askOnTerminal, bool barOnTerminal)
        : state_(state), log_(log), yes_(yes), ask_(askOnTerminal), progress_(barOnTerminal)
    {
    }

    void TellUser(const std::string& message, const std::string& title, std::uint8_t) override
    {
        PrintBox(message, title);
        LogToldUser(log_, message);
    }

    bool AskOkCancel(const std::string& message, const std::string& title) override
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

    void ShowStatus(const std::string& text) override
    {
        progress_.Finish();
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        status_ = text;
        newStep_ = true;
    }

    void HideStatus() override {}

    void SetProgress(int position) override
    {
        const int previous = bar_;
        bar_ = position < 0 ? 0 : (position > 100 ? 100 : position);
        // A failed run puts the bar back to 0; the box has said why.
        if (bar_ == 0 && previous > 0) {
            progress_.Finish();
            return;
        }
        // A plain line for the steps of the transfer, which has no status
        // line of its own per percent; the status lines tell the others.
        progress_.Show(bar_, status_, newStep_ && progress_.Terminal());
        newStep_ = false;
    }

    int Progress() const override { return bar_; }

    bool UpdateProgress(unsigned, unsigned, int, char event) override
    {
        SetProgress(NextProgressPosition(state_.progress, bar_, event));
        return state_.keepGoing;
    }

    void PlayBeep(MessageBeep) override {}
    void PumpMessages() override {}

    void Finish() { progress_.Finish(); }

private:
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
    CliProgress progress_;
    std::string status_;
    bool newStep_ = false;
    int bar_ = 0;
};

int UsageError(const char* message)
{
    std::fprintf(stderr, "orvabsl update: %s\nusage: orvabsl %s\n", message, kUpdateCommand.usage);
    return 2;
}

int RunUpdate(int argc, char** argv)
{
    const CliArgs args(argc, argv, {"--port", "--file", "--new-sn", "--log"}, {"--factory", "--keep-data", "--yes"});
    const int handled = CliHandleArgs(kUpdateCommand, args);
    if (handled >= 0) return handled;
    const bool factory = args.Has("--factory");
    // The window offers these only in factory mode.
    if (args.Has("--new-sn") && !factory) return UsageError("--new-sn needs --factory");
    if (args.Has("--keep-data") && !factory) return UsageError("--keep-data needs --factory");
    const std::string newSerial = args.Get("--new-sn");
    if (newSerial.size() > kNewSerialNumberMax) return UsageError("--new-sn takes at most 15 characters");
    std::string port = args.Get("--port");
    if (const int bad = CliCheckPort(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    // From here on Ctrl-C asks for a stop instead of ending the process in
    // the middle of a frame.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGINT, &action, &previous);
    struct RestoreSignal {
        struct sigaction* previous;
        ~RestoreSignal() { sigaction(SIGINT, previous, nullptr); }
    } restore{&previous};

    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    Orva_protocol protocol(log.get());
    OrvaBSLHost host(log.get());
    const int prepared = CliPrepareImage(host, log.get(), args, CliFileName::Path);
    if (prepared >= 0) return prepared;

    UpdaterState state;
    state.factoryMode = factory;
    state.firmwareFileMode = factory || args.Has("--file");
    state.dontEraseData = args.Has("--keep-data");
    state.replaceSerialNumber = args.Has("--new-sn");
    state.newSerialNumber = newSerial;
    state.portName = port;
    state.portLabel = port;
    state.appDataFolder = AppDataFolder();
    const InstrumentKind kind = host.Kind() == UNKNOWN ? kBuildKind : host.Kind();
    if (const int status = CliResolvePort(port, PortWanted::OfKind(kind), log.get()); status >= 0) return status;
    state.instrumentName = KindDisplayName(kind);
    state.errorFilePath = ErrorFilePathFor(state.appDataFolder, WindowCaption(KindDisplayName(kBuildKind)));
    if (host.LoadedFromFile()) {
        state.updaterFirmwareVersion = static_cast<std::uint32_t>(host.Version());
        state.progress.step = 1;
        state.progress.share = ProgressShareFor(host.ImageLength());
    }

    ConsoleOperator console(state, log.get(), args.Has("--yes"), ::isatty(STDIN_FILENO) == 1,
                            ::isatty(STDOUT_FILENO) == 1);
    UpdateRun run(console, state, protocol, host, log.get());
    run.SetStopRequest(&gStop);
    const int rc = run.Perform();
    console.Finish();
    if (rc >= 0) return 0;
    if (run.Stopped()) std::fprintf(stderr, "%s\n", run.StopExplanation().c_str());
    std::fprintf(stderr, "error %d\n", rc);
    return 1;
}

}  // namespace
