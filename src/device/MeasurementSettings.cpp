// The measurement settings of a data logger beyond the rows of the tables in
// SettingsCommands.cpp: PADC, depths and ports, build info and the ADC
// calibration.
#include <cstdio>
#include <cstring>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"

namespace {

// The ADC answer needs more room than a short answer, since it can carry eleven numbers.
constexpr unsigned kAdcAnswerSize = 128;
// Old firmware only has PADC from this version number on.
constexpr int kOldPadcVersion = 165;

}  // namespace

// Returns kDevNoCapability in two cases; only the old-firmware version check also sets *hertz to
// -1.
int QUORIN_Protocol::PADCCommand(std::int32_t* hertz, Direction direction)
{
    if (!(settings_.capabilityMask & kCapIntervalPadc)) return kDevNoCapability;
    if (!settings_.newFirmware && settings_.version < kOldPadcVersion) {
        if (hertz) *hertz = -1;
        return kDevNoCapability;
    }
    return NumberCommand(NumberSetting::Padc, hertz, direction);
}

// Shared body of the depth and port commands, each five numbers, one per logger channel.
int QUORIN_Protocol::FiveBytesCommand(bool depths, std::uint8_t* values, Direction direction)
{
    const char* const name = depths ? "DepthCommand" : "PortsCommand";
    const char* const option = depths ? "depth" : "ports";
    const CapabilityMask needs = depths ? kCapDeviceId : kCapPorts;
    if (!(settings_.capabilityMask & needs)) {
        // A device without the setting has no depths (255) and no ports (0).
        if (values && direction == Direction::Read) std::memset(values, depths ? 255 : 0, kLoggerChannels);
        return kDevNoCapability;
    }
    if (!values) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    char command[64];
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        // For example, depths 10 20 30 255 255 are sent as "set -depth 10 20 30 255 255\r".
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
            // The numbers are parsed into a local array, so values changes only when all
            // kLoggerChannels numbers were found.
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

// Reads or writes the build text. A write is cut to kBuildInfoSize-1 characters; a read is copied
// into build only after it parses.
int QUORIN_Protocol::OrvaBuildCommand(char* build, Direction direction)
{
    if (!(settings_.capabilityMask & kCapBuildInfo)) return kDevNoCapability;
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
            // A non-positive result from ReadBuildText is passed on as the failure code.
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

// table 1 selects the "-adc30" pair of arrays and table 2 the "-adc15" pair. Each array holds one
// byte per logger channel.
int QUORIN_Protocol::ADCcalCommand(int table, std::uint8_t* slopes, std::uint8_t* offsets, Direction direction)
{
    if (!(settings_.capabilityMask & kCapAdcCal)) return kDevNoCapability;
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
            // In the short form only the first slope and offset are sent, with a checksum over
            // that single pair.
            checksum = AdcChecksum(s, o, 1);
            std::snprintf(command, sizeof command, "set %s %u %u %u\r", word, s[0], o[0], checksum);
        } else {
            checksum = AdcChecksum(s, o, kLoggerChannels);
            // The long form interleaves slope and offset per channel and ends with a checksum over
            // all five pairs: eleven numbers in all.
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
            // ReadAdcAnswer writes straight into slopes and offsets, so they can change even when
            // the checksum does not validate.
            result = ReadAdcAnswer(answer, shortForm, slopes, offsets, &reading);
            if (result == kDevBadAnswer) {
                LogDevice(30, "ADCcalCommand only found %d of %d cal %s factors (%d ms)", reading.numbers,
                          shortForm ? 3 : 2 * kLoggerChannels + 1, word, elapsed);
            } else {
                LogDevice(30, "ADCcalCommand found (%s) %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)",
                          result > 0 ? "valid" : "not valid", word, s[0], o[0], s[1], o[1], s[2], o[2], s[3], o[3],
                          s[4], o[4], reading.checksum, elapsed);
                // Only a valid reading returns kDevOk; a parsed but invalid one falls through to
                // the failure log with its result.
                if (result > 0) return kDevOk;
            }
        }
    }
    LogDevice(1, "ADCcalCommand (%s) failed with error %d (%d ms)", word, result, elapsed);
    return result;
}
