// The settings that identify and place a data logger beyond the rows of the
// tables in SettingsCommands.cpp: its serial number, time zone, latitude and
// longitude.
#include <cmath>
#include <cstdio>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"
#include "serial/Timing.h"

// Reads or writes the serial number. Writing needs new firmware and sendable text. Reading retries
// up to tries_ times because an empty line may come first, and copies the value into serialNumber
// only after it parses.
int QUORIN_Protocol::SNCommand(char* serialNumber, Direction direction)
{
    if (!serialNumber) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        // Old firmware has no serial number.
        if (!settings_.newFirmware) return kDevNoCapability;
        if (!IsSendableText(serialNumber)) {
            result = kDevBadArgument;
        } else {
            char command[48];
            // The precision in "%.*s" cuts the value to kSerialNumberSize-1 characters, so an
            // overlong serial number is sent truncated.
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
        // With tries_ of 0 the loop never runs and the result stays kDevBadAnswer.
        for (unsigned attempt = 0; attempt < tries_; ++attempt) {
            result = SettingTransaction("get -sn\r", answer, sizeof answer, &elapsed);
            if (result > 0) {
                char value[kSerialNumberSize];
                // The value is parsed into a local buffer first, so serialNumber is untouched when
                // the answer does not parse.
                if (ReadSerialNumberText(answer, value, kSerialNumberSize - 1) > 0) {
                    CopyBounded(serialNumber, kSerialNumberSize, value);
                    LogDevice(30, "SNCommand found device serial number \"%s\" (%d ms)", serialNumber, elapsed);
                    return kDevOk;
                }
                // A well-formed answer without a readable serial number is treated like an empty
                // one: asked again.
                result = kDevBadAnswer;
            } else if (result == kDevEmptyAnswer) {
                result = kDevBadAnswer;  // an empty value
            } else if (result == kDevEcho || result == kDevNoAnswer) {
                break;  // asking again cannot help
            }
        }
    }
    // Every failure path, write or read, ends here with the last code seen.
    LogDevice(1, "SNCommand failed with error %d (%d ms)", result, elapsed);
    return result;
}

int QUORIN_Protocol::TimeZoneCommand(std::int32_t* quarterHours, Direction direction)
{
    // The time zone is gated on the kCapDeviceId capability, not on a zone-specific one.
    if (!(settings_.capabilityMask & kCapDeviceId)) return kDevNoCapability;
    // -2 asks for the host's own zone.
    if (direction == Direction::Write && quarterHours && *quarterHours == -2)
        *quarterHours = QuarterHoursFromUtcOffset(UtcOffsetSeconds());
    // NumberCommand does the null and direction checks. On a write, the -2 shortcut has already
    // replaced *quarterHours with the host's zone, so the caller sees the value actually sent.
    return NumberCommand(NumberSetting::TimeZone, quarterHours, direction);
}

// Shared body of the latitude and longitude commands; latitude selects the names and the "lat" or
// "long" option.
int QUORIN_Protocol::PositionCommand(bool latitude, double* value, Direction direction)
{
    const char* const name = latitude ? "Latitude" : "Longitude";
    const char* const word = latitude ? "latitude" : "longitude";
    const char* const option = latitude ? "lat" : "long";
    if (!(settings_.capabilityMask & kCapPosition)) return kDevNoCapability;
    if (!value) return kDevMissingArgument;
    if (!IsKnownDirection(direction)) return kDevBadArgument;
    char answer[kShortAnswerSize] = {};
    char command[48];
    int elapsed = 0;
    int result;
    if (direction == Direction::Write) {
        // NaN and infinities are refused before anything is sent.
        if (!std::isfinite(*value)) {
            result = kDevBadArgument;
        } else {
            // A position of exactly 0 is sent without a number: the device
            // takes that as "no position".
            if (*value == 0.0)
                std::snprintf(command, sizeof command, "set -%s \r", option);
            else
                std::snprintf(command, sizeof command, "set -%s %+.5f\r", option, *value);
            // Non-zero values go with a sign and five decimals: 47.5 is sent as "set -lat
            // +47.50000\r".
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
            // The number is read after the first blank of the answer.
            if (ReadSettingDouble(answer, ValueStart::AfterSpace, &read)) {
                *value = read;
                LogDevice(30, "%sCommand found device %s %+.5f (%d ms)", name, word, *value, elapsed);
                return kDevOk;
            }
            LogDevice(30, "%sCommand could not find device %s (%d ms)", name, word, elapsed);
            // An answer that holds no number is reported as kDevEmptyAnswer, the same as an empty
            // value.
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
