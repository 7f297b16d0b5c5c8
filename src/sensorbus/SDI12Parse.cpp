/*
 * Reads SDI-12 sensor answers without touching a port: it pulls fields out of the identification
 * and type answers, strips the address from answer text, rewrites "-1" entries, says which
 * calibrations each type carries, picks calibration-2 defaults by sensor version, and converts old
 * calibration-1 texts. CopyLine bounds every copy into a caller's buffer. RuleFor supplies the
 * version windows that SDICalibration2Answer applies. No state is kept between calls, and the
 * three tables are constant.
 */
#include "sensorbus/SDI12Parse.h"

#include <cctype>
#include <cstdio>
#include <cstring>

const char kSDICalibration2Old[] = "a 1 1.44832 1.91683 2.35961 2.991";
const char kSDICalibration2Nivoe[] = "a 1 1.39619 2.03054 2.54573 2.9907";
const char kSDICalibration2TypeW[] = "a 1 1.4724 2.03944 2.5652 2.9907";

namespace {

// Copies the text from src up to its carriage return (or zero), at most
// size - 1 characters, and terminates it. Returns the length.
unsigned CopyLine(char* out, unsigned size, const char* src)
{
    // A null or zero-sized out buffer gets nothing written and gives 0; a null src yields an
    // empty, terminated string.
    if (!out || size == 0) return 0;
    unsigned n = 0;
    if (src)
        while (n + 1 < size && src[n] != '\0' && src[n] != '\r')
            ++n;
    if (n) std::memcpy(out, src, n);
    out[n] = '\0';
    return n;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Calibration-2 defaults: which table applies below, within and above a
// window of sensor versions.
struct Calibration2Rule {
    std::uint32_t oldUpTo;      // versions up to this take the old table
    std::uint32_t currentUpTo;  // versions above oldUpTo up to this take the current one
    const char* current;
};

bool RuleFor(std::uint8_t type, Calibration2Rule* rule)
{
    switch (type) {
        case kSensorTypeX:
        case kSensorNivoe:
            *rule = {355, 399, kSDICalibration2Nivoe};
            return true;
        case kSensorTypeW:
            *rule = {352, 401, kSDICalibration2TypeW};
            return true;
        default:
            return false;
    }
}

}  // namespace

void SDIParseIdentification(const char* answer, char* address, char* identification, unsigned size,
                            std::uint32_t* version)
{
    const char* text = answer ? answer : "";
    if (address) *address = text[0];
    const std::size_t length = std::strlen(text);
    // An answer of three characters or fewer leaves the identification empty.
    CopyLine(identification, size, length > 3 ? text + 3 : "");
    // The length test guarantees that indexes 17 to 19 exist. If those three characters are "340",
    // the version is 3*100+4*10+0 = 340; any non-digit among them leaves it 0.
    if (version) {
        *version = 0;
        // Characters 18 to 20, counting from 1: the sensor version field.
        if (length >= 20 && IsDigit(text[17]) && IsDigit(text[18]) && IsDigit(text[19]))
            *version = static_cast<std::uint32_t>((text[17] - '0') * 100 + (text[18] - '0') * 10 + (text[19] - '0'));
    }
}

bool SDIParseSensorType(const char* answer, std::uint8_t* type)
{
    if (!answer || answer[0] == '\0' || !type) return false;
    const char* p = answer + 1;
    if (*p == ' ') ++p;
    char field[4];
    // The four-byte field keeps at most three characters. So "0 120\r\n" parses as 120 and
    // "0x\r\n" as 'x', which is also 120 and gives the same type.
    CopyLine(field, sizeof field, p);
    // A line feed or other control character is no type either.
    if (field[0] == '\0' || static_cast<unsigned char>(field[0]) < 0x20) return false;
    if (IsDigit(field[0])) {
        unsigned value = 0;
        for (const char* d = field; IsDigit(*d); ++d)
            value = value * 10 + static_cast<unsigned>(*d - '0');
        *type = static_cast<std::uint8_t>(value);
    } else {
        *type = static_cast<std::uint8_t>(field[0]);
    }
    return true;
}

std::uint8_t SDITypeFromIdentification(const char* identification)
{
    if (!identification) return kSensorTypeUnknown;
    // The model fields are tried in this order, and the first one found wins.
    if (std::strstr(identification, "Nivoe ")) return kSensorNivoe;
    if (std::strstr(identification, "QX-M  ")) return kSensorQXM;
    if (std::strstr(identification, "QX-E  ")) return kSensorQXE;
    return kSensorTypeUnknown;
}

unsigned SDIAnswerText(const char* answer, char* out, unsigned size)
{
    if (!answer || answer[0] == '\0') return CopyLine(out, size, "");
    const char* p = answer + 1;
    if (*p == ' ') ++p;
    return CopyLine(out, size, p);
}

bool SDIAnswerIsBare(const char* answer)
{
    // An answer such as "0\r\n" counts as bare, as do "0" and an empty or null answer.
    return !answer || answer[0] == '\0' || answer[1] == '\0' || answer[1] == '\r';
}

bool SDIRemoveMinusOne(char* answer)
{
    if (!answer) return false;
    bool changed = false;
    // Stepping past the pair keeps the search moving forward. "-12" and "-1.5" stay as they are,
    // because the character after "-1" is neither a blank nor a final carriage return. For
    // example, "0 -1 2 -1\r\n" becomes "0 +0 2 +0\r\n".
    for (char* p = answer; (p = std::strstr(p, "-1")) != nullptr; p += 2) {
        if (p[2] == ' ' || (p[2] == '\r' && (p[3] == '\0' || p[3] == '\n'))) {
            p[0] = '+';
            p[1] = '0';
            changed = true;
        }
    }
    return changed;
}

bool SDIReadsCalibration2(std::uint8_t type)
{
    switch (type) {
        case kSensorTypeBackslash:
        case kSensorTypeBracket:
        case kSensorTypeG:
        case kSensorTypeH:
        case kSensorTypeK:
        case kSensorTypeL:
        case kSensorTypeW:
        case kSensorTypeX:
        case kSensorTypeY:
        case kSensorNivoe:
            return true;
        default:
            return false;
    }
}

bool SDIWritesCalibration2(std::uint8_t type)
{
    // Type L is the one reader of calibration 2 that is never written back.
    return type != kSensorTypeL && SDIReadsCalibration2(type);
}

bool SDIHasCalibration3(std::uint8_t type)
{
    return type == kSensorTypeBracket;
}

bool SDIHasNoCalibration(std::uint8_t type)
{
    return type == kSensorPluvo1;
}

bool SDIConvertsOldCalibration(std::uint8_t type, std::uint32_t version)
{
    return (type == kSensorTypeT || type == kSensorTypeU) && version < 340;
}

const char* SDICalibration2Answer(std::uint8_t type, std::uint32_t version, const char* answer, bool* defaulted)
{
    const char* kept = answer ? answer : "";
    bool replaced = false;
    Calibration2Rule rule{};
    // Types without a rule keep the answer as it came, with *defaulted false.
    if (RuleFor(type, &rule)) {
        // A missing or short answer takes the table of its version; newer
        // sensors keep what they said.
        if (std::strlen(kept) < 9) {
            // A short answer takes a table by version. For type W (352, 401), version 300 takes
            // the old table and version 360 the current one. Version 450 keeps its short answer,
            // even an empty one.
            if (version <= rule.oldUpTo) {
                kept = kSDICalibration2Old;
                replaced = true;
            } else if (version <= rule.currentUpTo) {
                kept = rule.current;
                replaced = true;
            }
        }
        // Within the window a sensor carries either the old table or the
        // current one; anything else is taken for damaged.
        const char* old = kSDICalibration2Old + 1;
        // The comparison starts after the address character, so an answer whose text equals the
        // old table passes whatever its address. Any other answer in the window, including an
        // empty one, is replaced by the current table; the table chosen above passes unchanged.
        if (version > rule.oldUpTo && version <= rule.currentUpTo &&
            (kept[0] == '\0' || std::strncmp(kept + 1, old, std::strlen(old)) != 0) && kept != rule.current) {
            kept = rule.current;
            replaced = true;
        }
    }
    if (defaulted) *defaulted = replaced;
    return kept;
}

unsigned SDIConvertCalibrationText(const char* text, char* out, unsigned size)
{
    float f[9] = {};
    const int read = text ? std::sscanf(text, "%f %f %f %f %f %f %f %f %f", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                                        &f[6], &f[7], &f[8])
                          : 0;
    double c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    // Only all nine numbers and a non-zero span give coefficients. Otherwise c1 to c4 stay 0,
    // while f0 and f8 are still printed as read. For example, f1=2 and f2=4 give span 2, c1=-1000
    // and c2=500.
    if (read == 9 && f[2] != f[1]) {
        const double span = static_cast<double>(f[2]) - static_cast<double>(f[1]);
        c1 = -1000.0 * static_cast<double>(f[1]) / span;
        c2 = 1000.0 / span;
        c3 = 0;
        c4 = (static_cast<double>(f[4]) + static_cast<double>(f[5])) * 0.5;
    }
    if (!out || size == 0) return 0;
    const int n = std::snprintf(out, size, "%0.3f %0.6e %0.6e %0.6e %0.1f %0.1f", static_cast<double>(f[0]), c1, c2,
                                c3, c4, static_cast<double>(f[8]));
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf reports the length it wanted, so a cut text gives size - 1, the length actually
    // stored.
    return static_cast<unsigned>(n) < size ? static_cast<unsigned>(n) : size - 1;
}
