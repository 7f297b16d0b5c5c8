/*
 * Records each update run as a row in the update history and words the run's result for that row.
 * HistoryRecorder opens the history the first time a run starts, then writes, refreshes and
 * completes one row through RunStarted, SettingsSaved and RunEnded, in that order. Each call
 * rebuilds the row from the run, the shared UpdaterState and the protocol's held serial number.
 * Row id 0 means no row was written, and the later two hooks skip it. Failures are logged, and
 * only the first one reaches the warning callback.
 */
#include "app/HistoryRecorder.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/UpdateRun.h"
#include "app/UpdaterState.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "log/OrvaLog.h"
#include "orva_version.h"
#include "serial/TtyDeviceSource.h"

namespace {

constexpr const char* kTag = "OrvaBSL History";

std::string VersionText(std::uint32_t version)
{
    // 0: not reached; 999: the stand-in for an instrument found in its loader.
    if (version == 0 || version == 999) return {};
    char text[16] = {};
    FormatVersion(version, text, sizeof text);
    return text;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // The path is split only at "/", so a name with backslashes is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names of settings as one line: "name, contr".
std::string NameList(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::string AdapterSerialNumber(const std::string& port)
{
    // The port may be named through a link (/dev/serial/by-id/...): the
    // device database knows the kernel's name.
    char resolved[PATH_MAX + 1] = {};
    // When realpath fails, the name as given is matched instead.
    const std::string device = ::realpath(port.c_str(), resolved) ? std::string(resolved) : port;
    const std::string name = BaseName(device);
    for (const TtyDevice& tty : CurrentTtyDeviceSource().ListTtyDevices()) {
        if (tty.name != name) continue;
        // The first device with that kernel name decides the result, and the short serial is
        // preferred over the full one; if both are empty, the result is empty.
        const std::string serial = tty.Property("ID_SERIAL_SHORT");
        return serial.empty() ? tty.Property("ID_SERIAL") : serial;
    }
    return {};
}

std::string ExplainRunResult(const UpdateRun& run, int result)
{
    // These two codes are tested before the general "result >= 0" test, so they keep their own
    // wording whatever their sign.
    if (result == kRunAlreadyCurrent) return "already up to date: left alone";
    if (result == kRunSettingsNotBack) {
        // The reasons are tried in a fixed order: settings that read back differently, then
        // settings never read, then a missing settings file, and last a kept file.
        if (!run.SettingsNotBack().empty())
            return "updated, but these settings did not read back as written: " + NameList(run.SettingsNotBack());
        if (!run.UnreadNotCarried().empty())
            return "updated, but these settings could not be read before the update and were not carried: " +
                   NameList(run.UnreadNotCarried());
        if (::access(run.SettingsFile().c_str(), F_OK) != 0)
            return "updated, but the settings could not be restored: there was no settings file for it";
        return "updated, but the settings could not be restored; the settings file " + run.SettingsFile() +
               " is kept for the next run";
    }
    if (result >= 0) return "updated";
    // A stopped run is explained by the run's own stop wording before any code is looked up.
    if (run.Stopped()) return run.StopExplanation();
    switch (result) {
        case kRunConnectFailed: return "the first connection to the instrument failed";
        case kRunDeclinedOlder: return "the operator declined to load older firmware";
        case kRunLoaderFailed: return "the loader did not answer properly";
        case kRunNoLoader: return "the instrument has no working loader";
        case kRunUnsupported: return "the hardware revision or the firmware version is not supported";
        case kRunWrongDevice: return "another kind of instrument than the firmware's";
        case kRunBatteryLow: return "the battery is too low";
        case kRunOtherUnfinished:
            return "another instrument's unfinished update waits in the settings file; nothing was changed";
        case kRunUnfinishedCancelled:
            return "the settings of an unfinished update wait and were not confirmed as this instrument's; nothing "
                   "was changed (name their serial number with --restore-unfinished-to SN)";
        case kRunSettingsInUse:
            return "the settings file is in use by another update (" + run.SettingsHolder() +
                   "); nothing was changed (update several instruments at once, or use --per-port-settings)";
        case kRunUnreadSettings: {
            return "these settings could not be read: " + NameList(run.UnreadNotCarried()) +
                   "; nothing was erased (--accept-unread updates without them)";
        }
        default: break;
    }
    // Any code not handled above is explained in the loader's terms only if the run stood at one
    // of the three loader stages.
    const bool inLoader = run.Stage() == RunStage::StartingLoader || run.Stage() == RunStage::LoaderUntouched ||
                          run.Stage() == RunStage::Loader;
    return ExplainResult(result, inLoader ? ResultOrigin::Loader : ResultOrigin::InstrumentProtocol);
}

HistoryRecorder::HistoryRecorder(std::string frontEnd, const UpdaterState& state, Orva_protocol& protocol,
                                 OrvaLog* log, Warn warn)
    : frontEnd_(std::move(frontEnd)), state_(state), protocol_(protocol), log_(log), warn_(std::move(warn))
{
}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::Warning(const std::string& text)
{
    // Every warning is logged; only the first one on this recorder reaches warn_.
    if (log_) log_->LogMessage(1, kTag, "%s", text.c_str());
    // Once a process: a bench that runs without its history is told, not
    // nagged at every run.
    if (warned_) return;
    warned_ = true;
    if (warn_) warn_(text);
}

HistoryRun HistoryRecorder::Row(const UpdateRun& run) const
{
    HistoryRun row;
    row.frontEnd = frontEnd_;
    row.updaterVersion = ORVABSL_FILE_VERSION;
    row.port = state_.portName;
    // The adapter is looked up again each time a row is built, so each of the three hooks repeats
    // the device scan.
    row.adapterSerial = AdapterSerialNumber(state_.portName);
    const InstrumentInfo& info = run.Info();
    // An unidentified instrument is recorded under the kind the run expected, and under the
    // state's name unless the run's info has both a kind and a non-empty name.
    const int kind = info.kind != UNKNOWN ? static_cast<int>(info.kind) : run.ExpectedKind();
    row.kindCode = KindShortCode(kind);
    row.instrumentName = info.kind != UNKNOWN && info.name[0] ? std::string(info.name) : state_.instrumentName;
    row.serialNumber = protocol_.HeldSerialNumber();
    row.oldVersion = VersionText(run.FoundVersion());
    row.settingsArchive = archive_;
    return row;
}

void HistoryRecorder::RunStarted(const UpdateRun& run)
{
    start_ = std::chrono::steady_clock::now();
    row_ = 0;
    // The archive path is noted at the start so that SettingsSaved can tell a copy made by this
    // run from one left by an earlier run.
    archiveBefore_ = protocol_.LastArchivePath();
    archive_.clear();
    // The history is created only once; if it fails to open, it stays unopened and later runs skip
    // it without another attempt.
    if (!history_) {
        history_ = std::make_unique<UpdateHistory>();
        if (!history_->Open(UpdateHistory::PathIn(state_.appDataFolder)))
            Warning(history_->Warning() + "; the update goes on without it");
    }
    if (!history_->IsOpen()) return;
    row_ = history_->Begin(Row(run));
    if (row_ == 0) Warning(history_->Warning() + "; the update goes on without it");
}

void HistoryRecorder::SettingsSaved(const UpdateRun& run)
{
    // The archive is noted even when no row exists, so that a later Row call still carries it.
    if (protocol_.LastArchivePath() != archiveBefore_) archive_ = protocol_.LastArchivePath();
    if (row_ == 0) return;
    if (!history_->Update(row_, Row(run))) Warning(history_->Warning());
}

void HistoryRecorder::RunEnded(const UpdateRun& run, int result)
{
    if (row_ == 0) return;
    HistoryRun row = Row(run);
    const bool ok = result >= 0;
    row.newVersion = ok ? VersionText(run.Info().version) : std::string();
    // The order matters: kRunSettingsNotBack and kRunAlreadyCurrent are tested before the plain
    // success test, and a stop is only told apart among failures.
    row.outcome = result == kRunSettingsNotBack ? history_outcome::kSettingsNotRestored
                  : result == kRunAlreadyCurrent ? history_outcome::kCurrent
                  : ok                          ? history_outcome::kOk
                  : run.Stopped()               ? history_outcome::kStopped
                                                : history_outcome::kFailed;
    row.resultCode = result;
    row.explanation = ExplainRunResult(run, result);
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A negative RestoreChecked means no restore check was made, and then both counts stay unset
    // in the row.
    if (run.RestoreChecked() >= 0) {
        row.restoreChecked = run.RestoreChecked();
        row.restoreMatched = run.RestoreMatched();
    }
    if (!history_->End(row_, row)) Warning(history_->Warning());
}
