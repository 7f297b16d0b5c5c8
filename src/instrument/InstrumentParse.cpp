/*
 * Reads values out of the raw text of instrument answers: decimal numbers, the value line, a
 * hardware revision, the state of a list entry and the kind of the connected device. The line
 * readers skip the answer's leading "\r" and "\n" and stop at the next "\r", so a value is taken
 * only from the line before the prompt. ReadDecimal checks the number under
 * ReadNumberAfterLineBreak. KindOfConnectedDevice passes the device's version text to
 * ParseVersionText and falls back to the old Kelo firmware when that fails.
 */
#include "instrument/InstrumentParse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device/DeviceParse.h"
#include "device/DeviceRecords.h"

bool ReadDecimal(const char* text, long min, long max, long* value)
{
    if (!text) return false;
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char* digits = text;
    if (*digits == '+' || *digits == '-') ++digits;
    // A digit must follow the optional sign right away, so texts that strtol would read as 0, such
    // as "+" or "- 5", are refused.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    // errno is cleared first, so a stale ERANGE from an earlier call cannot fail this number.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (errno == ERANGE || end == text || number < min || number > max) return false;
    if (value) *value = number;
    return true;
}

unsigned ReadValueLine(const char* answer, char* out, unsigned max)
{
    if (!out) return 0;
    out[0] = '\0';
    if (!answer) return 0;
    const char* p = answer;
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    unsigned n = 0;
    // out must hold max + 1 characters: "\r\nKelo\r\n>" gives "Kelo" and returns 4.
    while (n < max && p[n] != '\0' && p[n] != '\r') {
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    return n;
}

bool ReadNumberAfterLineBreak(const char* answer, std::int32_t* value)
{
    if (!answer) return false;
    const char* p = std::strchr(answer, '\r');
    // In "\r\n-12\r\n>", the first "\r" is skipped, then the "\n", and ReadDecimal stops at the
    // next "\r", giving -12.
    p = p ? p + 1 : answer;
    if (*p == '\n') ++p;
    long number = 0;
    if (!ReadDecimal(p, INT32_MIN, INT32_MAX, &number)) return false;
    if (value) *value = static_cast<std::int32_t>(number);
    return true;
}

char ReadHardwareRevision(const char* answer)
{
    if (!answer) return 0;
    for (int i = 0; i < 32 && answer[i] != '\0'; ++i)
        if (!std::isspace(static_cast<unsigned char>(answer[i]))) return answer[i];
    return 0;
}

ListEntryAnswer ReadListEntryAnswer(const char* answer)
{
    if (!answer) return ListEntryAnswer::Lost;
    // A refusal is checked before the answer's shape, so "Error" ends the list even in a cut
    // answer.
    if (std::strstr(answer, "Error")) return ListEntryAnswer::End;
    const char* p = answer;
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    const char* lineEnd = std::strchr(p, '\r');
    // The value must be followed by a line end and then a prompt. "\r\n12.5,3\r\n>" is a Value,
    // while "\r\n12.5" is Lost.
    if (!lineEnd || !std::strchr(lineEnd, '>')) return ListEntryAnswer::Lost;
    // "\r\n\r\n>" holds an empty value line and ends the list.
    if (lineEnd == p) return ListEntryAnswer::End;
    if (*p == '>') return ListEntryAnswer::Lost;
    for (const char* c = p; c < lineEnd; ++c)
        if (std::iscntrl(static_cast<unsigned char>(*c)) && *c != '\t') return ListEntryAnswer::Lost;
    return ListEntryAnswer::Value;
}

bool AnswerHolds(const char* text, const char* part)
{
    return text && part && std::strstr(text, part) != nullptr;
}

InstrumentKind KindOfConnectedDevice(const LoggerSettings& settings, std::string* versionText)
{
    char text[kDeviceVersionTextSize];
    CopyBounded(text, sizeof text, settings.versionText);
    TrimSpace(text);
    if (versionText) *versionText = text;
    InstrumentInfo info{};
    // Only a full parse, with a known kind, counts; a text that parses without naming a kind falls
    // through to the Kelo check.
    if (ParseVersionText(text, &info) == 1) return info.kind;
    if (!settings.newFirmware && settings.loggerKind == kLoggerKelo) return KELO;
    return UNKNOWN;
}
