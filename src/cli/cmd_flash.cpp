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

int RunFlash(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"flash", RunFlash});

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
    // quiet (--quiet): nothing is shown.
    ProgressView(bool terminal, bool quiet) : bar_(terminal), quiet_(quiet) {}

    // A step's line on a terminal; off one, the step with its percent.
    void Begin(Step step)
    {
        step_ = step;
        if (quiet_) return;
        if (bar_.Terminal())
            bar_.Step(ShareOf(step).name);
        else
            bar_.Show(ShareOf(step).from, ShareOf(step).name, true);
    }
    // Within the step: done of total (flash segments, or bytes of the image).
    void Advance(unsigned total, unsigned done)
    {
        if (quiet_) return;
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
    bool quiet_;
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

// Ctrl-C stopped the flash: where it left the instrument, then the status
// a shell gives a program the signal ended.
int Interrupted(const std::string& port, const StopPoint& stopped)
{
    CliFail(port, kBSLStopped, WhereStopLeft(stopped));
    return kCliExitInterrupted;
}

int RunFlash(const CliArgs& args)
{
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

    ProgressView view(::isatty(STDOUT_FILENO) == 1, CliQuiet());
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
        return Interrupted(port, stopped);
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
            return CliFail(port, id.state == FlashIdentity::State::Firmware ? kCliWrongInstrument : kCliUnknownInstrument,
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
            return Interrupted(port, stopped);
        }
        return CliFail(port, result, FlashFailureText(host, flash.Step(), result));
    }
    view.Begin(Step::Done);
    view.Finish();
    std::printf("flashed %u characters in %.1f s\n", static_cast<unsigned>(host.ImageLength()),
                (MsTick() - start) / 1000.0);
    return 0;
}

}  // namespace
