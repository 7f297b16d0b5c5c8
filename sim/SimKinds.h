#pragma once

#include <cstdint>
#include <span>
#include <string>

// The instrument kinds as the instruments themselves know them: the number
// of each kind and the code word that starts its answer to "get -ver". The
// simulator keeps its own table so that a fault in the updater's table of
// kinds shows up against it.
enum SimKind : int {
    kSimKelo = 1,
    kSimKelob = 2,
    kSimKelox = 3,
    kSimPellora = 4,
    kSimQuarrow = 5,
    kSimHydrelLite = 6,
    kSimCaloret = 7,
    kSimLumira = 8,
    kSimStomex = 9,
    kSimDigitalSensor = 10,
    kSimSorbel = 11,
    kSimHydrel3 = 12,
    kSimQcd = 13,
    kSimTallix = 14,
    kSimHydrel4 = 15,
    kSimVapra = 16,
    kSimPsyra = 17,
    kSimTelvo = 18,
    kSimGorvik = 19,
    kSimPretia = 20,
    kSimVerdel = 21,
    kSimHydrel4Tdl = 22,
    kSimPermeon = 23,
    kSimPumpex = 24,
};
constexpr int kSimFirstKind = 1;
constexpr int kSimLastKind = 24;

// How an instrument keeps a setting's value.
enum class SimValueForm {
    Text,    // a text of at most maxLength printable characters
    Number,  // a whole number
};

// One setting an instrument keeps, read with "get -COMMAND" and written with
// "set -COMMAND VALUE" (COMMAND is the setting's word, "sn", or a word and
// an index, "cal 3"). key names it in presets and dumps ("cal3").
struct SimSettingRow {
    const char* key;
    const char* command;
    SimValueForm form;
    unsigned maxLength;   // for texts
    const char* factory;  // the value a fresh firmware starts with ("" none)
    int fromVersion = 0;  // firmware before this version knows nothing of it
};

// One row per kind: what an instrument of the kind is and what it keeps.
// The loggers' settings are their own (SimLoggerSettings); for them
// settings is empty.
struct SimKindRow {
    int kind;
    const char* code;  // the code word of its version answer
    bool logger;
    bool login;    // takes commands only after the access code was typed
    bool battery;  // runs on a battery ("get -batt" tells its charge; others answer 100)
    bool records;  // keeps user and equation records
    std::span<const SimSettingRow> settings;
};

// The bootstrap loader and the memory of a kind's processor, as the
// instrument has them: the rate its loader is spoken to at, the main flash it
// lets be erased and written, the INFO memory (where the firmware keeps its
// calibration) in segments, and how long the instrument takes to come up in
// its firmware once the loader wrote the vectors.
struct SimKindMemory {
    int loaderBaud;
    bool extended;               // addresses travel with five hex digits (20 bits)
    std::uint32_t flashStart;    // main flash, erased and written by the loader
    std::uint32_t flashEnd;      // first address past it
    std::uint32_t infoStart;     // INFO memory
    std::uint32_t infoSegment;   // its segment size
    unsigned infoSegments;       // its segments
    unsigned infoErasable;       // those from infoStart on that the loader
                                 // erases; the rest are locked (factory data)
    unsigned bootMs;             // from the vectors to the firmware's first answer
};

// The memory of a kind; null for a number that is no kind.
const SimKindMemory* SimKindMemoryOf(int kind);

// The row of a kind; null for a number that is no kind.
const SimKindRow* SimKindRowOf(int kind);

// The code word of a kind ("TX" for the reader); "" for a number that is no
// kind.
const char* SimKindCode(int kind);

// The data loggers: Kelo, Kelob, Kelox, Pellora, Telvo and Gorvik.
bool SimKindIsLogger(int kind);

// The version number in a version text ("TX 1.73" gives 173, "TX 2.0"
// 200), as the firmware itself counts it; 0 when the text holds none.
int SimVersionNumber(const std::string& versionText);

// A version number as the firmware shows it: 173 as "1.73".
std::string SimVersionString(int version);
