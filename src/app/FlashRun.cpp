/*
 * Finds out what an instrument on a port is before its loader is started, runs the loader's flash
 * as a chain of steps, and words where a stop left the instrument. IdentifyBeforeFlash connects
 * through the device protocol, asks old firmware for its version, and maps the answer or the
 * failure code to a FlashIdentity. FlashRun::Run pairs Begin and Ended around each loader call,
 * and these two record the step reached, the last result and whether a stop ended it.
 * StageAfterFlashStop and WhereStopLeft read those records back afterwards, so they are meaningful
 * only after Run has returned.
 */
#include "app/FlashRun.h"

#include "app/PortSearch.h"
#include "device/DeviceRecords.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/InstrumentParse.h"
#include "loader/LoaderResult.h"
#include "loader/OrvaBSLHost.h"
#include "serial/StopRequest.h"

namespace {

// The loader connection is tried this often before the run gives up.
constexpr unsigned kLoaderTries = 3;

}  // namespace

FlashIdentity IdentifyBeforeFlash(const std::string& port, OrvaLog* log)
{
    FlashIdentity id;
    // A port name that fails the check never opens the device, and the explanation uses the
    // port-open wording.
    if (const int bad = CheckPortName(port)) {
        id.state = FlashIdentity::State::Unidentified;
        id.why = ExplainResult(bad, ResultOrigin::PortOpen);
        return id;
    }
    QUORIN_Protocol device(log);
    int result = ConnectOnPort(device, port);
    const bool connected = result >= 0;
    // Only firmware without the newFirmware setting is asked with VerCommand; its result replaces
    // the connection's result, so a failed question is handled like a failed connection.
    if (connected && !device.Settings().newFirmware) result = device.VerCommand(false);
    if (result >= 0) {
        id.kind = KindOfConnectedDevice(device.Settings(), &id.versionText);
        id.state = id.kind == UNKNOWN ? FlashIdentity::State::Unidentified : FlashIdentity::State::Firmware;
        if (id.kind == UNKNOWN) id.why = "\"" + id.versionText + "\" names no known instrument";
    } else if (result == kDevLoaderActive || result == kDevLoaderWaiting) {
        id.state = FlashIdentity::State::Loader;
    } else if (result == kDevEcho || result == kDevBadAnswer || result == kDevEmptyAnswer || result == kDevRefused) {
        id.state = FlashIdentity::State::Unidentified;
        id.why = ExplainResult(result, ResultOrigin::DeviceProtocol);
    }
    // The device is closed only when ConnectOnPort succeeded, even if VerCommand then failed.
    if (connected) device.DisconnectDevice();
    return id;
}

bool FlashRun::LoaderStartSent() const
{
    return host_.LoaderStartSent();
}

bool FlashRun::Begin(FlashStep step, const StepHook& beginStep)
{
    // The step is recorded before the stop check, so a stop asked for now is reported against the
    // step that never began (underWay_ false).
    step_ = step;
    if (StopWanted(stop_)) {
        stopped_ = true;
        underWay_ = false;
        result_ = kBSLStopped;
        return false;
    }
    if (beginStep) {
        const int ready = beginStep(step);
        // A negative hook result ends the run as this step's failure, but stopped_ is left false.
        if (ready < 0) {
            result_ = ready;
            return false;
        }
    }
    return true;
}

bool FlashRun::Ended(int result)
{
    result_ = result;
    if (result >= 0) return true;
    // Only kBSLStopped with a stop actually requested counts as a stop; the step had begun, so
    // underWay_ becomes true.
    if (result == kBSLStopped && StopWanted(stop_)) stopped_ = underWay_ = true;
    return false;
}

int FlashRun::Run(const char* port, const InstrumentInfo& info, const StepHook& beginStep)
{
    stopped_ = underWay_ = false;
    // Result 1 stands until the first step reports; afterwards result_ always holds the last Begin
    // or Ended outcome.
    result_ = 1;
    const bool extended = info.extendedAddressing != 0;
    // Each step begins only when the one before it succeeded and no stop
    // was asked for.
    const bool done = Begin(FlashStep::Connect, beginStep) &&
                      Ended(host_.BSLConnect(port, static_cast<int>(info.loaderBaud), true, kLoaderTries)) &&
                      Begin(FlashStep::EraseInfo, beginStep) &&
                      Ended(host_.BSLEraseINFO(info.infoStart, info.infoSegments, info.infoSegmentSize, extended)) &&
                      Begin(FlashStep::EraseFlash, beginStep) &&
                      Ended(host_.BSLEraseFlash(info.flashStart, info.flashEnd, extended)) &&
                      Begin(FlashStep::Transfer, beginStep) && Ended(host_.BSLSendFirmware(extended)) &&
                      Begin(FlashStep::Vectors, beginStep) && Ended(host_.BSLSendVectors());
    // After a full run result_ is the vectors step's own non-negative result, and Step() reads
    // Done.
    if (done) step_ = FlashStep::Done;
    // Closing the link also ends a stop after the loader was started.
    host_.BSLClose();
    return result_;
}

RunStage StageAfterFlashStop(const FlashRun& flash)
{
    // A stop at EraseInfo that had not begun means the loader answered but nothing was erased yet.
    if (flash.Step() == FlashStep::EraseInfo && !flash.UnderWay()) return RunStage::LoaderUntouched;
    if (flash.Step() != FlashStep::Connect) return RunStage::Loader;
    // At Connect, StartingLoader needs both a begun step and a sent boot command; otherwise the
    // firmware was never left.
    return flash.UnderWay() && flash.LoaderStartSent() ? RunStage::StartingLoader : RunStage::Firmware;
}

namespace {

std::string WhereUpdateStopLeft(RunStage stage)
{
    switch (stage) {
        case RunStage::Firmware:
            return "stopped before the loader was started: the instrument still runs its firmware";
        case RunStage::StartingLoader:
            return "stopped while starting the loader: the instrument may wait in its loader; run the update again";
        case RunStage::LoaderUntouched:
            return "stopped in the loader before anything was erased: the instrument waits in its loader with its "
                   "firmware and settings as they were; run the update again";
        case RunStage::Loader:
            return "stopped in the loader: the instrument waits in its loader without working firmware; run the "
                   "update again";
        case RunStage::NewFirmware:
            return "stopped after the new firmware started: its settings are not restored yet; run the update again "
                   "to restore them from the settings file";
        case RunStage::Restored:
            return "stopped after the settings were restored: the new firmware runs with its settings; the clock "
                   "was not set and the old data not erased";
        case RunStage::Done:
            break;
    }
    return "stopped after the update was complete";
}

std::string WhereFlashStopLeft(const StopPoint& point)
{
    const std::string inLoader = ": the instrument waits in its loader; run flash again";
    switch (point.step) {
        case FlashStep::Identify:
        case FlashStep::Connect:
            // A sent loader start outweighs what the identification found, because the instrument
            // may have left its firmware since then.
            if (point.loaderStartSent)
                return "stopped while starting the loader: the instrument may wait in its loader; run flash again";
            if (point.found == FlashIdentity::State::Firmware)
                return "stopped before erasing: the instrument still runs its firmware";
            if (point.found == FlashIdentity::State::Loader) return "stopped before erasing" + inLoader;
            return "stopped before erasing: the instrument was left as it was";
        case FlashStep::EraseInfo:
            // EraseInfo is the only erase step whose wording depends on underWay; once EraseFlash
            // is reached, the INFO erase has already happened.
            return (point.underWay ? "stopped during the erase" : "stopped before erasing") + inLoader;
        case FlashStep::EraseFlash:
            return "stopped during the erase" + inLoader;
        case FlashStep::Transfer:
            return (point.underWay ? "stopped during the transfer" : "stopped before the transfer") + inLoader;
        case FlashStep::Vectors:
        case FlashStep::Done:
            break;
    }
    // Vectors and Done both fall through to this wording.
    return "stopped before writing the vectors" + inLoader;
}

}  // namespace

std::string WhereStopLeft(const StopPoint& point)
{
    return point.command == StopPoint::Command::Update ? WhereUpdateStopLeft(point.stage) : WhereFlashStopLeft(point);
}
