#include "app/UpdateRun.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>

#include "app/AppPaths.h"
#include "app/FirmwareFile.h"
#include "app/SettingsJournal.h"
#include "app/Notices.h"
#include "app/HistoryRecorder.h"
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

// The keys of two settings files' texts whose values differ, at most a few
// named ("name, cal01 and 3 more"); the type line is not compared.
std::string DifferingKeys(const std::string& a, const std::string& b)
{
    auto pairs = [](const std::string& text) {
        std::map<std::string, std::string> values;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos && eq > 0) values[line.substr(0, eq)] = line.substr(eq + 1);
            start = end + 1;
        }
        values.erase("type");
        return values;
    };
    const std::map<std::string, std::string> left = pairs(a);
    const std::map<std::string, std::string> right = pairs(b);
    std::vector<std::string> keys;
    for (const auto& [key, value] : left) {
        const auto other = right.find(key);
        if (other == right.end() || other->second != value) keys.push_back(key);
    }
    for (const auto& [key, value] : right)
        if (left.find(key) == left.end()) keys.push_back(key);
    constexpr std::size_t kShown = 6;
    std::string text;
    for (std::size_t i = 0; i < keys.size() && i < kShown; ++i) text += (i == 0 ? "" : ", ") + keys[i];
    if (keys.size() > kShown) text += " and " + std::to_string(keys.size() - kShown) + " more";
    return text;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Whether a settings file's type line names an instrument of kind: the
// instruments' short code (kind 9's files once said DV), a logger's type
// name (the start of its kind's name: "Gorvik" for "Gorvik Logger"), the
// digital sensor's words.
bool TypeFitsKind(const std::string& type, int kind)
{
    if (type.empty()) return false;
    if (type == KindShortCode(kind)) return true;
    if (kind == STOMEX && type == "DV") return true;
    if (kind == QUORIN_TE && type == "Digital Sensor") return true;
    const std::string name = KindDisplayName(kind);
    return name.compare(0, type.size(), type) == 0 && (name.size() == type.size() || name[type.size()] == ' ');
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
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
    return "Nothing was changed. To write the waiting settings into this " + name +
           ", run the update again and name their serial number (orvabsl update --restore-unfinished-to SN).";
}

std::string SameFirmwareQuestion(const std::string& name, const std::string& version, bool erasesData)
{
    return "This " + name + " already runs " + version + ". Update it again?" +
           (erasesData ? " Its stored measurement data will be erased." : "");
}

std::string LeftSettingsQuestion(const std::string& caption, const std::string& name, const std::string& fileSerial,
                                 const std::string& fileName, const std::string& savedAt, const std::string& why,
                                 const std::string& differences)
{
    const std::string which = fileSerial.empty() ? "with no serial number" : "with serial number \"" + fileSerial + "\"";
    std::string text = "The " + caption + " found the settings of a " + name + " " + which + ", saved on " + savedAt +
                       " by an update that did not finish" +
                       (fileName.empty() ? std::string() : " (its name: \"" + fileName + "\")") + ".\n\n" +
                       "The connected " + name + " " + why + ".";
    if (!differences.empty())
        text += " It holds other values than those settings: " + differences + ".";
    return text + "\n\nClick OK only if these are this " + name + "'s own settings: they are written into it.\n" +
           "Click CANCEL to stop without changing anything.";
}

std::string SettingsFileValue(const std::string& path, const char* key)
{
    return FileValue(ReadWholeFile(path), key);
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
    journalled_ = false;
    differing_.clear();
    unread_.clear();
    holder_.clear();
    setAsideAfterVerify_ = false;
    nothingToRestore_ = false;
    journalFailed_ = false;
    currentUnlessUnfinished_ = false;
    candidateLocks_.clear();
    restoredWhole_ = false;
    restoreChecked_ = restoreMatched_ = -1;
    adoptedLock_.Release();

    if (recorder_) recorder_->RunStarted(*this);
    Status("Connecting to " + name + "...");
    const std::uint32_t start = MsTick();

    int rc = NewSerialNumberRefused() ? kResultBadArgument : TakeSettingsFile();
    if (rc >= 0) rc = RunInstrumentUpdate();
    if (rc == 1 && (settingsNotRestored_ || !differing_.empty() || !unread_.empty())) rc = kRunSettingsNotBack;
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
        if (rc == kRunSettingsNotBack) {
            // The firmware is in, but the instrument is not what it was: that
            // is never told as a success.
            Status("Updated the firmware in " + std::to_string(elapsedSeconds_) + " seconds, but the settings of "
                   "your " + name + " are not all back.");
            op_.PlayBeep(MessageBeep::Exclamation);
        } else {
            Status("Successfully updated firmware in " + std::to_string(elapsedSeconds_) + " seconds.");
            op_.PlayBeep(MessageBeep::Asterisk);
        }
        op_.PumpMessages();
        if (log_)
            log_->LogMessage(1, kFinishedTag, "Finished updating device in %d seconds%s",
                             static_cast<int>(elapsedSeconds_),
                             rc == kRunSettingsNotBack ? " (the settings are not all back)" : "");
        if (!unread_.empty())
            op_.TellUser("The " + Caption() + " updated your " + name + ", but these settings could not be read "
                             "before the update and were not carried: " + Joined(unread_) +
                             ".\n\nPlease enter them again.",
                         "Settings Warning", kMessageWarning);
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
    adoptedLock_.Release();
    lock_.Release();
    // The replacement serial number is for one run only.
    state_.replaceSerialNumber = false;
    state_.newSerialNumber.clear();
    op_.RunFinished();
    state_.updateRunning = false;
    return rc;
}

int UpdateRun::TakeSettingsFile()
{
    const std::string& path = state_.settingsFilePath;
    const int locked = lock_.Acquire(path, state_.portName);
    if (locked == SettingsFileLock::kHeldElsewhere) {
        holder_ = lock_.Holder().empty() ? std::string("another process") : lock_.Holder();
        Log(1, "RunInstrumentUpdate found the settings file %s held by %s", path.c_str(), holder_.c_str());
        Error("The settings file for your " + state_.instrumentName + " is in use by another update (" + holder_ +
                  "):\n" + path + "\n\nNothing was changed on this " + state_.instrumentName +
                  ". Wait for that update to end, or update several instruments at once "
                  "(orvabsl update --port A --port B, or --per-port-settings), each with a settings file of its own.",
              "Settings In Use");
        return kRunSettingsInUse;
    }
    if (locked < 0)
        // A folder that may not be written: the save will say so if the run
        // gets that far.
        Log(1, "RunInstrumentUpdate could not lock the settings file %s (%d)", path.c_str(), locked);
    journalled_ = FileExists(path) && ReadSettingsJournal(path, &journal_);
    return 1;
}

std::string ConnectionErrorText(int rc, const std::string& caption, const std::string& name, const std::string& port,
                                const InstrumentInfo& info)
{
    const std::string onPort = "\n on Comm Port \"" + port + "\".\n\n";
    // Why the port could not be opened, on a line of its own, in the words
    // every command uses: the group to join, the program holding the port.
    std::string reason = PortOpenFailureSentence(port, rc);
    if (!reason.empty()) reason = "\n\n" + reason;
    switch (rc) {
        case kSerialPortBusy:
            return "Comm Port \"" + port + "\" is already in use by another application.\n" +
                   "Please choose a new Comm Port to use or quit the application using this port." + reason;
        case -ENOENT:
            return "Comm Port \"" + port + "\" isn't available.\nPlease choose a new Comm Port to use." + reason;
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
                   "Please check your serial cable and Comm Port choice.\nError " + Signed(rc) + reason;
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
        if (info_.savesSettings) return ChooseUnfinishedForLoader();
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
        // With a firmware file of the operator's choice the file is what
        // does not fit: it is named, with the kind it is for.
        const std::string found = info_.name;
        std::string message = "The " + Caption() + " expected to find a " + name + ";\nhowever, it found a " + found +
                              ".\n\n" +
                              (state_.firmwareFileName.empty()
                                   ? "This updater can not update a " + found + "."
                                   : "The firmware file " + state_.firmwareFileName + " is for a " + name +
                                         ", not for a " + found + ": choose the " + found + "'s firmware file.");
        if (!state_.factoryMode) {
            Error(message, "Wrong Device");
            return kRunWrongDevice;
        }
        message += "\n\n[Factory Mode Override: Click OK to load FW anyway]";
        if (!op_.AskOkCancel(message, "Wrong Device")) return kRunWrongDevice;
    } else if (info_.version == state_.updaterFirmwareVersion &&
               (state_.leaveCurrentAlone || (state_.askBeforeReinstall && !state_.factoryMode))) {
        // Flashing it again would only erase its data: left alone unless an
        // unfinished update of its own waits (told only once its settings
        // have been read) or the operator asks for it on purpose.
        currentUnlessUnfinished_ = true;
        const bool unfinishedWaits = info_.savesSettings && !UnfinishedCandidates().empty();
        candidateLocks_.clear();
        if (!unfinishedWaits) {
            const int current = LeaveCurrentAlone();
            if (current != 1) return current;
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
            case FlashStep::Connect: {
                // Once the instrument is sent to its loader it can no longer
                // be asked who it is, and the settings file may become the
                // only copy of its settings: the journal says whose first.
                const int written = WriteJournal();
                if (written < 0) return written;
                stage_ = RunStage::StartingLoader;
                break;
            }
            case FlashStep::EraseInfo: {
                const int marked = MarkEraseBegan();
                if (marked < 0) return marked;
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

int UpdateRun::LeaveCurrentAlone()
{
    if (!state_.leaveCurrentAlone) {
        const bool erases = info_.erasesData && !state_.dontEraseData;
        if (op_.AskOkCancelDefaultCancel(
                SameFirmwareQuestion(state_.instrumentName, Hundredths(info_.version), erases), kSameFirmwareTitle)) {
            // Updated again, on purpose.
            currentUnlessUnfinished_ = false;
            return 1;
        }
    }
    Log(10, "RunInstrumentUpdate found the instrument at version %u already; left alone",
        static_cast<unsigned>(info_.version));
    protocol_.OPDisconnect(true);
    return kRunAlreadyCurrent;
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
    if (journalFailed_) return rc;  // told already; the loader was not started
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
        if (!settingsNotRestored_ && differing_.empty()) stage_ = RunStage::Restored;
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
    if (info_.needsLogin) {
        const int rc = protocol_.OPLogin();
        if (rc < 0) {
            Error("This " + Caption() + " could not retrieve the settings from your " + name +
                      ".\nPlease try again or contact Corvane for help.",
                  "Login Error");
            return rc;
        }
    }
    const int read = protocol_.OPReadInfo();
    const int matched = MatchUnfinished(read);
    if (matched != 0) return matched;
    if (currentUnlessUnfinished_) {
        const int current = LeaveCurrentAlone();
        if (current != 1) return current;
    }
    if (read < 0 && read != kOPPartial) {
        Error("This " + Caption() + " could not retrieve the settings from your " + name +
                  ".\nPlease try again or contact Corvane for help.",
              "Settings Error");
        return read;
    }
    return WriteSavedSettings(read);
}

int UpdateRun::WriteSavedSettings(int readResult)
{
    const std::string& name = state_.instrumentName;
    if (readResult == kOPPartial) {
        // What the instrument has and could not give would be erased with
        // the flash: the run goes on only when the operator gives it up.
        unread_ = protocol_.UnreadSettings();
        const std::string names = Joined(unread_);
        const bool accepted = op_.AskAcceptUnread(
            "This " + Caption() + " could not read these settings from your " + name + ": " + names +
                ".\n\nAn update would erase them. Nothing has been erased yet: please check the cable and try "
                "again.\n\nClick OK only to update this " + name + " without them (they must be entered again).\n" +
                "Click CANCEL to stop without changing anything.",
            "Settings Not Read");
        Log(1, "RunInstrumentUpdate could not read these settings: %s; the operator chose to %s", names.c_str(),
            accepted ? "go on without them" : "stop");
        if (!accepted) return kRunUnreadSettings;
    }
    const std::string& path = state_.settingsFilePath;
    if (FileExists(path))
        // Left by a run that ended before the loader was started: the
        // instrument still holds these settings, or newer ones. The fresh
        // save replaces the file; the archive keeps its copy.
        Log(10, "RunInstrumentUpdate replaces the settings file saved on %s by a run that erased nothing",
            SavedAt(path).c_str());
    const int rc = protocol_.OPWriteHeldInfo(path.c_str());
    // A file that cannot be written (a full disk, a folder that may not be
    // written) is no fault of the instrument's, and is told as what it is.
    if (const std::string file = ExplainSettingsFileFailure(protocol_, rc, path); !file.empty()) {
        Error("This " + Caption() + " could not save the settings of your " + name + ": " + file +
                  ".\nNothing was changed on the " + name +
                  ". Please make room on the disk or check the folder's permissions, then try again.",
              "Settings File Error");
        return rc;
    }
    if (rc < 0) {
        Error("This " + Caption() + " could not retrieve the settings from your " + name +
                  ".\nPlease try again or contact Corvane for help.",
              "Settings Error");
        return rc;
    }
    if (recorder_) recorder_->SettingsSaved(*this);
    return 1;
}

std::vector<std::string> UpdateRun::UnfinishedCandidates()
{
    candidateLocks_.clear();
    std::vector<std::string> candidates;
    const std::string& own = state_.settingsFilePath;
    if (journalled_) candidates.push_back(own);
    for (const std::string& path : JournalledSettingsFiles(FolderOf(own))) {
        if (path == own) continue;
        // Another run holds it: that run is updating its instrument now.
        SettingsFileLock lock;
        if (lock.Acquire(path, state_.portName) <= 0) {
            Log(10, "RunInstrumentUpdate leaves the settings file %s to the run that holds it", path.c_str());
            continue;
        }
        candidates.push_back(path);
        candidateLocks_.push_back(std::move(lock));
    }
    return candidates;
}

void UpdateRun::Adopt(const std::string& path, const SettingsJournal& journal)
{
    if (path != state_.settingsFilePath) {
        for (SettingsFileLock& lock : candidateLocks_)
            if (lock.Path() == path) adoptedLock_ = std::move(lock);
        Log(1, "RunInstrumentUpdate takes over the settings file %s", path.c_str());
        state_.settingsFilePath = path;
    }
    candidateLocks_.clear();
    journal_ = journal;
    journalled_ = true;
    Status("Restoring the settings saved on " + SavedAt(path) + " by an update that did not finish...");
    // As when the loader was found running: the restore reads the file.
    ClearHeldSettings();
}

bool UpdateRun::ConfirmRestoreOf(const std::string& path, const SettingsJournal& journal, const std::string& why,
                                 const std::string& differences)
{
    const InstrumentKind kind = info_.kind != UNKNOWN ? info_.kind : static_cast<InstrumentKind>(ExpectedKind());
    const std::string question =
        LeftSettingsQuestion(Caption(), KindDisplayName(kind), journal.serialNumber, SettingsFileValue(path, "name"),
                             SavedAt(path), why, differences);
    const bool confirmed = op_.ConfirmUnfinishedRestore(question, kLeftSettingsTitle, journal.serialNumber);
    Log(1, "RunInstrumentUpdate asked whether the settings of the unfinished update in %s (\"%s\") are the connected "
           "instrument's: %s",
        path.c_str(), journal.serialNumber.c_str(), confirmed ? "confirmed" : "not confirmed");
    return confirmed;
}

int UpdateRun::MatchUnfinished(int readResult)
{
    const std::vector<std::string> candidates = UnfinishedCandidates();
    if (candidates.empty()) return 0;
    const std::string held = protocol_.HeldSettingsText();
    const std::string nowType = FileValue(held, "type");
    bool identified = readResult >= 0 || readResult == kOPPartial;
    for (const std::string& unread : protocol_.UnreadSettings())
        if (unread == "sn") identified = false;
    const std::string nowSerial = identified ? FileValue(held, "sn") : std::string();
    auto journalOf = [](const std::string& path) {
        SettingsJournal journal;
        ReadSettingsJournal(path, &journal);
        return journal;
    };

    if (!nowSerial.empty()) {
        // The instrument's own unfinished update, under whatever name: a
        // re-plug may have renamed its port.
        for (const std::string& path : candidates) {
            const SettingsJournal journal = journalOf(path);
            if (journal.type != nowType || journal.serialNumber != nowSerial) continue;
            if (!journal.eraseBegan) {
                // Sent to its loader but never erased: the instrument holds
                // its own settings, perhaps newer ones, and they are saved
                // afresh. The file goes to the archive.
                Log(1, "RunInstrumentUpdate found the settings of an update of this %s (\"%s\") that erased "
                       "nothing, in %s: the instrument's own are saved afresh",
                    state_.instrumentName.c_str(), nowSerial.c_str(), path.c_str());
                const SettingsJournal saved = journal_;
                journal_ = journal;
                const int aside = SetAsideUnfinished(path);
                journal_ = path == state_.settingsFilePath ? SettingsJournal{} : saved;
                if (aside < 0) {
                    candidateLocks_.clear();
                    return aside;
                }
                if (path == state_.settingsFilePath) journalled_ = false;
                continue;
            }
            Log(1, "RunInstrumentUpdate found the settings of an unfinished update of this %s (\"%s\"), saved on "
                   "%s, in %s: they are kept and restored",
                state_.instrumentName.c_str(), nowSerial.c_str(), SavedAt(path).c_str(), path.c_str());
            Adopt(path, journal);
            return 1;
        }
        candidateLocks_.clear();
        // The files of other per-port runs are other instruments'; only the
        // run's own file stands in the way of its save.
        if (!journalled_) return 0;
        const std::string& own = state_.settingsFilePath;
        const std::string savedAt = SavedAt(own);
        // A serial number of another: another instrument, or one that came
        // back from an erase with its firmware's own (a logger's factory
        // serial number). Only the operator can tell.
        if (ConfirmRestoreOf(own, journal_, "reports another serial number (\"" + nowSerial + "\")",
                             DifferingKeys(held, ReadWholeFile(own)))) {
            const SettingsJournal journal = journal_;
            Adopt(own, journal);
            return 1;
        }
        const bool setAside = op_.AskSetAsideUnfinished(
            OtherInstrumentWaitsText(Caption(), KindDisplayName(info_.kind), journal_.serialNumber, savedAt,
                                     nowSerial),
            kLeftSettingsTitle);
        Log(1, "RunInstrumentUpdate found the settings of an unfinished update of another %s (\"%s\", saved on %s); "
               "the connected one is \"%s\": %s",
            state_.instrumentName.c_str(), journal_.serialNumber.c_str(), savedAt.c_str(), nowSerial.c_str(),
            setAside ? "they are set aside" : "nothing is changed");
        if (!setAside) return kRunOtherUnfinished;
        const int aside = SetAsideUnfinished(own);
        if (aside < 0) return aside;
        journalled_ = false;
        return 0;
    }

    // The instrument reports no serial number, or could not tell it: any
    // waiting file of its type may be its own, and only the operator, who
    // knows which instrument this is, can say so.
    const std::string why = identified ? "reports no serial number" : "could not tell its serial number";
    std::vector<std::string> sameType;
    for (const std::string& path : candidates) {
        const SettingsJournal journal = journalOf(path);
        if (!journal.type.empty() && !nowType.empty() && journal.type != nowType) continue;
        sameType.push_back(path);
        const std::string differences = identified ? DifferingKeys(held, ReadWholeFile(path)) : std::string();
        if (ConfirmRestoreOf(path, journal, why, differences)) {
            Adopt(path, journal);
            return 1;
        }
    }
    if (sameType.empty()) {
        candidateLocks_.clear();
        return 0;
    }
    const SettingsJournal first = journalOf(sameType.front());
    // An instrument that runs the firmware already is not updated for the
    // sake of setting the waiting settings aside: it may be theirs.
    const bool setAside = !currentUnlessUnfinished_ && op_.AskSetAsideUnfinished(
        OtherInstrumentWaitsText(Caption(), KindDisplayName(info_.kind), first.serialNumber,
                                 SavedAt(sameType.front()), nowSerial),
        kLeftSettingsTitle);
    if (!setAside) {
        candidateLocks_.clear();
        op_.TellUser(UnfinishedCancelledText(KindDisplayName(info_.kind)), kLeftSettingsTitle, kMessageInformation);
        return kRunUnfinishedCancelled;
    }
    for (const std::string& path : sameType) {
        const SettingsJournal saved = journal_;
        journal_ = journalOf(path);
        const int aside = SetAsideUnfinished(path);
        journal_ = saved;
        if (aside < 0) {
            candidateLocks_.clear();
            return aside;
        }
    }
    candidateLocks_.clear();
    journalled_ = false;
    journal_ = SettingsJournal{};
    return 0;
}

int UpdateRun::ChooseUnfinishedForLoader()
{
    const std::vector<std::string> candidates = UnfinishedCandidates();
    const std::string adapter = AdapterSerialNumber(state_.portName);
    std::vector<std::pair<std::string, SettingsJournal>> sameType;
    for (const std::string& path : candidates) {
        SettingsJournal journal;
        if (!ReadSettingsJournal(path, &journal) || !TypeFitsKind(journal.type, ExpectedKind())) continue;
        sameType.emplace_back(path, journal);
    }
    // Sent to its loader from this very port (and USB adapter) by the run
    // that left the file: the usual recovery after a pulled cable.
    for (const auto& [path, journal] : sameType) {
        if (journal.port != state_.portName) continue;
        if (!adapter.empty() && journal.adapterSerial != adapter) continue;
        Log(1, "RunInstrumentUpdate restores the settings in %s (\"%s\"): their update began on this port",
            path.c_str(), journal.serialNumber.c_str());
        Adopt(path, journal);
        return 1;
    }
    for (const auto& [path, journal] : sameType) {
        if (ConfirmRestoreOf(path, journal, "waits in its bootstrap loader, so it cannot tell its serial number", {})) {
            Adopt(path, journal);
            return 1;
        }
    }
    candidateLocks_.clear();
    if (sameType.empty()) {
        // Nothing waits for it: the restore will say that there is no file,
        // and whatever lies at the run's own path is left as it is.
        nothingToRestore_ = true;
        return 1;
    }
    op_.TellUser(UnfinishedCancelledText(KindDisplayName(static_cast<InstrumentKind>(ExpectedKind()))),
                 kLeftSettingsTitle, kMessageInformation);
    return kRunUnfinishedCancelled;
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
    if (!info_.savesSettings || nothingToRestore_ || !FileExists(path)) return 1;
    SettingsJournal journal = journal_;
    if (!journalled_) {
        // Whose settings these are is what the file says now; a journal
        // already there keeps saying whose they were.
        const std::string text = ReadWholeFile(path);
        journal.type = FileValue(text, "type");
        journal.serialNumber = FileValue(text, "sn");
        journal.eraseBegan = false;
    }
    journal.port = state_.portName;
    journal.adapterSerial = AdapterSerialNumber(state_.portName);
    const int rc = WriteSettingsJournal(path, journal);
    if (rc < 0 && journalled_) {
        // The journal there still says whose the file is; only its port is
        // out of date.
        Log(1, "RunInstrumentUpdate could not bring the journal of %s up to date (%d); it is kept as it was",
            path.c_str(), rc);
        return 1;
    }
    if (rc < 0) {
        journalFailed_ = true;
        Log(1, "RunInstrumentUpdate could not write the journal of the settings file %s (%d)", path.c_str(), rc);
        Error("The " + Caption() + " could not write beside the settings file for your " + state_.instrumentName +
                  ":\n" + SettingsJournalPath(path) + "\n\nNothing was changed: the " + state_.instrumentName +
                  " still runs its firmware with its settings. Please make room on the disk or check the folder's "
                  "permissions, then try again.\n\n[Error " + Signed(rc) + "]",
              "Settings Error");
        return rc;
    }
    journal_ = journal;
    journalled_ = true;
    return 1;
}

int UpdateRun::MarkEraseBegan()
{
    if (!journalled_ || journal_.eraseBegan) return 1;
    SettingsJournal journal = journal_;
    journal.eraseBegan = true;
    const std::string& path = state_.settingsFilePath;
    const int rc = WriteSettingsJournal(path, journal);
    if (rc < 0) {
        journalFailed_ = true;
        stage_ = RunStage::LoaderUntouched;
        Log(1, "RunInstrumentUpdate could not write the journal of the settings file %s before the erase (%d)",
            path.c_str(), rc);
        const std::string& name = state_.instrumentName;
        Error("The " + Caption() + " could not write beside the settings file for your " + name + ":\n" +
                  SettingsJournalPath(path) + "\n\nNothing was erased: your " + name +
                  " waits in its bootstrap loader with its firmware and settings as they were. Make room on the "
                  "disk or check the folder's permissions, then run the update again; switching the " + name +
                  " off and on again also brings its firmware back.\n\n[Error " + Signed(rc) + "]",
              "Settings Error");
        return rc;
    }
    journal_ = journal;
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
        differing_ = differing;
        setAsideAfterVerify_ = true;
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
    const int rc = nothingToRestore_ ? static_cast<int>(kFileNotFound)
                                     : protocol_.OPRestoreInfo(state_.settingsFilePath.c_str(),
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
        std::string message = "The " + caption + " failed to restore some of the settings for your " + name +
                              ".\n\nPlease check the settings after this updater is finished.";
        if (!protocol_.DamagedSettings().empty())
            message += "\n\nThese values in the settings file are damaged and were not written: " +
                       Joined(protocol_.DamagedSettings()) + ". The settings file is kept.";
        Error(message, title);
    } else {
        Error("The " + caption + " failed to restore the settings for your " + name + ".\n\nPlease try again.\n\n[Error " +
                  Signed(rc) + "]",
              title);
    }
    // Whatever failed, the settings are not all back: the file (if any)
    // and its journal stay as they are for the next run.
    Log(1, "RunInstrumentUpdate: the settings are not back in the instrument (%d); %s", rc,
        rc == kFileNotFound ? "there is no settings file" : "the settings file is kept");
    return false;
}
