#pragma once

#include <functional>
#include <string>

#include "base/InstrumentKind.h"

class OrvaBSLHost;
class OrvaLog;
class StopRequest;
struct InstrumentInfo;

// The flash of an instrument through its bootstrap loader, as one sequence of
// steps that the update run (its loader phase) and orvabsl flash both run:
// start and connect to the loader, erase the INFO memory, erase the flash,
// send the firmware, send the vectors, close the link. The caller words the
// messages; this knows only which step it reached and how it ended.

// The steps, in order. Identify is the flash command's own look at the
// instrument before its loader is started.
enum class FlashStep { Identify, Connect, EraseInfo, EraseFlash, Transfer, Vectors, Done };

// What the instrument on the port told before its loader was started.
struct FlashIdentity {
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

// Asks the instrument on port what it is, the way orvabsl identify does: the
// device protocol's connection and, for old firmware, its "show" answer.
FlashIdentity IdentifyBeforeFlash(const std::string& port, OrvaLog* log);

class FlashRun {
public:
    // Called as each step begins (Connect to Vectors), for the caller's
    // status lines and progress, and for what must be done before the step:
    // 1 lets the step begin, a negative code ends the run there with that
    // code (as the step's failure).
    using StepHook = std::function<int(FlashStep)>;

    FlashRun(OrvaBSLHost& host, const StopRequest* stop) : host_(host), stop_(stop) {}

    // Runs the steps from Connect to Vectors for an instrument described by
    // info (its loader baud, flash and INFO layout) on port, then closes the
    // link. Each step begins only while no stop was asked for; a stop asked
    // for before a step, or one that ended a step, gives kBSLStopped. Returns
    // 1, or the failing step's result (Step() names it).
    int Run(const char* port, const InstrumentInfo& info, const StepHook& beginStep);

    // The step the run was at when it ended: the one that failed or was
    // stopped, or Done.
    FlashStep Step() const { return step_; }
    // A stop ended the run; UnderWay tells whether the step had begun.
    bool Stopped() const { return stopped_; }
    bool UnderWay() const { return underWay_; }
    // The boot command reached the instrument (its loader may be running).
    bool LoaderStartSent() const;

private:
    bool Begin(FlashStep step, const StepHook& beginStep);
    bool Ended(int result);

    OrvaBSLHost& host_;
    const StopRequest* stop_;
    FlashStep step_ = FlashStep::Connect;
    bool stopped_ = false;
    bool underWay_ = false;
    int result_ = 1;
};

// Where an update run stood on the instrument's side when it ended.
enum class RunStage {
    Firmware,       // nothing was changed: the instrument runs its old firmware
    StartingLoader, // the loader was being started: it may be waiting
    LoaderUntouched, // the instrument is in its loader, nothing erased yet
    Loader,         // the instrument is in its loader (flash partly or wholly erased)
    NewFirmware,    // the new firmware runs; settings, clock or data not done yet
    Restored,       // the settings are back; the clock or the data erase not done yet
    Done,
};

// The update's stage after its flash ended in a stop.
RunStage StageAfterFlashStop(const FlashRun& flash);

// Where a stop left the instrument, for the operator (lower case, no full
// stop), in the words of the command that was stopped: an update by its
// stage, a flash by its step, whether the step had begun, what the
// instrument was before and whether the loader start was sent.
struct StopPoint {
    enum class Command { Update, Flash };
    Command command = Command::Update;
    RunStage stage = RunStage::Firmware;  // Update
    FlashStep step = FlashStep::Identify;  // Flash, with the rest
    bool underWay = false;
    FlashIdentity::State found = FlashIdentity::State::Unknown;
    bool loaderStartSent = false;
};
std::string WhereStopLeft(const StopPoint& point);
