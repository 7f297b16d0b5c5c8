#pragma once

// The settings file: the instrument's settings kept on disk between saving
// them before a firmware update and writing them back afterwards. A plain
// text file, one setting a line: the key, "=", and the value between double
// quotes, every line ending CR LF. There are three layouts: the loggers'
// (kinds 2, 3, 4, 18, 19), the digital sensor's (kind 10) and the
// instrument layout of every other kind.
//
// Everything here is a plain function on texts and records; Orva_protocol
// reads and writes the file itself (WriteInfoFile, ReadInfoFile).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceRecords.h"
#include "instrument/InstrumentSettings.h"
#include "instrument/RecordLists.h"

class OrvaLog;

// The first two lines of every settings file: the header and an empty line.
constexpr const char* kSettingsFileHeader = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

// What the settings file keeps of the digital sensor behind the reader.
// Sizes include the NUL.
constexpr unsigned kSensorIdentitySize = 37;
constexpr unsigned kSensorCalibrationSize = 513;
constexpr unsigned kSensorSerialNumberSize = 33;

struct SensorFileFields {
    char identity[kSensorIdentitySize];
    char address;  // the sensor's address character
    char calibration[kSensorCalibrationSize];
    char calibration2[kSensorCalibrationSize];
    char sn[kSensorSerialNumberSize];
    // Kept beside the older lines (an older reader passes over them): the
    // sensor's type and its calibration 3, when the save read them.
    std::uint8_t type;  // a SensorType; 0 unknown
    char calibration3[kSensorCalibrationSize];
    bool calibration3Present;
};

// The settings that one file carries: where the writers take the values
// from and the readers put them. Pointers into Orva_protocol (or a test's
// records); all must be present.
struct SettingsFileRecords {
    LoggerSettings* logger;
    InstrumentSettings* settings;
    RecordList* users;
    RecordList* equations;
    SensorFileFields* sensor;
};

// Instrument settings bits the file's readers set, as GetInstInfo does.
enum InstrumentSettingsBit : std::uint32_t {
    kSelName = 0x1,
    kSelSerialNumber = 0x2,
    kSelCalibrationGroup = 0x4,  // the p0 group: entries 0 to 5 and 7
    kSelLang = 0x8,
    kSelContr = 0x10,
    kSelFvals = 0x20,
    kSelUvals = 0x40,
    kSelUnits = 0x80,
    kSelAdc = 0x100,
    kSelInt = 0x200,
    kSelAdccal = 0x400,
    kSelConfig = 0x800,
    kSelWtoffset = 0x1000,
    kSelP1offset = 0x2000,
    kSelAuto = 0x4000,
    kSelUsage = 0x8000,
    kSelWtfactory = 0x20000,
    kSelAdc15 = 0x40000,
    kSelAdc30 = 0x80000,
    kSelSample = 0x100000,
    kSelCalibration = 0x200000,  // the calibration entries "cal 0" on
    kSelP = 0x400000,            // fvals as "p" (kind 16: also pv and c76)
    kSelPcUnits = 0x800000,
    kSelLocation = 0x1000000,
    kSelChai = 0x2000000,
    kSelExtCal = 0x4000000,
    kSelUserRecords = 0x8000000,
    kSelEquationRecords = 0x10000000,
    kSelTadj = 0x20000000,
    kSelTauHadj = 0x40000000,
    kSelSys = 0x80000000,
};

// Logger settings bits (SettingsMask) the file carries.
enum LoggerSettingsBit : std::uint32_t {
    kLogName = 0x1,
    kLogSerialNumber = 0x2,
    kLogTrait = 0x8,
    kLogInterval = 0x10,
    kLogPorts = 0x20,
    kLogPadc = 0x40,
    kLogDeviceId = 0x80,
    kLogData = 0x100,
    kLogRadioMode = 0x200,
    kLogRadioChannel = 0x400,
    kLogRadioSubchannel = 0x800,
    kLogDepths = 0x2000,
    kLogSite = 0x4000,
    kLogLatitude = 0x8000,
    kLogLongitude = 0x10000,
    kLogTimeZone = 0x20000,
    kLogApn = 0x40000,
    kLogApnUser = 0x80000,
    kLogApnPassword = 0x100000,
    kLogHost = 0x200000,
    kLogAuthKey = 0x400000,
    kLogIpPort = 0x800000,
    kLogReport = 0x1000000,
    kLogAdc30 = 0x2000000,
    kLogAdc15 = 0x4000000,
    kLogBuild = 0x8000000,
};

// The trait bits a file's radio subchannel implies: trait known, radio fitted.
constexpr std::int32_t kTraitKnownWithRadio = 0x4001;

// What the logger reader sets as the record's capability mask, by kind.
constexpr CapabilityMask kFileCapabilitiesKelox = 0x707FFF7;  // kinds 3, 18, 19
constexpr CapabilityMask kFileCapabilitiesKelob = 0x474BE;    // kind 2
constexpr CapabilityMask kFileCapabilitiesPellora = 0x24583;  // kind 4

// Results of the file readers beside the shared ones.
enum SettingsFileResult : int {
    kFileKindWithoutReader = -13,  // the kind has no settings reader
    kFileWrongType = -30,          // the type line names another kind
    kFileNotFound = -102,          // the file does not exist
    kFileAccessDenied = -105,      // the file may not be read
    kFileBadHandle = -106,         // the file's handle is invalid
    kFileNoSettings = -107,        // the file holds no setting that could be taken
};

// The file's layout for a kind when writing.
enum class SettingsLayout { Logger, Sensor, Instrument };
SettingsLayout SettingsLayoutOf(int kind);

// The whole file for a kind: the header and the kind's layout, with the
// lines of the settings that were read only (the bits of the instrument
// settings' mask, the logger record's valid mask); the type line always. The
// instrument layout of kind 11 also carries the settings that its save
// reads and the layout has no key for (wtoffset, p1offset, auto,
// wtfactory, sys), after the layout's lines.
std::string FormatSettingsFile(int kind, const SettingsFileRecords& records);

// The layouts alone, as they follow the header.
std::string FormatLoggerLines(const LoggerSettings& logger);
std::string FormatInstrumentLines(int kind, const InstrumentSettings& settings, const RecordList& users,
                                  const RecordList& equations);
std::string FormatSensorLines(const SensorFileFields& sensor);

// --- Finding a value ---
// The value of key in a settings text. The key is found first at the start
// of a line followed by "=\"" (so a key's text inside an earlier value is
// passed over), and only if no line starts so, anywhere in the text. The
// value starts after the next double quote and runs to the last double
// quote of its line (a value may hold double quotes), or to the line's end
// when the line has no other. False when the key is absent or no double
// quote follows it.
bool FindSettingsValue(const char* text, const char* key, const char** value, std::size_t* length);
// Where key occurs in text as FindSettingsValue finds it; null when absent.
const char* FindSettingsKey(const char* text, const char* key);

// A text value: the field (size bytes, NUL included) is emptied, then the
// value is copied, cut to size - 1 characters. True when it is not empty.
bool ReadTextValue(const char* text, const char* key, char* field, std::size_t size);
// A number value: a signed decimal; found whenever the key is (0 for an
// empty value), unless the value is damaged (see SettingsValueIsWhole), is
// not an optional sign followed by digits, or does not fit 32 bits. The
// field is left as it was when it is not found.
bool ReadNumberValue(const char* text, const char* key, std::int32_t* field);
// A real value (latitude, longitude), likewise.
bool ReadRealValue(const char* text, const char* key, double* field);
// Five bytes "%u %u %u %u %u"; the bytes are left as they were unless the
// value holds five numbers.
bool ReadFiveBytesValue(const char* text, const char* key, std::uint8_t* bytes);

// --- Readers ---
// Fills a record list of the given type (1 "eqn", 2 "user") from the keys
// "eqn00", "eqn01", ... of a settings text. 1 with the records read; 0 when
// the text holds none; kResultBadArgument a bad type; kResultNoMemory no memory. Logs with the tag of
// Orva_protocol (log may be null).
int ReadRecordsFromText(RecordList* list, int type, const char* text, OrvaLog* log);

// The logger reader (kinds 2, 3, 4, 18, 19): the values found go into the
// logger record, and *selection gets the bits of the settings found.
// 1, or kFileWrongType when the type line names another kind (nothing changed).
int ReadLoggerSettingsText(int kind, const char* text, LoggerSettings* logger, std::uint32_t* selection);

// The instrument reader (kinds 6 to 9, 11 to 17, 20, 22 to 24): the values
// found go into the settings block, whose mask gets their bits, and the
// record lists. version is the instrument's firmware version (kind 8 keeps
// more from version 200). 1, or kFileWrongType when the type line names another kind
// or the kind has no reader here (nothing changed).
int ReadInstrumentSettingsText(int kind, std::uint32_t version, const char* text, const SettingsFileRecords& records,
                               OrvaLog* log);

// The sensor reader (kind 10): address (from addressInt), calibrations,
// serial number, and the type and calibration 3 when the file has them. 1, or kFileWrongType for another type (nothing changed).
int ReadSensorSettingsText(const char* text, SensorFileFields* sensor);

// True when a value found by FindSettingsValue (length characters at
// value) is whole: its closing quote is there, and it holds no control
// character but the tab. The readers take a value that is not whole as not held: a
// file cut inside a value, or damaged on the disk, must not put a wrong
// value into the instrument.
bool SettingsValueIsWhole(const char* value, std::size_t length);

// Dispatches on the kind: loggers, the sensor, the other instruments. kFileKindWithoutReader
// for a kind without a reader (0, 1, 5, 21 has its kFileWrongType, 25 and above). On
// success *loggerSelection holds the logger reader's selection (0 for the
// other readers).
// The keys whose values were damaged (not whole, or a number out of range)
// and therefore not taken go into *damaged when given.
int ReadSettingsText(int kind, std::uint32_t version, const char* text, const SettingsFileRecords& records,
                     std::uint32_t* loggerSelection, OrvaLog* log, std::vector<std::string>* damaged = nullptr);
