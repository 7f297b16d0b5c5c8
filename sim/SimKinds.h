#pragma once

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
