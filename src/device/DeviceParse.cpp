/*
 * Turns the text a logger sends back into results and records without touching a port. A version
 * answer's kind code maps through one table to a LoggerKind and a type name, and the kind plus the
 * version give the capability mask. Version and "show" answers are parsed into VersionLine or
 * LoggerSettings, and the bounded copy, word and integer readers keep every fixed-size field
 * terminated. ClassifyAnswer and the other predicates sort raw received text into echo, refusal,
 * empty answer or loader reply.
 */
#include "device/DeviceParse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

// One row ties a code, compared without case, to its kind and display name; both lookups scan the
// rows in order and stop at the first match.
struct KindCode {
    const char* code;
    LoggerKind kind;
    const char* typeName;
};

const KindCode kKindCodes[] = {
    {"KELO", kLoggerKelo, "Kelo"},
    {"KELOB", kLoggerKelob, "Kelob"},
    {"KELOX", kLoggerKelox, "Kelox"},
    {"PL", kLoggerPellora, "Pellora"},
    {"QW", kLoggerQuarrow, "Quarrow"},
    {"QCD", kLoggerQcd, "QUORIN Comm Dev"},
    {"QUORIN_CAL", kLoggerCalibrator, "QUORIN Calibrator"},
    {"TX", kLoggerTallix, "Tallix"},
    {"TELVO", kLoggerTelvo, "Telvo"},
    {"GVK", kLoggerGorvik, "Gorvik"},
};

// Where a label's value starts: offset characters after the label's start,
// but never beyond the end of the text.
const char* ValueAfter(const char* label, unsigned offset)
{
    const char* p = label;
    // Callers pass the label's length plus one, which skips the character after the colon;
    // stopping at the zero keeps a label at the very end of the text from reading past it.
    for (unsigned i = 0; i < offset && *p; ++i)
        ++p;
    return p;
}

// A decimal number that fits an int; one that does not is as unreadable as
// no number at all (sscanf's %d would leave it undefined).
bool ReadInt(const char* text, int* value)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // end == text catches text without digits, ERANGE catches overflow of long, and the bounds
    // catch values that fit long but not int; strtol itself skips leading white space.
    if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    *value = static_cast<int>(number);
    return true;
}

}  // namespace

LoggerKind LoggerKindFromCode(const char* code)
{
    if (!code) return kLoggerUnknown;
    for (const KindCode& row : kKindCodes)
        if (strcasecmp(code, row.code) == 0) return row.kind;
    return kLoggerUnknown;
}

const char* LoggerTypeName(int kind)
{
    for (const KindCode& row : kKindCodes)
        if (row.kind == kind) return row.typeName;
    return "Unknown";
}

CapabilityMask CapabilitiesFor(int kind, bool newFirmware, int version)
{
    struct Step {
        int fromVersion;
        CapabilityMask bits;
    };
    // Each step whose fromVersion is at or below the version ORs its bits in: Pellora at 110 gets
    // 0x4503 | 0x80 | 0x20000 = 0x24583, and below 105 only the base.
    auto add = [version](CapabilityMask mask, std::initializer_list<Step> steps) {
        for (const Step& step : steps)
            if (version >= step.fromVersion) mask |= step.bits;
        return mask;
    };
    switch (kind) {
        case kLoggerKelo:
            return newFirmware ? 0x0000371F : 0x0000331C;
        case kLoggerKelox:
            return add(0x00007737, {{105, 0x00000080},
                                    {108, 0x00000040},
                                    {112, 0x00008800},
                                    {114, 0x00070000},
                                    {118, 0x00C00000},
                                    {119, 0x00200000},
                                    {200, 0x01000000},
                                    {202, 0x04000000}});
        case kLoggerPellora:
            return add(0x00004503, {{105, 0x00000080}, {109, 0x00020000}});
        case kLoggerKelob:
            return add(0x000074BE, {{204, 0x00040000}});
        case kLoggerQcd:
            return 0x00003007;
        case kLoggerCalibrator:
            return 0x00010026;
        case kLoggerTallix:
            return 0x001D3083;
        case kLoggerTelvo:
            return 0x05E3FFF7;
        case kLoggerGorvik:
            return 0x07C3F6F7;
        // Kinds without a case of their own, kLoggerQuarrow and unknown kinds included, get this
        // base mask.
        default:
            return 0x00001005;
    }
}

int ClassifyAnswer(const char* received, const char* command)
{
    // The echo test runs first, so an answer that repeats the command counts as an echo even when
    // it also holds "ERROR".
    if (command && *command && std::strstr(received, command)) return kDevEcho;
    if (std::strstr(received, "ERROR") || std::strchr(received, '?') || std::strstr(received, "Unsupported"))
        return kDevRefused;
    return kDevOk;
}

bool IsEmptyAnswer(const char* text)
{
    // strncmp stops at a shorter text's zero, so a text under three characters simply fails to
    // match.
    return std::strncmp(text, "\r\r>", 3) == 0;
}

const char* WriteConfirmation(bool newFirmware)
{
    return newFirmware ? "OK" : "\r>";
}

unsigned CopyBounded(char* dst, unsigned capacity, const char* src)
{
    if (!dst || capacity == 0) return 0;
    unsigned n = 0;
    if (src)
        while (n + 1 < capacity && src[n]) {
            dst[n] = src[n];
            ++n;
        }
    dst[n] = '\0';
    return n;
}

unsigned ReadWord(const char* text, char* out, unsigned maxChars)
{
    unsigned n = 0;
    if (text) {
        while (*text && std::isspace(static_cast<unsigned char>(*text)))
            ++text;
        // The copy stops at maxChars, at the end of text or at white space; the zero at out[n]
        // needs out to hold maxChars + 1.
        while (n < maxChars && text[n] && !std::isspace(static_cast<unsigned char>(text[n]))) {
            out[n] = text[n];
            ++n;
        }
    }
    out[n] = '\0';
    return n;
}

void TrimSpace(char* text)
{
    if (!text) return;
    char* start = text;
    while (*start && std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    std::size_t length = std::strlen(start);
    while (length > 0 && std::isspace(static_cast<unsigned char>(start[length - 1])))
        --length;
    // memmove, because start lies inside text and the ranges overlap: "  ab " becomes "ab".
    std::memmove(text, start, length);
    text[length] = '\0';
}

int ParseVersionAnswer(const char* answer, VersionLine* out)
{
    const char* line = answer;
    while (*line == '\r')
        ++line;
    const char* end = std::strchr(line, '\r');
    // Without a carriage return after the line, the text counts as incomplete rather than
    // unreadable.
    if (!end) return kVersionIncomplete;
    std::size_t length = static_cast<std::size_t>(end - line);
    // A longer line is cut to 20 characters rather than refused.
    if (length > kDeviceVersionTextSize - 1) length = kDeviceVersionTextSize - 1;
    std::memcpy(out->text, line, length);
    out->text[length] = '\0';

    int major = 0, minor = 0, patch = 0;
    out->code[0] = '\0';
    // A major version of more than four digits is no version: it would not
    // fit major * 100.
    const int read = std::sscanf(out->text, "%20s %4d.%1d%1d", out->code, &major, &minor, &patch);
    // A signed major ("TX -2.05") is no version either: it would make a
    // negative number that no firmware has.
    if (read < 3 || major < 0) return kVersionUnreadable;
    if (read < 4) patch = 0;
    // "<CR>TX 1.05<CR>" gives code TX, major 1, minor 0, patch 5 and version 105; "TX 2.1" fills
    // only three fields and becomes 210.
    out->version = major * 100 + minor * 10 + patch;
    return kVersionParsed;
}

bool IsLoaderAcknowledge(const char* answer)
{
    while (*answer == '\r')
        ++answer;
    // A '+' followed by only two characters is too short; at least four characters must follow the
    // carriage returns.
    return answer[0] == '+' && std::strlen(answer) >= 4;
}

int ParseShowId(const char* answer, char* idOut, unsigned idSize)
{
    if (!idOut || idSize == 0) return kDevMissingArgument;
    idOut[0] = '\0';
    const char* label = std::strstr(answer, "ID:");
    if (!label) return kDevBadAnswer;
    // The id is bounded by both the caller's buffer and the device-name size, so it never exceeds
    // 8 characters.
    const unsigned max = idSize - 1 < kDeviceNameSize - 1 ? idSize - 1 : kDeviceNameSize - 1;
    return ReadWord(ValueAfter(label, 4), idOut, max) > 0 ? kDevOk : kDevBadAnswer;
}

int ParseShowAnswer(const char* answer, LoggerSettings* settings, std::int32_t* resets)
{
    int errors = 0;
    if (const char* label = std::strstr(answer, "ID:")) {
        // Each label is searched anywhere in the answer on its own, so the order of the labels
        // does not matter.
        if (ReadWord(ValueAfter(label, 4), settings->deviceName, kDeviceNameSize - 1) == 0) errors += 1;
    }
    if (const char* label = std::strstr(answer, "Version:")) {
        int a = 0, b = 0, c = 0;
        // "Version: 1.12" gives versionText "1.12" and version 112; only one minor and one patch
        // digit are read.
        if (ReadWord(ValueAfter(label, 9), settings->versionText, kDeviceVersionTextSize - 1) == 0 ||
            std::sscanf(settings->versionText, "%4d.%1d%1d", &a, &b, &c) < 3 || a < 0)
            errors += 2;
        else
            settings->version = a * 100 + b * 10 + c;
    }
    // When the answer has no Version label, this tests whatever version the settings already held.
    if (settings->version < 110) return kDevUnsupportedDevice;
    int value = 0;
    if (const char* label = std::strstr(answer, "Radio:")) {
        // A failed read leaves its field unchanged and adds its weight, so failing name and
        // interval reads return 1 + 8 = 9.
        if (ReadInt(ValueAfter(label, 7), &value))
            settings->radioMode = static_cast<std::uint32_t>(value);
        else
            errors += 4;
    }
    if (const char* label = std::strstr(answer, "Wake:")) {
        if (ReadInt(ValueAfter(label, 6), &value))
            settings->measurementInterval = value;
        else
            errors += 8;
    }
    if (const char* label = std::strstr(answer, "Resets:")) {
        if (ReadInt(ValueAfter(label, 8), &value))
            *resets = value;
        else
            errors += 16;
    }
    return errors;
}

std::int64_t OrvaSecondsAt(std::time_t calendarTime, int utcOffsetSeconds)
{
    // A UTC offset of 3600 makes the result one hour larger than at offset 0, so the count follows
    // the local wall clock.
    return static_cast<std::int64_t>(calendarTime) + utcOffsetSeconds - 946684800;
}
