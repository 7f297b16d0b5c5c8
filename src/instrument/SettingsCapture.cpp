// Capturing an instrument's settings before its firmware is replaced and
// writing them back afterwards: loggers through the device layer's
// DeviceSettings, the digital sensor through the sensor bus, every other
// kind one get or set command per selected setting (GetInstInfo,
// SetInstInfo), the record lists with the record commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"
#include "instrument/InstrumentParse.h"
#include "instrument/Orva_protocol.h"
#include "instrument/RestoreCheck.h"
#include "instrument/SettingsStorage.h"
#include "sensorbus/OrvaSDI12.h"
#include "serial/Timing.h"

namespace {

constexpr unsigned kSettingTimeoutMs = 2000;
constexpr unsigned kSerialWriteTimeoutMs = 4000;
constexpr unsigned kSetAnswerSize = 64;
// Used both for reading and for writing the serial number.
constexpr int kSerialTries = 3;
constexpr unsigned kSensorTypeTimeoutMs = 2000;
constexpr unsigned kSensorTypeAnswerSize = 32;
// A "set" command: the longest value (256 characters) and its command word.
constexpr unsigned kSetCommandSize = kSettingsLongTextSize + 64;

// Longest values read, by field (the field holds one more).
constexpr unsigned kLongMax = kSettingsLongTextSize - 1;
constexpr unsigned kMediumMax = kSettingsMediumTextSize - 1;
constexpr unsigned kShortMax = kSettingsShortTextSize - 1;

// Calibration entries written at most: 20, or 7 for kind 21.
constexpr int kVerdelCalibrationEntries = 7;

// The order in which GetInstInfo and SetInstInfo take the selected bits.
constexpr std::uint32_t kGetOrder[] = {
    0x8,      0x2,      0x10,      0x800,     0x20,       0x40,       0x80,       0x100,
    0x100000, 0x8000,   0x200,     0x400,     0x1000,     0x20000,    0x2000,     0x80000000,
    0x4000,   0x800000, 0x1,       0x40000,   0x80000,    0x4,        0x200000,   0x1000000,
    0x2000000, 0x4000000, 0x10000000, 0x8000000, 0x20000000, 0x40000000, 0x400000,
};
// The same bits as kGetOrder in another order, without 0x200. A selection left holding only bits
// absent here makes SetInstInfo stop with a bad answer.
constexpr std::uint32_t kSetOrder[] = {
    0x2,      0x8,      0x10,      0x20,      0x800,      0x40,       0x80,       0x100,
    0x100000, 0x8000,   0x400,     0x1000,    0x20000,    0x2000,     0x80000000, 0x4000,
    0x800000, 0x1,      0x40000,   0x80000,   0x4,        0x200000,   0x1000000,  0x2000000,
    0x4000000, 0x20000000, 0x40000000, 0x400000, 0x10000000, 0x8000000,
};

// The p0 group: its read commands, the entries they fill, and the names of
// its write commands.
struct GroupEntry {
    const char* name;
    int entry;
};
// Entry 6 is not part of the group. Entries 0 and 7 are optional: they are cleared when unread and
// skipped on write when empty. All entries share s.cal with the numbered calibration list.
constexpr GroupEntry kCalibrationGroup[] = {
    {"p0", 0}, {"p3", 1}, {"p5", 2}, {"lwidth", 3}, {"ltemp", 4}, {"current", 5}, {"p1", 7},
};

template <std::size_t N>
std::uint32_t FirstInOrder(const std::uint32_t (&order)[N], std::uint32_t selection)
{
    // Returns the first bit in the order's sequence that the selection holds, so bits outside the
    // order are never picked; 0 when none is left.
    for (std::uint32_t bit : order)
        if (selection & bit) return bit;
    return 0;
}

// The selection OPSaveInfo reads for a kind that GetInstInfo serves; 0 for
// none.
std::uint32_t InstrumentSelection(int kind, std::uint32_t version)
{
    switch (kind) {
        case HLITE: return 0x4000007A;
        case CALORET: return 0x100192;
        // For LX9 and HY4, the firmware version chooses between two masks, at 200 and at 205.
        case LX9: return version >= 200 ? 0x7000C12 : 0x7000400;
        case STOMEX: return 0xB2;
        case SORBEL: return 0x80027402;
        case HQB: return 0xC00;
        case QCD: return 0x3;
        case TALLIX: return 0x2C0013;
        case HY4: return version >= 205 ? 0x38000842 : 0x38000802;
        case VAPRA: return 0x28400802;
        case PSYRA:
        case PRETIA: return 0x802;
        case HY4TDL: return 0x38000806;
        case PERMEON: return 0x20C08012;
        case PUMPEX: return 0x2;
        default: return 0;
    }
}

// The selection DeviceSettings reads for a logger kind.
SettingsMask LoggerSelection(int kind)
{
    switch (kind) {
        case KELOB: return 0x8000077;
        case PELLORA: return 0xD07;
        default: return 0x7FFEFFF;  // 3, 18, 19
    }
}

bool IsLogger(int kind)
{
    return kind == KELOB || kind == KELOX || kind == PELLORA || kind == TELVO || kind == GORVIK;
}

void CopyText(char* field, std::size_t size, const char* text)
{
    // snprintf truncates to size and terminates whenever size is non-zero.
    std::snprintf(field, size, "%s", text);
}

// The sum over a serial number that kinds 15 and 22 keep in their config:
// the character codes as signed bytes.
long SerialSum(const char* sn)
{
    long sum = 0;
    for (const char* c = sn; *c != '\0'; ++c)
        sum += static_cast<signed char>(*c);
    return sum;
}

}  // namespace

int Orva_protocol::WriteSetting(const char* command, const char* what, const char* shown, unsigned timeoutMs,
                                bool* confirmed)
{
    char answer[kSetAnswerSize] = {};
    int elapsed = 0;
    int r = Exchange(command, timeoutMs, answer, sizeof answer, &elapsed);
    // Only an answer holding "OK" turns the result into 1. A positive result without it is passed
    // back unchanged, which is why the serial number write asks for confirmed.
    const bool ok = r > 0 && AnswerHolds(answer, "OK");
    if (ok) {
        r = 1;
        Log(10, "SetInstInfo set %s to \"%s\" (%d ms)", what, shown, elapsed);
    }
    if (confirmed) *confirmed = ok;
    return r;
}

int Orva_protocol::GetSerialNumberStep()
{
    // An answer holding "OK" is the instrument confirming something else,
    // not a serial number.
    char sn[kSettingsSerialNumberSize] = {};
    int r = 0;
    // Up to three reads. An answer holding "OK" is turned into a bad answer and read again; after
    // the last try its code is returned.
    for (int attempt = 0; attempt < kSerialTries; ++attempt) {
        r = GetValueString("get -sn", kSettingTimeoutMs, sn, kSettingsSerialNumberSize - 1);
        if (r > 0 && AnswerHolds(sn, "OK")) r = kOPBadAnswer;
        if (r > 0) {
            CopyText(settings_.sn, sizeof settings_.sn, sn);
            break;
        }
        if (r == kDevEmptyAnswer) {
            // A reader that was never given a serial number answers with
            // nothing: that is its value, read whole, and nothing to write
            // back.
            settings_.sn[0] = '\0';
            Log(10, "GetInstInfo found no serial number in the instrument");
            // Returning 0 keeps GetSettingStep from setting the serial number bit, so SetInstInfo
            // does not write an empty serial number back.
            return 0;
        }
    }
    return r;
}

int Orva_protocol::GetCalibrationGroupStep()
{
    InstrumentSettings& s = settings_;
    int r = 0;
    bool held = false;
    for (const GroupEntry& g : kCalibrationGroup) {
        char command[32];
        std::snprintf(command, sizeof command, "get -%s", g.name);
        // Each entry is read into its own slot of s.cal. r ends as the result of the last entry,
        // p1, while held records whether any entry came back.
        r = GetValueString(command, kSettingTimeoutMs, s.cal[g.entry], kLongMax);
        if (r > 0) held = true;
        if (r <= 0 && (g.entry == 0 || g.entry == 7)) s.cal[g.entry][0] = '\0';
    }
    // GetSettingStep returns this step's result directly, so the group bit is set here, and only
    // when some entry was read.
    if (held) s.mask |= kSelCalibrationGroup;
    return r;
}

int Orva_protocol::GetListEntry(const char* command, char* destination, unsigned max)
{
    char line[kSetCommandSize];
    std::snprintf(line, sizeof line, "%s\r", command);
    const std::uint32_t start = MsTick();
    // AskValue hands the answer to the callback, which sorts it into end of list, lost, or a
    // value. Only a value is copied into destination, at most max characters.
    const int result = AskValue(line, kSettingTimeoutMs, [&](const char* answer) {
        switch (ReadListEntryAnswer(answer)) {
            case ListEntryAnswer::End:
                return static_cast<int>(kDevEmptyAnswer);
            case ListEntryAnswer::Lost:
                return static_cast<int>(kOPBadAnswer);
            case ListEntryAnswer::Value:
                break;
        }
        ReadValueLine(answer, destination, max);
        return 1;
    });
    if (result > 0) {
        Log(10, "GetValueString found %s \"%s\" (%d ms)", command, destination, static_cast<int>(MsTick() - start));
        return 1;
    }
    Log(10, "GetValueString received error %d executing command \"%s\" (%d ms)", result, command,
        static_cast<int>(MsTick() - start));
    // The instrument answered that there is no such entry: the list ends.
    if (result == kDevEmptyAnswer || result == kDevRefused) return 0;
    // Any other error, a lost answer included, reaches the caller as a negative code.
    return result;
}

int Orva_protocol::GetCalibrationStep()
{
    // The entries are read up to the first one the instrument says it does
    // not have (an empty answer or a refusal). An answer lost on the way
    // (silence, a cut or garbled line, tried as any read is) is no such end:
    // taking it for one would leave the later entries out of the file while
    // the flash that holds them is erased, so the save fails instead.
    InstrumentSettings& s = settings_;
    const bool verdel = kind_ == VERDEL;
    const int entries = verdel ? kVerdelCalibrationEntries : kCalibrationEntries;
    for (int i = 0; i < entries; ++i) {
        char command[32];
        // VERDEL numbers from 1 with no space ("get -cal1" to "get -cal7"); other kinds number
        // from 0 with one ("get -cal 0").
        std::snprintf(command, sizeof command, "get %s%d", verdel ? "-cal" : "-cal ", verdel ? i + 1 : i);
        const int r = GetListEntry(command, s.cal[i], kLongMax);
        if (r > 0) continue;
        s.cal[i][0] = '\0';
        // 0 means the instrument has no more entries: the slot is cleared and reading stops with
        // success.
        if (r == 0) break;
        // On a lost answer every earlier entry is cleared too, so no part of the list stays held.
        for (int j = 0; j < i; ++j)
            s.cal[j][0] = '\0';
        Log(1, "GetInstInfo lost the answer to \"%s\" (error %d): the calibration entries could not be read whole",
            command, r);
        return r;
    }
    return 1;
}

int Orva_protocol::GetSettingStep(std::uint32_t bit)
{
    InstrumentSettings& s = settings_;
    auto text = [this](const char* command, char* field, unsigned max) {
        const int got = GetValueString(command, kSettingTimeoutMs, field, max);
        // An empty answer becomes 0, which leaves the setting's bit unset without counting as a
        // failure; other results pass through.
        if (got != kDevEmptyAnswer) return got;
        // The instrument holds nothing there: read whole, nothing to write
        // back.
        field[0] = '\0';
        return 0;
    };
    auto number = [this](const char* command, std::int32_t* field) {
        return GetValueLong(command, kSettingTimeoutMs, field);
    };
    int r = 0;
    switch (bit) {
        case kSelName: r = text("get -i", s.name, kSettingsNameSize - 1); break;
        case kSelSerialNumber: r = GetSerialNumberStep(); break;
        case kSelCalibrationGroup: return GetCalibrationGroupStep();
        case kSelLang: r = number("get -lang", &s.lang); break;
        case kSelContr: r = number("get -contr", &s.contr); break;
        case kSelFvals: r = text("get -fvals", s.fvals, kLongMax); break;
        // HY4 and HY4TDL keep these values under pvuser.
        case kSelUvals: r = text(kind_ == HY4 || kind_ == HY4TDL ? "get -pvuser" : "get -uvals", s.uvals, kLongMax); break;
        case kSelUnits: r = number("get -units", &s.units); break;
        case kSelAdc: r = text("get -adc", s.adc, kShortMax); break;
        case kSelInt: r = number("get -int", &s.int_); break;
        case kSelAdccal: r = text("get -adccal", s.adccal, kMediumMax); break;
        case kSelConfig: r = text("get -config", s.config, kSettingsConfigSize - 1); break;
        case kSelWtoffset: r = text("get -wtoffset", s.wtoffset, kMediumMax); break;
        case kSelP1offset: r = text("get -p1offset", s.p1offset, kMediumMax); break;
        case kSelAuto: r = text("get -auto", s.auto_, kMediumMax); break;
        case kSelUsage: r = text("get -usage", s.usage, kLongMax); break;
        case kSelWtfactory: r = text("get -wtfactory", s.wtfactory, kMediumMax); break;
        case kSelAdc15: r = text("get -adc15", s.adc15, kLongMax); break;
        case kSelAdc30: r = text("get -adc30", s.adc30, kLongMax); break;
        case kSelSample:
            // Not every firmware has a sample setting: its absence is no
            // failure.
            text("get -sample", s.sample, kLongMax);
            r = 1;
            break;
        case kSelCalibration: r = GetCalibrationStep(); break;
        case kSelP:
            // The p values share the fvals field. On VAPRA, the pv values go into uvals only after
            // -p succeeded, and c76 fills calprefs with its result ignored.
            r = text("get -p", s.fvals, kLongMax);
            if (kind_ == VAPRA) {
                if (r > 0) r = text("get -pv", s.uvals, kLongMax);
                text("get -c76", s.calprefs, kLongMax);
            }
            break;
        // The same "get -units" command as kSelUnits, but the answer is kept as text in pcUnits.
        case kSelPcUnits: r = text("get -units", s.pcUnits, kLongMax); break;
        case kSelLocation: r = text("get -loc", s.location, kLongMax); break;
        case kSelChai: r = text("get -x", s.chai, kShortMax); break;
        case kSelExtCal: r = text("get -ext", s.extCal, kShortMax); break;
        case kSelUserRecords:
        case kSelEquationRecords:
        {
            RecordList& list = bit == kSelUserRecords ? userRecords_ : equationRecords_;
            r = GetRecords_Serial(&list, bit == kSelUserRecords ? kRecordUser : kRecordEquation);
            // A list read in part is kept (and the save partial).
            if (r > 0 || (r == kOPPartial && list.count > 0)) s.mask |= bit;
            return r;
        }
        case kSelTadj: r = text("get -tadj", s.tadj, kLongMax); break;
        case kSelTauHadj:
            // The pair counts as read whatever the instrument gave.
            if (text("get -hadj", s.hadj, kLongMax) > 0) number("get -tau", &s.tau);
            r = 1;
            break;
        case kSelSys: r = text("get -sys", s.sys, kLongMax); break;
        // A bit this switch does not read returns 0: no error and no mask bit.
        default: return 0;
    }
    // Any positive result is normalised to 1 and marks the bit as held, and held bits are what
    // SetInstInfo later writes.
    if (r > 0) {
        r = 1;
        s.mask |= bit;
    }
    return r;
}

int Orva_protocol::GetInstInfo(std::uint32_t selection)
{
    if (selection == 0) {
        Log(10, "GetInstInfo should be called with non-zero flags");
        return 0;
    }
    std::uint32_t s = selection;
    std::uint32_t previous = 0;
    int r = 0;
    int overall = 1;
    // A step's result is judged at the top of the next pass. An echo or no answer ends the loop
    // with that code; any other error marks the read partial and the loop goes on. Two bits whose
    // first read fails give kOPPartial; if only the last fails, the check after the loop returns
    // that step's own error.
    while (s != 0 && s != previous) {
        previous = s;
        if (r == kDevEcho || r == kResultNoAnswer) {
            overall = r;
            break;
        }
        if (r < 0) overall = kOPPartial;
        const std::uint32_t bit = FirstInOrder(kGetOrder, s);
        if (bit == 0) break;  // only bits that no step reads are left
        r = GetSettingStep(bit);
        // Each pass clears the bit it tried, so every selected bit is tried once at most.
        s &= ~bit;
        if (r < 0) NoteUnread(bit);
        if (bit == kSelCalibration && r < 0) {
            // A list read in part is no partial save: it is a failed one.
            overall = r;
            break;
        }
    }
    if (overall == 1 && r < 0) overall = r;
    if (overall < 0) Log(10, "GetInstInfo could not collect all settings");
    return overall;
}

void Orva_protocol::NoteUnread(std::uint32_t bit)
{
    std::string name;
    switch (bit) {
        case kSelCalibration:
        case kSelCalibrationGroup: name = "calibration"; break;
        case kSelUserRecords: name = "user records"; break;
        case kSelEquationRecords: name = "equations"; break;
        default: {
            // Names come from InstrumentSettingValues on an empty block. Bits that give no entry
            // there, such as sample, fall back to "setting" followed by the bit's number.
            const std::vector<SettingValue> values = InstrumentSettingValues(InstrumentSettings{}, bit);
            name = values.empty() ? "setting " + std::to_string(bit) : values.front().name;
            break;
        }
    }
    // Each name is kept once, however many bits map to it.
    for (const std::string& known : unreadSettings_)
        if (known == name) return;
    unreadSettings_.push_back(name);
}

int Orva_protocol::SetSettingStep(std::uint32_t bit)
{
    InstrumentSettings& s = settings_;
    char command[kSetCommandSize];
    // Both lambdas write into the shared command buffer. numberSetting formats the value twice,
    // once for the command and once for the log text.
    auto textSetting = [&](const char* format, const char* value, const char* what) {
        std::snprintf(command, sizeof command, format, value);
        return WriteSetting(command, what, value);
    };
    auto numberSetting = [&](const char* format, std::int32_t value, const char* what) {
        std::snprintf(command, sizeof command, format, static_cast<long>(value));
        char shown[24];
        std::snprintf(shown, sizeof shown, "%ld", static_cast<long>(value));
        return WriteSetting(command, what, shown);
    };
    switch (bit) {
        case kSelSerialNumber: {
            std::snprintf(command, sizeof command, "set -sn %s\r", s.sn);
            int r = 0;
            // Up to three writes; only a confirmed "OK" ends them early, otherwise the last try's
            // result stands.
            for (int attempt = 0; attempt < kSerialTries; ++attempt) {
                // Only "OK" ends the tries: a one-byte answer (a lone prompt)
                // also counts 1 but confirms nothing.
                bool confirmed = false;
                r = WriteSetting(command, "device serial number", s.sn, kSerialWriteTimeoutMs, &confirmed);
                if (confirmed) break;
            }
            // The instrument refused the serial number itself.
            return r == kDevRefused ? kDevValueRefused : r;
        }
        case kSelLang: return numberSetting("set -lang %ld\r", s.lang, "device language");
        case kSelContr: return numberSetting("set -contr %ld\r", s.contr, "device contrast");
        case kSelFvals: return textSetting("set -fvals %s\r", s.fvals, "fvals");
        case kSelConfig: return textSetting("set -config %s\r", s.config, "config");
        case kSelUvals:
            std::snprintf(command, sizeof command, "%s %s\r",
                          kind_ == HY4 || kind_ == HY4TDL ? "set -pvuser" : "set -uvals", s.uvals);
            return WriteSetting(command, "uvals/pvuser", s.uvals);
        case kSelUnits: return numberSetting("set -units %ld\r", s.units, "device units");
        case kSelAdc: return textSetting("set -adc %s\r", s.adc, "adc");
        case kSelSample: return textSetting("set -sample %s\r", s.sample, "sample");
        case kSelUsage: return textSetting("set -usage %s\r", s.usage, "usage");
        case kSelAdccal: return textSetting("set -adccal %s\r", s.adccal, "adccal");
        case kSelWtoffset: return textSetting("set -wtoffset %s\r", s.wtoffset, "wtoffset");
        case kSelWtfactory: return textSetting("set -wtfactory %s\r", s.wtfactory, "wtfactory");
        case kSelP1offset: return textSetting("set -p1offset %s\r", s.p1offset, "p1offset");
        case kSelSys: return textSetting("set -sys %s\r", s.sys, "sys");
        case kSelAuto: return textSetting("set -auto %s\r", s.auto_, "autosec");
        case kSelPcUnits: return textSetting("set -units %s\r", s.pcUnits, "pcUnits");
        case kSelName: return textSetting("set -i %s\r", s.name, "name");
        case kSelAdc15: return textSetting("set -adc15 %s\r", s.adc15, "adc15");
        case kSelAdc30: return textSetting("set -adc30 %s\r", s.adc30, "adc30");
        case kSelCalibrationGroup: {
            int r = 0;
            for (const GroupEntry& g : kCalibrationGroup) {
                const char* value = s.cal[g.entry];
                // Empty optional entries 0 and 7 are not sent; r holds only the last write's
                // result.
                if ((g.entry == 0 || g.entry == 7) && value[0] == '\0') continue;
                std::snprintf(command, sizeof command, "set -%s %s\r", g.name, value);
                r = WriteSetting(command, g.name, value);
            }
            return r;
        }
        case kSelCalibration: {
            const bool verdel = kind_ == VERDEL;
            const int entries = verdel ? kVerdelCalibrationEntries : kCalibrationEntries;
            int r = 0;
            // Writing stops at the first empty entry, as reading stops at the first missing one.
            // An empty first entry sends nothing and returns 0.
            for (int i = 0; i < entries && s.cal[i][0] != '\0'; ++i) {
                const int number = verdel ? i + 1 : i;
                std::snprintf(command, sizeof command, "set %s%d %s\r", verdel ? "-cal" : "-cal ", number, s.cal[i]);
                char what[16];
                std::snprintf(what, sizeof what, "cal %d", number);
                r = WriteSetting(command, what, s.cal[i]);
            }
            return r;
        }
        case kSelLocation: return textSetting("set -loc %s\r", s.location, "location");
        case kSelChai: return textSetting("set -x %s\r", s.chai, "chai");
        case kSelExtCal: return textSetting("set -ext %s\r", s.extCal, "ext");
        case kSelTadj: return textSetting("set -tadj %s\r", s.tadj, "tadj");
        case kSelTauHadj:
            // The tau write's result is dropped; the step reports the hadj write.
            numberSetting("set -tau %ld\r", s.tau, "tau");
            return textSetting("set -hadj %s\r", s.hadj, "hadj");
        case kSelP: {
            int r = textSetting("set -p %s\r", s.fvals, "-p");
            if (kind_ == VAPRA) {
                // On VAPRA the -pv result replaces that of -p, and a failed c76 write turns the
                // step's result into 0 rather than an error.
                r = textSetting("set -pv %s\r", s.uvals, "-pv");
                if (s.calprefs[0] != '\0' && textSetting("set -c76 %s\r", s.calprefs, "-c76") < 0) r = 0;
            }
            return r;
        }
        case kSelEquationRecords:
            // The instrument's own list is reset before the held list is written back.
            SendResetCommand("reset -eqn\r");
            return SetRecords_Serial(&equationRecords_, kRecordEquation);
        case kSelUserRecords:
            SendResetCommand("reset -users\r");
            return SetRecords_Serial(&userRecords_, kRecordUser);
        default:
            return 0;
    }
}

int Orva_protocol::SetInstInfo(std::uint32_t selection)
{
    if (selection == 0) {
        Log(10, "SetInstInfo should be called with non-zero flags");
        return 0;
    }
    std::uint32_t s = selection;
    std::uint32_t previous = 0;
    int r = 0;
    int overall = 1;
    // Unlike GetInstInfo, a pass that finds no writable bit is followed by one more. s then equals
    // previous, and the loop ends with kOPBadAnswer, which becomes the overall result unless an
    // earlier failure already made it kOPPartial.
    while (s != 0) {
        if (r == kDevEcho || r == kResultNoAnswer) {
            overall = r;
            break;
        }
        if (r < 0) overall = kOPPartial;
        if (s == previous) {
            // A selected bit that no step writes.
            r = kOPBadAnswer;
            break;
        }
        previous = s;
        const std::uint32_t bit = FirstInOrder(kSetOrder, s);
        if (bit == 0) continue;  // nothing left that a step writes: the next pass stops
        r = SetSettingStep(bit);
        s &= ~bit;
    }
    if (overall == 1 && r < 0) overall = r;
    if (overall < 0) Log(10, "SetInstInfo could not restore all settings");
    return overall;
}

void Orva_protocol::ArchiveSave(const char* path, const std::string& bytes)
{
    // Cleared first, so a failed copy leaves no path behind. A failure is only logged and does not
    // change the save's result.
    lastArchivePath_.clear();
    std::string sn;
    // The serial number passed to ArchiveSettings comes from the block that matches the kind's
    // settings layout.
    switch (SettingsLayoutOf(kind_)) {
        case SettingsLayout::Logger: sn = logger_.serialNumber; break;
        case SettingsLayout::Sensor: sn = sensor_->SerialNumber(); break;
        case SettingsLayout::Instrument: sn = settings_.sn; break;
    }
    std::string copy;
    const int r = ArchiveSettings(path, KindShortCode(kind_), sn, calendar_(nullptr), bytes, &copy);
    if (r < 0) {
        Log(1, "OPSaveInfo received error %d trying to keep a copy of the settings in %s", r,
            SettingsArchiveFolder(path).c_str());
        return;
    }
    lastArchivePath_ = copy;
    Log(10, "OPSaveInfo kept a copy of the settings in %s", copy.c_str());
}

int Orva_protocol::OPReadInfo()
{
    std::uint32_t selection = 0;
    int r = 0;
    // State left from an earlier save is reset before anything is read.
    lastArchivePath_.clear();
    lastFileResult_ = 0;
    lastFileSystemError_ = 0;
    unreadSettings_.clear();
    if (IsLogger(kind_)) {
        const SettingsMask wanted = LoggerSelection(kind_);
        SettingsMask mask = wanted;
        // mask goes in as the wanted settings and comes back as those actually read.
        r = device_->DeviceSettings(&logger_, &mask, Direction::Read);
        settingsLoaded_ = true;
        if (r == kOPUninitialized) {
            settingsLoaded_ = false;
            savedSelection_ = 0;
            Log(10, "OPSaveInfo does not save data for an uninitialized device");
            return r;
        }
        selection = mask;
        if (r == kOPPartial) {
            // Only wanted settings that the read left out are candidates for the unread list.
            SettingsMask missing = wanted & ~mask;
            // A logger without a radio module has no radio settings to read,
            // and the updater cannot ask for those its firmware does not
            // pass on to the module.
            if (device_->HasRadio() == 0 || !device_->RadioParametersReachable())
                missing &= ~static_cast<SettingsMask>(kSettingRadio);
            // Nor one without a cellular modem its network settings.
            if (device_->HasCellularModem() == 0)
                missing &= ~static_cast<SettingsMask>(kSettingApn | kSettingApnUser | kSettingApnPassword |
                                                      kSettingHost | kSettingAuthKey | kSettingIpPort);
            // An empty block is passed only to turn the missing bits into setting names.
            for (const SettingValue& unread : LoggerSettingValues(LoggerSettings{}, missing))
                unreadSettings_.push_back(unread.name);
            // Nothing the logger has was left unread.
            if (unreadSettings_.empty()) r = 1;
        }
    } else if (kind_ == QUORIN_TE) {
        r = sensor_->SDISaveSensorInfo();
    } else {
        const std::uint32_t wanted = InstrumentSelection(kind_, info_.version);
        // Kinds without a selection are refused before anything is sent.
        if (wanted == 0) return kOPNotSupported;
        if (kind_ == HY4) {
            // The sensor type must be 0 for the settings to read as they are.
            char answer[kSensorTypeAnswerSize] = {};
            int elapsed = 0;
            int t = Exchange("set -sensor 0\r", kSensorTypeTimeoutMs, answer, sizeof answer, &elapsed);
            // A failure here is only logged; the settings are read anyway.
            if (t > 0 && !AnswerHolds(answer, "OK")) t = kOPBadAnswer;
            if (t > 0)
                Log(10, "OPSaveInfo set HYS4 sensor type to '0' (%d ms)", elapsed);
            else
                Log(10, "OPSaveInfo received error %d setting HYS4 sensor type to '0' (%d ms)", t, elapsed);
        }
        r = GetInstInfo(wanted);
        // The mask built up by the reads becomes the saved selection; for QUORIN_TE the selection
        // stays 0.
        selection = settings_.mask;
    }
    // kOPPartial still counts as a usable read; other errors return before savedSelection_
    // changes.
    if (r < 0 && r != kOPPartial) {
        Log(1, "OPSaveInfo received error %d trying to collect device settings", r);
        return r;
    }
    settingsLoaded_ = true;
    savedSelection_ = selection;
    // A partial read always leaves at least one name for the operator.
    if (r == kOPPartial && unreadSettings_.empty()) unreadSettings_.push_back("some settings");
    return r == kOPPartial ? kOPPartial : 1;
}

int Orva_protocol::OPWriteHeldInfo(const char* path)
{
    const int w = WriteInfoFile(path);
    if (w < 0) {
        Log(1, "OPSaveInfo received error %d trying to save device settings to a temp file", w);
        return w;
    }
    Log(10, "OPSaveInfo successfully retrieved and saved device settings to a temp file");
    // The archive copy is made from lastFileBytes_ after the file is written; its failure does not
    // change the returned 1.
    ArchiveSave(path, lastFileBytes_);
    return 1;
}

int Orva_protocol::OPSaveInfo(const char* path)
{
    const int r = OPReadInfo();
    if (r < 0 && r != kOPPartial) return r;
    const int w = OPWriteHeldInfo(path);
    // A write error takes precedence over the read's result; otherwise a partial read is reported
    // as kOPPartial.
    return w < 0 ? w : r;
}

int Orva_protocol::OPRestoreInfo(const char* path, const char* newSerialNumber)
{
    // Only a non-empty new serial number replaces the held one.
    const bool replace = newSerialNumber && newSerialNumber[0] != '\0';
    lastFileResult_ = 0;
    damagedSettings_.clear();
    lastFileSystemError_ = 0;
    // The file is read only when no settings are held; settings held from a read are used as they
    // stand.
    if (!settingsLoaded_) {
        const int r = ReadInfoFile(path);
        if (r < 0) {
            Log(1, "OPRestoreInfo received error %d trying to read device settings from %s", r, path ? path : "");
            return r;
        }
    }
    settingsLoaded_ = true;
    // savedSelection_ is copied into the logger's mask for every kind; only the logger branches
    // use it.
    logger_.validMask = savedSelection_;

    int result = 0;
    if (IsLogger(kind_)) {
        if (replace) {
            CopyText(logger_.serialNumber, sizeof logger_.serialNumber, newSerialNumber);
            logger_.validMask |= kLogSerialNumber;
        }
        // A logger with a device ID keeps the serial number it has.
        if (logger_.validMask & kLogDeviceId) logger_.validMask &= ~static_cast<SettingsMask>(kLogSerialNumber);
        // Only the kind's own settings are written back: the version and a
        // trait read only to find the radio are the firmware's.
        SettingsMask mask = logger_.validMask & LoggerSelection(kind_) & ~static_cast<SettingsMask>(kSettingVersion);
        // mask goes in as the settings to write and comes back as those written. A write that
        // wrote nothing ends the restore, even without an error code.
        result = device_->DeviceSettings(&logger_, &mask, Direction::Write);
        if ((result < 0 && result != kOPPartial) || mask == 0) {
            Log(1, "OPRestoreInfo received error %d trying to upload device settings", result);
            return result;
        }
    } else if (kind_ == QUORIN_TE) {
        result = sensor_->SDIRestoreSensorInfo();
    } else if (kind_ >= HLITE && kind_ <= PUMPEX) {
        InstrumentSettings& s = settings_;
        if (replace) {
            char sn[kSettingsSerialNumberSize];
            CopyText(sn, sizeof sn, newSerialNumber);
            if ((kind_ == HY4 || kind_ == HY4TDL) && (s.mask & kSelConfig)) {
                // config carries a sum over the serial number. A config that
                // was never read is no number to correct: nothing is sent.
                const long config = std::strtol(s.config, nullptr, 10) - SerialSum(s.sn) + SerialSum(sn);
                std::snprintf(s.config, sizeof s.config, "%u", static_cast<unsigned>(config));
                s.mask |= kSelConfig;
            }
            CopyText(s.sn, sizeof s.sn, sn);
            s.mask |= kSelSerialNumber;
        }
        // Writes every bit held in the mask, including a serial number bit just set.
        result = SetInstInfo(s.mask);
    } else {
        return kOPNotSupported;
    }
    if (result >= 0 && !damagedSettings_.empty()) {
        // What the file held damaged was not written: the instrument keeps
        // its own values there, and the operator must hear of it.
        Log(1, "OPRestoreInfo did not restore the damaged settings of the file");
        result = kOPPartial;
    }
    if (result >= 0) Log(10, "OPRestoreInfo successfully restored device setting");
    return result;
}

int Orva_protocol::OPVerifyRestore(std::vector<std::string>* differing)
{
    // differing must not be null; it is cleared before anything else.
    differing->clear();
    const std::uint32_t start = MsTick();
    std::vector<SettingValue> sent;
    std::vector<SettingValue> read;
    int result = 1;
    if (IsLogger(kind_)) {
        // Both version settings are left out of the comparison.
        const SettingsMask selection = logger_.validMask & ~(kSettingVersion | kSettingRadioVersion);
        if (selection == 0) return 0;
        sent = LoggerSettingValues(logger_, selection);
        // The read starts from a copy of the held block, and only the settings listed in got are
        // compared, so one that does not come back counts as differing.
        LoggerSettings back = logger_;
        SettingsMask got = selection;
        result = device_->DeviceSettings(&back, &got, Direction::Read);
        read = LoggerSettingValues(back, got);
    } else if (kind_ >= HLITE && kind_ <= PUMPEX) {
        // Record lists are left out, so GetInstInfo does not read them again.
        const std::uint32_t selection = settings_.mask & ~(kSelUserRecords | kSelEquationRecords);
        if (selection == 0) return 0;
        sent = InstrumentSettingValues(settings_, selection);
        // Read into an empty block, so that a setting that does not come
        // back cannot pass for the value sent.
        const InstrumentSettings written = settings_;
        settings_ = InstrumentSettings{};
        // This read also adds any failed bits to unreadSettings_ through NoteUnread.
        result = GetInstInfo(selection);
        read = InstrumentSettingValues(settings_, settings_.mask);
        // The held block is put back whatever the read returned, so the values written stay held.
        settings_ = written;
    } else {
        Log(10, "OPVerifyRestore: the settings of this kind are not read back");
        return 0;
    }
    *differing = DifferingSettings(sent, read);
    // The count of settings that matched: with 12 sent and 2 differing, 10 is returned. The read's
    // own result appears only in the log.
    const int verified = static_cast<int>(sent.size() - differing->size());
    if (differing->empty()) {
        Log(10, "OPVerifyRestore verified %d restored settings (%d ms)", verified, static_cast<int>(MsTick() - start));
    } else {
        std::string names;
        for (const std::string& name : *differing)
            names += (names.empty() ? "" : ", ") + name;
        Log(1, "OPVerifyRestore found %d of %d restored settings not as written: %s (read back %d, %d ms)",
            static_cast<int>(differing->size()), static_cast<int>(sent.size()), names.c_str(), result,
            static_cast<int>(MsTick() - start));
    }
    return verified;
}

std::string Orva_protocol::HeldSerialNumber() const
{
    switch (SettingsLayoutOf(kind_)) {
        case SettingsLayout::Logger:
            return logger_.serialNumber;
        case SettingsLayout::Instrument:
            return settings_.sn;
        case SettingsLayout::Sensor:
            // For the sensor layout neither block holds a serial number, so an empty text is
            // returned.
            break;
    }
    return {};
}
