// The settings file's layouts, the value lookup and the readers that take
// a file's text back into the records it was written from.
#include "instrument/SettingsFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instrument/InstrumentKind.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"

namespace {

// Tag passed with every message that Log forwards, so this file's messages can be told apart in
// the log.
constexpr const char* kTag = "Orva_protocol";

// At most this many records of one type are kept in a file.
constexpr int kFileRecordsMax = kRecordsMax;
// Calibration entries kind 14 keeps; kind 22 keeps all of them, numbered
// from 01.
constexpr int kCalibrationLines = kCalibrationEntries;

// The format attribute lets the compiler check each call's arguments against its printf-style
// format string.
void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats in two passes. The first vsnprintf, with a null buffer, only measures the length n. The
// string then grows by n+1 so the second pass has room for its terminating NUL, and the NUL is
// trimmed off at the end. Example: out "ab" and a result "xyz" give n=3; out is resized to 6,
// "xyz\0" is written from index 2, and out is cut back to 5.
void AppendLine(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass needs its own copy; reusing args would
    // be undefined behaviour.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // An empty result (n=0) or an encoding error (n<0) leaves out unchanged.
    if (n > 0) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    // The copy is released on every path, including when nothing was appended.
    va_end(again);
}

void Log(OrvaLog* log, unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A null log drops the message silently, so callers may pass null when they don't want logging.
void Log(OrvaLog* log, unsigned level, const char* format, ...)
{
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->LogMessageV(level, kTag, format, args);
    va_end(args);
}

// at must point into text. at[-1] is only read after the at==text test fails, so the byte before
// the buffer is never touched. Either '\n' or '\r' counts as a line break, so CRLF, LF and lone-CR
// files all match.
bool IsLineStart(const char* text, const char* at)
{
    return at == text || at[-1] == '\n' || at[-1] == '\r';
}

// The first line of text that starts with key followed by "=\"".
const char* FindKeyAtLineStart(const char* text, const char* key)
{
    // Each strstr restarts one byte past the last hit, so every later occurrence is tried. The &&
    // chain stops at the NUL that may follow a key at the very end of the text, so p[keyLength+1]
    // is never read past it. Example: in name="x sn"\r\nsn="42", the first "sn" is rejected
    // because it is mid-line, and the second is returned.
    const std::size_t keyLength = std::strlen(key);
    for (const char* p = std::strstr(text, key); p; p = std::strstr(p + 1, key))
        if (IsLineStart(text, p) && p[keyLength] == '=' && p[keyLength + 1] == '"') return p;
    return nullptr;
}

// Writes NAME00, NAME01 and so on. It stops at list.count, at the file cap, or at the first record
// whose text is empty, so later records are dropped. This keeps the numbering contiguous, which
// the reader needs because it stops counting at the first missing key. Example: three records with
// the third one empty produce only NAME00 and NAME01.
void AppendRecordLines(std::string& out, const char* name, const RecordList& list)
{
    if (!list.records) return;
    for (int i = 0; i < list.count && i < kFileRecordsMax && list.records[i].text[0] != '\0'; ++i)
        AppendLine(out, "%s%02d=\"%s\"\r\n", name, i, list.records[i].text);
}

// A bit is set only when the reader reported success and kept at least one record. An error code
// or 0 leaves the bit clear. The equations list is skipped when equations is false, which is how
// the VAPRA reader asks for user records only.
void ReadRecordLists(const char* text, const SettingsFileRecords& records, bool equations, OrvaLog* log)
{
    InstrumentSettings& s = *records.settings;
    if (ReadRecordsFromText(records.users, kRecordUser, text, log) > 0 && records.users->count > 0)
        s.mask |= kSelUserRecords;
    if (equations && ReadRecordsFromText(records.equations, kRecordEquation, text, log) > 0 &&
        records.equations->count > 0)
        s.mask |= kSelEquationRecords;
}

// The calibration entries as kind 14 writes them: cal00 on, up to the
// first absent or empty one. The number read.
int ReadCalibrationFromZero(const char* text, InstrumentSettings& s)
{
    // ReadTextValue returns false for an empty value as well as an absent one, so the count stops
    // at either. Example: cal00 and cal01 set and cal02 empty give 2, and cal03 is not looked at
    // even if present.
    int found = 0;
    for (int i = 0; i < kCalibrationEntries; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "cal%02d", i);
        if (!ReadTextValue(text, key, s.cal[i], sizeof s.cal[i])) break;
        ++found;
    }
    return found;
}

// The calibration entries as kind 22 writes them: all twenty, cal01 for
// entry 0 on, empty ones included (the p0 group leaves entry 6 empty). The
// number of entries that hold a value.
int ReadCalibrationFromOne(const char* text, InstrumentSettings& s)
{
    int found = 0;
    // The loop never stops early. ReadTextValue clears each field before reading, so an absent or
    // empty key leaves that entry empty, and only the filled entries are counted. Key i+1 fills
    // entry i.
    for (int i = 0; i < kCalibrationEntries; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "cal%02d", i + 1);
        if (ReadTextValue(text, key, s.cal[i], sizeof s.cal[i])) ++found;
    }
    return found;
}

// tau and hadj belong together: their bit only when both were found.
void ReadTauHadj(const char* text, InstrumentSettings& s)
{
    // Both reads always run (they are not short-circuited), so each field is filled even when the
    // other is missing; only the mask bit waits for both.
    const bool tau = ReadNumberValue(text, "tau", &s.tau);
    const bool hadj = ReadTextValue(text, "hadj", s.hadj, sizeof s.hadj);
    if (tau && hadj) s.mask |= kSelTauHadj;
}

// Shared by the HY4 and HY4TDL readers. Each bit is set only for a value that is present,
// non-empty and whole. Both record lists (users and equations) are read.
void ReadKind15Group(const char* text, const SettingsFileRecords& records, OrvaLog* log)
{
    InstrumentSettings& s = *records.settings;
    if (ReadTextValue(text, "sn", s.sn, sizeof s.sn)) s.mask |= kSelSerialNumber;
    if (ReadTextValue(text, "config", s.config, sizeof s.config)) s.mask |= kSelConfig;
    if (ReadTextValue(text, "tadj", s.tadj, sizeof s.tadj)) s.mask |= kSelTadj;
    ReadTauHadj(text, s);
    if (ReadTextValue(text, "uvals", s.uvals, sizeof s.uvals)) s.mask |= kSelUvals;
    ReadRecordLists(text, records, true, log);
}

// The type line a kind's file must hold: type="CODE".
bool HasTypeLine(const char* text, const char* code)
{
    char wanted[64];
    // The closing quote is part of the pattern, so type="SX" does not match a line such as
    // type="SXT". The search covers the whole text, so the type line need not come first.
    std::snprintf(wanted, sizeof wanted, "type=\"%s\"", code);
    return std::strstr(text, wanted) != nullptr;
}

bool InstrumentTypeMatches(int kind, const char* text)
{
    // Kind 9's files have been written as SX, its short code, but were once
    // asked for as DV: both are its own.
    if (kind == STOMEX) return HasTypeLine(text, "SX") || HasTypeLine(text, "DV");
    // Every other kind must carry exactly its own short code.
    return HasTypeLine(text, KindShortCode(kind));
}

// This list must stay in step with InstrumentFileReadOf. ReadInstrumentSettingsText rejects any
// kind not listed here before it looks up a reader.
bool IsInstrumentReaderKind(int kind)
{
    switch (kind) {
        case HLITE: case CALORET: case LX9: case STOMEX: case SORBEL: case HQB: case QCD: case TALLIX:
        case HY4: case VAPRA: case PSYRA: case PRETIA: case HY4TDL: case PERMEON: case PUMPEX:
            return true;
        default:
            return false;
    }
}

bool IsLoggerKind(int kind)
{
    // These five kinds use the logger layout both when formatting (SettingsLayoutOf) and when
    // reading (ReadSettingsText).
    return kind == KELOB || kind == KELOX || kind == PELLORA || kind == TELVO || kind == GORVIK;
}

}  // namespace

SettingsLayout SettingsLayoutOf(int kind)
{
    // Logger kinds are tested first and QUORIN_TE second. Every other kind falls to the instrument
    // layout, including kinds that have no reader.
    if (IsLoggerKind(kind)) return SettingsLayout::Logger;
    if (kind == QUORIN_TE) return SettingsLayout::Sensor;
    return SettingsLayout::Instrument;
}

std::string FormatLoggerLines(const LoggerSettings& l)
{
    // Only what the save read goes in: a line for a setting that was not
    // read would come back at the restore as a value (a name of zeros, a
    // port of 0) and be written over the instrument's own.
    std::string out;
    // The lambda captures a copy of the mask, and each line below is tied to one bit. The type
    // line is written unconditionally and always comes first.
    const SettingsMask held = l.validMask;
    auto has = [held](std::uint32_t bit) { return (held & bit) != 0; };
    const std::uint8_t* p = l.ports;
    const std::uint8_t* d = l.depths;
    AppendLine(out, "type=\"%s\"\r\n", l.typeName);
    if (has(kLogDeviceId)) AppendLine(out, "deviceid=\"%s\"\r\n", l.deviceId);
    if (has(kLogName)) AppendLine(out, "name=\"%s\"\r\n", l.deviceName);
    if (has(kLogSerialNumber)) AppendLine(out, "sn=\"%s\"\r\n", l.serialNumber);
    if (has(kLogTrait)) AppendLine(out, "trait=\"%d\"\r\n", l.trait);
    if (has(kLogInterval)) AppendLine(out, "wake=\"%d\"\r\n", l.measurementInterval);
    if (has(kLogPadc)) AppendLine(out, "padc=\"%d\"\r\n", l.padcHz);
    // The five port and depth bytes are written as space-separated unsigned numbers, the exact
    // form ReadFiveBytesValue parses back.
    if (has(kLogPorts)) AppendLine(out, "ports=\"%u %u %u %u %u\"\r\n", p[0], p[1], p[2], p[3], p[4]);
    if (has(kLogDepths)) AppendLine(out, "depth=\"%u %u %u %u %u\"\r\n", d[0], d[1], d[2], d[3], d[4]);
    // Slopes and offsets share one bit, so they are always written as a pair. The Kelox reader
    // sets the bit again only when both lines parse and their first values are real.
    if (has(kLogAdc15)) {
        const std::uint8_t* s = l.adc15Slopes;
        const std::uint8_t* o = l.adc15Offsets;
        AppendLine(out, "ADC15 slopes=\"%u %u %u %u %u\"\r\n", s[0], s[1], s[2], s[3], s[4]);
        AppendLine(out, "ADC15 offsets=\"%u %u %u %u %u\"\r\n", o[0], o[1], o[2], o[3], o[4]);
    }
    if (has(kLogAdc30)) {
        const std::uint8_t* s = l.adc30Slopes;
        const std::uint8_t* o = l.adc30Offsets;
        AppendLine(out, "ADC30 slopes=\"%u %u %u %u %u\"\r\n", s[0], s[1], s[2], s[3], s[4]);
        AppendLine(out, "ADC30 offsets=\"%u %u %u %u %u\"\r\n", o[0], o[1], o[2], o[3], o[4]);
    }
    // radioMode is cast to int for %d. The reader parses it into an int32 and casts it back to the
    // unsigned field.
    if (has(kLogRadioMode)) AppendLine(out, "rmode=\"%d\"\r\n", static_cast<int>(l.radioMode));
    if (has(kLogRadioChannel)) AppendLine(out, "rch=\"%d\"\r\n", l.radioChannel);
    if (has(kLogRadioSubchannel)) AppendLine(out, "rsch=\"%d\"\r\n", l.radioSubchannel);
    if (has(kLogData)) AppendLine(out, "data=\"%d\"\r\n", l.dataParameter);
    if (has(kLogSite)) AppendLine(out, "site=\"%s\"\r\n", l.siteName);
    // "%+.5f" always writes a sign and five decimals; for example 47.1 becomes "+47.10000".
    // ReadRealValue needs strtod to consume exactly this text up to the closing quote.
    if (has(kLogLatitude)) AppendLine(out, "lat=\"%+.5f\"\r\n", l.latitude);
    if (has(kLogLongitude)) AppendLine(out, "lon=\"%+.5f\"\r\n", l.longitude);
    if (has(kLogTimeZone)) AppendLine(out, "timezone=\"%d\"\r\n", l.timeZone);
    if (has(kLogReport)) AppendLine(out, "report=\"%u\"\r\n", static_cast<unsigned>(l.reportMode));
    if (has(kLogApn)) AppendLine(out, "apn=\"%s\"\r\n", l.apn);
    if (has(kLogApnUser)) AppendLine(out, "user=\"%s\"\r\n", l.apnUser);
    if (has(kLogApnPassword)) AppendLine(out, "passwd=\"%s\"\r\n", l.apnPassword);
    if (has(kLogHost)) AppendLine(out, "host=\"%s\"\r\n", l.remoteHost);
    if (has(kLogAuthKey)) AppendLine(out, "authkey=\"%s\"\r\n", l.authKey);
    if (has(kLogIpPort)) AppendLine(out, "ipport=\"%u\"\r\n", static_cast<unsigned>(l.ipPort));
    if (has(kLogBuild)) AppendLine(out, "OrvaBuild=\"%s\"\r\n", l.buildInfo);
    return out;
}

std::string FormatInstrumentLines(int kind, const InstrumentSettings& s, const RecordList& users,
                                  const RecordList& equations)
{
    // Only the lines of the settings the save read (the bits of the mask),
    // every line of each: an unread contrast written as "0" would be sent
    // back as "set -contr 0". No save reads the build text, so it has no
    // line either (no reader of this layout takes it).
    std::string out;
    // has() is true when any of the given bits is set. This matters for fvals, which is tied to
    // two bits.
    auto has = [&s](std::uint32_t bits) { return (s.mask & bits) != 0; };
    AppendLine(out, "type=\"%s\"\r\n", KindShortCode(kind));
    if (has(kSelName)) AppendLine(out, "name=\"%s\"\r\n", s.name);
    if (has(kSelSerialNumber)) AppendLine(out, "sn=\"%s\"\r\n", s.sn);
    if (has(kSelLang)) AppendLine(out, "lang=\"%ld\"\r\n", static_cast<long>(s.lang));
    if (has(kSelContr)) AppendLine(out, "contr=\"%ld\"\r\n", static_cast<long>(s.contr));
    if (has(kSelConfig)) AppendLine(out, "config=\"%s\"\r\n", s.config);
    // The VAPRA and PERMEON readers mark fvals with kSelP, and the other readers mark it with
    // kSelFvals, so either bit brings the line back.
    if (has(kSelFvals | kSelP)) AppendLine(out, "fvals=\"%s\"\r\n", s.fvals);
    // The VAPRA reader marks uvals, fvals and calprefs all with kSelP, so for that kind kSelP
    // alone writes all three.
    if (has(kSelUvals) || (kind == VAPRA && has(kSelP))) AppendLine(out, "uvals=\"%s\"\r\n", s.uvals);
    if (has(kSelUnits)) AppendLine(out, "units=\"%ld\"\r\n", static_cast<long>(s.units));
    if (has(kSelAdc)) AppendLine(out, "adc=\"%s\"\r\n", s.adc);
    if (has(kSelAdccal)) AppendLine(out, "adccal=\"%s\"\r\n", s.adccal);
    if (kind == VAPRA && has(kSelP)) AppendLine(out, "calprefs=\"%s\"\r\n", s.calprefs);
    if (has(kSelPcUnits)) AppendLine(out, "PCUnits=\"%s\"\r\n", s.pcUnits);
    if (has(kSelSample)) AppendLine(out, "sample=\"%s\"\r\n", s.sample);
    if (has(kSelUsage)) AppendLine(out, "usage=\"%s\"\r\n", s.usage);
    if (has(kSelAdc15)) AppendLine(out, "adc15=\"%s\"\r\n", s.adc15);
    if (has(kSelAdc30)) AppendLine(out, "adc30=\"%s\"\r\n", s.adc30);
    if (has(kSelLocation)) AppendLine(out, "location=\"%s\"\r\n", s.location);
    if (has(kSelChai)) AppendLine(out, "chai=\"%s\"\r\n", s.chai);
    if (has(kSelExtCal)) AppendLine(out, "extCal=\"%s\"\r\n", s.extCal);
    if (has(kSelTadj)) AppendLine(out, "tadj=\"%s\"\r\n", s.tadj);
    // The reader sets kSelTauHadj only when both values were found, so both lines are written
    // together.
    if (has(kSelTauHadj)) {
        AppendLine(out, "tau=\"%ld\"\r\n", static_cast<long>(s.tau));
        AppendLine(out, "hadj=\"%s\"\r\n", s.hadj);
    }
    // TALLIX is written from cal00 and stops at the first empty entry, the form
    // ReadCalibrationFromZero reads. HY4TDL writes every entry, empty ones too, with entry i under
    // key i+1. ReadHy4TdlFile tells the two numberings apart by whether cal00 exists.
    if (kind == TALLIX && has(kSelCalibration)) {
        for (int i = 0; i < kCalibrationLines && s.cal[i][0] != '\0'; ++i)
            AppendLine(out, "cal%02d=\"%s\"\r\n", i, s.cal[i]);
    } else if (kind == HY4TDL && has(kSelCalibrationGroup)) {
        for (int i = 0; i < kCalibrationLines; ++i)
            AppendLine(out, "cal%02d=\"%s\"\r\n", i + 1, s.cal[i]);
    }
    // The record lists come after the settings lines. They are passed in separately from s, and
    // each needs its own mask bit.
    if (has(kSelUserRecords)) AppendRecordLines(out, RecordTypeName(kRecordUser), users);
    if (has(kSelEquationRecords)) AppendRecordLines(out, RecordTypeName(kRecordEquation), equations);
    if (kind == SORBEL) {
        // Kind 11's save reads these too; without their lines the restore
        // after an interrupted update would lose them.
        if (has(kSelWtoffset)) AppendLine(out, "wtoffset=\"%s\"\r\n", s.wtoffset);
        if (has(kSelP1offset)) AppendLine(out, "p1offset=\"%s\"\r\n", s.p1offset);
        if (has(kSelAuto)) AppendLine(out, "auto=\"%s\"\r\n", s.auto_);
        if (has(kSelWtfactory)) AppendLine(out, "wtfactory=\"%s\"\r\n", s.wtfactory);
        if (has(kSelSys)) AppendLine(out, "sys=\"%s\"\r\n", s.sys);
    }
    return out;
}

std::string FormatSensorLines(const SensorFileFields& sensor)
{
    // The sensor layout has no mask: every line up to sn is always written.
    std::string out = "type=\"Digital Sensor\"\r\n";
    AppendLine(out, "identity=\"%s\"\r\n", sensor.identity);
    // The address goes in as it is, even a NUL byte (which %s-style
    // formatting would drop).
    out += "address=\"";
    out += sensor.address;
    out += "\"\r\n";
    // addressInt carries the same byte as a number, and it is the only form the reader uses. The
    // char is promoted to int for %i, so on a platform with signed char the byte 200 is written as
    // -56. The reader's & 0xFF turns that back into 200.
    AppendLine(out, "addressInt=\"%i\"\r\n", sensor.address);
    AppendLine(out, "calibration=\"%s\"\r\n", sensor.calibration);
    AppendLine(out, "calibration2=\"%s\"\r\n", sensor.calibration2);
    AppendLine(out, "sn=\"%s\"\r\n", sensor.sn);
    // After the older lines, so that an older reader's plain search finds
    // its keys where it always did.
    if (sensor.type != 0) AppendLine(out, "sensorType=\"%u\"\r\n", static_cast<unsigned>(sensor.type));
    // This is tied to the presence flag rather than to the text, so an empty calibration3 is still
    // written and reads back as present.
    if (sensor.calibration3Present) AppendLine(out, "calibration3=\"%s\"\r\n", sensor.calibration3);
    return out;
}

std::string FormatSettingsFile(int kind, const SettingsFileRecords& records)
{
    // The header constant comes before the layout's lines. Only the member of records that the
    // chosen layout needs is dereferenced.
    std::string out = kSettingsFileHeader;
    switch (SettingsLayoutOf(kind)) {
        case SettingsLayout::Logger:
            out += FormatLoggerLines(*records.logger);
            break;
        case SettingsLayout::Sensor:
            out += FormatSensorLines(*records.sensor);
            break;
        case SettingsLayout::Instrument:
            out += FormatInstrumentLines(kind, *records.settings, *records.users, *records.equations);
            break;
    }
    return out;
}

const char* FindSettingsKey(const char* text, const char* key)
{
    // A null text, a null key or an empty key finds nothing.
    if (!text || !key || key[0] == '\0') return nullptr;
    // A match at the start of a line followed by =" is preferred. Failing that, the first raw
    // occurrence anywhere is returned. This fallback is what finds keys that sit mid-line or are
    // not followed directly by =", such as the Kelob per-port keys.
    if (const char* atLineStart = FindKeyAtLineStart(text, key)) return atLineStart;
    return std::strstr(text, key);
}

bool FindSettingsValue(const char* text, const char* key, const char** value, std::size_t* length)
{
    const char* at = FindSettingsKey(text, key);
    if (!at) return false;
    // The value begins after the first quote that follows the key.
    const char* open = std::strchr(at + std::strlen(key), '"');
    if (!open) return false;
    const char* begin = open + 1;
    // The value ends at the last quote before the line break, so quotes inside it are kept.
    // Example: name="a"b" gives a"b with length 3. With no closing quote the value runs to the
    // line end, and value[length] is then '\r', '\n' or NUL, which SettingsValueIsWhole rejects.
    const char* lineEnd = begin + std::strcspn(begin, "\r\n");
    const char* close = nullptr;
    for (const char* p = begin; p < lineEnd; ++p)
        if (*p == '"') close = p;
    *value = begin;
    *length = static_cast<std::size_t>((close ? close : lineEnd) - begin);
    return true;
}

namespace {

// Where the readers note the keys whose values are damaged; set for the
// time of one ReadSettingsText.
thread_local std::vector<std::string>* tDamagedKeys = nullptr;

// Installs a list for its lifetime and restores the previous pointer on destruction. Nested reads
// therefore hand back the outer list, and early returns still restore it. Copying is deleted so
// that only one object can restore a given pointer.
class DamagedKeysScope {
public:
    explicit DamagedKeysScope(std::vector<std::string>* keys) : previous_(tDamagedKeys) { tDamagedKeys = keys; }
    ~DamagedKeysScope() { tDamagedKeys = previous_; }
    DamagedKeysScope(const DamagedKeysScope&) = delete;
    DamagedKeysScope& operator=(const DamagedKeysScope&) = delete;

private:
    std::vector<std::string>* previous_;
};

// Each key is kept once, in the order it was first found damaged; the duplicate check is a linear
// scan.
void NoteDamaged(const char* key)
{
    if (!tDamagedKeys) return;
    for (const std::string& k : *tDamagedKeys)
        if (k == key) return;
    tDamagedKeys->push_back(key);
}

// The value of key as FindSettingsValue finds it, unless it is damaged: cut
// without its closing quote, or holding a control character (a NUL byte
// of the file comes here as one). A damaged value is noted and not held.
bool FindSoundValue(const char* text, const char* key, const char** value, std::size_t* length)
{
    // An absent key returns false without a note; only a key that is present but broken is noted.
    if (!FindSettingsValue(text, key, value, length)) return false;
    if (!SettingsValueIsWhole(*value, *length)) {
        NoteDamaged(key);
        return false;
    }
    return true;
}

}  // namespace

bool SettingsValueIsWhole(const char* value, std::size_t length)
{
    // value[length] must be readable. With FindSettingsValue it is the closing quote when one was
    // found, and otherwise the byte that ended the line.
    if (value[length] != '"') return false;
    // A tab may come in an instrument's own value; no other control
    // character does.
    for (std::size_t i = 0; i < length; ++i)
        if (std::iscntrl(static_cast<unsigned char>(value[i])) && value[i] != '\t') return false;
    return true;
}

bool ReadTextValue(const char* text, const char* key, char* field, std::size_t size)
{
    // A null field or zero size returns false without writing anything.
    if (!field || size == 0) return false;
    // The field is cleared first, so a missing or damaged key leaves an empty string rather than
    // the previous contents.
    field[0] = '\0';
    const char* value = nullptr;
    std::size_t length = 0;
    if (!FindSoundValue(text, key, &value, &length)) return false;
    // Long values are cut to fit with room for the NUL. Example: size 8 and value ABCDEFGHIJ store
    // ABCDEFG and return true. An empty value leaves the field empty and returns false.
    if (length > size - 1) length = size - 1;
    std::memcpy(field, value, length);
    field[length] = '\0';
    return length > 0;
}

bool ReadNumberValue(const char* text, const char* key, std::int32_t* field)
{
    const char* value = nullptr;
    std::size_t length = 0;
    if (!FindSoundValue(text, key, &value, &length)) return false;
    // A number as the file has always written it ("%ld"): an optional sign
    // and digits. Anything else (a word typed over it, digits followed by
    // letters) is damaged: read as 0 it would be written to the instrument.
    if (length > 0) {
        // A leading sign is skipped before the digit scan, and a sign with nothing after it is
        // damaged. Example: "-12" checks "12"; "-" alone is noted.
        std::size_t digits = value[0] == '-' || value[0] == '+' ? 1 : 0;
        if (digits == length) {
            NoteDamaged(key);
            return false;
        }
        for (; digits < length; ++digits)
            if (value[digits] < '0' || value[digits] > '9') {
                NoteDamaged(key);
                return false;
            }
    }
    // A number that does not fit 32 bits is no value of the instrument's:
    // cut to 32 bits it would be another one (a contrast of -1).
    errno = 0;
    // Parsing stops at the closing quote, which follows the checked digits.
    const long long number = std::strtoll(value, nullptr, 10);
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
        NoteDamaged(key);
        return false;
    }
    *field = static_cast<std::int32_t>(number);
    return true;
}

bool ReadRealValue(const char* text, const char* key, double* field)
{
    const char* value = nullptr;
    std::size_t length = 0;
    if (!FindSoundValue(text, key, &value, &length)) return false;
    // Written as "%+.5f": a word in its place is damaged, not 0.
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    // isfinite rejects "inf" and "nan". end must land exactly on the closing quote, so "47x" is
    // noted as damaged. The field is written only on success.
    if (!std::isfinite(number) || (length > 0 && end != value + length)) {
        NoteDamaged(key);
        return false;
    }
    *field = number;
    return true;
}

bool ReadFiveBytesValue(const char* text, const char* key, std::uint8_t* bytes)
{
    const char* value = nullptr;
    std::size_t length = 0;
    if (!FindSoundValue(text, key, &value, &length)) return false;
    unsigned n[5];
    // Any whitespace between the five numbers is accepted.
    if (std::sscanf(value, "%u %u %u %u %u", &n[0], &n[1], &n[2], &n[3], &n[4]) != 5) return false;
    // Every value is checked before any byte is stored, so one value above 255 leaves all five
    // bytes as they were.
    for (unsigned v : n)
        if (v > 255) {
            NoteDamaged(key);
            return false;
        }
    for (int i = 0; i < 5; ++i)
        bytes[i] = static_cast<std::uint8_t>(n[i]);
    return true;
}

// Works in two passes. The first counts contiguous keys NAME00, NAME01, and so on, up to the first
// missing key or the cap. Exactly that many records are allocated, then filled in order. Filling
// stops at the first empty or damaged value, so list->count may end below the allocated count.
// Example: NAME00, NAME01 and NAME03 give a count of 2. Returns 1 on success, 0 when there are no
// records, and a negative code on error.
int ReadRecordsFromText(RecordList* list, int type, const char* text, OrvaLog* log)
{
    const char* name = RecordTypeName(type);
    if (!name) {
        Log(log, 10, "GetRecords_File found an unexpected record type \"%d\"", type);
        return kResultBadArgument;
    }
    if (!list) return kResultMissingArgument;
    // Records already in the list are freed before the new allocation replaces them.
    if (list->records) {
        Log(log, 10, "GetRecords_File found a non-null \"%s\" set", name);
        FreeRecords(list);
    }
    char key[16];
    int count = 0;
    for (; count < kFileRecordsMax; ++count) {
        std::snprintf(key, sizeof key, "%s%02d", name, count);
        // A null text gives a count of 0, and the function returns before anything is allocated.
        if (!text || !FindSettingsKey(text, key)) break;
    }
    if (count == 0) {
        Log(log, 10, "GetRecords_File found no \"%s\" records in instrument", name);
        return 0;
    }
    if (!AllocateRecords(list, count)) {
        Log(log, 10, "GetRecords_File couldn't allocate memory for %d records", count);
        return kResultNoMemory;
    }
    int read = 0;
    for (; read < count; ++read) {
        std::snprintf(key, sizeof key, "%s%02d", name, read);
        Record& record = list->records[read];
        if (!ReadTextValue(text, key, record.text, sizeof record.text)) break;
        Log(log, 10, "GetRecords_File found \"%s\" %d as \"%s\"", name, read, record.text);
    }
    Log(log, 10, "GetRecords_File retrieved %d of %d \"%s\" records", read, count, name);
    list->count = read;
    return 1;
}

namespace {

bool LoggerTypeMatches(int kind, const char* text)
{
    // KELOX and TELVO accept each other's type line. Any other kind matches nothing, so
    // ReadLoggerSettingsText returns kFileWrongType for it.
    switch (kind) {
        case KELOX:
        case TELVO:
            return HasTypeLine(text, "Kelox") || HasTypeLine(text, "Telvo");
        case GORVIK:
            // A Gorvik logger's file names it by its own type name.
            return HasTypeLine(text, "Kelox") || HasTypeLine(text, "Telvo") || HasTypeLine(text, "Gorvik");
        case KELOB:
            return HasTypeLine(text, "Kelob");
        case PELLORA:
            return HasTypeLine(text, "Pellora");
        default:
            return false;
    }
}

// Reads a logger's values out of a settings file's text, marking in found
// each setting the text holds.
struct LoggerFileReader {
    const char* text;
    LoggerSettings& l;
    std::uint32_t found = 0;

    void Text(const char* key, char* field, std::size_t size, std::uint32_t bit)
    {
        if (ReadTextValue(text, key, field, size)) found |= bit;
    }
    void Number(const char* key, std::int32_t* field, std::uint32_t bit)
    {
        if (ReadNumberValue(text, key, field)) found |= bit;
    }
    // A radio subchannel tells that the trait is known and a radio fitted.
    void Subchannel(bool orTrait)
    {
        // With orTrait the radio flag is ORed into the trait already read; otherwise it replaces
        // the trait. In ReadKeloxFile the trait is read before this call, so its bits survive.
        // Example: trait 5 with orTrait true becomes 5 | kTraitKnownWithRadio.
        if (!ReadNumberValue(text, "rsch", &l.radioSubchannel)) return;
        found |= kLogRadioSubchannel | kLogTrait;
        l.trait = orTrait ? (l.trait | kTraitKnownWithRadio) : kTraitKnownWithRadio;
    }
};

void ReadKelobFile(LoggerFileReader& r)
{
    LoggerSettings& l = r.l;
    r.Text("name", l.deviceName, sizeof l.deviceName, kLogName);
    r.Text("sn", l.serialNumber, sizeof l.serialNumber, kLogSerialNumber);
    r.Number("wake", &l.measurementInterval, kLogInterval);
    r.Number("padc", &l.padcHz, kLogPadc);
    // Per-port keys take precedence. Ports that have no key stay 0 in the local array, which
    // replaces all of l.ports once any key is found.
    bool anyPortKey = false;
    std::uint8_t ports[kLoggerChannels] = {};
    for (int i = 0; i < kLoggerChannels; ++i) {
        char key[32];
        // Port keys contain quotes and are not followed by =", so they are only found through
        // FindSettingsKey's fallback to a match anywhere in the text.
        std::snprintf(key, sizeof key, "Port number=\"%d\" value", i + 1);
        std::int32_t value = 0;
        if (ReadNumberValue(r.text, key, &value)) {
            anyPortKey = true;
            ports[i] = static_cast<std::uint8_t>(value);
        }
    }
    if (anyPortKey) {
        std::memcpy(l.ports, ports, sizeof l.ports);
        // The ports bit is set only when the fifth port is nonzero, even though all five values
        // are copied.
        if (l.ports[4] > 0) r.found |= kLogPorts;
    } else if (ReadFiveBytesValue(r.text, "ports", l.ports)) {
        // The file this updater writes keeps the ports on one line.
        r.found |= kLogPorts;
    }
    r.Text("OrvaBuild", l.buildInfo, sizeof l.buildInfo, kLogBuild);
    // The capability mask is set whatever the file held.
    l.capabilityMask = kFileCapabilitiesKelob;
}

void ReadPelloraFile(LoggerFileReader& r)
{
    LoggerSettings& l = r.l;
    r.Text("name", l.deviceName, sizeof l.deviceName, kLogName);
    r.Text("sn", l.serialNumber, sizeof l.serialNumber, kLogSerialNumber);
    r.Number("rch", &l.radioChannel, kLogRadioChannel);
    // Pellora has no trait key, so a subchannel replaces the trait outright.
    r.Subchannel(false);
    r.Number("data", &l.dataParameter, kLogData);
    l.capabilityMask = kFileCapabilitiesPellora;
}

void ReadKeloxFile(LoggerFileReader& r)
{
    LoggerSettings& l = r.l;
    const char* text = r.text;
    r.Text("deviceid", l.deviceId, sizeof l.deviceId, kLogDeviceId);
    r.Text("name", l.deviceName, sizeof l.deviceName, kLogName);
    r.Text("sn", l.serialNumber, sizeof l.serialNumber, kLogSerialNumber);
    r.Number("trait", &l.trait, kLogTrait);
    r.Number("wake", &l.measurementInterval, kLogInterval);
    r.Number("padc", &l.padcHz, kLogPadc);
    if (ReadFiveBytesValue(text, "ports", l.ports)) r.found |= kLogPorts;
    if (ReadFiveBytesValue(text, "depth", l.depths)) r.found |= kLogDepths;
    // An ADC calibration counts only when its first slope and offset are
    // real values (neither 0 nor 255).
    auto real = [](std::uint8_t b) { return b != 0 && b != 255; };
    const bool s15 = ReadFiveBytesValue(text, "ADC15 slopes", l.adc15Slopes);
    const bool o15 = ReadFiveBytesValue(text, "ADC15 offsets", l.adc15Offsets);
    if (s15 && o15 && real(l.adc15Slopes[0]) && real(l.adc15Offsets[0])) r.found |= kLogAdc15;
    const bool s30 = ReadFiveBytesValue(text, "ADC30 slopes", l.adc30Slopes);
    const bool o30 = ReadFiveBytesValue(text, "ADC30 offsets", l.adc30Offsets);
    if (s30 && o30 && real(l.adc30Slopes[0]) && real(l.adc30Offsets[0])) r.found |= kLogAdc30;
    r.Text("OrvaBuild", l.buildInfo, sizeof l.buildInfo, kLogBuild);
    r.Number("data", &l.dataParameter, kLogData);
    // Parsed into a local so that radioMode, an unsigned field, changes only when the value reads
    // cleanly.
    std::int32_t mode = 0;
    if (ReadNumberValue(text, "rmode", &mode)) {
        l.radioMode = static_cast<std::uint32_t>(mode);
        r.found |= kLogRadioMode;
    }
    r.Number("rch", &l.radioChannel, kLogRadioChannel);
    r.Subchannel(true);
    r.Text("site", l.siteName, sizeof l.siteName, kLogSite);
    if (ReadRealValue(text, "lat", &l.latitude)) r.found |= kLogLatitude;
    if (ReadRealValue(text, "lon", &l.longitude)) r.found |= kLogLongitude;
    r.Number("timezone", &l.timeZone, kLogTimeZone);
    r.Number("report", &l.reportMode, kLogReport);
    r.Text("apn", l.apn, sizeof l.apn, kLogApn);
    r.Text("user", l.apnUser, sizeof l.apnUser, kLogApnUser);
    r.Text("passwd", l.apnPassword, sizeof l.apnPassword, kLogApnPassword);
    r.Text("host", l.remoteHost, sizeof l.remoteHost, kLogHost);
    r.Text("authkey", l.authKey, sizeof l.authKey, kLogAuthKey);
    r.Number("ipport", &l.ipPort, kLogIpPort);
    l.capabilityMask = kFileCapabilitiesKelox;
}

// Reads an instrument's values out of a settings file's text, marking in
// the settings' mask each one the text holds.
struct InstrumentFileReader {
    const char* text;
    std::uint32_t version;
    const SettingsFileRecords& records;
    OrvaLog* log;
    InstrumentSettings& s;

    void Text(const char* key, char* field, std::size_t size, std::uint32_t bit)
    {
        if (ReadTextValue(text, key, field, size)) s.mask |= bit;
    }
    void Number(const char* key, std::int32_t* field, std::uint32_t bit)
    {
        if (ReadNumberValue(text, key, field)) s.mask |= bit;
    }
    void Sn() { Text("sn", s.sn, sizeof s.sn, kSelSerialNumber); }
    void Config() { Text("config", s.config, sizeof s.config, kSelConfig); }
};

void ReadHliteFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Sn();
    r.Number("lang", &s.lang, kSelLang);
    r.Number("contr", &s.contr, kSelContr);
    r.Text("fvals", s.fvals, sizeof s.fvals, kSelFvals);
    r.Text("uvals", s.uvals, sizeof s.uvals, kSelUvals);
    ReadTauHadj(r.text, s);
}

void ReadCaloretFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Sn();
    r.Number("contr", &s.contr, kSelContr);
    r.Number("units", &s.units, kSelUnits);
    r.Text("adc", s.adc, sizeof s.adc, kSelAdc);
    r.Text("sample", s.sample, sizeof s.sample, kSelSample);
}

void ReadLx9File(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Text("location", s.location, sizeof s.location, kSelLocation);
    r.Text("chai", s.chai, sizeof s.chai, kSelChai);
    r.Text("extCal", s.extCal, sizeof s.extCal, kSelExtCal);
    r.Text("adccal", s.adccal, sizeof s.adccal, kSelAdccal);
    // This is the only reader that depends on version.
    if (r.version >= 200) {
        // From version 200 the save reads these as well.
        r.Sn();
        r.Number("contr", &s.contr, kSelContr);
        r.Config();
    }
}

void ReadStomexFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Sn();
    r.Number("contr", &s.contr, kSelContr);
    r.Number("units", &s.units, kSelUnits);
    r.Text("fvals", s.fvals, sizeof s.fvals, kSelFvals);
}

void ReadSorbelFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Sn();
    r.Text("adccal", s.adccal, sizeof s.adccal, kSelAdccal);
    r.Text("wtoffset", s.wtoffset, sizeof s.wtoffset, kSelWtoffset);
    r.Text("p1offset", s.p1offset, sizeof s.p1offset, kSelP1offset);
    r.Text("auto", s.auto_, sizeof s.auto_, kSelAuto);
    r.Text("wtfactory", s.wtfactory, sizeof s.wtfactory, kSelWtfactory);
    r.Text("sys", s.sys, sizeof s.sys, kSelSys);
}

void ReadHqbFile(InstrumentFileReader& r)
{
    r.Text("adccal", r.s.adccal, sizeof r.s.adccal, kSelAdccal);
    r.Config();
}

void ReadQcdFile(InstrumentFileReader& r)
{
    r.Text("name", r.s.name, sizeof r.s.name, kSelName);
    r.Sn();
}

void ReadTallixFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Sn();
    r.Text("name", s.name, sizeof s.name, kSelName);
    r.Number("contr", &s.contr, kSelContr);
    r.Text("adc15", s.adc15, sizeof s.adc15, kSelAdc15);
    r.Text("adc30", s.adc30, sizeof s.adc30, kSelAdc30);
    // The bit is set when at least cal00 was read.
    if (ReadCalibrationFromZero(r.text, s) > 0) s.mask |= kSelCalibration;
}

void ReadHy4File(InstrumentFileReader& r)
{
    ReadKind15Group(r.text, r.records, r.log);
}

// fvals, uvals and calprefs share kSelP, so the bit is set if any one of them was read, and
// FormatInstrumentLines then writes all three.
void ReadVapraFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Config();
    r.Sn();
    r.Text("tadj", s.tadj, sizeof s.tadj, kSelTadj);
    r.Text("fvals", s.fvals, sizeof s.fvals, kSelP);
    r.Text("uvals", s.uvals, sizeof s.uvals, kSelP);
    r.Text("calprefs", s.calprefs, sizeof s.calprefs, kSelP);
    // Only user records are read; equations are left alone.
    ReadRecordLists(r.text, r.records, false, r.log);
}

// Shared by PSYRA and PRETIA.
void ReadConfigAndSnFile(InstrumentFileReader& r)
{
    r.Config();
    r.Sn();
}

void ReadHy4TdlFile(InstrumentFileReader& r)
{
    ReadKind15Group(r.text, r.records, r.log);
    // Written as cal01 to cal20; a file numbered from cal00 reads as kind
    // 14's does.
    const bool fromZero = FindSettingsKey(r.text, "cal00") != nullptr;
    const int found = fromZero ? ReadCalibrationFromZero(r.text, r.s) : ReadCalibrationFromOne(r.text, r.s);
    if (found > 0) r.s.mask |= kSelCalibrationGroup;
}

void ReadPermeonFile(InstrumentFileReader& r)
{
    InstrumentSettings& s = r.s;
    r.Sn();
    r.Text("usage", s.usage, sizeof s.usage, kSelUsage);
    r.Number("contr", &s.contr, kSelContr);
    r.Text("tadj", s.tadj, sizeof s.tadj, kSelTadj);
    r.Text("fvals", s.fvals, sizeof s.fvals, kSelP);
    r.Text("PCUnits", s.pcUnits, sizeof s.pcUnits, kSelPcUnits);
}

void ReadPumpexFile(InstrumentFileReader& r)
{
    r.Sn();
}

// The reader of each instrument kind's file; null for a kind without one.
using InstrumentFileRead = void (*)(InstrumentFileReader&);
// Must cover the same kinds as IsInstrumentReaderKind. A kind that is missing here returns null,
// which the caller treats as the wrong type.
InstrumentFileRead InstrumentFileReadOf(int kind)
{
    switch (kind) {
        case HLITE: return ReadHliteFile;
        case CALORET: return ReadCaloretFile;
        case LX9: return ReadLx9File;
        case STOMEX: return ReadStomexFile;
        case SORBEL: return ReadSorbelFile;
        case HQB: return ReadHqbFile;
        case QCD: return ReadQcdFile;
        case TALLIX: return ReadTallixFile;
        case HY4: return ReadHy4File;
        case VAPRA: return ReadVapraFile;
        case PSYRA:
        case PRETIA: return ReadConfigAndSnFile;
        case HY4TDL: return ReadHy4TdlFile;
        case PERMEON: return ReadPermeonFile;
        case PUMPEX: return ReadPumpexFile;
        default: return nullptr;
    }
}

}  // namespace

int ReadLoggerSettingsText(int kind, const char* text, LoggerSettings* logger, std::uint32_t* selection)
{
    // The type is checked before any field is touched, so a file for another kind leaves *logger
    // and *selection unchanged.
    if (!LoggerTypeMatches(kind, text)) return kFileWrongType;
    // KELOX, TELVO and GORVIK all take the Kelox reader.
    LoggerFileReader reader{text, *logger};
    if (kind == KELOB)
        ReadKelobFile(reader);
    else if (kind == PELLORA)
        ReadPelloraFile(reader);
    else
        ReadKeloxFile(reader);
    *selection = reader.found;
    return 1;
}

int ReadInstrumentSettingsText(int kind, std::uint32_t version, const char* text, const SettingsFileRecords& records,
                               OrvaLog* log)
{
    // Both the kind and the file's type line must match before the settings are touched.
    if (!IsInstrumentReaderKind(kind) || !InstrumentTypeMatches(kind, text)) return kFileWrongType;
    const InstrumentFileRead read = InstrumentFileReadOf(kind);
    if (!read) return kFileWrongType;
    InstrumentFileReader reader{text, version, records, log, *records.settings};
    read(reader);
    return 1;
}

int ReadSensorSettingsText(const char* text, SensorFileFields* sensor)
{
    if (!std::strstr(text, "type=\"Digital Sensor\"")) return kFileWrongType;
    std::int32_t address = 0;
    // Only the low byte of addressInt is kept; the raw address line is not read.
    if (ReadNumberValue(text, "addressInt", &address)) sensor->address = static_cast<char>(address & 0xFF);
    // Each ReadTextValue clears its field first, so a key the file lacks ends up empty.
    ReadTextValue(text, "calibration", sensor->calibration, sizeof sensor->calibration);
    ReadTextValue(text, "calibration2", sensor->calibration2, sizeof sensor->calibration2);
    ReadTextValue(text, "sn", sensor->sn, sizeof sensor->sn);
    std::int32_t type = 0;
    // Out-of-range or missing types leave sensor->type as it was.
    if (ReadNumberValue(text, "sensorType", &type) && type > 0 && type <= 255)
        sensor->type = static_cast<std::uint8_t>(type);
    const char* value = nullptr;
    std::size_t length = 0;
    // calibration3 is handled separately: a whole value makes it present even when the value is
    // empty, matching the writer, which writes it by flag. A broken value leaves it absent and is
    // noted.
    sensor->calibration3Present = false;
    sensor->calibration3[0] = '\0';
    if (FindSettingsValue(text, "calibration3", &value, &length)) {
        if (SettingsValueIsWhole(value, length)) {
            sensor->calibration3Present = true;
            ReadTextValue(text, "calibration3", sensor->calibration3, sizeof sensor->calibration3);
        } else {
            NoteDamaged("calibration3");
        }
    }
    return 1;
}

int ReadSettingsText(int kind, std::uint32_t version, const char* text, const SettingsFileRecords& records,
                     std::uint32_t* loggerSelection, OrvaLog* log, std::vector<std::string>* damaged)
{
    // The damaged-key list is installed for the whole call and restored on every return.
    // *loggerSelection is zeroed for every kind, so callers reading instruments or sensors see 0.
    DamagedKeysScope scope(damaged);
    *loggerSelection = 0;
    if (IsLoggerKind(kind)) return ReadLoggerSettingsText(kind, text, records.logger, loggerSelection);
    if (kind == QUORIN_TE) return ReadSensorSettingsText(text, records.sensor);
    // The range test depends on the order of the kind values. Kinds inside the range that have no
    // reader come back as kFileWrongType from ReadInstrumentSettingsText, not as
    // kFileKindWithoutReader.
    if ((kind >= HLITE && kind <= PUMPEX)) return ReadInstrumentSettingsText(kind, version, text, records, log);
    return kFileKindWithoutReader;
}
