// The single-setting operations of a data logger: one "get" and one "set"
// command each, the capability they need, how the value is taken out of the
// answer and how the device confirms a write.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"
#include "serial/Timing.h"

namespace {

constexpr unsigned kRadioTimeoutMs = 2000;
constexpr unsigned kNetworkAnswerSize = 64;  // APN, its user and password, the key
constexpr unsigned kHostAnswerSize = 96;
constexpr unsigned kAdcAnswerSize = 128;
constexpr unsigned kPassThroughPauseMs = 500;
constexpr std::int32_t kTelvoRadioMode = 16;
constexpr int kOldPadcVersion = 165;
constexpr unsigned kMaxRadioChannel = 6;
constexpr unsigned kMaxRadioSubchannel = 65535;

// Reads a text value (leading white space skipped, up to the line's end)
// with one transaction. 1, kDevEmptyAnswer for a bare prompt, kDevBadAnswer
// for nothing, or the transaction's code. out holds maxChars + 1 bytes and
// is written only on success.
int ReadTextValue(QUORIN_Protocol& device, const char* command, unsigned maxChars, unsigned answerSize, char* out,
                  int* elapsed)
{
    char answer[kHostAnswerSize];
    unsigned length = answerSize <= sizeof answer ? answerSize : sizeof answer;
    const int r = device.DeviceCommand(command, '>', QUORIN_Protocol::kSettingTimeoutMs, answer, &length, elapsed);
    if (r < 0) return r;
    char value[kRemoteHostSize];
    if (maxChars > sizeof value - 1) maxChars = sizeof value - 1;
    const int read = ReadSettingText(answer, value, maxChars);
    if (read < 0) return read;
    CopyBounded(out, maxChars + 1, value);
    return kDevOk;
}

// Where a radio parameter's value starts: two characters after the first
// 'K' of the answer (never beyond its end), or at its start.
const char* RadioValueText(const char* answer)
{
    const char* k = std::strchr(answer, 'K');
    if (!k) return answer;
    for (int i = 0; i < 2 && *k; ++i)
        ++k;
    return k;
}

bool IsRadioVersion(const char* word)
{
    if (std::strlen(word) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(word[i]))) return false;
    return true;
}

// A setting whose value is one whole number, read and written with one
// transaction each.
struct NumberRow {
    const char* getCommand = nullptr;
    const char* setFormat = nullptr;      // one %d
    const char* oldGetCommand = nullptr;  // old firmware's commands where they differ
    const char* oldSetFormat = nullptr;
    ValueStart start = ValueStart::Start;  // where the value starts in the answer
    CapabilityMask needs = 0;
    bool needsCellularModem = false;  // in place of a capability bit
    bool oldFirmwareKnowsIt = false;  // old firmware confirms a write with its prompt
    bool refuseNegative = false;
    int noNumber = kDevBadAnswer;  // the result when the answer holds no number
    const char* setMessage = nullptr;
    const char* foundMessage = nullptr;
    const char* missingMessage = nullptr;
    const char* failMessage = nullptr;
};

// In the order of QUORIN_Protocol::NumberSetting.
const NumberRow kNumberRows[] = {
    {.getCommand = "get -report\r",
     .setFormat = "set -report %d\r",
     .start = ValueStart::AfterSpace,
     .needs = kCapDeviceId,
     .setMessage = "ReportCommand set report mode to %d (%d ms)",
     .foundMessage = "ReportCommand found device report mode %d (%d ms)",
     .missingMessage = "ReportCommand could not find device report mode (%d ms)",
     .failMessage = "ReportCommand failed with error %d (%d ms)"},
    {.getCommand = "get -tz\r",
     .setFormat = "set -tz %d\r",
     .start = ValueStart::AfterSpace,
     .needs = kCapDeviceId,
     .setMessage = "TimeZoneCommand set time zone to %d (%d ms)",
     .foundMessage = "TimeZoneCommand found device time zone %d (%d ms)",
     .missingMessage = "TimeZoneCommand could not find device time zone (%d ms)",
     .failMessage = "TimeZoneCommand failed with error %d (%d ms)"},
    {.getCommand = "get -w\r",
     .setFormat = "set -w %d\r",
     .start = ValueStart::AfterFirstReturn,
     .needs = kCapIntervalPadc,
     .oldFirmwareKnowsIt = true,
     .refuseNegative = true,
     .setMessage = "WakeCommand set device measurement interval to %d (%d ms)",
     .foundMessage = "WakeCommand found device measurement interval %d (%d ms)",
     .missingMessage = "WakeCommand could not find device measurement interval (%d ms)",
     .failMessage = "WakeCommand failed with error %d (%d ms)"},
    {.getCommand = "get -padc\r",
     .setFormat = "set -padc %d\r",
     .oldGetCommand = "hertz\r",
     .oldSetFormat = "set -p %d\r",
     .start = ValueStart::AfterFirstReturn,
     .needs = kCapIntervalPadc,
     .oldFirmwareKnowsIt = true,
     .refuseNegative = true,
     .setMessage = "PADCCommand set device PADC %d Hz (%d ms)",
     .foundMessage = "PADCCommand found device PADC %d Hz (%d ms)",
     .missingMessage = "PADCCommand could not find device PADC value (%d ms)",
     .failMessage = "PADCCommand failed with error %d (%d ms)"},
    {.getCommand = "get -data\r",
     .setFormat = "set -data %d\r",
     .start = ValueStart::Start,
     .needs = kCapDataParameter,
     .setMessage = "DataParameterCommand set data parameter to %d (%d ms)",
     .foundMessage = "DataParameterCommand found data parameter %d (%d ms)",
     .missingMessage = "DataParameterCommand could not find device data parameter (%d ms)",
     .failMessage = "DataParameterCommand failed with error %d (%d ms)"},
    {.getCommand = "get -r\r",
     .setFormat = "set -r %d\r",
     .start = ValueStart::Start,
     .needs = kCapRadioMode,
     .oldFirmwareKnowsIt = true,
     .setMessage = "RmodeCommand set rmode to %d (%d ms)",
     .foundMessage = "RmodeCommand found rmode %d (%d ms)",
     .missingMessage = "RmodeCommand could not find device rmode (%d ms)",
     .failMessage = "RmodeCommand failed with error %d (%d ms)"},
    {.getCommand = "get -ipport\r",
     .setFormat = "set -ipport %d\r",
     .start = ValueStart::AfterSpace,
     .needsCellularModem = true,
     .noNumber = kDevEmptyAnswer,
     .setMessage = "IPPortCommand set ipport to %d (%d ms)",
     .foundMessage = "IPPortCommand found device ipport %d (%d ms)",
     .missingMessage = "IPPortCommand could not find device ipport (%d ms)",
     .failMessage = "IPPortCommand failed with error %d (%d ms)"},
};

// A setting whose value is one line of text of at most maxChars characters,
// read with one transaction (leading white space skipped) and written with
// one.
struct TextRow {
    const char* getCommand = nullptr;
    const char* setPrefix = nullptr;  // the command before the value: "set -site "
    unsigned maxChars = 0;
    unsigned answerSize = 0;
    CapabilityMask needs = 0;
    bool needsCellularModem = false;        // in place of a capability bit
    bool secret = false;                    // the log shows kSecretShown instead of the value
    bool hexKey = false;                    // only 32 hexadecimal digits may be written
    const char* olderGetCommand = nullptr;  // asked when the device refuses getCommand
    const char* setMessage = nullptr;
    const char* foundMessage = nullptr;
    const char* olderFoundMessage = nullptr;
    const char* failMessage = nullptr;
};

// In the order of QUORIN_Protocol::TextSetting.
const TextRow kTextRows[] = {
    {.getCommand = "get -devid\r",
     .setPrefix = "set -devid ",
     .maxChars = kDeviceIdSize - 1,
     .answerSize = QUORIN_Protocol::kShortAnswerSize,
     .needs = kCapDeviceId,
     .setMessage = "DeviceIDCommand set DeviceID to \"%s\" (%d ms)",
     .foundMessage = "DeviceIDCommand found DeviceID \"%s\" (%d ms)",
     .failMessage = "DeviceIDCommand failed with error %d (%d ms)"},
    {.getCommand = "get -site\r",
     .setPrefix = "set -site ",
     .maxChars = kSiteNameSize - 1,
     .answerSize = QUORIN_Protocol::kShortAnswerSize,
     .needs = kCapDeviceId,
     .setMessage = "SiteCommand set site to \"%s\" (%d ms)",
     .foundMessage = "SiteCommand found site name \"%s\" (%d ms)",
     .failMessage = "SiteCommand failed with error %d (%d ms)"},
    {.getCommand = "get -apn\r",
     .setPrefix = "set -apn ",
     .maxChars = kApnSize - 1,
     .answerSize = kNetworkAnswerSize,
     .needsCellularModem = true,
     .setMessage = "APNCommand set APN to \"%s\" (%d ms)",
     .foundMessage = "APNCommand found APN \"%s\" (%d ms)",
     .failMessage = "APNCommand failed with error %d (%d ms)"},
    {.getCommand = "get -user\r",
     .setPrefix = "set -user ",
     .maxChars = kApnSize - 1,
     .answerSize = kNetworkAnswerSize,
     .needsCellularModem = true,
     .setMessage = "APNUserCommand set APN user name to \"%s\" (%d ms)",
     .foundMessage = "APNUserCommand found APN user name \"%s\" (%d ms)",
     .failMessage = "APNUserCommand failed with error %d (%d ms)"},
    {.getCommand = "get -passwd\r",
     .setPrefix = "set -passwd ",
     .maxChars = kApnSize - 1,
     .answerSize = kNetworkAnswerSize,
     .needsCellularModem = true,
     .secret = true,
     .setMessage = "APNPasswdCommand set APN password to \"%s\" (%d ms)",
     .foundMessage = "APNPasswdCommand found APN password \"%s\" (%d ms)",
     .failMessage = "APNPasswdCommand failed with error %d (%d ms)"},
    // Older firmware calls the key "teakey". Only its first 32 digits are the
    // key.
    {.getCommand = "get -authkey\r",
     .setPrefix = "set -authkey ",
     .maxChars = kAuthKeySize - 1,
     .answerSize = kNetworkAnswerSize,
     .needsCellularModem = true,
     .secret = true,
     .hexKey = true,
     .olderGetCommand = "get -teakey\r",
     .setMessage = "AuthKeyCommand set authkey to \"%s\" (%d ms)",
     .foundMessage = "AuthKeyCommand found authkey \"%s\" (%d ms)",
     .olderFoundMessage = "AuthKeyCommand found authkey (as teakey) \"%s\" (%d ms)",
     .failMessage = "AuthKeyCommand failed with error %d (%d ms)"},
    {.getCommand = "get -host\r",
     .setPrefix = "set -host ",
     .maxChars = kRemoteHostSize - 1,
     .answerSize = kHostAnswerSize,
     .needsCellularModem = true,
     .setMessage = "HostCommand set remote host name to \"%s\" (%d ms)",
     .foundMessage = "HostCommand found the remote host name \"%s\" (%d ms)",
     .failMessage = "HostCommand failed with error %d (%d ms)"},
};

bool Supports(const QUORIN_Protocol& device, CapabilityMask needs, bool needsCellularModem)
{
    if (needsCellularModem) return device.HasCellularModem() == 1;
    return (device.Settings().capabilityMask & needs) != 0;
}

}  // namespace

int QUORIN_Protocol::SettingTransaction(const char* command, char* answer, unsigned answerSize, int* elapsedMs)
{
    unsigned length = answerSize;
    return DeviceCommand(command, '>', kSettingTimeoutMs, answer, &length, elapsedMs);
}

int QUORIN_Protocol::SettingWrite(const char* command, const char* confirmation, unsigned answerSize, int* elapsedMs)
{
    char answer[128] = {};  // the longest answer to a write: the ADC calibration's
    const int result =
        SettingTransaction(command, answer, answerSize <= sizeof answer ? answerSize : sizeof answer, elapsedMs);
    if (result < 0) return result;
    return AnswerContains(answer, confirmation) ? kDevOk : kDevBadAnswer;
}

int QUORIN_Protocol::NumberCommand(NumberSetting which, std::int32_t* value, Direction direction)
{
    static_assert(std::size(kNumberRows) == static_cast<std::size_t>(NumberSetting::Count));
    const NumberRow& setting = kNumberRows[static_cast<std::size_t>(which)];
    if (!Supports(*this, setting.needs, setting.needsCellularModem)) return kDevUnsupported;
    if (!value) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    const bool oldCommands = !settings_.newFirmware && setting.oldGetCommand;
    char answer[kShortAnswerSize] = {};
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        if (setting.refuseNegative && *value < 0) {
            result = kDevBadArgument;
        } else {
            char command[48];
            std::snprintf(command, sizeof command, oldCommands ? setting.oldSetFormat : setting.setFormat, *value);
            result = SettingWrite(command, setting.oldFirmwareKnowsIt ? WriteConfirmation(settings_.newFirmware) : "OK",
                                  sizeof answer, &elapsed);
            if (result > 0) {
                LogDevice(30, setting.setMessage, *value, elapsed);
                return kDevOk;
            }
        }
    } else {
        result = SettingTransaction(oldCommands ? setting.oldGetCommand : setting.getCommand, answer, sizeof answer,
                                    &elapsed);
        if (result > 0) {
            int read = 0;
            if (ReadSettingInt(answer, setting.start, &read)) {
                *value = read;
                LogDevice(30, setting.foundMessage, *value, elapsed);
                return kDevOk;
            }
            LogDevice(30, setting.missingMessage, elapsed);
            result = setting.noNumber;
        }
    }
    LogDevice(1, setting.failMessage, result, elapsed);
    return result;
}

int QUORIN_Protocol::TextCommand(TextSetting which, char* value, Direction direction)
{
    static_assert(std::size(kTextRows) == static_cast<std::size_t>(TextSetting::Count));
    const TextRow& setting = kTextRows[static_cast<std::size_t>(which)];
    if (!Supports(*this, setting.needs, setting.needsCellularModem)) return kDevUnsupported;
    if (!value) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    const char* const shown = setting.secret ? kSecretShown : value;
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        if (setting.hexKey ? !IsAuthKey(value) : !IsSendableText(value)) {
            result = kDevBadArgument;
        } else {
            char command[kHostAnswerSize];
            std::snprintf(command, sizeof command, "%s%.*s\r", setting.setPrefix, static_cast<int>(setting.maxChars),
                          value);
            result = SettingWrite(command, "OK", setting.answerSize, &elapsed);
            if (result > 0) {
                LogDevice(30, setting.setMessage, shown, elapsed);
                return kDevOk;
            }
        }
    } else {
        result = ReadTextValue(*this, setting.getCommand, setting.maxChars, setting.answerSize, value, &elapsed);
        if (result > 0) {
            LogDevice(30, setting.foundMessage, shown, elapsed);
            return kDevOk;
        }
        if (result == kDevRefused && setting.olderGetCommand) {
            result =
                ReadTextValue(*this, setting.olderGetCommand, setting.maxChars, setting.answerSize, value, &elapsed);
            if (result > 0) {
                LogDevice(30, setting.olderFoundMessage, shown, elapsed);
                return kDevOk;
            }
        }
    }
    LogDevice(1, setting.failMessage, result, elapsed);
    return result;
}

// ---------------------------------------------------------------------------
// The settings of the tables

int QUORIN_Protocol::DeviceIDCommand(char* id, Direction direction)
{
    return TextCommand(TextSetting::DeviceId, id, direction);
}

int QUORIN_Protocol::SiteCommand(char* site, Direction direction)
{
    return TextCommand(TextSetting::Site, site, direction);
}

int QUORIN_Protocol::APNCommand(char* apn, Direction direction)
{
    return TextCommand(TextSetting::Apn, apn, direction);
}

int QUORIN_Protocol::APNUserCommand(char* user, Direction direction)
{
    return TextCommand(TextSetting::ApnUser, user, direction);
}

int QUORIN_Protocol::APNPasswdCommand(char* password, Direction direction)
{
    return TextCommand(TextSetting::ApnPassword, password, direction);
}

int QUORIN_Protocol::AuthKeyCommand(char* key, Direction direction)
{
    return TextCommand(TextSetting::AuthKey, key, direction);
}

int QUORIN_Protocol::HostCommand(char* host, Direction direction)
{
    return TextCommand(TextSetting::Host, host, direction);
}

int QUORIN_Protocol::ReportCommand(std::int32_t* mode, Direction direction)
{
    return NumberCommand(NumberSetting::Report, mode, direction);
}

int QUORIN_Protocol::WakeCommand(std::int32_t* interval, Direction direction)
{
    return NumberCommand(NumberSetting::Interval, interval, direction);
}

int QUORIN_Protocol::DataParameterCommand(std::int32_t* value, Direction direction)
{
    return NumberCommand(NumberSetting::DataParameter, value, direction);
}

int QUORIN_Protocol::IPPortCommand(std::int32_t* port, Direction direction)
{
    return NumberCommand(NumberSetting::IpPort, port, direction);
}

// ---------------------------------------------------------------------------
// Identity and place

int QUORIN_Protocol::SNCommand(char* serialNumber, Direction direction)
{
    if (!serialNumber) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        // Old firmware has no serial number.
        if (!settings_.newFirmware) return kDevUnsupported;
        if (!IsSendableText(serialNumber)) {
            result = kDevBadArgument;
        } else {
            char command[48];
            std::snprintf(command, sizeof command, "set -sn %.*s\r", kSerialNumberSize - 1, serialNumber);
            result = SettingWrite(command, "OK", sizeof answer, &elapsed);
            if (result > 0) {
                LogDevice(30, "SNCommand set device serial number to \"%s\" (%d ms)", serialNumber, elapsed);
                return kDevOk;
            }
        }
    } else {
        // Some firmware answers the first query with an empty line: ask again
        // until a value comes, at most as often as a command is tried.
        result = kDevBadAnswer;
        for (unsigned attempt = 0; attempt < tries_; ++attempt) {
            result = SettingTransaction("get -sn\r", answer, sizeof answer, &elapsed);
            if (result > 0) {
                char value[kSerialNumberSize];
                if (ReadSerialNumberText(answer, value, kSerialNumberSize - 1) > 0) {
                    CopyBounded(serialNumber, kSerialNumberSize, value);
                    LogDevice(30, "SNCommand found device serial number \"%s\" (%d ms)", serialNumber, elapsed);
                    return kDevOk;
                }
                result = kDevBadAnswer;
            } else if (result == kDevEmptyAnswer) {
                result = kDevBadAnswer;  // an empty value
            } else if (result == kDevEcho || result == kDevNoAnswer) {
                break;  // asking again cannot help
            }
        }
    }
    LogDevice(1, "SNCommand failed with error %d (%d ms)", result, elapsed);
    return result;
}

int QUORIN_Protocol::TimeZoneCommand(std::int32_t* quarterHours, Direction direction)
{
    if (!(settings_.capabilityMask & kCapDeviceId)) return kDevUnsupported;
    // -2 asks for the host's own zone.
    if (direction == Direction::Write && quarterHours && *quarterHours == -2)
        *quarterHours = QuarterHoursFromUtcOffset(UtcOffsetSeconds());
    return NumberCommand(NumberSetting::TimeZone, quarterHours, direction);
}

int QUORIN_Protocol::PositionCommand(bool latitude, double* value, Direction direction)
{
    const char* const name = latitude ? "Latitude" : "Longitude";
    const char* const word = latitude ? "latitude" : "longitude";
    const char* const option = latitude ? "lat" : "long";
    if (!(settings_.capabilityMask & kCapPosition)) return kDevUnsupported;
    if (!value) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    char command[48];
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        if (!std::isfinite(*value)) {
            result = kDevBadArgument;
        } else {
            // A position of exactly 0 is sent without a number: the device
            // takes that as "no position".
            if (*value == 0.0)
                std::snprintf(command, sizeof command, "set -%s \r", option);
            else
                std::snprintf(command, sizeof command, "set -%s %+.5f\r", option, *value);
            result = SettingWrite(command, "OK", sizeof answer, &elapsed);
            if (result > 0) {
                LogDevice(30, "%sCommand set %s to %+.5f (%d ms)", name, word, *value, elapsed);
                return kDevOk;
            }
        }
    } else {
        std::snprintf(command, sizeof command, "get -%s\r", option);
        result = SettingTransaction(command, answer, sizeof answer, &elapsed);
        if (result > 0) {
            double read = 0.0;
            if (ReadSettingDouble(answer, ValueStart::AfterSpace, &read)) {
                *value = read;
                LogDevice(30, "%sCommand found device %s %+.5f (%d ms)", name, word, *value, elapsed);
                return kDevOk;
            }
            LogDevice(30, "%sCommand could not find device %s (%d ms)", name, word, elapsed);
            result = kDevEmptyAnswer;
        }
    }
    LogDevice(1, "%sCommand failed with error %d (%d ms)", name, result, elapsed);
    return result;
}

int QUORIN_Protocol::LatitudeCommand(double* latitude, Direction direction)
{
    return PositionCommand(true, latitude, direction);
}

int QUORIN_Protocol::LongitudeCommand(double* longitude, Direction direction)
{
    return PositionCommand(false, longitude, direction);
}

// ---------------------------------------------------------------------------
// Measurement

int QUORIN_Protocol::PADCCommand(std::int32_t* hertz, Direction direction)
{
    if (!(settings_.capabilityMask & kCapIntervalPadc)) return kDevUnsupported;
    if (!settings_.newFirmware && settings_.version < kOldPadcVersion) {
        if (hertz) *hertz = -1;
        return kDevUnsupported;
    }
    return NumberCommand(NumberSetting::Padc, hertz, direction);
}

int QUORIN_Protocol::FiveBytesCommand(bool depths, std::uint8_t* values, Direction direction)
{
    const char* const name = depths ? "DepthCommand" : "PortsCommand";
    const char* const option = depths ? "depth" : "ports";
    const CapabilityMask needs = depths ? kCapDeviceId : kCapPorts;
    if (!(settings_.capabilityMask & needs)) {
        // A device without the setting has no depths (255) and no ports (0).
        if (values && direction == Direction::Read) std::memset(values, depths ? 255 : 0, kLoggerChannels);
        return kDevUnsupported;
    }
    if (!values) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    char command[64];
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        std::snprintf(command, sizeof command, "set -%s %d %d %d %d %d\r", option, values[0], values[1], values[2],
                      values[3], values[4]);
        result = SettingWrite(command, "OK", sizeof answer, &elapsed);
        if (result > 0) {
            LogDevice(30, "%s set %s to %d %d %d %d %d (%d ms)", name, depths ? "depths" : "ports", values[0],
                      values[1], values[2], values[3], values[4], elapsed);
            return kDevOk;
        }
    } else {
        std::snprintf(command, sizeof command, "get -%s\r", option);
        result = SettingTransaction(command, answer, sizeof answer, &elapsed);
        if (result > 0) {
            std::uint8_t read[kLoggerChannels] = {};
            const int count = ReadFiveBytes(SettingValueText(answer, ValueStart::Start), read);
            if (count == kLoggerChannels) {
                std::memcpy(values, read, sizeof read);
                LogDevice(30, "%s: %s are %d %d %d %d %d (%d ms)", name, depths ? "depths" : "ports", values[0],
                          values[1], values[2], values[3], values[4], elapsed);
                return kDevOk;
            }
            if (depths)
                LogDevice(30, "DepthCommand only found %d of %d port depths (%d ms)", count, kLoggerChannels, elapsed);
            else
                LogDevice(30, "PortsCommand only found %d of %d ports (%d ms)", count, kLoggerChannels, elapsed);
            result = kDevBadAnswer;
        }
    }
    LogDevice(1, "%s failed with error %d (%d ms)", name, result, elapsed);
    return result;
}

int QUORIN_Protocol::DepthCommand(std::uint8_t* depths, Direction direction)
{
    return FiveBytesCommand(true, depths, direction);
}

int QUORIN_Protocol::PortsCommand(std::uint8_t* ports, Direction direction)
{
    return FiveBytesCommand(false, ports, direction);
}

int QUORIN_Protocol::OrvaBuildCommand(char* build, Direction direction)
{
    if (!(settings_.capabilityMask & kCapBuildInfo)) return kDevUnsupported;
    if (!build) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        if (!IsSendableText(build)) {
            result = kDevBadArgument;
        } else {
            char command[48];
            std::snprintf(command, sizeof command, "set -build %.*s\r", kBuildInfoSize - 1, build);
            result = SettingWrite(command, "OK", sizeof answer, &elapsed);
            if (result > 0) {
                LogDevice(30, "OrvaBuildCommand set OrvaBuild number to \"%s\" (%d ms)", build, elapsed);
                return kDevOk;
            }
        }
    } else {
        result = SettingTransaction("get -build\r", answer, sizeof answer, &elapsed);
        if (result > 0) {
            char value[kBuildInfoSize];
            result = ReadBuildText(answer, value, kBuildInfoSize - 1);
            if (result > 0) {
                CopyBounded(build, kBuildInfoSize, value);
                LogDevice(30, "OrvaBuildCommand found OrvaBuild info \"%s\" (%d ms)", build, elapsed);
                return kDevOk;
            }
        }
    }
    LogDevice(1, "OrvaBuildCommand failed with error %d (%d ms)", result, elapsed);
    return result;
}

int QUORIN_Protocol::ADCcalCommand(int table, std::uint8_t* slopes, std::uint8_t* offsets, Direction direction)
{
    if (!(settings_.capabilityMask & kCapAdcCal)) return kDevUnsupported;
    if (table != 1 && table != 2) return kDevBadArgument;
    if (!slopes || !offsets) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    const char* const word = table == 1 ? "-adc30" : "-adc15";
    // Some devices keep only the first pair and take the short form.
    const bool shortForm = (settings_.capabilityMask & kCapShortAdcCal) != 0;
    char answer[kAdcAnswerSize] = {};
    char command[96];
    int elapsed = 0;
    int result;
    const std::uint8_t* s = slopes;
    const std::uint8_t* o = offsets;
    if (direction == Direction::Write) {
        unsigned checksum;
        if (shortForm) {
            checksum = AdcChecksum(s, o, 1);
            std::snprintf(command, sizeof command, "set %s %u %u %u\r", word, s[0], o[0], checksum);
        } else {
            checksum = AdcChecksum(s, o, kLoggerChannels);
            std::snprintf(command, sizeof command, "set %s %u %u %u %u %u %u %u %u %u %u %u\r", word, s[0], o[0], s[1],
                          o[1], s[2], o[2], s[3], o[3], s[4], o[4], checksum);
        }
        result = SettingWrite(command, "OK", sizeof answer, &elapsed);
        if (result > 0) {
            LogDevice(30, "ADCcalCommand set %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)", word, s[0], o[0], s[1], o[1],
                      s[2], o[2], s[3], o[3], s[4], o[4], checksum, elapsed);
            return kDevOk;
        }
    } else {
        std::snprintf(command, sizeof command, "get %s\r", word);
        result = SettingTransaction(command, answer, sizeof answer, &elapsed);
        if (result > 0) {
            AdcReading reading;
            result = ReadAdcAnswer(answer, shortForm, slopes, offsets, &reading);
            if (result == kDevBadAnswer) {
                LogDevice(30, "ADCcalCommand only found %d of %d cal %s factors (%d ms)", reading.numbers,
                          shortForm ? 3 : 2 * kLoggerChannels + 1, word, elapsed);
            } else {
                LogDevice(30, "ADCcalCommand found (%s) %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)",
                          result > 0 ? "valid" : "not valid", word, s[0], o[0], s[1], o[1], s[2], o[2], s[3], o[3],
                          s[4], o[4], reading.checksum, elapsed);
                if (result > 0) return kDevOk;
            }
        }
    }
    LogDevice(1, "ADCcalCommand (%s) failed with error %d (%d ms)", word, result, elapsed);
    return result;
}

// ---------------------------------------------------------------------------
// Options and radio

int QUORIN_Protocol::HasRadio() const
{
    return TraitHasRadio(settings_.trait);
}

int QUORIN_Protocol::HasCellularModem() const
{
    return TraitHasCellularModem(settings_.trait, settings_.loggerKind);
}

int QUORIN_Protocol::TraitCommand(std::int32_t* trait, Direction direction)
{
    if (!trait) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        if (!(*trait & kTraitKnown)) {
            result = kDevBadArgument;  // an unknown trait is not written
        } else if (!(settings_.capabilityMask & kCapDeviceId)) {
            result = kDevValueRefused;
        } else {
            char command[32];
            std::snprintf(command, sizeof command, "set -trait %d\r", 255 - (*trait & 0xFF));
            result = SettingWrite(command, "OK", sizeof answer, &elapsed);
            if (result > 0) {
                LogDevice(30, "TraitCommand set trait to %d (%d ms)", *trait, elapsed);
                return kDevOk;
            }
        }
        LogDevice(1, "TraitCommand failed with error %d (%d ms)", result, elapsed);
        return result;
    }

    if (settings_.loggerKind == kLoggerPellora) {
        // Every Pellora has a radio.
        *trait = kTraitKnown | kTraitRadio;
        LogDevice(30, "TraitCommand: set trait to %d for Pellora", *trait);
        return kDevOk;
    }
    if (settings_.capabilityMask & kCapReadTrait) {
        result = SettingTransaction("get -trait\r", answer, sizeof answer, &elapsed);
        if (result > 0) {
            int value = 0;
            // The device keeps the complement of the option bits: a byte.
            if (ReadSettingInt(answer, ValueStart::Start, &value) && value >= 0 && value <= 255) {
                *trait = (255 - value) | kTraitKnown;
                LogDevice(30, "TraitCommand: found %d (%d ms)", *trait, elapsed);
                return kDevOk;
            }
            result = kDevBadAnswer;
        }
        LogDevice(1, "TraitCommand failed with error %d (%d ms)", result, elapsed);
        return result;
    }
    if (!(settings_.capabilityMask & kCapRadioChannel)) {
        *trait = kTraitKnown;  // no options
        return kDevOk;
    }
    // Without the command, a radio is there when it tells its version.
    std::uint32_t flags = kRadioVersionFlag;
    const int r = MSRadioCommand(nullptr, nullptr, settings_.radioVersion, Direction::Read, &flags);
    *trait = (flags & kRadioVersionFlag) ? (kTraitKnown | kTraitRadio) : kTraitKnown;
    if (r > 0) {
        LogDevice(30, "TraitCommand (emulated): found %d", *trait);
        return kDevOk;
    }
    return 0;
}

int QUORIN_Protocol::RmodeCommand(std::uint32_t* mode, Direction direction)
{
    if (settings_.loggerKind == kLoggerTelvo) {
        // A Telvo always works in the same radio mode.
        if (mode && direction == Direction::Read) *mode = kTelvoRadioMode;
        LogDevice(30, "RmodeCommand found an Telvo that is always mode %d", kTelvoRadioMode);
        return kDevOk;
    }
    if (!(settings_.capabilityMask & kCapRadioMode)) return kDevUnsupported;
    if (!mode) return kDevMissingArgument;
    if (direction == Direction::Write && *mode > 0x7FFFFFFFu) {
        LogDevice(1, "RmodeCommand failed with error %d (%d ms)", kDevBadArgument, 0);
        return kDevBadArgument;
    }
    std::int32_t value = static_cast<std::int32_t>(*mode);
    const int result = NumberCommand(NumberSetting::RadioMode, &value, direction);
    if (result > 0 && direction == Direction::Read) *mode = static_cast<std::uint32_t>(value);
    return result;
}

int QUORIN_Protocol::RadioParameter(std::uint32_t flag, int* value, char* rver, Direction direction, int* result,
                                    std::uint32_t* done, std::uint32_t* failed)
{
    const char* const name = flag == kRadioChannelFlag ? "rch" : flag == kRadioSubchannelFlag ? "rsch" : "rver";
    const unsigned limit = flag == kRadioChannelFlag ? kMaxRadioChannel : kMaxRadioSubchannel;
    char command[32];
    if (direction == Direction::Write)
        std::snprintf(command, sizeof command, "set -%s %X\r", name, static_cast<unsigned>(*value));
    else
        std::snprintf(command, sizeof command, "get -%s\r", name);
    // A Kelo confirms twice, once for the logger and once for its module.
    const char* const confirmation = settings_.loggerKind == kLoggerKelo ? "OK\r\rOK" : "OK";

    int elapsed = 0;
    for (unsigned attempt = 0; attempt < tries_; ++attempt) {
        char answer[kShortAnswerSize] = {};
        unsigned length = sizeof answer;
        const int r = DeviceCommand(command, '>', kRadioTimeoutMs, answer, &length, &elapsed);
        if (direction != Direction::Write && r == kDevEmptyAnswer) {
            *result = 0;
            if (flag != kRadioVersionFlag) *failed |= flag;
            continue;
        }
        if (r < 0) {
            *failed |= flag;
            *result = r;
            continue;
        }
        if (AnswerContains(answer, "No Radio")) {
            *result = kDevNoRadio;
            *failed |= flag;
            break;
        }
        if (direction == Direction::Write) {
            if (AnswerContains(answer, confirmation)) {
                LogDevice(30, "MSRadioCommand set %s to %d (%d ms)", name, *value, elapsed);
                *done |= flag;
                *failed &= ~flag;
                break;
            }
            *failed |= flag;
            continue;
        }
        const char* text = RadioValueText(answer);
        if (flag == kRadioVersionFlag) {
            char word[kRadioVersionSize];
            const unsigned n = ReadWord(text, word, kRadioVersionSize - 1);
            if (n >= 2 && word[0] == '0' && word[1] == '0') {
                // A module that reports version 00.. is not there.
                *result = kDevNoRadio;
                rver[0] = '\0';
                *failed |= flag;
                break;
            }
            if (IsRadioVersion(word)) {
                CopyBounded(rver, kRadioVersionSize, word);
                LogDevice(30, "MSRadioCommand found rver %s (%d ms)", rver, elapsed);
                *done |= flag;
                *failed &= ~flag;
                break;
            }
            *failed |= flag;
            continue;
        }
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(text, &end, 16);
        if (end != text && parsed <= limit) {
            *value = static_cast<int>(parsed);
            LogDevice(30, "MSRadioCommand found %s %d (%d ms)", name, *value, elapsed);
            *done |= flag;
            *failed &= ~flag;
            break;
        }
        *failed |= flag;
    }
    if (direction != Direction::Write && (*failed & flag))
        LogDevice(30, "MSRadioCommand could not find %s (%d ms)", name, elapsed);
    return *result;
}

int QUORIN_Protocol::MSRadioCommand(int* rch, int* rsch, char* rver, Direction direction, std::uint32_t* flags)
{
    if (!flags) return kDevMissingArgument;
    if (!(settings_.capabilityMask & kCapRadioChannel)) {
        *flags = 0;
        return kDevUnsupported;
    }
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    const std::uint32_t start = MsTick();

    if (!settings_.newFirmware) {
        // Old firmware passes everything after "term" through to its radio
        // module, until the next "term".
        if (settings_.loggerKind != kLoggerKelo) return kDevNoAnswer;
        unsigned written = 0;
        OSWrite("term\r", 5, &written);
        PumpDelay(kPassThroughPauseMs);
        const int result = RadmoConfig(rch, rsch, rver, direction, flags);
        PumpDelay(kPassThroughPauseMs);
        char answer[kShortAnswerSize];
        unsigned length = sizeof answer;
        int elapsed = 0;
        DeviceCommand("term\r", '>', kSettingTimeoutMs, answer, &length, &elapsed);
        return result;
    }

    const std::uint32_t asked = *flags;
    int result = kDevOk;
    std::uint32_t done = 0;
    std::uint32_t failed = 0;
    if (direction == Direction::Write) {
        if ((asked & kRadioChannelFlag) && rch)
            RadioParameter(kRadioChannelFlag, rch, nullptr, Direction::Write, &result, &done, &failed);
        if ((asked & kRadioSubchannelFlag) && rsch)
            RadioParameter(kRadioSubchannelFlag, rsch, nullptr, Direction::Write, &result, &done, &failed);
    } else {
        if ((asked & kRadioVersionFlag) && rver)
            RadioParameter(kRadioVersionFlag, nullptr, rver, Direction::Read, &result, &done, &failed);
        if ((asked & kRadioChannelFlag) && rch && result != kDevNoRadio)
            RadioParameter(kRadioChannelFlag, rch, nullptr, Direction::Read, &result, &done, &failed);
        if ((asked & kRadioSubchannelFlag) && rsch && result != kDevNoRadio)
            RadioParameter(kRadioSubchannelFlag, rsch, nullptr, Direction::Read, &result, &done, &failed);
    }

    const int elapsed = static_cast<int>(MsTick() - start);
    if ((result == 0 || result == kDevNoRadio) && done == 0) {
        LogDevice(30, "MSRadioCommand couldn't find a radio (%d ms)", elapsed);
    } else if (result < 0 || failed != 0) {
        if (done != 0)
            result = kDevPartial;
        else if (result > 0)
            result = kDevBadAnswer;  // nothing that was asked for succeeded
        LogDevice(1, "MSRadioCommand failed with error %d setting %d (%d ms)", result, static_cast<int>(failed),
                  elapsed);
    }
    *flags = done;
    return result;
}
