#include "app/UpdateRun.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "app/AppPaths.h"
#include "app/Notices.h"
#include "device/CommandValue.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentParse.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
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
constexpr unsigned kLoaderTries = 3;
constexpr int kReconnectAttempts = 3;
constexpr unsigned kReconnectPauseMs = 1500;  // times the attempt's number
constexpr int kLowBatteryPercent = 10;
constexpr unsigned kHardwareTimeoutMs = 1500;
constexpr unsigned kHardwareAnswerSize = 32;
constexpr char kHardwareRevision = 'C';
constexpr float kUploadStart = 21.0f;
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

std::string LeftSettingsQuestion(const std::string& caption, const std::string& name, const std::string& fileSerial,
                                 const std::string& savedAt)
{
    const std::string which = fileSerial.empty() ? "with no serial number" : "with serial number \"" + fileSerial + "\"";
    return "The " + caption + " found the settings of a " + name + " " + which + ", saved on " + savedAt +
           " by an update that did not finish.\n\n" + "The connected " + name +
           " reports no serial number: it may have lost its settings in that update.\n\n" +
           "Click OK to write the saved settings into this " + name + ".\n" +
           "Click CANCEL to save its present settings over them instead.";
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
    // A firmware file whose name named no kind is taken for the reader's.
    return host_.Kind() == UNKNOWN ? static_cast<int>(kBuildKind) : static_cast<int>(host_.Kind());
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
    switch (stage_) {
        case RunStage::Firmware:
            return "stopped before the loader was started: the instrument still runs its firmware";
        case RunStage::StartingLoader:
            return "stopped while starting the loader: the instrument may wait in its loader; run the update again";
        case RunStage::Loader:
            return "stopped in the loader: the instrument waits in its loader without working firmware; run the "
                   "update again";
        case RunStage::NewFirmware:
            return "stopped after the new firmware started: its settings are not restored yet; run the update again "
                   "to restore them from the settings file";
        case RunStage::Done:
            break;
    }
    return "stopped after the update was complete";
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
    state_.settingsFilePath = SettingsFilePathFor(
        state_.appDataFolder, state_.settingsFileTag.empty() ? name : name + "." + state_.settingsFileTag);
    ClearHeldSettings();
    foundVersion_ = 0;

    Status("Connecting to " + name + "...");
    const std::uint32_t start = MsTick();

    const int rc = NewSerialNumberRefused() ? kResultBadArgument : RunInstrumentUpdate();
    if (rc < 0) {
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
            // The settings are in the instrument again; the archive keeps a copy.
            std::remove(state_.settingsFilePath.c_str());
        }
        op_.SetConnectText("You may disconnect your " + name + " now.");
    }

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
    const std::string caption = Caption();
    const std::string& name = state_.instrumentName;
    const char* port = state_.portName.c_str();

    // The loader host reports its progress through the operator; a stop
    // request ends the transfer between two frames.
    host_.SetStopRequest(stop_);
    host_.SetProgressCallback([this](unsigned total, unsigned done, int phase, char event) {
        const bool go = op_.UpdateProgress(total, done, phase, event);
        return go && !StopWanted(stop_);
    });

    int rc = protocol_.OPConnect(port, kBaudIndex, kConnectTries, &info_);
    if (rc == kOPNothingListening) {
        // An interrupted update may have left the loader running.
        FillInstrumentInfo(kBuildKind, 999, &info_);
        rc = host_.BSLCheck(port, static_cast<int>(info_.loaderBaud));
        host_.BSLClose();
    }
    const bool loaderRunning = rc == kResultLoaderActive || rc == kResultLoaderWaiting;
    if (rc < 0 && !loaderRunning) return ConnectionError(rc);
    op_.AdvanceProgress(2);

    if (!loaderRunning) foundVersion_ = info_.version;
    if (loaderRunning) {
        Log(10, "RunInstrumentUpdate found the loader running (%d): an earlier update was interrupted", rc);
        FillInstrumentInfo(ExpectedKind(), 999, &info_);
    } else {
        if (info_.kind != ExpectedKind()) {
            std::string message = "The " + caption + " expected to find a " + name + ";\nhowever, it found a " +
                                  info_.name + ".\n\nThis updater can not update a " + info_.name + ".";
            if (!state_.factoryMode) {
                Error(message, "Wrong Device");
                return kRunWrongDevice;
            }
            message += "\n\n[Factory Mode Override: Click OK to load FW anyway]";
            if (!op_.AskOkCancel(message, "Wrong Device")) return kRunWrongDevice;
        }
        if (info_.version > state_.updaterFirmwareVersion && !state_.factoryMode) {
            const std::string message = "The firmware in your " + name +
                                        "\nis newer than the version in this updater.\n\n" +
                                        "Are you sure you want to load older firmware.";
            if (!op_.AskOkCancel(message, "Newer Firmware")) return kRunDeclinedOlder;
        }
        if (!CheckHardwareRevision()) return kRunUnsupported;
        if (!CheckVersionWindow(info_)) return kRunUnsupported;
        if (info_.checksBattery) {
            Status("Checking battery power...");
            int percent = -1;
            rc = protocol_.OPCheckBattery(&percent);
            if (rc >= 1 && percent < kLowBatteryPercent) {
                Error(std::string("The battery power is too low!\n\n") +
                          "Please replace the batteries before running this updater.",
                      "Batteries Too Low");
                return kRunBatteryLow;
            }
        }
        op_.AdvanceProgress(2);
        if (info_.savesSettings) {
            rc = SaveSettings();
            if (rc < 0) return rc;
        }
    }

    protocol_.OPDisconnect(false);
    op_.SetProgress(6);
    Status("Starting the firmware loader...");
    if (StopBefore("starting the loader")) return kRunStopped;
    stage_ = RunStage::StartingLoader;
    rc = host_.BSLConnect(port, static_cast<int>(info_.loaderBaud), true, kLoaderTries);
    if (rc == kBSLStopped && StopWanted(stop_)) {
        stopped_ = true;
        if (!host_.LoaderStartSent()) stage_ = RunStage::Firmware;
        return kRunStopped;
    }
    if (rc == kRunNoLoader) {
        Error("This " + name + " does not have a working firmware loader." + "\n\nPlease contact Corvane for help.",
              "Firmware Loader Error");
        return kRunNoLoader;
    }
    if (rc < 0) {
        Error("The " + caption + " is unable to connect to the firmware loader in your " + name +
                  ".\n\nPlease try again.",
              "Firmware Loader Error");
        return kRunLoaderFailed;
    }
    stage_ = RunStage::Loader;
    op_.AdvanceProgress(2);
    Status("Erasing firmware memory...");

    const bool extended = info_.extendedAddressing != 0;
    // Each loader step: a stop asked for ends the run without a box; any
    // other failure is told under the step's title.
    auto loaderStep = [this, &rc](int result, const char* title) {
        rc = result;
        if (rc >= 0) return true;
        if (rc == kBSLStopped && StopWanted(stop_)) {
            stopped_ = true;
            Log(1, "RunInstrumentUpdate stopped on request in the loader (%d)", rc);
            rc = kRunStopped;
            return false;
        }
        Error(LoaderFailureText(rc), title);
        return false;
    };
    if (!loaderStep(host_.BSLEraseINFO(info_.infoStart, info_.infoSegments, info_.infoSegmentSize, extended),
                    "INFO Memory Erase Error"))
        return rc;
    if (!loaderStep(host_.BSLEraseFlash(info_.flashStart, info_.flashEnd, extended), "Firmware Erase Error")) return rc;

    state_.progress.accumulator = kUploadStart;
    op_.SetProgress(static_cast<int>(kUploadStart));
    Status("Uploading new firmware code...");
    if (!loaderStep(host_.BSLSendFirmware(extended), "Firmware Upload Error")) return rc;
    Status("Restarting the " + name + ", please wait...");
    if (!loaderStep(host_.BSLSendVectors(), "Firmware Upload Error")) return rc;

    host_.BSLClose();
    stage_ = RunStage::NewFirmware;
    PumpDelay(info_.restartWaitMs);
    op_.SetProgress(92);
    op_.PumpMessages();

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
            Error("This " + caption + " failed to log into your " + name +
                      ".\nPlease check the settings on your instrument or contact Corvane for help.",
                  "Login Error");
    }

    op_.AdvanceProgress(2);
    Status("Checking new firmware...");
    rc = protocol_.OPCheckFirmware(info_.postInit);
    if (rc < 0) {
        Error("The new firmware for your " + name + " is corrupt!\n\nPlease try again or contact Corvane.",
              "Firmware Error");
        return rc;
    }

    op_.AdvanceProgress(2);
    Status("Restoring settings...");
    if (info_.savesSettings) {
        if (StopBefore("restoring the settings")) return kRunStopped;
        settingsNotRestored_ = !RestoreSettings();
    }
    if (info_.setsClock) {
        if (StopBefore("setting the clock")) return kRunStopped;
        protocol_.OPSetTime();
    }
    op_.AdvanceProgress(2);

    if (info_.erasesData && !state_.dontEraseData) {
        Status("Erasing old data...");
        if (StopBefore("erasing the data")) return kRunStopped;
        rc = protocol_.OPEraseData();
        if (rc < 0) {
            if (rc == kOPBrokenDataFlash)
                Error("The " + caption + " was unable to erase the data in your " + name +
                          "because the data storage chip is reporting errors.\n\nPlease contact Corvane for help.",
                      "Data Erase Error");
            else
                Error("The " + caption + " was unable to erase the data in your " + name +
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
    const int rc = FileExists(path) ? SaveBesideLeftFile(path) : protocol_.OPSaveInfo(path.c_str());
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
    return 1;
}

int UpdateRun::SaveBesideLeftFile(const std::string& path)
{
    // A settings file is deleted when its run succeeds, so one that is here
    // was left by a run that did not finish. If that run got as far as the
    // new firmware, the instrument now holds factory values, and saving them
    // over the file would lose the settings for good. So the save goes
    // beside the file, and the two are compared before one replaces the
    // other.
    const std::string fresh = path + kFreshSaveSuffix;
    const int rc = protocol_.OPSaveInfo(fresh.c_str());
    if (rc < 0 && rc != kOPPartial) {
        std::remove(fresh.c_str());
        return rc;
    }
    const std::string left = ReadWholeFile(path);
    const std::string now = ReadWholeFile(fresh);
    const std::string leftType = FileValue(left, "type");
    const std::string leftSerial = FileValue(left, "sn");
    const std::string nowSerial = FileValue(now, "sn");
    const bool sameKind = !leftType.empty() && leftType == FileValue(now, "type");

    bool useLeft = false;
    if (sameKind && !nowSerial.empty() && nowSerial == leftSerial) {
        Log(1, "RunInstrumentUpdate found the settings of an unfinished update of this %s (\"%s\"): they are kept "
               "and restored",
            state_.instrumentName.c_str(), leftSerial.c_str());
        useLeft = true;
    } else if (sameKind && nowSerial.empty()) {
        useLeft = op_.AskOkCancel(
            LeftSettingsQuestion(Caption(), state_.instrumentName, leftSerial, SavedAt(path)), kLeftSettingsTitle);
        Log(1, "RunInstrumentUpdate found the settings of an unfinished update (\"%s\") and an instrument without a "
               "serial number: the operator chose to %s",
            leftSerial.c_str(), useLeft ? "restore them" : "save over them");
    }

    if (useLeft) {
        // As when the loader was found running: nothing saved now, the
        // restore reads the file.
        std::remove(fresh.c_str());
        ClearHeldSettings();
        return 1;
    }
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        const int error = -errno;
        Log(1, "RunInstrumentUpdate could not replace the settings file %s (%d)", path.c_str(), error);
        std::remove(fresh.c_str());
        return error;
    }
    return rc;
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
