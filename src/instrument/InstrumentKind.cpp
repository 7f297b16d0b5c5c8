/*
 * Keeps the table of instrument kinds and turns a kind and a version number into a filled
 * InstrumentInfo. kRows is indexed directly by the kind value, so its rows must stay in the enum's
 * order from UNKNOWN to END. Each row supplies the flags, the display name and the restart wait.
 * LayoutOf, VersionWindowOf and IsUpdatable supply the memory layout, the version window and
 * whether an update is allowed, by switching on the kind. ParseVersionText reads an instrument's
 * version text into a kind and a number and passes them to FillInstrumentInfo, and
 * FindKindByShortCode is the lookup from short code to kind that the parser uses.
 */
#include "instrument/InstrumentKind.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// clang-format off
const InstrumentKindRow kRows[END + 1] = {
    // short code   display name        version-finder path                     S  E  W  B  L  T  P  N  X  restart
    {"UNKNOWN",   "UNKNOWN",          "",                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 7000},
    {"KELO",      "Kelo",             "/versionfinder/Kelo-Firmware.html",    1, 0, 1, 1, 0, 1, 1, 0, 0, 1000},
    {"KELOB",     "Kelob",            "/versionfinder/Kelob-Firmware.html",   1, 0, 1, 1, 0, 1, 1, 0, 0, 1000},
    {"KELOX",     "Kelox",            "/versionfinder/Kelox-Firmware.html",   1, 1, 1, 1, 0, 1, 1, 0, 0, 6000},
    {"PL",        "Pellora",          "/versionfinder/Pellora-Firmware.html", 1, 1, 1, 1, 0, 0, 1, 0, 0, 6000},
    {"QW",        "Quarrow",          "",                                     1, 1, 1, 0, 0, 0, 1, 0, 0, 4000},
    {"HLITE",     "Hydrel Lite",      "/versionfinder/HLite-Firmware.txt",    1, 0, 0, 0, 1, 0, 0, 0, 0, 8500},
    {"CR",        "Caloret",          "/versionfinder/caloret-firmware.html", 1, 1, 1, 1, 0, 1, 0, 0, 0, 7000},
    {"LX9",       "Lumira LX-9",      "/versionfinder/LX9Firmware.txt",       1, 1, 1, 0, 0, 1, 0, 1, 0, 3000},
    {"SX",        "Stomex",           "/versionfinder/stomex-firmware.html",  1, 1, 1, 1, 0, 1, 0, 1, 0, 7000},
    {"QUORIN-TE", "Digital Sensor",   "",                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 1000},
    {"SRBL",      "Sorbel IG",        "/versionfinder/SRBL-Firmware.txt",     1, 1, 1, 0, 0, 1, 0, 0, 0, 2000},
    {"HQB",       "Hydrel Series 3",  "/versionfinder/HYS3-Firmware.txt",     1, 0, 0, 0, 1, 0, 0, 0, 0, 2000},
    {"QCD",       "QCD",              "",                                     1, 0, 0, 1, 0, 0, 0, 0, 0, 7000},
    {"TX",        "Tallix",           "/versionfinder/Tallix-Firmware.html",  1, 1, 1, 1, 0, 1, 0, 0, 0, 2000},
    {"HY4",       "Hydrel 4",         "/versionfinder/HydrelSeries4.txt",     1, 1, 1, 0, 1, 1, 0, 0, 1, 14000},
    {"Vapra",     "Hydrel Vapra",     "/versionfinder/VapraFirmware.txt",     1, 1, 1, 0, 0, 1, 0, 0, 1, 9500},
    {"Psyra",     "Psyra",            "/versionfinder/Psyra-Firmware.txt",    1, 0, 0, 0, 1, 0, 0, 0, 0, 2000},
    {"TELVO",     "Telvo",            "/versionfinder/Telvo-Firmware.html",   1, 1, 1, 1, 0, 1, 1, 0, 0, 6000},
    {"GVK",       "Gorvik Logger",    "/versionfinder/Gorvik-Firmware.html",  1, 1, 1, 0, 0, 1, 1, 0, 0, 6000},
    {"PRETIA",    "Hydrel Pretia",    "/versionfinder/Pretia-Firmware.txt",   1, 0, 0, 0, 1, 0, 0, 0, 0, 2000},
    {"VERDEL",    "verdel",           "",                                     1, 0, 0, 0, 0, 1, 1, 0, 1, 6000},
    {"HY4TDL",    "Hydrel 4 TDL",     "/versionfinder/HY4TDL-Firmware.txt",   1, 1, 1, 0, 0, 1, 0, 0, 1, 8000},
    {"PXW",       "Permeon",          "/versionfinder/PXW-Firmware.txt",      1, 1, 1, 1, 0, 1, 0, 0, 1, 8000},
    {"PUMPEX",    "Pumpex",           "/versionfinder/Pumpex-Firmware.txt",   1, 0, 0, 1, 0, 0, 0, 0, 0, 2000},
    {"END",       "END",              nullptr,                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
// clang-format on

struct MemoryLayout {
    // The flash range, the info segments and the loader's baud rate, all copied unchanged into
    // InstrumentInfo.
    std::uint32_t flashStart, flashEnd, infoStart, infoSegments, infoSegmentSize, loaderBaud;
};

// Any kind not listed gets the default layout: flash from 0x1100, two 128-byte info segments at
// 0x1000, and the loader at 9600 baud.
MemoryLayout LayoutOf(int kind)
{
    switch (kind) {
    case TALLIX:
    case HY4:
    case VERDEL:
    case PERMEON:
        return {0x2100, 0x1FF00, 0x1000, 3, 64, 57600};
    case VAPRA:
        return {0x5C00, 0x3BFFF, 0x1800, 3, 128, 57600};
    case HY4TDL:
        return {0x8000, 0x27FFF, 0x1800, 4, 128, 57600};
    case QUORIN_TE:
    case PUMPEX:
        return {0x8000, 0xF9FF, 0x1000, 3, 64, 9600};
    default:
        return {0x1100, 0xF9FF, 0x1000, 2, 128, 9600};
    }
}

// The firmware versions a kind's update accepts, where it limits them.
struct VersionWindow {
    // When limited is 0 the kind accepts any version, and minVersion and maxVersion are left at 0.
    std::uint8_t limited;
    std::uint32_t minVersion, maxVersion;
};

// The window is inclusive and uses the same major*100+minor*10+patch numbers, so HY4TDL accepts
// 2.00 to 2.99 (200 to 299).
VersionWindow VersionWindowOf(int kind)
{
    switch (kind) {
        case HY4:
            return {1, 202, 999};
        case HY4TDL:
            return {1, 200, 299};
        case QUORIN_TE:
            return {1, 406, 999};
        default:
            return {0, 0, 0};
    }
}

// Lowest version that can be updated, per kind: KELOX 1.02 (102) is refused and 1.03 (103)
// accepted. UNKNOWN, KELO and QUARROW are never updatable, and every kind not listed is updatable
// at any version.
bool IsUpdatable(int kind, std::uint32_t v)
{
    switch (kind) {
    case UNKNOWN:
    case KELO:
    case QUARROW:
        return false;
    case KELOX:
        return v >= 103;
    case PELLORA:
        return v >= 105;
    case HLITE:
        return v >= 118;
    case LX9:
        return v >= 150;
    case HQB:
        return v >= 351;
    default:
        return true;
    }
}

// snprintf cuts the text to size - 1 characters and always terminates it; a null text gives an
// empty string.
void CopyText(char* out, int size, const char* text)
{
    std::snprintf(out, static_cast<size_t>(size), "%s", text ? text : "");
}

}  // namespace

const InstrumentKindRow& KindRow(int kind)
{
    // END is in range and returns its terminator row, whose path is null; any value outside 0 to
    // END returns the UNKNOWN row.
    if (kind < UNKNOWN || kind > END) return kRows[UNKNOWN];
    return kRows[kind];
}

const char* KindShortCode(int kind) { return KindRow(kind).shortCode; }
const char* KindDisplayName(int kind) { return KindRow(kind).displayName; }
const char* KindVersionFinderPath(int kind)
{
    const char* path = KindRow(kind).versionFinderPath;
    // Turns END's null path into an empty string, so callers never get a null pointer.
    return path ? path : "";
}

InstrumentKind FindKindByShortCode(const char* word)
{
    if (!word) return UNKNOWN;
    // Only the kinds from KELO to PUMPEX are compared, so the words "UNKNOWN" and "END" find
    // nothing, and "tx" matches the row whose short code is TX.
    for (int kind = KELO; kind <= PUMPEX; ++kind)
        if (strcasecmp(word, kRows[kind].shortCode) == 0) return static_cast<InstrumentKind>(kind);
    return UNKNOWN;
}

void FillInstrumentInfo(int kind, std::uint32_t version, InstrumentInfo* info)
{
    if (!info) return;
    // END and any out-of-range kind are filled as UNKNOWN. The memset zeroes every field the row
    // does not set, including the text fields beyond their strings.
    if (kind < KELO || kind > PUMPEX) kind = UNKNOWN;
    std::memset(info, 0, sizeof *info);
    info->kind = static_cast<InstrumentKind>(kind);
    info->version = version;

    const InstrumentKindRow& row = kRows[kind];
    CopyText(info->name, kInstrumentNameSize, row.displayName);
    info->restartWaitMs = row.restartWaitMs;
    info->savesSettings = row.savesSettings;
    info->erasesData = row.erasesData;
    info->checksBattery = row.checksBattery;
    info->needsLogin = row.needsLogin;
    info->setsClock = row.setsClock;
    info->postInit = row.postInit;
    info->postUpdateNotice = row.postUpdateNotice;
    // The reader overrides its row: its loader takes five-digit addresses.
    info->extendedAddressing = kind == TALLIX ? 1 : row.extendedAddressing;
    const MemoryLayout layout = LayoutOf(kind);
    info->flashStart = layout.flashStart;
    info->flashEnd = layout.flashEnd;
    info->infoStart = layout.infoStart;
    info->infoSegments = layout.infoSegments;
    info->infoSegmentSize = layout.infoSegmentSize;
    info->loaderBaud = layout.loaderBaud;
    const VersionWindow window = VersionWindowOf(kind);
    info->versionWindow = window.limited;
    info->minVersion = window.minVersion;
    info->maxVersion = window.maxVersion;

    // Eligibility depends on the version as well as the kind, so it is worked out last, from the
    // caller's number.
    info->updatable = IsUpdatable(kind, version) ? 1 : 0;
}

// Gives kResultMissingArgument before anything is written to info. Every other path fills info,
// even when no kind is found.
int ParseVersionText(const char* text, InstrumentInfo* info)
{
    if (!text || !info || !*text) return kResultMissingArgument;

    int kind = UNKNOWN;
    std::uint32_t version = 0;
    int result = 1;
    if (std::strchr(text, '.')) {
        // The first word gets a buffer as long as the text itself, so no
        // word can overrun it; a word longer than 19 characters names no kind.
        std::string word(std::strlen(text) + 1, '\0');
        int major = 0, minor = 0, patch = 0;
        // The number after the word is read as a major number followed by two single digits. "TX
        // 1.73" gives 1*100+7*10+3 = 173, and any digit after the second is left unread.
        const int got = std::sscanf(text, "%s %d.%1d%1d", word.data(), &major, &minor, &patch);
        // Fewer than three fields means there is no number, or no digit after the dot. For example
        // "TX 1." reads only two fields, and "abc.def" reads only the word.
        if (got < 3) return kVersionTextUnknown;
        // A single digit after the dot leaves patch unread, so "TX 1.7" gives 170.
        if (got < 4) patch = 0;
        version = static_cast<std::uint32_t>(major * 100 + minor * 10 + patch);
        // sscanf wrote a terminated word into the oversized buffer; shrinking the string to that
        // NUL lets its length be checked.
        word.resize(std::strlen(word.c_str()));
        if (word.size() <= 19) kind = FindKindByShortCode(word.c_str());
        if (kind == UNKNOWN) result = kVersionTextUnknown;
    }
    FillInstrumentInfo(kind, version, info);
    // The original text is kept even when no kind was found, cut to 21 characters.
    CopyText(info->versionText, kVersionTextSize, text);
    return result;
}

void FormatVersion(std::uint32_t version, char* out, int size)
{
    if (!out || size <= 0) return;
    // Divides by 100 and prints two decimals: 173 becomes "1.73" and 1000 becomes "10.00".
    std::snprintf(out, static_cast<size_t>(size), "%.2f", version / 100.0);
}
