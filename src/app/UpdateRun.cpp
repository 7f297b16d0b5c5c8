#include "app/UpdateRun.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "app/AppPaths.h"
#include "app/FirmwareFile.h"
#include "app/SettingsJournal.h"
#include "app/Notices.h"
#include "app/RunRecorder.h"
#include "device/CommandValue.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentParse.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "instrument/SettingsStorage.h"
#include "loader/LoaderResult.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "serial/SerialResult.h"
#include "serial/StopRequest.h"
#include "serial/Timing.h"

namespace {

constexpr const char* kRunTag = "OrvaBSL frmMain";
constexpr const char* kFinishedTag = "OrvaBSL Host";

constexpr int kBaudIndex = 2;  // 9600 baud
constexpr int kConnectTries = 3;
constexpr int kReconnectAttempts = 3;
constexpr unsigned kReconnectPauseMs = 1500;  // times the attempt's number
constexpr int kLowBatteryPercent = 10;
constexpr unsigned kHardwareTimeoutMs = 1500;
constexpr unsigned kHardwareAnswerSize = 32;
constexpr char kHardwareRevision = 'C';
constexpr float kUploadStart = static_cast<float>(kUploadStartPosition);
constexpr std::size_t kNewSerialNumberMax = 15;

// Where the save goes while a settings file left by an unfinished run is
// still wanted: beside it, until the two have been compared.
constexpr const char* kFreshSaveSuffix = ".new";

std::string Signed(int value)
{
    return std::to_string(value);
}

std::string Hundredths(std::uint32_t version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(version) / 100.0);
    return text;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// A value of a settings file's text (the type line, the serial number);
// empty when the key is absent.
std::string FileValue(const std::string& text, const char* key)
{
    const char* value = nullptr;
    std::size_t length = 0;
    if (!FindSettingsValue(text.c_str(), key, &value, &length)) return {};
    return std::string(value, length);
}

// When a file was last written, in local time, as "YYYY-MM-DD HH:MM".
std::string SavedAt(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "an unknown time";
    std::tm local{};
    const std::time_t when = info.st_mtime;
    if (!::localtime_r(&when, &local)) return "an unknown time";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace

std::uint32_t ElapsedWholeSeconds(std::uint32_t startTick, std::uint32_t nowTick)
{
    return static_cast<std::uint32_t>(nowTick - startTick) / 1000u;
}

std::string OtherInstrumentWaitsText(const std::string& caption, const std::string& name, const std::string& fileSerial,
                                     const std::string& savedAt, const std::string& connectedSerial)
{
    const std::string which = fileSerial.empty() ? "with no serial number" : "\"" + fileSerial + "\"";
    return "The " + caption + " found the settings of the " + name + " " + which + ", saved on " + savedAt +
           " by an update that did not finish: they are the only copy of that " + name + "'s settings.\n\n" +
           "The connected " + name + " is another one (\"" + connectedSerial + "\"). Please connect the " + name +
           " " + which + " to finish its update.\n\n" + "Click OK to set the waiting settings aside (they are kept in "
           "the archive) and update this " + name + ".\n" + "Click CANCEL to stop without changing anything.";
}

std::string UnfinishedCancelledText(const std::string& name)
{
    return "Nothing was changed. To finish the unfinished update, run the update again with this " + name +
           " and answer OK (orvabsl update --yes).";
}

std::string SameFirmwareQuestion(const std::string& name, const std::string& version, bool erasesData)
{
    return "This " + name + " already runs " + version + ". Update it again?" +
           (erasesData ? " Its stored measurement data will be erased." : "");
}

std::string LeftSettingsQuestion(const std::string& caption, const std::string& name, const std::string& fileSerial,
                                 const std::string& savedAt)
{
    const std::string which = fileSerial.empty() ? "with no serial number" : "with serial number \"" + fileSerial + "\"";
    return "The " + caption + " found the settings of a " + name + " " + which + ", saved on " + savedAt +
           " by an update that did not finish.\n\n" + "The connected " + name +
           " reports no serial number: it may have lost its settings in that update.\n\n" +
           "Click OK to write the saved settings into this " + name + ".\n" +
           "Click CANCEL to stop without changing anything.";
}

UpdateRun::UpdateRun(Operator& op, UpdaterState& state, Orva_protocol& protocol, OrvaBSLHost& host, OrvaLog* log)
    : op_(op), state_(state), protocol_(protocol), host_(host), log_(log)
{
}

void UpdateRun::Log(unsigned level, const char* format, ...) const
{
    if (!log_) return;
    va_list args;
    va_start(args, format);
    log_->LogMessageV(level, kRunTag, format, args);
    va_end(args);
}

std::string UpdateRun::Caption() const
{
    // Opening a firmware file re-labels the instrument, never the window.
    return WindowCaption(KindDisplayName(kBuildKind));
}

std::string UpdateRun::Port() const
{
    return state_.portLabel.empty() ? state_.portName : state_.portLabel;
}

int UpdateRun::ExpectedKind() const
{
    return static_cast<int>(FirmwareKind(host_));
}

void UpdateRun::Status(const std::string& text)
{
    op_.ShowStatus(text);
}

void UpdateRun::Error(const std::string& message, const std::string& title)
{
    op_.TellUser(message, title, kMessageError);
}

bool UpdateRun::StopBefore(const char* step)
{
    if (!StopWanted(stop_)) return false;
    stopped_ = true;
    Log(1, "RunInstrumentUpdate stopped on request before %s", step);
    return true;
}

std::string UpdateRun::StopExplanation() const
{
    StopPoint point;
    point.command = StopPoint::Command::Update;
    point.stage = stage_;
    return WhereStopLeft(point);
}

std::string UpdateRun::LoaderFailureText(int rc) const
{
    return "The " + Caption() + " encountered an error working with your " + state_.instrumentName +
           ".\n\nPlease try again.\n\n[Error " + Signed(rc) + "]";
}

void UpdateRun::ClearHeldSettings()
{
    protocol_.SetSettingsLoaded(false);
    protocol_.Logger() = LoggerSettings{};
    protocol_.Settings() = InstrumentSettings{};
}

int UpdateRun::Perform()
{
    state_.updateRunning = true;
    state_.keepGoing = true;
    stopped_ = false;
    settingsNotRestored_ = false;
    stage_ = RunStage::Firmware;
    elapsedSeconds_ = 0;
    op_.RunStarting();
    op_.SetProgress(0);
    const std::string& name = state_.instrumentName;
    op_.SetConnectText("Do NOT disconnect " + name + " until finished.");

    info_ = InstrumentInfo{};
    // The settings of an earlier run are never written into this one's
    // instrument: what is not read now comes from the file or not at all.
    state_.settingsFilePath = SettingsFilePathOf(state_);
    ClearHeldSettings();
    foundVersion_ = 0;
    foundVersionText_.clear();
    journal_ = SettingsJournal{};
    journalled_ = FileExists(state_.settingsFilePath) && ReadSettingsJournal(state_.settingsFilePath, &journal_);
    differing_.clear();
    restoredWhole_ = false;
    restoreChecked_ = restoreMatched_ = -1;

    if (recorder_) recorder_->RunStarted(*this);
    Status("Connecting to " + name + "...");
    const std::uint32_t start = MsTick();

    const int rc = NewSerialNumberRefused() ? kResultBadArgument : RunInstrumentUpdate();
    if (rc == kRunAlreadyCurrent) {
        // Nothing was changed: a settings file there is left as it was.
        stage_ = RunStage::Done;
        op_.SetProgress(100);
        char version[16];
        FormatVersion(info_.version, version, sizeof version);
        Status("already up to date (" + std::string(KindShortCode(info_.kind)) + " " + version + ")");
        op_.SetConnectText("You may disconnect your " + name + " now.");
    } else if (rc < 0) {
        op_.HideStatus();
        op_.SetProgress(0);
        host_.BSLClose();
        protocol_.OPDisconnect(false);
        op_.SetConnectText("Connect " + name + " to computer comm port.");
    } else {
        stage_ = RunStage::Done;
        elapsedSeconds_ = ElapsedWholeSeconds(start, MsTick());
        if (info_.postUpdateNotice) ShowPostUpdateNotice(op_, info_.kind);
        op_.SetProgress(100);
        Status("Successfully updated firmware in " + std::to_string(elapsedSeconds_) + " seconds.");
        op_.PlayBeep(MessageBeep::Asterisk);
        op_.PumpMessages();
        if (log_)
            log_->LogMessage(1, kFinishedTag, "Finished updating device in %d seconds",
                             static_cast<int>(elapsedSeconds_));
        if (settingsNotRestored_) {
            // The operator was told to try again, which the next run can do
            // only with the file: it restores what the instrument lacks.
            Log(1, "RunInstrumentUpdate keeps the settings file %s: the settings are not back in the instrument",
                state_.settingsFilePath.c_str());
        } else {
            // The settings are in the instrument again; the archive keeps a
            // copy. The file goes first: a journal without its file is
            // nothing to restore.
            std::remove(state_.settingsFilePath.c_str());
            RemoveSettingsJournal(state_.settingsFilePath);
        }
        op_.SetConnectText("You may disconnect your " + name + " now.");
    }

    if (recorder_) recorder_->RunEnded(*this, rc);
    // The replacement serial number is for one run only.
    state_.replaceSerialNumber = false;
    state_.newSerialNumber.clear();
    op_.RunFinished();
    state_.updateRunning = false;
    return rc;
}

std::string ConnectionErrorText(int rc, const std::string& caption, const std::string& name, const std::string& port,
                                const InstrumentInfo& info)
{
    const std::string onPort = "\n on Comm Port \"" + port + "\".\n\n";
    switch (rc) {
        case kSerialPortBusy:
            return "Comm Port \"" + port + "\" is already in use by another application.\n" +
                   "Please choose a new Comm Port to use or quit the application using this port.";
        case -ENOENT:
            return "Comm Port \"" + port + "\" isn't available.\nPlease choose a new Comm Port to use.";
        case kOPNothingListening:
        case kResultNoAnswer:
            return "The " + caption + " is unable to connect to your " + name + onPort +
                   "Please check your serial cable and Comm Port choice.";
        case kOPUnsupportedDevice:
            if (info.version != 0 && info.kind != UNKNOWN)
                return "The " + caption + " does not support your " + info.name + "\n" + "running version " +
                       std::to_string(info.version) + ".";
            return "The " + caption + " is unable to connect to your unknown device" + onPort +
                   "Please check your serial cable and Comm Port choice.\n\n" +
                   "Please verify the device connected is a \"" + name +
                   "\" and has a version of\nfirmware that supports updates.";
        case kOPLoginFailed:
            return "The " + caption + " is unable to log into to your " + name + onPort +
                   "Please try again or contact your Corvane representative.";
        default:
            return "The " + caption + " is unable to connect to your " + name + onPort +
                   "Please check your serial cable and Comm Port choice.\nError " + Signed(rc);
    }
}

// The replacement serial number goes into a command: one holding a control
// character is refused before anything is sent to the instrument.
bool UpdateRun::NewSerialNumberRefused()
{
    if (!state_.replaceSerialNumber) return false;
    const std::string problem = CommandValueProblem("The new serial number", state_.newSerialNumber);
    if (problem.empty()) return false;
    Error(problem + ".\n\nPlease type the serial number again.", "Serial Number Error");
    return true;
}

int UpdateRun::ConnectionError(int rc)
{
    Error(ConnectionErrorText(rc, Caption(), state_.instrumentName, Port(), info_), "Connection Error");
    return kRunConnectFailed;
}

bool UpdateRun::CheckHardwareRevision()
{
    char answer[kHardwareAnswerSize + 1] = {};
    unsigned length = kHardwareAnswerSize;
    int elapsed = 0;
    const int r =
        protocol_.Device().DeviceCommand("get -hver\r", '>', kHardwareTimeoutMs, answer, &length, &elapsed);
    const char revision = r > 0 ? ReadHardwareRevision(answer) : '\0';
    if (revision == kHardwareRevision) return true;
    const std::string& name = state_.instrumentName;
    const std::string shown = revision ? std::string(1, revision) : std::string();
    Error("The hardware revision of the connected " + name + " is '" + shown + "'" + ".\n\nThis updater only works with " +
              name + " hardware revision '" + std::string(1, kHardwareRevision) + "'.",
          "Wrong Hardware Revision");
    return false;
}

bool UpdateRun::CheckVersionWindow(const InstrumentInfo& info)
{
    if (!info.versionWindow) return true;
    std::string message;
    const std::string head = "The " + Caption() + " doesn't support this " + state_.instrumentName +
                             "\nrunning version " + Hundredths(info.version) +
                             ".\n\nThis updater only works with firmware version ";
    if (info.version > info.maxVersion)
        message = head + Hundredths(info.maxVersion) + " (or older).";
    else if (info.version < info.minVersion)
        message = head + Hundredths(info.minVersion) + " (or newer).";
    else
        return true;
    if (state_.firmwareFileMode || state_.factoryMode) {
        message += "\n\nClick OK to force the update anyway.";
        message += "\nClick CANCEL to quit the updater.";
        return op_.AskOkCancel(message, "Wrong Firmware Version");
    }
    Error(message, "Wrong Firmware Version");
    return false;
}

int UpdateRun::RunInstrumentUpdate()
{
    // The loader host reports its progress through the operator; a stop
    // request ends the transfer between two frames.
    host_.SetStopRequest(stop_);
    host_.SetProgressCallback([this](unsigned total, unsigned done, int phase, char event) {
        const bool go = op_.UpdateProgress(total, done, phase, event);
        return go && !StopWanted(stop_);
    });

    bool loaderRunning = false;
    int rc = IdentifyPhase(&loaderRunning);
    if (rc >= 0 && !loaderRunning) rc = CheckPhase();
    if (rc == kRunAlreadyCurrent) return rc;
    if (rc >= 0) rc = FlashPhase();
    if (rc >= 0) rc = ReconnectPhase();
    if (rc >= 0) rc = RestorePhase();
    if (rc >= 0) rc = FinishPhase();
    return rc < 0 ? rc : 1;
}

// Connects to the instrument and learns what it is, or finds the loader an
// interrupted update left running.
int UpdateRun::IdentifyPhase(bool* loaderRunning)
{
    const char* port = state_.portName.c_str();
    int rc = protocol_.OPConnect(port, kBaudIndex, kConnectTries, &info_);
    if (rc == kOPNothingListening) {
        // An interrupted update may have left the loader running.
        FillInstrumentInfo(kBuildKind, 999, &info_);
        rc = host_.BSLCheck(port, static_cast<int>(info_.loaderBaud));
        host_.BSLClose();
    }
    *loaderRunning = rc == kResultLoaderActive || rc == kResultLoaderWaiting;
    if (rc < 0 && !*loaderRunning) return ConnectionError(rc);
    op_.AdvanceProgress(2);

    if (*loaderRunning) {
        Log(10, "RunInstrumentUpdate found the loader running (%d): an earlier update was interrupted", rc);
        FillInstrumentInfo(ExpectedKind(), 999, &info_);
    } else {
        foundVersion_ = info_.version;
        foundVersionText_ = info_.versionText;
    }
    return 1;
}

// The instrument answers: is it one this firmware is for, can it take it,
// and are its settings saved.
int UpdateRun::CheckPhase()
{
    const std::string& name = state_.instrumentName;
    if (info_.kind != ExpectedKind()) {
        std::string message = "The " + Caption() + " expected to find a " + name + ";\nhowever, it found a " +
                              info_.name + ".\n\nThis updater can not update a " + info_.name + ".";
        if (!state_.factoryMode) {
            Error(message, "Wrong Device");
            return kRunWrongDevice;
        }
        message += "\n\n[Factory Mode Override: Click OK to load FW anyway]";
        if (!op_.AskOkCancel(message, "Wrong Device")) return kRunWrongDevice;
    } else if (info_.version == state_.updaterFirmwareVersion && !journalled_ &&
               (state_.leaveCurrentAlone || (state_.askBeforeReinstall && !state_.factoryMode))) {
        // Flashing it again would only erase its data: left alone unless
        // the operator asks for it on purpose.
        const bool erases = info_.erasesData && !state_.dontEraseData;
        if (state_.leaveCurrentAlone ||
            !op_.AskOkCancelDefaultCancel(SameFirmwareQuestion(name, Hundredths(info_.version), erases),
                                          kSameFirmwareTitle)) {
            Log(10, "RunInstrumentUpdate found the instrument at version %u already; left alone",
                static_cast<unsigned>(info_.version));
            protocol_.OPDisconnect(true);
            return kRunAlreadyCurrent;
        }
    }
    if (info_.version > state_.updaterFirmwareVersion && !state_.factoryMode) {
        const std::string message = "The firmware in your " + name + "\nis newer than the version in this updater.\n\n" +
                                    "Are you sure you want to load older firmware.";
        if (!op_.AskOkCancel(message, "Newer Firmware")) return kRunDeclinedOlder;
    }
    if (!CheckHardwareRevision()) return kRunUnsupported;
    if (!CheckVersionWindow(info_)) return kRunUnsupported;
    if (info_.checksBattery) {
        Status("Checking battery power...");
        int percent = -1;
        const int rc = protocol_.OPCheckBattery(&percent);
        if (rc >= 1 && percent < kLowBatteryPercent) {
            Error(std::string("The battery power is too low!\n\n") +
                      "Please replace the batteries before running this updater.",
                  "Batteries Too Low");
            return kRunBatteryLow;
        }
    }
    op_.AdvanceProgress(2);
    return info_.savesSettings ? SaveSettings() : 1;
}

// Hands the port to the loader host, which erases and programs the flash.
int UpdateRun::FlashPhase()
{
    protocol_.OPDisconnect(false);
    op_.SetProgress(6);
    Status("Starting the firmware loader...");
    FlashRun flash(host_, stop_);
    const int rc = flash.Run(state_.portName.c_str(), info_, [this](FlashStep step) {
        switch (step) {
            case FlashStep::Connect:
                stage_ = RunStage::StartingLoader;
                break;
            case FlashStep::EraseInfo: {
                // From the first erase frame on, the settings file is the
                // only copy of the settings: the journal says so first.
                const int written = WriteJournal();
                if (written < 0) return written;
                stage_ = RunStage::Loader;
                op_.AdvanceProgress(2);
                Status("Erasing firmware memory...");
                break;
            }
            case FlashStep::Transfer:
                state_.progress.accumulator = kUploadStart;
                op_.SetProgress(static_cast<int>(kUploadStart));
                Status("Uploading new firmware code...");
                break;
            case FlashStep::Vectors:
                Status("Restarting the " + state_.instrumentName + ", please wait...");
                break;
            default:
                break;
        }
        return 1;
    });
    if (rc < 0) return FlashFailure(flash, rc);
    stage_ = RunStage::NewFirmware;
    return 1;
}

int UpdateRun::FlashFailure(const FlashRun& flash, int rc)
{
    const std::string& name = state_.instrumentName;
    if (flash.Stopped()) {
        stopped_ = true;
        stage_ = StageAfterFlashStop(flash);
        if (flash.Step() == FlashStep::Connect && !flash.UnderWay())
            Log(1, "RunInstrumentUpdate stopped on request before %s", "starting the loader");
        else if (flash.Step() != FlashStep::Connect)
            Log(1, "RunInstrumentUpdate stopped on request in the loader (%d)", rc);
        return kRunStopped;
    }
    if (flash.Step() == FlashStep::EraseInfo && !journalled_) return rc;  // the journal failed: told already
    switch (flash.Step()) {
        case FlashStep::Connect:
            // The port taken by another program between the two protocols,
            // or not back yet after a replug (the loader host waited 2 s for
            // it): the port's fault, not the loader's.
            if (rc == kSerialPortBusy || rc == -ENOENT) {
                Error(ConnectionErrorText(rc, Caption(), name, Port(), info_), "Connection Error");
                return rc;
            }
            if (rc == kBSLNoLoader) {
                Error("This " + name + " does not have a working firmware loader." +
                          "\n\nPlease contact Corvane for help.",
                      "Firmware Loader Error");
                return kRunNoLoader;
            }
            Error("The " + Caption() + " is unable to connect to the firmware loader in your " + name +
                      ".\n\nPlease try again.",
                  "Firmware Loader Error");
            return kRunLoaderFailed;
        case FlashStep::EraseInfo:
            Error(LoaderFailureText(rc), "INFO Memory Erase Error");
            return rc;
        case FlashStep::EraseFlash:
            Error(LoaderFailureText(rc), "Firmware Erase Error");
            return rc;
        default:
            Error(LoaderFailureText(rc), "Firmware Upload Error");
            return rc;
    }
}

// Waits for the new firmware to start and connects to it again.
int UpdateRun::ReconnectPhase()
{
    const char* port = state_.portName.c_str();
    PumpDelay(info_.restartWaitMs);
    op_.SetProgress(92);
    op_.PumpMessages();

    int rc = kResultNoAnswer;
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        rc = protocol_.OPConnect(port, kBaudIndex, kConnectTries, &info_);
        if (rc > 0) break;
        PumpDelay(static_cast<unsigned>(attempt) * kReconnectPauseMs);
    }
    if (rc < 0) {
        Error(LoaderFailureText(rc), "Connection Error");
        return rc;
    }
    if (info_.needsLogin) {
        rc = protocol_.OPLogin();
        if (rc < 0)
            Error("This " + Caption() + " failed to log into your " + state_.instrumentName +
                      ".\nPlease check the settings on your instrument or contact Corvane for help.",
                  "Login Error");
    }

    op_.AdvanceProgress(2);
    Status("Checking new firmware...");
    rc = protocol_.OPCheckFirmware(info_.postInit);
    if (rc < 0) {
        Error("The new firmware for your " + state_.instrumentName +
                  " is corrupt!\n\nPlease try again or contact Corvane.",
              "Firmware Error");
        return rc;
    }
    return 1;
}

// Writes the settings back and sets the clock.
int UpdateRun::RestorePhase()
{
    op_.AdvanceProgress(2);
    Status("Restoring settings...");
    if (info_.savesSettings) {
        if (StopBefore("restoring the settings")) return kRunStopped;
        settingsNotRestored_ = !RestoreSettings();
        if (restoredWhole_) VerifyRestore();
    }
    if (info_.setsClock) {
        if (StopBefore("setting the clock")) return kRunStopped;
        protocol_.OPSetTime();
    }
    op_.AdvanceProgress(2);
    return 1;
}

// Erases the data the old firmware recorded and ends the connection.
int UpdateRun::FinishPhase()
{
    const std::string& name = state_.instrumentName;
    if (info_.erasesData && !state_.dontEraseData) {
        Status("Erasing old data...");
        if (StopBefore("erasing the data")) return kRunStopped;
        const int rc = protocol_.OPEraseData();
        if (rc < 0) {
            if (rc == kOPBrokenDataFlash)
                Error("The " + Caption() + " was unable to erase the data in your " + name +
                          "because the data storage chip is reporting errors.\n\nPlease contact Corvane for help.",
                      "Data Erase Error");
            else
                Error("The " + Caption() + " was unable to erase the data in your " + name +
                          ".\nPlease try again.\n[Error: " + Signed(rc) + "]",
                      "Data Erase Error");
            return rc;
        }
    }

    // The kinds with a calibration notice need it when the calibration read
    // with the settings is missing or the factory's.
    const std::string adc = protocol_.Settings().adc;
    if (adc.empty() || adc.find("50.98") != std::string::npos) info_.postUpdateNotice = 1;

    protocol_.OPDisconnect(true);
    return 1;
}

int UpdateRun::SaveSettings()
{
    const std::string& name = state_.instrumentName;
    Status("Saving settings for this " + name + "...");
    const std::string failed = "This " + Caption() + " could not retrieve the settings from your " + name +
                               ".\nPlease try again or contact Corvane for help.";
    if (info_.needsLogin) {
        const int rc = protocol_.OPLogin();
        if (rc < 0) {
            Error(failed, "Login Error");
            return rc;
        }
    }
    const std::string& path = state_.settingsFilePath;
    if (journalled_) return SaveBesideUnfinishedFile(path);
    if (FileExists(path))
        // Left by a run that ended before any erase: the instrument still
        // holds these settings, or newer ones. The fresh save replaces the
        // file; the archive keeps its copy.
        Log(10, "RunInstrumentUpdate replaces the settings file saved on %s by a run that erased nothing",
            SavedAt(path).c_str());
    const int rc = protocol_.OPSaveInfo(path.c_str());
    // A file that cannot be written (a full disk, a folder that may not be
    // written) is no fault of the instrument's, and is told as what it is.
    if (const std::string file = ExplainSettingsFileFailure(protocol_, rc, path); !file.empty()) {
        Error("This " + Caption() + " could not save the settings of your " + name + ": " + file +
                  ".\nNothing was changed on the " + name +
                  ". Please make room on the disk or check the folder's permissions, then try again.",
              "Settings File Error");
        return rc;
    }
    if (rc < 0 && rc != kOPPartial) {
        Error(failed, "Settings Error");
        return rc;
    }
    if (recorder_) recorder_->SettingsSaved(*this);
    return 1;
}

int UpdateRun::SaveBesideUnfinishedFile(const std::string& path)
{
    // The file is the only copy of the settings of an instrument whose erase
    // began: it is never saved over. The instrument is read beside it, to
    // tell whether it is that instrument; what it holds now (factory values,
    // perhaps nothing readable at all) does not stop the run, which restores
    // from the file.
    const std::string fresh = path + kFreshSaveSuffix;
    const int rc = protocol_.OPSaveInfo(fresh.c_str());
    const std::string now = ReadWholeFile(fresh);
    const std::string nowType = FileValue(now, "type");
    std::string nowSerial = FileValue(now, "sn");
    if (now.empty()) nowSerial = protocol_.HeldSerialNumber();
    const std::string savedAt = SavedAt(path);
    const bool otherType = !nowType.empty() && !journal_.type.empty() && nowType != journal_.type;

    if (otherType || (!nowSerial.empty() && nowSerial != journal_.serialNumber)) {
        const bool setAside = op_.AskSetAsideUnfinished(
            OtherInstrumentWaitsText(Caption(), state_.instrumentName, journal_.serialNumber, savedAt, nowSerial),
            kLeftSettingsTitle);
        Log(1, "RunInstrumentUpdate found the settings of an unfinished update of another %s (\"%s\", saved on %s); "
               "the connected one is \"%s\": %s",
            state_.instrumentName.c_str(), journal_.serialNumber.c_str(), savedAt.c_str(), nowSerial.c_str(),
            setAside ? "they are set aside" : "nothing is changed");
        if (!setAside) {
            std::remove(fresh.c_str());
            return kRunOtherUnfinished;
        }
        const int aside = SetAsideUnfinished(path);
        if (aside < 0) {
            std::remove(fresh.c_str());
            return aside;
        }
        journalled_ = false;
        if (rc < 0 && rc != kOPPartial) {
            std::remove(fresh.c_str());
            Error("This " + Caption() + " could not retrieve the settings from your " + state_.instrumentName +
                      ".\nPlease try again or contact Corvane for help.",
                  "Settings Error");
            return rc;
        }
        if (std::rename(fresh.c_str(), path.c_str()) != 0) {
            const int error = -errno;
            std::remove(fresh.c_str());
            return error;
        }
        return 1;
    }
    std::remove(fresh.c_str());

    if (nowSerial.empty()) {
        const bool restore = op_.AskOkCancel(
            LeftSettingsQuestion(Caption(), state_.instrumentName, journal_.serialNumber, savedAt), kLeftSettingsTitle);
        Log(1, "RunInstrumentUpdate found the settings of an unfinished update (\"%s\") and an instrument without a "
               "serial number: the operator chose to %s",
            journal_.serialNumber.c_str(), restore ? "restore them" : "stop");
        if (!restore) {
            op_.TellUser(UnfinishedCancelledText(state_.instrumentName), kLeftSettingsTitle, kMessageInformation);
            return kRunUnfinishedCancelled;
        }
    } else {
        Log(1, "RunInstrumentUpdate found the settings of an unfinished update of this %s (\"%s\"), saved on %s: they "
               "are kept and restored",
            state_.instrumentName.c_str(), journal_.serialNumber.c_str(), savedAt.c_str());
    }
    Status("Restoring the settings saved on " + savedAt + " by an update that did not finish...");
    if (rc < 0 && rc != kOPPartial)
        Log(1, "RunInstrumentUpdate could not read the %s (%d): the settings come from the file", 
            state_.instrumentName.c_str(), rc);
    // As when the loader was found running: the restore reads the file.
    ClearHeldSettings();
    return 1;
}

int UpdateRun::SetAsideUnfinished(const std::string& path)
{
    const std::string text = ReadWholeFile(path);
    std::string copy;
    const int rc = ArchiveSettings(path, journal_.type, journal_.serialNumber, std::time(nullptr), text, &copy);
    if (rc < 0) {
        Log(1, "RunInstrumentUpdate could not set the settings file %s aside (%d)", path.c_str(), rc);
        Error("The " + Caption() + " could not move the waiting settings into the archive:\n" + path +
                  "\n\nError " + Signed(rc),
              "Settings Error");
        return rc;
    }
    // The journal goes with its file, so that the copy still says whose
    // settings it holds and that they are the only ones.
    std::rename(SettingsJournalPath(path).c_str(), SettingsJournalPath(copy).c_str());
    std::remove(path.c_str());
    Log(1, "RunInstrumentUpdate set the settings of the unfinished update aside as %s", copy.c_str());
    return 1;
}

int UpdateRun::WriteJournal()
{
    const std::string& path = state_.settingsFilePath;
    if (!info_.savesSettings || !FileExists(path)) return 1;
    const std::string text = ReadWholeFile(path);
    SettingsJournal journal = journal_;
    journal.type = FileValue(text, "type");
    journal.serialNumber = FileValue(text, "sn");
    const int rc = WriteSettingsJournal(path, journal);
    if (rc < 0) {
        Log(1, "RunInstrumentUpdate could not write the journal of the settings file %s (%d)", path.c_str(), rc);
        Error("The " + Caption() + " could not write beside the settings file for your " + state_.instrumentName +
                  ":\n" + SettingsJournalPath(path) + "\n\nNothing was erased. Please try again.\n\n[Error " +
                  Signed(rc) + "]",
              "Settings Error");
        return rc;
    }
    journal_ = journal;
    journalled_ = true;
    return 1;
}

void UpdateRun::VerifyRestore()
{
    const std::string& name = state_.instrumentName;
    std::vector<std::string> differing;
    const std::uint32_t start = MsTick();
    const int verified = protocol_.OPVerifyRestore(&differing);
    restoreMatched_ = verified;
    restoreChecked_ = verified + static_cast<int>(differing.size());
    if (differing.empty()) {
        Log(10, "RunInstrumentUpdate verified %d restored settings in %u ms", verified,
            static_cast<unsigned>(MsTick() - start));
        return;
    }
    std::string names;
    for (const std::string& setting : differing)
        names += (names.empty() ? "" : ", ") + setting;
    if (journalled_ && journal_.differed == names) {
        // The same settings differ after a second restore from the same
        // file: the instrument keeps them in a way of its own. Another run
        // would only do the same again, so the run ends here, and the file
        // goes to the archive.
        Log(1, "RunInstrumentUpdate: the same settings read back differently after a second restore: %s",
            names.c_str());
        op_.TellUser("The " + Caption() + " restored the settings of your " + name +
                         ", but these read back differently again: " + names +
                         ".\n\nPlease check them. The settings file is kept in the archive.",
                     "Settings Warning", kMessageWarning);
        SetAsideUnfinished(state_.settingsFilePath);
        return;
    }
    differing_ = differing;
    settingsNotRestored_ = true;
    journal_.differed = names;
    if (WriteSettingsJournal(state_.settingsFilePath, journal_) > 0) journalled_ = true;
    Error("The " + Caption() + " wrote the settings back into your " + name + ", but these did not read back as written: " +
              names + ".\n\nThe settings file is kept: run the updater again to restore them.",
          "Settings Error");
}

bool UpdateRun::RestoreSettings()
{
    const std::string caption = Caption();
    const std::string& name = state_.instrumentName;
    std::string replacement;
    if (state_.replaceSerialNumber && !state_.newSerialNumber.empty())
        replacement = state_.newSerialNumber.substr(0, kNewSerialNumberMax);
    const int rc = protocol_.OPRestoreInfo(state_.settingsFilePath.c_str(),
                                           replacement.empty() ? nullptr : replacement.c_str());
    restoredWhole_ = rc >= 0;
    if (rc >= 0) return true;
    const std::string title = "Settings Error";
    if (rc == kFileNotFound)
        Error("The " + caption + " couldn't find the settings file for your " + name +
                  ".\n\nPlease try again or contact Corvane for help.",
              title);
    if (rc == kFileAccessDenied || rc == kFileBadHandle) {
        Error("The " + caption + " failed to read the settings file for your " + name +
                  ".\n\nPlease try again or contact Corvane for help." + "\n\nError: " + Signed(rc),
              title);
    } else if (rc == kOPPartial) {
        Error("The " + caption + " failed to restore some of the settings for your " + name +
                  ".\n\nPlease check the settings after this updater is finished.",
              title);
    } else {
        Error("The " + caption + " failed to restore the settings for your " + name + ".\n\nPlease try again.\n\n[Error " +
                  Signed(rc) + "]",
              title);
    }
    // Some settings missing are for the operator to check, the rest are in;
    // without a file there is nothing to keep.
    return rc == kOPPartial || rc == kFileNotFound;
}
