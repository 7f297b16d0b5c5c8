// The single-setting operations of a data logger: one "get" and one "set"
// command each, the capability they need, how the value is taken out of the
// answer and how the device confirms a write. The settings whose value is one
// number or one line of text are rows of the two tables here; the others
// are in IdentitySettings.cpp, MeasurementSettings.cpp and RadioSettings.cpp.
#include <cstdio>
#include <iterator>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"

namespace {

// The answer buffer for the network settings; the APN, user and password rows read up to kApnSize
// - 1 characters from it.
constexpr unsigned kNetworkAnswerSize = 64;  // APN, its user and password, the key
// The largest answer buffer: ReadTextValue caps any row's answer at this size, and TextCommand
// sizes its write command buffer with it.
constexpr unsigned kHostAnswerSize = 96;

// Reads a text value (leading white space skipped, up to the line's end)
// with one transaction. 1, kDevEmptyAnswer for a bare prompt, kDevBadAnswer
// for nothing, or the transaction's code. out holds maxChars + 1 bytes and
// is written only on success.
int ReadTextValue(QUORIN_Protocol& device, const char* command, unsigned maxChars, unsigned answerSize, char* out,
                  int* elapsed)
{
    char answer[kHostAnswerSize];
    // A row's answerSize above the local buffer is cut to it, so DeviceCommand never gets more
    // room than exists.
    unsigned length = answerSize <= sizeof answer ? answerSize : sizeof answer;
    const int r = device.DeviceCommand(command, '>', QUORIN_Protocol::kSettingTimeoutMs, answer, &length, elapsed);
    if (r < 0) return r;
    // value is sized for the longest setting, the host name, and maxChars is capped to it so
    // ReadSettingText can't write past the end.
    char value[kRemoteHostSize];
    if (maxChars > sizeof value - 1) maxChars = sizeof value - 1;
    const int read = ReadSettingText(answer, value, maxChars);
    // Failures from ReadSettingText return here, before out is touched.
    if (read < 0) return read;
    CopyBounded(out, maxChars + 1, value);
    return kDevOk;
}

// A setting whose value is one whole number, read and written with one
// transaction each.
struct NumberRow {
    // Sent as is, with its carriage return, for a read.
    const char* getCommand = nullptr;
    const char* setFormat = nullptr;      // one %d
    const char* oldGetCommand = nullptr;  // old firmware's commands where they differ
    const char* oldSetFormat = nullptr;
    ValueStart start = ValueStart::Start;  // where the value starts in the answer
    // Any one of these bits is enough (see Supports). The field is ignored when needsCellularModem
    // is set.
    CapabilityMask needs = 0;
    bool needsCellularModem = false;  // in place of a capability bit
    bool oldFirmwareKnowsIt = false;  // old firmware confirms a write with its prompt
    // A negative value is refused before anything is sent.
    bool refuseNegative = false;
    int noNumber = kDevBadAnswer;  // the result when the answer holds no number
    // Log formats: setMessage and foundMessage take the value and then the milliseconds,
    // missingMessage only the milliseconds, and failMessage the result and then the milliseconds.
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
    // Sent as is for a read.
    const char* getCommand = nullptr;
    const char* setPrefix = nullptr;  // the command before the value: "set -site "
    // The longest value read or written. A longer value is cut to this length when written.
    unsigned maxChars = 0;
    // The answer buffer size, capped at kHostAnswerSize when reading and at 128 by SettingWrite
    // when writing.
    unsigned answerSize = 0;
    // Any one bit suffices, as for NumberRow.
    CapabilityMask needs = 0;
    bool needsCellularModem = false;        // in place of a capability bit
    bool secret = false;                    // the log shows kSecretShown instead of the value
    bool hexKey = false;                    // only 32 hexadecimal digits may be written
    const char* olderGetCommand = nullptr;  // asked when the device refuses getCommand
    const char* setMessage = nullptr;
    const char* foundMessage = nullptr;
    // Used instead of foundMessage when the value came from olderGetCommand.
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

// For rows marked needsCellularModem, HasCellularModem must be 1, so an unknown trait (-1) counts
// as no modem. Otherwise any bit of needs set in the capability mask suffices, and a needs of 0
// never does.
bool Supports(const QUORIN_Protocol& device, CapabilityMask needs, bool needsCellularModem)
{
    if (needsCellularModem) return device.HasCellularModem() == 1;
    return (device.Settings().capabilityMask & needs) != 0;
}

}  // namespace

// Waits up to kSettingTimeoutMs for the '>' prompt; the answer length DeviceCommand reports back
// is discarded.
int QUORIN_Protocol::SettingTransaction(const char* command, char* answer, unsigned answerSize, int* elapsedMs)
{
    unsigned length = answerSize;
    return DeviceCommand(command, '>', kSettingTimeoutMs, answer, &length, elapsedMs);
}

// Only negative transaction results pass through. Any other answer gives kDevOk if it contains
// confirmation anywhere, and kDevBadAnswer if it does not.
int QUORIN_Protocol::SettingWrite(const char* command, const char* confirmation, unsigned answerSize, int* elapsedMs)
{
    char answer[128] = {};  // the longest answer to a write: the ADC calibration's
    const int result =
        SettingTransaction(command, answer, answerSize <= sizeof answer ? answerSize : sizeof answer, elapsedMs);
    if (result < 0) return result;
    return TextContains(answer, confirmation) ? kDevOk : kDevBadAnswer;
}

// Looks up the row for which and runs one read or write. The checks go capability, then null
// value, then direction, so a missing capability is reported even without a value. Success returns
// kDevOk and logs at level 30; every failure is logged at level 1 with its code.
int QUORIN_Protocol::NumberCommand(NumberSetting which, std::int32_t* value, Direction direction)
{
    // Only the count is checked, yet the rows must also follow NumberSetting's order, because they
    // are indexed by its value.
    static_assert(std::size(kNumberRows) == static_cast<std::size_t>(NumberSetting::Count));
    const NumberRow& setting = kNumberRows[static_cast<std::size_t>(which)];
    if (!Supports(*this, setting.needs, setting.needsCellularModem)) return kDevNoCapability;
    if (!value) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    // The old commands are used only when the firmware is old and the row has them, which in this
    // table is only the PADC row, read with "hertz".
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
            // Rows marked oldFirmwareKnowsIt take the confirmation WriteConfirmation picks for the
            // firmware; every other row needs "OK".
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
            // The value starts where the row's start says: with AfterFirstReturn an answer
            // "x\r600" reads as 600, and with AfterSpace leading white space is skipped.
            if (ReadSettingInt(answer, setting.start, &read)) {
                *value = read;
                LogDevice(30, setting.foundMessage, *value, elapsed);
                return kDevOk;
            }
            LogDevice(30, setting.missingMessage, elapsed);
            // A number that can't be read gives the row's noNumber: kDevEmptyAnswer for the IP
            // port and kDevBadAnswer for the rest.
            result = setting.noNumber;
        }
    }
    LogDevice(1, setting.failMessage, result, elapsed);
    return result;
}

// Runs one read or write of a text row. A read fills value with up to maxChars characters, so
// value must hold maxChars + 1 bytes; on failure it keeps what it had.
int QUORIN_Protocol::TextCommand(TextSetting which, char* value, Direction direction)
{
    static_assert(std::size(kTextRows) == static_cast<std::size_t>(TextSetting::Count));
    const TextRow& setting = kTextRows[static_cast<std::size_t>(which)];
    if (!Supports(*this, setting.needs, setting.needsCellularModem)) return kDevNoCapability;
    if (!value) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    // Secret rows log kSecretShown in place of the value, on reads as well as writes.
    const char* const shown = setting.secret ? kSecretShown : value;
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        // The key row accepts only a value whose first kAuthKeySize - 1 characters are hex digits.
        // Every other row refuses control characters and DEL.
        if (setting.hexKey ? !IsAuthKey(value) : !IsSendableText(value)) {
            result = kDevBadArgument;
        } else {
            char command[kHostAnswerSize];
            // %.*s sends at most maxChars characters, so an over-long value is cut rather than
            // refused.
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
        // The older command is tried only when the device refuses the first one with kDevRefused;
        // a timeout or a bad answer does not trigger it.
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
    // A read needs room for kDeviceIdSize bytes in id.
    return TextCommand(TextSetting::DeviceId, id, direction);
}

int QUORIN_Protocol::SiteCommand(char* site, Direction direction)
{
    // A read needs room for kSiteNameSize bytes in site.
    return TextCommand(TextSetting::Site, site, direction);
}

int QUORIN_Protocol::APNCommand(char* apn, Direction direction)
{
    // Needs a cellular modem rather than a capability bit; a read needs kApnSize bytes.
    return TextCommand(TextSetting::Apn, apn, direction);
}

int QUORIN_Protocol::APNUserCommand(char* user, Direction direction)
{
    return TextCommand(TextSetting::ApnUser, user, direction);
}

int QUORIN_Protocol::APNPasswdCommand(char* password, Direction direction)
{
    // The password appears in the log only as kSecretShown.
    return TextCommand(TextSetting::ApnPassword, password, direction);
}

int QUORIN_Protocol::AuthKeyCommand(char* key, Direction direction)
{
    // Writes need kAuthKeySize - 1 hex digits, and a refused read falls back to "get -teakey".
    return TextCommand(TextSetting::AuthKey, key, direction);
}

int QUORIN_Protocol::HostCommand(char* host, Direction direction)
{
    // A read needs room for kRemoteHostSize bytes in host.
    return TextCommand(TextSetting::Host, host, direction);
}

int QUORIN_Protocol::ReportCommand(std::int32_t* mode, Direction direction)
{
    return NumberCommand(NumberSetting::Report, mode, direction);
}

int QUORIN_Protocol::WakeCommand(std::int32_t* interval, Direction direction)
{
    // Negative intervals are refused, and old firmware may confirm the write with its prompt.
    return NumberCommand(NumberSetting::Interval, interval, direction);
}

int QUORIN_Protocol::DataParameterCommand(std::int32_t* value, Direction direction)
{
    return NumberCommand(NumberSetting::DataParameter, value, direction);
}

int QUORIN_Protocol::IPPortCommand(std::int32_t* port, Direction direction)
{
    // An answer with no number gives kDevEmptyAnswer rather than kDevBadAnswer.
    return NumberCommand(NumberSetting::IpPort, port, direction);
}
