// orvabsl flash: programs an instrument through its bootstrap loader with the
// built-in firmware image or a TI-Text file: identify the instrument, connect
// to its loader, erase the INFO memory and the flash, send the image and the
// vectors, close.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/InstrumentParse.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "serial/StopRequest.h"
#include "serial/Timing.h"

namespace {

int RunFlash(int argc, char** argv);

const CliCommand kFlashCommand = {
    "flash",
    "flash --port PORT|auto [--file TI_TEXT] [--force] [--log LOG]",
    "program an instrument with the built-in firmware image (or a TI-Text file) through its loader",
    "  --port PORT     the serial port the instrument is on; auto: the one port where\n"
    "                  an instrument of the image's kind, or its loader, answers\n"
    "  --file TI_TEXT  program this TI-Text firmware file instead of the built-in image\n"
    "  --force         program an instrument of another kind than the image's, or one\n"
    "                  that cannot be identified\n"
    "  --log LOG       diagnostic log file (default: the updater's error file)\n"
    "\n"
    "Before its loader is started, an instrument that answers is identified\n"
    "(as by 'orvabsl identify'); one of another kind than the image's is\n"
    "refused unless --force is given. The memory layout and the loader's baud\n"
    "rate are those of the image's instrument kind (the reader's for a file\n"
    "whose name names no kind). An instrument left in its loader by an\n"
    "interrupted update cannot be asked; it is programmed all the same.\n"
    "Ctrl-C stops before the next step and erases nothing after it; the message\n"
    "tells where the instrument was left.\n",
    RunFlash,
};

const CliCommandRegistrar kRegistrar(kFlashCommand);

// The steps of a flash, and the share of the whole each one takes.
enum class Step { Identify, Connect, EraseInfo, EraseFlash, Transfer, Vectors, Done };

struct StepShare {
    const char* name;
    int from;  // percent of the whole when the step begins
    int to;
};

StepShare ShareOf(Step step)
{
    switch (step) {
        case Step::Identify:
            return {"identifying the instrument", 0, 0};
        case Step::Connect:
            return {"connecting to the loader", 0, 2};
        case Step::EraseInfo:
            return {"erasing the INFO memory", 2, 3};
        case Step::EraseFlash:
            return {"erasing the flash", 3, 20};
        case Step::Transfer:
            return {"writing the firmware", 20, 99};
        case Step::Vectors:
            return {"writing the vectors", 99, 100};
        case Step::Done:
            break;
    }
    return {"done", 100, 100};
}

// Shows the progress of the steps, each step taking its share of the whole.
class ProgressView {
public:
    explicit ProgressView(bool terminal) : bar_(terminal) {}

    void Begin(Step step)
    {
        step_ = step;
        bar_.Show(ShareOf(step).from, ShareOf(step).name, true);
    }
    // Within the step: done of total.
    void Advance(unsigned total, unsigned done)
    {
        const StepShare share = ShareOf(step_);
        const unsigned part = total == 0 ? 1 : total;
        const unsigned within = done > part ? part : done;
        bar_.Show(share.from + static_cast<int>((share.to - share.from) * static_cast<double>(within) / part),
                  share.name, false);
    }
    // Ends the bar's line, so that what follows starts on a line of its own.
    void Finish() { bar_.Finish(); }

private:
    CliProgress bar_;
    Step step_ = Step::Identify;
};

// What the instrument on the port told before its loader was started.
struct Identity {
    enum class State {
        Firmware,      // it runs its firmware, of kind `kind`
        Unidentified,  // it answered, but its kind cannot be told (why)
        Loader,        // it waits in its loader, which cannot be asked
        Unknown,       // nothing answered, or the port could not be used:
                       // the loader connection will tell
    };
    State state = State::Unknown;
    InstrumentKind kind = UNKNOWN;
    std::string versionText;
    std::string why;
};

// Asks the instrument what it is, the way orvabsl identify does: the device
// protocol's connection and, for old firmware, its "show" answer.
Identity Identify(const std::string& port, OrvaLog* log)
{
    Identity id;
    if (CliCheckPort(port) != 0) {
        id.state = Identity::State::Unidentified;
        id.why = ExplainResult(CliCheckPort(port), ResultOrigin::PortOpen);
        return id;
    }
    QUORIN_Protocol device(log);
    int result = CliConnectSerial(device, port);
    const bool connected = result >= 0;
    if (connected && !device.Settings().newFirmware) result = device.VerCommand(false);
    if (result >= 0) {
        id.kind = KindOfConnectedDevice(device.Settings(), &id.versionText);
        id.state = id.kind == UNKNOWN ? Identity::State::Unidentified : Identity::State::Firmware;
        if (id.kind == UNKNOWN) id.why = "\"" + id.versionText + "\" names no known instrument";
    } else if (result == kDevLoaderActive || result == kDevLoaderWaiting) {
        id.state = Identity::State::Loader;
    } else if (result == kDevEcho || result == kDevBadAnswer || result == kDevEmptyAnswer || result == kDevRefused) {
        id.state = Identity::State::Unidentified;
        id.why = ExplainResult(result, ResultOrigin::DeviceProtocol);
    }
    if (connected) device.DisconnectDevice();
    return id;
}

// Where a stop left the instrument, for the operator: the step that did not
// begin or was under way, and whether the loader had been started.
std::string StoppedAt(Step step, bool underWay, const Identity& id, bool loaderStartSent)
{
    const std::string inLoader = ": the instrument waits in its loader; run flash again";
    switch (step) {
        case Step::Identify:
        case Step::Connect:
            if (loaderStartSent)
                return "stopped while starting the loader: the instrument may wait in its loader; run flash again";
            if (id.state == Identity::State::Firmware)
                return "stopped before erasing: the instrument still runs its firmware";
            if (id.state == Identity::State::Loader) return "stopped before erasing" + inLoader;
            return "stopped before erasing: the instrument was left as it was";
        case Step::EraseInfo:
            return (underWay ? "stopped during the erase" : "stopped before erasing") + inLoader;
        case Step::EraseFlash:
            return "stopped during the erase" + inLoader;
        case Step::Transfer:
            return (underWay ? "stopped during the transfer" : "stopped before the transfer") + inLoader;
        case Step::Vectors:
        case Step::Done:
            break;
    }
    return "stopped before writing the vectors" + inLoader;
}

int RunFlash(int argc, char** argv)
{
    const CliArgs args(argc, argv, {"--port", "--file", "--log"}, {"--force"});
    const int handled = CliHandleArgs(kFlashCommand, args);
    if (handled >= 0) return handled;
    std::string port = args.Get("--port");
    if (const int bad = CliCheckPort(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    // From here on Ctrl-C asks for a stop instead of ending the process in
    // the middle of a frame.
    const CliInterruptGuard interrupt;
    StopRequest& stop = CliInterruptGuard::Stop();

    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    OrvaBSLHost host(log.get());
    const int prepared = CliPrepareImage(host, log.get(), args, CliFileName::Path);
    if (prepared >= 0) return prepared;

    // A file whose name names no kind is taken for the reader's, as the
    // window does.
    const InstrumentKind kind = host.Kind() == UNKNOWN ? TALLIX : host.Kind();
    if (const int status = CliResolvePort(port, PortWanted::OfKind(kind), log.get()); status >= 0) return status;
    InstrumentInfo info{};
    FillInstrumentInfo(kind, 999, &info);
    const bool fiveDigit = info.extendedAddressing != 0;

    ProgressView view(::isatty(STDOUT_FILENO) == 1);
    host.SetStopRequest(&stop);
    host.SetProgressCallback([&view, &stop](unsigned total, unsigned done, int phase, char) {
        // The report at the end of a step comes also when the step failed:
        // the bar moves on only with the next step, so it shows what was done.
        if (phase == 1) view.Advance(total, done);
        return !stop.Requested();
    });

    const std::uint32_t start = MsTick();
    Step step = Step::Identify;
    bool stopped = false;   // a stop kept a step from beginning, or ended it
    bool underWay = false;  // the step stopped had begun
    Identity id;
    std::string failure;
    // Each step begins only while no stop was asked for and nothing failed.
    auto begin = [&](Step next) {
        if (stopped || !failure.empty()) return false;
        step = next;
        if (stop.Requested()) {
            stopped = true;
            return false;
        }
        view.Begin(next);
        return true;
    };
    // What a step returned: its failure, worded, or the stop it ended with.
    int result = 0;
    auto ended = [&](int code, const std::string& failed) {
        result = code;
        if (code == kBSLStopped) {
            stopped = underWay = true;
        } else if (code < 0) {
            failure = failed;
        }
    };

    if (begin(Step::Identify)) {
        id = Identify(port, log.get());
        const bool refused =
            (id.state == Identity::State::Firmware && id.kind != kind) || id.state == Identity::State::Unidentified;
        if (refused) {
            const std::string found =
                id.state == Identity::State::Firmware
                    ? std::string("a ") + KindDisplayName(id.kind) + " (\"" + id.versionText + "\")"
                    : "an instrument that cannot be identified (" + id.why + ")";
            const std::string what = "the instrument on " + port + " is " + found +
                                     ", but the firmware image is for a " + KindDisplayName(kind);
            view.Finish();
            if (!args.Has("--force"))
                return CliFail(id.state == Identity::State::Firmware ? kCliWrongInstrument : kCliUnknownInstrument,
                               what + "; --force programs it all the same");
            std::fprintf(stderr, "warning: %s; programming it all the same (--force)\n", what.c_str());
        }
    }
    if (begin(Step::Connect)) {
        const int connected = host.BSLConnect(port.c_str(), static_cast<int>(info.loaderBaud), true, 3);
        ended(connected, CliExplainOnChannel(host, connected, ResultOrigin::Loader));
    }
    if (begin(Step::EraseInfo)) {
        const int r = host.BSLEraseINFO(info.infoStart, info.infoSegments, info.infoSegmentSize, fiveDigit);
        ended(r, "erasing the INFO memory failed: " + ExplainResult(r, ResultOrigin::Loader));
    }
    if (begin(Step::EraseFlash)) {
        const int r = host.BSLEraseFlash(info.flashStart, info.flashEnd, fiveDigit);
        ended(r, "erasing the flash failed: " + ExplainResult(r, ResultOrigin::Loader));
    }
    if (begin(Step::Transfer)) {
        const int r = host.BSLSendFirmware(fiveDigit);
        ended(r, "writing the firmware failed: " + ExplainResult(r, ResultOrigin::Loader));
    }
    if (begin(Step::Vectors)) {
        const int r = host.BSLSendVectors();
        ended(r, "writing the interrupt vectors failed: " + ExplainResult(r, ResultOrigin::Loader));
    }
    // Closing the link also ends a stop after the loader was started.
    host.BSLClose();
    if (stopped || !failure.empty()) {
        view.Finish();
        if (stopped) return CliFail(kBSLStopped, StoppedAt(step, underWay, id, host.LoaderStartSent()));
        return CliFail(result, failure);
    }
    view.Begin(Step::Done);
    view.Finish();
    std::printf("flashed %u characters in %.1f s\n", static_cast<unsigned>(host.ImageLength()),
                (MsTick() - start) / 1000.0);
    return 0;
}

}  // namespace
