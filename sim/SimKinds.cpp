/*
 * Holds the simulator's fixed description of each instrument kind: a settings table per kind with
 * factory values, one row per kind tying its number to its version code word, flags and settings,
 * and one processor memory layout per kind. Both per-kind tables are indexed by kind number minus
 * kSimFirstKind, so their rows must stay in the order of the SimKind numbers. The lookup functions
 * check the range first and give null, an empty code or false outside it. The version helpers turn
 * a version answer into the firmware's number and back.
 */
#include "SimKinds.h"

#include <cstdio>

namespace {

using F = SimValueForm;

// The settings each kind keeps, with the values a fresh firmware starts
// with. Texts are kept up to the length the instrument has room for.

const SimSettingRow kHydrelLite[] = {
    {"sn", "sn", F::Text, 15, "HL-40117"},
    {"lang", "lang", F::Number, 0, "1"},
    {"contr", "contr", F::Number, 0, "12"},
    {"fvals", "fvals", F::Text, 256, "1.000 0.000 25.0"},
    {"uvals", "uvals", F::Text, 256, "0.950 0.020"},
    {"hadj", "hadj", F::Text, 256, "0.000 1.000"},
    {"tau", "tau", F::Number, 0, "30"},
};

// Caloret keeps its ADC pair and sample setting as texts, and its units as a number.
const SimSettingRow kCaloret[] = {
    {"sn", "sn", F::Text, 15, "CR-22045"},
    {"contr", "contr", F::Number, 0, "9"},
    {"units", "units", F::Number, 0, "0"},
    {"adc", "adc", F::Text, 16, "512 1023"},
    {"sample", "sample", F::Text, 256, "10 2 60"},
};

// Firmware 2.00 brought the serial number, contrast and configuration.
const SimSettingRow kLumira[] = {
    {"adccal", "adccal", F::Text, 63, "1.0021 -0.0034"},
    {"loc", "loc", F::Text, 256, "Greenhouse 2, bench 4"},
    {"x", "x", F::Text, 16, "0.8150"},
    {"ext", "ext", F::Text, 16, "1.0000"},
    {"sn", "sn", F::Text, 15, "LX9-3301", 200},
    {"contr", "contr", F::Number, 0, "7", 200},
    {"config", "config", F::Text, 64, "A1 F0 30", 200},
};

const SimSettingRow kStomex[] = {
    {"sn", "sn", F::Text, 15, "SX-11873"},
    {"contr", "contr", F::Number, 0, "10"},
    {"fvals", "fvals", F::Text, 256, "0.512 0.000"},
    {"units", "units", F::Number, 0, "1"},
};

const SimSettingRow kSorbel[] = {
    {"sn", "sn", F::Text, 15, "SRBL-0671"},
    {"adccal", "adccal", F::Text, 63, "0.9987 0.0012"},
    {"wtoffset", "wtoffset", F::Text, 63, "-0.35"},
    {"p1offset", "p1offset", F::Text, 63, "0.08"},
    {"auto", "auto", F::Text, 63, "600"},
    {"wtfactory", "wtfactory", F::Text, 63, "-0.30"},
    {"sys", "sys", F::Text, 256, "25 101.3 0"},
};

// Hydrel 3 keeps no serial number setting, only its calibration and configuration.
const SimSettingRow kHydrel3[] = {
    {"adccal", "adccal", F::Text, 63, "1.0005 0.0000"},
    {"config", "config", F::Text, 64, "S3 10 1"},
};

const SimSettingRow kQcd[] = {
    {"i", "i", F::Text, 8, "QCD00001"},
    {"sn", "sn", F::Text, 15, "QCD-5512"},
};

// Here key and command differ: the key has no space ("cal3") while the command is a word and an
// index ("cal 3"), so a setting sent to the instrument must use command, not key. Entries from cal
// 3 on start empty.
const SimSettingRow kTallix[] = {
    {"i", "i", F::Text, 8, "TALLIX01"},
    {"sn", "sn", F::Text, 15, "TX-104522"},
    {"contr", "contr", F::Number, 0, "14"},
    {"adc15", "adc15", F::Text, 256, "120 20 121 21 122 22"},
    {"adc30", "adc30", F::Text, 256, "128 10 129 11 130 12"},
    {"cal0", "cal 0", F::Text, 256, "TE10 0.9981 0.0120"},
    {"cal1", "cal 1", F::Text, 256, "TE12 1.0034 -0.0040"},
    {"cal2", "cal 2", F::Text, 256, "MP20 0.9875 0.1500"},
    {"cal3", "cal 3", F::Text, 256, ""},
    {"cal4", "cal 4", F::Text, 256, ""},
    {"cal5", "cal 5", F::Text, 256, ""},
    {"cal6", "cal 6", F::Text, 256, ""},
    {"cal7", "cal 7", F::Text, 256, ""},
    {"cal8", "cal 8", F::Text, 256, ""},
    {"cal9", "cal 9", F::Text, 256, ""},
    {"cal10", "cal 10", F::Text, 256, ""},
    {"cal11", "cal 11", F::Text, 256, ""},
    {"cal12", "cal 12", F::Text, 256, ""},
    {"cal13", "cal 13", F::Text, 256, ""},
    {"cal14", "cal 14", F::Text, 256, ""},
    {"cal15", "cal 15", F::Text, 256, ""},
    {"cal16", "cal 16", F::Text, 256, ""},
    {"cal17", "cal 17", F::Text, 256, ""},
    {"cal18", "cal 18", F::Text, 256, ""},
    {"cal19", "cal 19", F::Text, 256, ""},
};

// The sensor type is set to 0 before the settings are read; firmware 2.05
// brought the user values.
const SimSettingRow kHydrel4[] = {
    {"sn", "sn", F::Text, 15, "HY4-10233"},
    {"config", "config", F::Text, 64, "1637"},
    {"tadj", "tadj", F::Text, 256, "0.00 1.000"},
    {"sensor", "sensor", F::Number, 0, "0"},
    {"pvuser", "pvuser", F::Text, 256, "0.000 0.000 0.000", 205},
};

const SimSettingRow kVapra[] = {
    {"sn", "sn", F::Text, 15, "VP-2087"},
    {"config", "config", F::Text, 64, "V2 0 1 1"},
    {"p", "p", F::Text, 256, "0.25 1.10 0.00"},
    {"pv", "pv", F::Text, 256, "0.00 0.00"},
    {"c76", "c76", F::Text, 256, "76 1 0"},
    {"tadj", "tadj", F::Text, 256, "-0.10 1.000"},
};

const SimSettingRow kPsyra[] = {
    {"sn", "sn", F::Text, 15, "PS-7710"},
    {"config", "config", F::Text, 64, "P1 5 0"},
};

const SimSettingRow kPretia[] = {
    {"sn", "sn", F::Text, 15, "PR-3391"},
    {"config", "config", F::Text, 64, "R2 1 0"},
};

// Its calibration entries are numbered from 1, written without a space.
const SimSettingRow kVerdel[] = {
    {"sn", "sn", F::Text, 15, "VD-0142"},        {"cal1", "cal1", F::Text, 256, "1.0000 0.0000"},
    {"cal2", "cal2", F::Text, 256, "0.9950 0.0100"}, {"cal3", "cal3", F::Text, 256, ""},
    {"cal4", "cal4", F::Text, 256, ""},             {"cal5", "cal5", F::Text, 256, ""},
    {"cal6", "cal6", F::Text, 256, ""},             {"cal7", "cal7", F::Text, 256, ""},
};

// Like Hydrel 4 it keeps records (see its row in kKinds), but no row carries a fromVersion, so
// firmware of any version knows all of these settings.
const SimSettingRow kHydrel4Tdl[] = {
    {"sn", "sn", F::Text, 15, "TDL-4410"},
    {"p0", "p0", F::Text, 256, "1.2500"},
    {"p3", "p3", F::Text, 256, "0.0031"},
    {"p5", "p5", F::Text, 256, "0.9000"},
    {"lwidth", "lwidth", F::Text, 256, "0.075"},
    {"ltemp", "ltemp", F::Text, 256, "25.0"},
    {"current", "current", F::Text, 256, "42.5"},
    {"p1", "p1", F::Text, 256, "-0.0100"},
    {"config", "config", F::Text, 64, "1702"},
    {"tadj", "tadj", F::Text, 256, "0.05 1.000"},
};

const SimSettingRow kPermeon[] = {
    {"sn", "sn", F::Text, 15, "PXW-0905"},
    {"contr", "contr", F::Number, 0, "11"},
    {"usage", "usage", F::Text, 256, "0 0 0"},
    {"p", "p", F::Text, 256, "0.40 2.00"},
    {"units", "units", F::Text, 256, "kPa"},
    {"tadj", "tadj", F::Text, 256, "0.00 1.000"},
};

// Pumpex keeps only its serial number.
const SimSettingRow kPumpex[] = {
    {"sn", "sn", F::Text, 15, "PX-1204"},
};

//   kind                code         logger login  battery records settings
const SimKindRow kKinds[] = {
    {kSimKelo, "KELO", true, false, true, false, {}},
    {kSimKelob, "KELOB", true, false, true, false, {}},
    {kSimKelox, "KELOX", true, false, true, false, {}},
    {kSimPellora, "PL", true, false, true, false, {}},
    {kSimQuarrow, "QW", false, false, false, false, {}},
    {kSimHydrelLite, "HLITE", false, true, false, false, kHydrelLite},
    {kSimCaloret, "CR", false, false, true, false, kCaloret},
    {kSimLumira, "LX9", false, false, false, false, kLumira},
    {kSimStomex, "SX", false, false, true, false, kStomex},
    {kSimDigitalSensor, "QUORIN-TE", false, false, false, false, {}},
    {kSimSorbel, "SRBL", false, false, false, false, kSorbel},
    {kSimHydrel3, "HQB", false, true, false, false, kHydrel3},
    {kSimQcd, "QCD", false, false, true, false, kQcd},
    {kSimTallix, "TX", false, false, true, false, kTallix},
    {kSimHydrel4, "HY4", false, true, false, true, kHydrel4},
    {kSimVapra, "Vapra", false, false, false, true, kVapra},
    {kSimPsyra, "Psyra", false, true, false, false, kPsyra},
    {kSimTelvo, "TELVO", true, false, true, false, {}},
    {kSimGorvik, "GVK", true, false, true, false, {}},
    {kSimPretia, "PRETIA", false, true, false, false, kPretia},
    {kSimVerdel, "VERDEL", false, false, false, false, kVerdel},
    {kSimHydrel4Tdl, "HY4TDL", false, false, false, true, kHydrel4Tdl},
    {kSimPermeon, "PXW", false, false, true, false, kPermeon},
    {kSimPumpex, "PUMPEX", false, false, true, false, kPumpex},
};
// Checks only the count: a row left out or added fails to build, but two rows swapped would not,
// since nothing compares a row's kind field with its place.
static_assert(sizeof kKinds / sizeof kKinds[0] == kSimLastKind, "one row per kind");

// The processors the kinds are built on. The older instruments run an
// MSP430 whose loader speaks at 9600 baud with 16-bit addresses; the newer
// ones a larger part with 20-bit addresses and a loader at 57600 baud. The
// loader's own code sits at 0xFA00 to 0xFDFF in every one of them.
constexpr SimKindMemory Small(unsigned bootMs)
{
    // Small part: main flash from 0x1100 up to the loader code at 0xFA00, INFO memory of two
    // 128-byte segments at 0x1000, both erasable; addresses fit in four hex digits.
    return {9600, false, 0x1100, 0xFA00, 0x1000, 128, 2, 2, bootMs};
}
constexpr SimKindMemory Large(unsigned bootMs)
{
    // Large part: main flash runs to 0x1FF00, past 16 bits, so addresses travel with five digits.
    // INFO memory is four 64-byte segments, of which the loader erases the first three; the fourth
    // holds locked factory data.
    return {57600, true, 0x2100, 0x1FF00, 0x1000, 64, 4, 3, bootMs};
}

// Indexed like kKinds, by kind number minus one; the trailing comments give that number. Rows
// spelled out in full are kinds that fit neither Small nor Large, such as the digital sensor, a
// 9600-baud part with flash from 0x8000 and four 64-byte INFO segments.
const SimKindMemory kMemory[] = {
    Small(250),                                             // 1 Kelo
    Small(250),                                             // 2 Kelob
    Small(1500),                                            // 3 Kelox
    Small(1500),                                            // 4 Pellora
    Small(1000),                                            // 5 Quarrow
    Small(2100),                                            // 6 Hydrel Lite
    Small(1750),                                            // 7 Caloret
    Small(750),                                             // 8 Lumira
    Small(1750),                                            // 9 Stomex
    {9600, false, 0x8000, 0xFA00, 0x1000, 64, 4, 3, 250},   // 10 digital sensor
    Small(500),                                             // 11 Sorbel
    Small(500),                                             // 12 Hydrel 3
    Small(1750),                                            // 13 QCD
    Large(500),                                             // 14 Tallix
    Large(3500),                                            // 15 Hydrel 4
    {57600, true, 0x5C00, 0x3C000, 0x1800, 128, 4, 3, 2400},  // 16 Vapra
    Small(500),                                             // 17 Psyra
    Small(1500),                                            // 18 Telvo
    Small(1500),                                            // 19 Gorvik
    Small(500),                                             // 20 Pretia
    Large(1500),                                            // 21 Verdel
    {57600, true, 0x8000, 0x28000, 0x1800, 128, 4, 4, 2000},  // 22 Hydrel 4 TDL
    Large(2000),                                            // 23 Permeon
    {9600, false, 0x8000, 0xFA00, 0x1000, 64, 4, 3, 500},   // 24 Pumpex
};
// As for kKinds, only the count is checked, not the order.
static_assert(sizeof kMemory / sizeof kMemory[0] == kSimLastKind, "one memory per kind");

}  // namespace

const SimKindMemory* SimKindMemoryOf(int kind)
{
    // The range check comes before indexing, so kind 0 or 25 gives null rather than a read past
    // the table. Kind 14 gives kMemory[13], which is Large(500).
    if (kind < kSimFirstKind || kind > kSimLastKind) return nullptr;
    return &kMemory[kind - kSimFirstKind];
}

const SimKindRow* SimKindRowOf(int kind)
{
    if (kind < kSimFirstKind || kind > kSimLastKind) return nullptr;
    return &kKinds[kind - kSimFirstKind];
}

const char* SimKindCode(int kind)
{
    const SimKindRow* row = SimKindRowOf(kind);
    // An unknown kind gives "" rather than null, so a caller can print the code or test its first
    // character without a null check.
    return row ? row->code : "";
}

bool SimKindIsLogger(int kind)
{
    const SimKindRow* row = SimKindRowOf(kind);
    // False both for a kind that is no logger and for a number that is no kind.
    return row && row->logger;
}

int SimVersionNumber(const std::string& versionText)
{
    int major = 0, minor = 0, patch = 0;
    // %*s skips the code word and %d reads the major number. Each %1d then reads a single digit
    // after the dot, so "TX 1.73" gives 1, 7 and 3, and read is 3.
    const int read = std::sscanf(versionText.c_str(), "%*s %d.%1d%1d", &major, &minor, &patch);
    // Anything short of a major number and one minor digit counts as no version. That includes an
    // empty text, for which sscanf gives EOF.
    if (read < 2) return 0;
    // A missing second digit counts as zero: "TX 2.0" reads 2 and 0 and gives 200, and "TX 2.05"
    // gives 205, the form the fromVersion fields use.
    return major * 100 + minor * 10 + (read >= 3 ? patch : 0);
}

std::string SimVersionString(int version)
{
    char text[24];
    // The hundreds become the major number and the rest two digits after the dot: 205 gives "2.05"
    // and 170 gives "1.70", which SimVersionNumber reads back as the same numbers.
    std::snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
    return text;
}
