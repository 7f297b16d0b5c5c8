// orvabsl flash: programs an instrument through its bootstrap loader with the
// built-in firmware image or a TI-Text file: identify the instrument, connect
// to its loader, erase the INFO memory and the flash, send the image and the
// vectors, close.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/FirmwareFile.h"
#include "app/FlashRun.h"
#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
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

// The share of the whole each step of a flash takes.
using Step = FlashStep;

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

    // A step's line on a terminal; off one, the step with its percent.
    void Begin(Step step)
    {
        step_ = step;
        if (bar_.Terminal())
            bar_.Step(ShareOf(step).name);
        else
            bar_.Show(ShareOf(step).from, ShareOf(step).name, true);
    }
    // Within the step: done of total (flash segments, or bytes of the image).
    void Advance(unsigned total, unsigned done)
    {
        const StepShare share = ShareOf(step_);
        const unsigned part = total == 0 ? 1 : total;
        const unsigned within = done > part ? part : done;
        const CliProgressCount count{within, part, step_ == Step::Transfer ? "bytes" : "segments"};
        bar_.Show(share.from + static_cast<int>((share.to - share.from) * static_cast<double>(within) / part),
                  share.name, false, &count);
    }
    // Ends the bar's line, so that what follows starts on a line of its own.
    void Finish() { bar_.Finish(); }

private:
    CliProgress bar_;
    Step step_ = Step::Identify;
};

// What a failed step of the flash says.
std::string FlashFailureText(const OrvaBSLHost& host, FlashStep step, int result)
{
    switch (step) {
        case FlashStep::Connect:
            return CliExplainOnChannel(host, result, ResultOrigin::Loader);
        case FlashStep::EraseInfo:
            return "erasing the INFO memory failed: " + ExplainResult(result, ResultOrigin::Loader);
        case FlashStep::EraseFlash:
            return "erasing the flash failed: " + ExplainResult(result, ResultOrigin::Loader);
        case FlashStep::Transfer:
            return "writing the firmware failed: " + ExplainResult(result, ResultOrigin::Loader);
        default:
            return "writing the interrupt vectors failed: " + ExplainResult(result, ResultOrigin::Loader);
    }
}

int RunFlash(int argc, char** argv)
{
    const CliArgs args(argc, argv, {"--port", "--file", "--log"}, {"--force"});
    const int handled = CliHandleArgs(kFlashCommand, args);
    if (handled >= 0) return handled;
    std::string port = args.Get("--port");
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    // From here on Ctrl-C asks for a stop instead of ending the process in
    // the middle of a frame.
    const CliInterruptGuard interrupt;
    StopRequest& stop = CliInterruptGuard::Stop();

    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    OrvaBSLHost host(log.get());
    const int prepared = CliPrepareImage(host, log.get(), args, CliFileName::Path);
    if (prepared >= 0) return prepared;

    const InstrumentKind kind = FirmwareKind(host);
    if (const int status = CliResolvePort(port, PortWanted::OfKind(kind), log.get()); status >= 0) return status;
    InstrumentInfo info{};
    FillInstrumentInfo(kind, 999, &info);

    ProgressView view(::isatty(STDOUT_FILENO) == 1);
    host.SetStopRequest(&stop);
    host.SetProgressCallback([&view, &stop](unsigned total, unsigned done, int phase, char) {
        // The report at the end of a step comes also when the step failed:
        // the bar moves on only with the next step, so it shows what was done.
        if (phase == 1) view.Advance(total, done);
        return !stop.Requested();
    });

    const std::uint32_t start = MsTick();
    StopPoint stopped;
    stopped.command = StopPoint::Command::Flash;
    if (stop.Requested()) {
        view.Finish();
        return CliFail(kBSLStopped, WhereStopLeft(stopped));
    }
    view.Begin(Step::Identify);
    const FlashIdentity id = IdentifyBeforeFlash(port, log.get());
    stopped.found = id.state;
    const bool refused =
        (id.state == FlashIdentity::State::Firmware && id.kind != kind) || id.state == FlashIdentity::State::Unidentified;
    if (refused) {
        const std::string found = id.state == FlashIdentity::State::Firmware
                                      ? std::string("a ") + KindDisplayName(id.kind) + " (\"" + id.versionText + "\")"
                                      : "an instrument that cannot be identified (" + id.why + ")";
        const std::string what =
            "the instrument on " + port + " is " + found + ", but the firmware image is for a " + KindDisplayName(kind);
        view.Finish();
        if (!args.Has("--force"))
            return CliFail(id.state == FlashIdentity::State::Firmware ? kCliWrongInstrument : kCliUnknownInstrument,
                           what + "; --force programs it all the same");
        std::fprintf(stderr, "warning: %s; programming it all the same (--force)\n", what.c_str());
    }

    FlashRun flash(host, &stop);
    const int result = flash.Run(port.c_str(), info, [&view](FlashStep step) {
        view.Begin(step);
        return 1;
    });
    if (result < 0) {
        view.Finish();
        if (flash.Stopped()) {
            stopped.step = flash.Step();
            stopped.underWay = flash.UnderWay();
            stopped.loaderStartSent = flash.LoaderStartSent();
            return CliFail(kBSLStopped, WhereStopLeft(stopped));
        }
        return CliFail(result, FlashFailureText(host, flash.Step(), result));
    }
    view.Begin(Step::Done);
    view.Finish();
    std::printf("flashed %u characters in %.1f s\n", static_cast<unsigned>(host.ImageLength()),
                (MsTick() - start) / 1000.0);
    return 0;
}

}  // namespace
