#pragma once

#include <cstdint>
#include <functional>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceRecords.h"
#include "instrument/InstrumentKind.h"
#include "instrument/InstrumentSettings.h"
#include "instrument/RecordLists.h"
#include "instrument/SettingsFile.h"
#include "base/OrvaResult.h"

class OrvaLog;
class OrvaSDI12;
class QUORIN_Protocol;

// Results of the instrument protocol's own. The shared codes (kResult*) are
// in base/OrvaResult.h; failures of the device command layer are passed
// through with its codes (device/DeviceRecords.h).
enum OrvaProtocolResult : int {
    kOPFirmwareCorrupt = -1,     // the instrument reports its firmware code corrupt
    kOPNotSupported = -13,       // the kind has no such operation
    kOPNothingListening = -20,   // nothing answered on the port
    kOPLoginFailed = -25,        // the instrument did not answer the login
    kOPBadAnswer = -30,          // the answer lacked the value or confirmation; or no system time
    kOPPartial = -35,            // some settings could not be read or written
    kOPUninitialized = -36,      // a logger without a name: nothing is saved
    kOPBrokenDataFlash = -65,    // the instrument's data memory reports a fault
    kOPUnsupportedDevice = -120, // not a known kind, or a firmware version that cannot be updated
};

// The instrument protocol: the object through which the update run talks to
// an instrument in the instrument command language. It owns the device
// command layer, keeps what the last successful OPConnect learned about the
// instrument, and holds the instrument's settings between saving and
// restoring them. Every log line carries the tag "Orva_protocol".
//
// Every operation returns a positive number for success and a negative code
// for failure. Operations must not overlap: they share the device layer's
// receive buffer. Waits go through PumpDelay, so tests run them under a
// VirtualClock.
class Orva_protocol {
public:
    static constexpr const char* kTag = "Orva_protocol";

    // The log may be null: then nothing is logged.
    explicit Orva_protocol(OrvaLog* log);
    ~Orva_protocol();
    Orva_protocol(const Orva_protocol&) = delete;
    Orva_protocol& operator=(const Orva_protocol&) = delete;

    // --- Connection ---
    // Opens the link on the named port (any path up to kPortNameMax), identifies
    // the instrument and fills info. 1: an updatable kind, kept with a copy
    // of info; kResultMissingArgument no port name or info;
    // kResultBadArgument a port name too long; kOPNothingListening nothing
    // answered; kResultLoaderActive, kResultLoaderWaiting the bootstrap
    // loader is listening; kOPUnsupportedDevice not a known kind or not
    // updatable (info holds what was identified); otherwise the device
    // layer's failure.
    int OPConnect(const char* portName, int baudIndex, int tries, InstrumentInfo* info);
    // Types the access code into an instrument that needs it. 1 accepted,
    // kOPLoginFailed no answer, or the last exchange's positive result.
    int OPLogin();
    // Ends the connection, first sending "logout" when asked and the kept
    // kind needs the login. The device layer's DisconnectDevice result.
    int OPDisconnect(bool logout);
    // Sends command + "\r" and copies the answer's first line, at most max
    // characters, into destination (which holds max + 1; left as it was on
    // failure). 1, or the last failure code.
    int GetValueString(const char* command, unsigned timeoutMs, char* destination, unsigned max);
    // Sends command + "\r" and reads a signed 32-bit number after the
    // answer's first line break. 1, or the last failure code.
    int GetValueLong(const char* command, unsigned timeoutMs, std::int32_t* value);

    // --- Service commands (ServiceCommands.cpp) ---
    // 1 with the percentage; kResultMissingArgument without out argument;
    // kOPBadAnswer no number; a transport failure (percentage -1).
    int OPCheckBattery(int* percent);
    // "post -init" or "post": 1 code good, kOPFirmwareCorrupt corrupt,
    // kOPBadAnswer undetermined, or a transport failure; tried three times,
    // 1000 ms apart, unless decided.
    int OPCheckFirmware(std::uint8_t postInit);
    // Sets the instrument's clock to the computer's local time.
    // kOPNotSupported for a kind that does not set its clock.
    int OPSetTime();
    // Erases the instrument's stored data. kOPBrokenDataFlash broken data
    // memory, kOPBadAnswer not confirmed, kOPNotSupported a kind without
    // erase.
    int OPEraseData();

    // --- Record lists (RecordCommands.cpp) ---
    // Reads a list from the instrument: 1 (count: the records read), 0 none,
    // kOPPartial fewer than the instrument reported (the ones read kept, the
    // missing ones named in the log; a count above kRecordsMax is capped),
    // kResultBadArgument bad type, kResultNoMemory no memory.
    int GetRecords_Serial(RecordList* list, int type);
    // Sorts the list and writes it to the instrument at consecutive indices:
    // 1, 0 empty, kOPPartial some records not stored (named in the log),
    // kResultBadArgument bad type.
    int SetRecords_Serial(RecordList* list, int type);
    // Derives the names and sorts the list: 1, kResultMissingArgument no
    // records, kResultBadArgument bad type.
    int AlphabetizeRecords(RecordList* list, int type);
    // Derives each record's name from its text: 1, kResultMissingArgument no
    // records, kResultBadArgument bad type.
    int ExtractNames(RecordList* list, int type);
    // "reset -eqn\r" or "reset -users\r" before a list is written back.
    int SendResetCommand(const char* command);

    // --- Settings file (SettingsFileIO.cpp) ---
    // Writes the settings file of the kept kind at path, replacing the file
    // only once the whole of it is on the disk. 1; kResultMissingArgument no
    // path; kResultBadArgument something other than a regular file is there;
    // minus the system error number when it cannot be created or written.
    int WriteInfoFile(const char* path);
    // Reads the settings file at path into the fields of the kept kind. 1;
    // kResultMissingArgument no path; kResultBadArgument something other
    // than a regular file is there (a FIFO, a device, a directory: refused
    // before it is opened for reading); kFileNotFound no such file;
    // kFileAccessDenied access denied; kFileBadHandle bad handle; minus
    // another system error number; kResultNoMemory no memory;
    // kFileKindWithoutReader a kind without a reader; kFileWrongType the file
    // is another kind's (nothing changed).
    int ReadInfoFile(const char* path);
    // Fills a record list from a settings file's text: 1, 0 none,
    // kResultBadArgument bad type, kResultNoMemory no memory.
    int GetRecords_File(RecordList* list, int type, const char* text);

    // --- Settings capture and restore (SettingsCapture.cpp) ---
    // Reads the instrument's settings and writes the settings file at path,
    // with a copy in the archive beside it. 1; kOPPartial written, but some
    // settings could not be read; kOPUninitialized a logger without a name
    // (nothing saved); kOPNotSupported a kind without settings; or the
    // failure of the reading or of WriteInfoFile.
    int OPSaveInfo(const char* path);
    // The two halves of OPSaveInfo. OPReadInfo reads the instrument's
    // settings into the object (its results as OPSaveInfo's, but nothing
    // is written; the settings that could not be read are named by
    // UnreadSettings); OPWriteHeldInfo writes what is held to the settings
    // file at path with a copy in the archive (1, or WriteInfoFile's
    // failure).
    int OPReadInfo();
    int OPWriteHeldInfo(const char* path);
    // The settings file's text of what is held, as OPWriteHeldInfo would
    // write it (empty when it cannot be made).
    std::string HeldSettingsText();
    // The settings and record lists the instrument has that the last
    // OPReadInfo could not read, as the settings file names them ("sn",
    // "calibration", "user records"); empty when all were read. An empty
    // answer is a value (a reader without a serial number), not a failure.
    const std::vector<std::string>& UnreadSettings() const { return unreadSettings_; }
    // Writes the held settings back, reading them from the file at path
    // first when none are held; newSerialNumber (null or empty: none)
    // replaces the serial number. 1 or another non-negative result;
    // kOPPartial some settings were not written; ReadInfoFile's codes;
    // kOPNotSupported a kind without settings; or the failure of the
    // writing.
    int OPRestoreInfo(const char* path, const char* newSerialNumber);
    // Reads back every setting the last OPRestoreInfo wrote and compares it
    // with what was sent (after the serial number's replacement), numbers
    // by their value. Returns how many came back as sent; the names of the
    // others (settings that differ or could not be read) go into differing.
    // Kinds whose settings are not read back (the digital sensor) and record
    // lists are not counted.
    int OPVerifyRestore(std::vector<std::string>* differing);
    // Read or write the selected settings of the instrument settings block
    // one command at a time. 0 for an empty selection, else 1, kOPPartial
    // partial, or the failure that stopped them.
    int GetInstInfo(std::uint32_t selection);
    int SetInstInfo(std::uint32_t selection);
    // The result of the last WriteInfoFile or ReadInfoFile (0: none ran), so
    // that a caller can tell a file's system error from an instrument's code.
    int LastFileResult() const { return lastFileResult_; }
    // The keys whose values the last ReadInfoFile found damaged and did not
    // take (a restore from that file is partial).
    const std::vector<std::string>& DamagedSettings() const { return damagedSettings_; }
    // When that result is minus a system error number of a call on the
    // file (its creation, a write on a full disk, a folder that may not be
    // written), the same code; 0 otherwise. The codes of the settings file
    // and the system's numbers overlap (-13 is "a kind without a reader" and
    // minus EACCES), so a caller tells them apart by this, as by
    // OrvaSerial::LastOpenResult for the port.
    int LastFileSystemError() const { return lastFileSystemError_; }
    // The step that failed with it: "open", "read", "create", "write",
    // "flush" or "rename" (empty when none).
    const std::string& LastFileStep() const { return lastFileStep_; }
    // Where the last successful save kept its archive copy (empty: none).
    const std::string& LastArchivePath() const { return lastArchivePath_; }

    // --- What the object holds ---
    // The serial number of the settings held (as saved from the instrument,
    // or read from the settings file): the logger's or the instrument's;
    // empty for the sensor and when there is none.
    std::string HeldSerialNumber() const;
    QUORIN_Protocol& Device() { return *device_; }
    OrvaSDI12& Sensor() { return *sensor_; }
    InstrumentKind Kind() const { return kind_; }
    const InstrumentInfo& Info() const { return info_; }
    LoggerSettings& Logger() { return logger_; }
    InstrumentSettings& Settings() { return settings_; }
    bool SettingsLoaded() const { return settingsLoaded_; }
    void SetSettingsLoaded(bool loaded) { settingsLoaded_ = loaded; }
    std::uint32_t SavedSelection() const { return savedSelection_; }
    void SetSavedSelection(std::uint32_t selection) { savedSelection_ = selection; }
    RecordList& UserRecords() { return userRecords_; }
    RecordList& EquationRecords() { return equationRecords_; }

    // The computer's calendar clock used to set the instrument's clock
    // (tests replace it; the device layer's clock follows); null restores
    // std::time.
    using CalendarSource = std::time_t (*)(std::time_t*);
    void SetCalendarSource(CalendarSource source);

private:
    void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // DeviceCommand with the prompt '>' and an answer buffer of answerSize.
    int Exchange(const char* command, unsigned timeoutMs, char* answer, unsigned answerSize, int* elapsedMs);
    // The retry loop of GetValueString and GetValueLong: sends line up to
    // kValueAttempts times until read takes an answer (returns 1); read's
    // failure (or the exchange's) is the result of the last try.
    int AskValue(const char* line, unsigned timeoutMs, const std::function<int(const char* answer)>& read);
    // The records the settings file carries; sensor holds the sensor bus's
    // fields (see SensorFieldsOf).
    SettingsFileRecords FileRecords(SensorFileFields* sensor);
    int WriteSettingsFile(const char* path);
    int ReadSettingsFile(const char* path);
    // The steps of GetInstInfo and SetInstInfo for one selection bit: the
    // step's result.
    // The reads of GetSettingStep that take more than one command: the
    // serial number's tries, kinds 15 and 22's calibration group and the
    // calibration entries.
    int GetSerialNumberStep();
    int GetCalibrationGroupStep();
    int GetCalibrationStep();
    // One entry of a list read "until the first failure": 1 with the value,
    // 0 when the instrument says the list has ended (an empty answer or a
    // refusal), or the failure of an answer lost (after the usual tries).
    int GetListEntry(const char* command, char* destination, unsigned max);
    int GetSettingStep(std::uint32_t bit);
    int SetSettingStep(std::uint32_t bit);
    // One "set" write: DeviceCommand with the formatted command; 1 when the
    // answer holds "OK" (then logged with what and shown), else the
    // transaction's result (which may be 1 too: a one-byte answer);
    // *confirmed, when given, tells whether "OK" came.
    int WriteSetting(const char* command, const char* what, const char* shown, unsigned timeoutMs = 2000,
                     bool* confirmed = nullptr);
    // Keeps a copy of the file just saved in the archive beside path.
    void ArchiveSave(const char* path, const std::string& bytes);
    void NoteUnread(std::uint32_t bit);
    // The code of a failed call on the settings file (see OpenFailure in
    // SettingsFileIO.cpp), noted with its step when it is a system error.
    int SystemFailure(int error, const char* step);

    // The device command layer, created and destroyed with this object. It
    // is declared first so that it is built first and destroyed last; the
    // record arrays are freed before it by the destructor.
    std::unique_ptr<QUORIN_Protocol> device_;
    // The sensor bus, which talks through the device layer's channel:
    // created after it, destroyed after it by the destructor.
    std::unique_ptr<OrvaSDI12> sensor_;
    LoggerSettings logger_{};       // the logger kinds' settings, and the identification
    InstrumentSettings settings_{}; // the other kinds' settings
    InstrumentKind kind_ = UNKNOWN; // kept by the last successful OPConnect
    InstrumentInfo info_{};         // likewise
    bool settingsLoaded_ = false;
    RecordList userRecords_;
    RecordList equationRecords_;
    OrvaLog* log_;
    std::uint32_t savedSelection_ = 0;  // the settings read successfully
    std::string lastArchivePath_;
    int lastFileResult_ = 0;
    int lastFileSystemError_ = 0;
    std::string lastFileStep_;
    std::string lastFileBytes_;  // what WriteInfoFile wrote last
    std::vector<std::string> damagedSettings_;  // see DamagedSettings
    std::vector<std::string> unreadSettings_;   // see UnreadSettings
    CalendarSource calendar_ = &std::time;
};
