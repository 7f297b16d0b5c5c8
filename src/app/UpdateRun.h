#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/FlashRun.h"
#include "app/SettingsJournal.h"
#include "app/SettingsLock.h"
#include "app/Operator.h"
#include "app/UpdaterState.h"
#include "instrument/InstrumentKind.h"

class OrvaBSLHost;
class OrvaLog;
class Orva_protocol;
class RunRecorder;
class StopRequest;

// Results of an update run beside the failing steps' own codes, which it
// passes through unchanged.
enum UpdateRunResult : int {
    kRunConnectFailed = -20,   // the first connection failed (the box said why)
    kRunDeclinedOlder = -40,   // the operator declined to load older firmware
    kRunLoaderFailed = -110,   // the loader did not answer properly
    kRunNoLoader = -112,       // the instrument has no working loader (the loader's kBSLNoLoader)
    kRunUnsupported = -120,    // hardware revision or firmware version not supported
    kRunWrongDevice = -121,    // another kind than the firmware's, not forced
    kRunBatteryLow = -130,     // the battery is too low
    kRunStopped = -140,              // the operator's stop request ended the run
    kRunOtherUnfinished = -141,      // another instrument's unfinished update waits; nothing was changed
    kRunUnfinishedCancelled = -142,  // the operator did not restore the unfinished update's settings
    kRunSettingsInUse = -143,        // another run holds the settings file; nothing was touched
    kRunUnreadSettings = -144,       // settings could not be read, and were not given up; nothing was erased
    // Not a failure: the instrument runs the firmware already and was left
    // alone (UpdaterState::leaveCurrentAlone, or the operator's answer to
    // the "Same Firmware" question); nothing was erased.
    kRunAlreadyCurrent = 2,
    // The new firmware is in, but settings that should have come back did
    // not (not restored, not read back as written, or not read before the
    // erase and given up by the operator): never told as a success.
    kRunSettingsNotBack = 3,
};

// The run's own codes, for the check that no two share a number.
inline constexpr int kUpdateRunResults[] = {kRunConnectFailed, kRunDeclinedOlder, kRunLoaderFailed, kRunNoLoader,
                                            kRunUnsupported,   kRunWrongDevice,   kRunBatteryLow,   kRunStopped,
                                            kRunOtherUnfinished, kRunUnfinishedCancelled, kRunSettingsInUse,
                                            kRunUnreadSettings, kRunAlreadyCurrent, kRunSettingsNotBack};

// The elapsed whole seconds between two readings of the millisecond tick,
// rounded down; unsigned, so a wrap of the tick between them still gives
// the right difference.
std::uint32_t ElapsedWholeSeconds(std::uint32_t startTick, std::uint32_t nowTick);

// The "Connection Error" text for the first connection's result rc: the
// port busy (kSerialPortBusy) or missing (-ENOENT), nothing answering
// (kOPNothingListening, kResultNoAnswer), an instrument that cannot be
// updated (kOPUnsupportedDevice: named when info holds its kind and
// version), a failed login (kOPLoginFailed), or any other code, shown with
// it.
std::string ConnectionErrorText(int rc, const std::string& caption, const std::string& name, const std::string& port,
                                const InstrumentInfo& info);

// One update run of the instrument on the chosen port: the whole road from
// the first connection to the erased data memory, with every message to the
// operator, the progress bar and the settings carried across the update in
// the settings file. The window and orvabsl update both run it; whoever
// faces the operator is the Operator.
//
// It uses the long-lived protocol objects and the updater's state, which
// outlive it: the port, the instrument's name, the factory switches, the
// settings file's folder and the progress counters the Operator's progress
// callback moves.
class UpdateRun {
public:
    UpdateRun(Operator& op, UpdaterState& state, Orva_protocol& protocol, OrvaBSLHost& host, OrvaLog* log);

    // The operator's stop request (null for none; not owned): looked at
    // before every step that changes the instrument, and by the loader host
    // between its frames. A stop ends the run with kRunStopped and no box.
    void SetStopRequest(const StopRequest* stop) { stop_ = stop; }
    // Who keeps the record of the run (null for none; not owned): told by
    // Perform when the run starts and ends, and when the settings are saved.
    void SetRecorder(RunRecorder* recorder) { recorder_ = recorder; }

    // One whole run as the Start button performs it: prepares the run
    // (the settings file path, the held settings cleared), runs
    // RunInstrumentUpdate, then either resets the status and closes the
    // links (failure) or reports the elapsed time and deletes the settings
    // file (success). Returns RunInstrumentUpdate's result.
    int Perform();

    // The sequence itself: 1 for a complete update, a negative code for a
    // failure already told to the operator.
    int RunInstrumentUpdate();

    // "get -hver": true for revision 'C', else the operator is told.
    bool CheckHardwareRevision();
    // The kind's window of firmware versions: true when the version lies in
    // it, or the operator forced the update in firmware-file or factory mode.
    bool CheckVersionWindow(const InstrumentInfo& info);

    // The kind of instrument the firmware is for (FirmwareKind of the
    // loader host's image).
    int ExpectedKind() const;
    // The run's InstrumentInfo as the run left it.
    const InstrumentInfo& Info() const { return info_; }
    // The firmware version the instrument ran when the run found it; 0 when
    // it was found in its loader or not reached at all.
    std::uint32_t FoundVersion() const { return foundVersion_; }
    // The version as the instrument told it then ("TX 1.70"); empty as FoundVersion is 0.
    const std::string& FoundVersionText() const { return foundVersionText_; }
    std::uint32_t ElapsedSeconds() const { return elapsedSeconds_; }
    RunStage Stage() const { return stage_; }
    // The settings that did not read back as written after the restore; the
    // settings file is kept for the next run. Empty when all came back.
    const std::vector<std::string>& SettingsNotBack() const { return differing_; }
    // The settings the instrument has that could not be read before the
    // erase and that the operator gave up (they are not carried).
    const std::vector<std::string>& UnreadNotCarried() const { return unread_; }
    // The settings were to come back and did not (the restore failed, or
    // there was no file to restore from): the file, if any, is kept.
    bool SettingsNotRestored() const { return settingsNotRestored_; }
    // The settings file the run used (a per-port file, or one an unfinished
    // update of the same instrument left under another name).
    const std::string& SettingsFile() const { return state_.settingsFilePath; }
    // Who holds the settings file when the run ended with kRunSettingsInUse.
    const std::string& SettingsHolder() const { return holder_; }
    // The settings the restore read back, and of them those that came back
    // as written; -1 when the restore was not read back.
    int RestoreChecked() const { return restoreChecked_; }
    int RestoreMatched() const { return restoreMatched_; }
    // True when a stop request ended the run.
    bool Stopped() const { return stopped_; }
    // Where a stop left the instrument, for the operator (lower case, no
    // full stop).
    std::string StopExplanation() const;

    // The window caption of this build, used in the messages.
    std::string Caption() const;

private:
    // The phases of RunInstrumentUpdate, in order. Each returns 1 to go on
    // or the code the run ends with, told to the operator already.
    int IdentifyPhase(bool* loaderRunning);
    int CheckPhase();
    int FlashPhase();
    int ReconnectPhase();
    int RestorePhase();
    int FinishPhase();

    void Status(const std::string& text);
    void Error(const std::string& message, const std::string& title);
    bool StopBefore(const char* step);
    std::string Port() const;
    std::string LoaderFailureText(int rc) const;
    int ConnectionError(int rc);
    int FlashFailure(const FlashRun& flash, int rc);
    bool NewSerialNumberRefused();
    int SaveSettings();
    // Takes the run's settings file for this run alone (kRunSettingsInUse
    // when another run holds it) and looks whether its journal waits.
    int TakeSettingsFile();
    // Ends the run with kRunAlreadyCurrent, the instrument left as it is.
    int LeaveCurrentAlone();
    // Writes the settings read into the run's settings file, once the
    // operator has given up those that could not be read.
    int WriteSavedSettings(int readResult);
    // Settings files with journals wait: the instrument is read and
    // matched with them by type and serial number; the matching file is
    // restored, or the operator confirms, or the file is set aside or left
    // as it is. 1 to go on, 0 when nothing waits for this instrument (the
    // save goes on as usual), or the code the run ends with.
    int MatchUnfinished(int readResult);
    // An instrument waiting in its loader: the journalled file of the same
    // port (and adapter) is restored, any other only once the operator
    // confirms whose it is.
    int ChooseUnfinishedForLoader();
    // The journalled files of the folder this run may use, its own first;
    // those another run holds are left out.
    std::vector<std::string> UnfinishedCandidates();
    // Makes the journalled file at path the run's settings file.
    void Adopt(const std::string& path, const SettingsJournal& journal);
    // Asks the operator to confirm that the settings in path (whose journal
    // is journal) are this instrument's; differences names what the
    // instrument holds otherwise (empty: not known).
    bool ConfirmRestoreOf(const std::string& path, const SettingsJournal& journal, const std::string& why,
                          const std::string& differences);
    // Moves the waiting file and its journal into the archive.
    int SetAsideUnfinished(const std::string& path);
    // Writes the journal beside the settings file before the first erase.
    int WriteJournal();
    // Says in the journal that the erase begins, before its first frame.
    int MarkEraseBegan();
    // Writes the saved settings back; false when they are not back in the
    // instrument (a failure other than some settings missing).
    bool RestoreSettings();
    void ClearHeldSettings();
    // Reads the restored settings back: those that differ keep the settings
    // file (the next run restores again) unless they differed the same way
    // after the last restore from it.
    void VerifyRestore();
    void Log(unsigned level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    Operator& op_;
    UpdaterState& state_;
    Orva_protocol& protocol_;
    OrvaBSLHost& host_;
    OrvaLog* log_;
    const StopRequest* stop_ = nullptr;
    RunRecorder* recorder_ = nullptr;
    InstrumentInfo info_{};
    std::uint32_t elapsedSeconds_ = 0;
    std::uint32_t foundVersion_ = 0;
    std::string foundVersionText_;
    RunStage stage_ = RunStage::Firmware;
    bool stopped_ = false;
    // The restore failed: the settings file is all that holds the settings.
    bool settingsNotRestored_ = false;
    // The settings file has its journal: the erase began, and the file is
    // the only copy of the settings (journal_ says whose).
    bool journalled_ = false;
    bool restoredWhole_ = false;
    int restoreChecked_ = -1;
    int restoreMatched_ = -1;
    SettingsJournal journal_;
    // The settings that did not come back after the restore.
    std::vector<std::string> differing_;
    // The settings given up before the erase.
    std::vector<std::string> unread_;
    // The files the run holds: its own settings file, and one it took over.
    SettingsFileLock lock_;
    SettingsFileLock adoptedLock_;
    // The other journalled files this run looks at, held while it decides.
    std::vector<SettingsFileLock> candidateLocks_;
    // The instrument waits in its loader and no file waits for it.
    bool nothingToRestore_ = false;
    // The journal could not be written: the loader was not started.
    bool journalFailed_ = false;
    // The instrument runs the firmware already: left alone unless an
    // unfinished update of its own waits.
    bool currentUnlessUnfinished_ = false;
    std::string holder_;
    // The same settings differed again after a second restore: the file
    // went to the archive.
    bool setAsideAfterVerify_ = false;
};

// A settings file's name for the operator: its value of key ("sn", "name"),
// or empty.
std::string SettingsFileValue(const std::string& path, const char* key);

// The question of a run that finds a settings file left by an unfinished
// run while the instrument cannot show it is theirs (why says why: it
// reports no serial number, or it waits in its loader): the file's serial
// number (empty: none), its name, the time it was saved ("YYYY-MM-DD
// HH:MM"), and what the instrument holds otherwise (empty: not known).
inline constexpr const char* kLeftSettingsTitle = "Unfinished Update";
std::string LeftSettingsQuestion(const std::string& caption, const std::string& name, const std::string& fileSerial,
                                 const std::string& fileName, const std::string& savedAt, const std::string& why,
                                 const std::string& differences);
// The box of a run that finds the unfinished update of another instrument
// (fileSerial) while connectedSerial is connected, under kLeftSettingsTitle:
// OK sets the waiting settings aside (Operator::AskSetAsideUnfinished).
std::string OtherInstrumentWaitsText(const std::string& caption, const std::string& name, const std::string& fileSerial,
                                     const std::string& savedAt, const std::string& connectedSerial);
// What the operator is told when the question was answered Cancel.
std::string UnfinishedCancelledText(const std::string& name);
// The question of a window run that finds the instrument running the firmware
// it carries already (version as "1.73"): OK flashes it again, Cancel (the
// default) leaves it alone. erasesData: the run would erase its data.
inline constexpr const char* kSameFirmwareTitle = "Same Firmware";
std::string SameFirmwareQuestion(const std::string& name, const std::string& version, bool erasesData);
