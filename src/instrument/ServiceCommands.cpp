// The short service operations around a firmware transfer: the battery
// check before it, and after it the firmware's check of its own code, the
// clock and the erase of the stored data.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "device/QUORIN_Protocol.h"
#include "instrument/InstrumentParse.h"
#include "instrument/Orva_protocol.h"
#include "serial/Timing.h"

namespace {

constexpr unsigned kBatteryTimeoutMs = 2000;
constexpr unsigned kBatteryAnswerSize = 32;

constexpr unsigned kPostTimeoutMs = 7000;
constexpr unsigned kPostAnswerSize = 64;
// Up to three exchanges of 7000 ms, each failing one followed by a 1000 ms pause, so a silent
// device takes about 24 s.
constexpr int kPostAttempts = 3;
constexpr unsigned kPostPauseMs = 1000;

constexpr unsigned kClockTimeoutMs = 20000;
constexpr unsigned kClockAnswerSize = 32;
// 2000-01-01 00:00:00 in seconds since 1970-01-01 00:00:00.
constexpr long kSecondsTo2000 = 946684800;

constexpr unsigned kEraseTimeoutMs = 17000;
constexpr unsigned kEraseAnswerSize = 32;

// The kinds that take the clock as one number ("set -sec").
bool SetsClockInSeconds(int kind)
{
    switch (kind) {
        case LX9:
        case SORBEL:
        case HY4:
        case VAPRA:
        case VERDEL:
        case HY4TDL:
        case PERMEON:
            return true;
        default:
            return false;
    }
}

// The loggers, whose erase checks the device's identity first.
bool ErasesThroughDeviceLayer(int kind)
{
    return kind == KELOB || kind == KELOX || kind == PELLORA || kind == TELVO || kind == GORVIK;
}

// The instruments that erase their data on "yes".
bool ErasesOnYes(int kind)
{
    switch (kind) {
        case CALORET:
        case LX9:
        case STOMEX:
        case SORBEL:
        case TALLIX:
        case HY4:
        case VAPRA:
        case HY4TDL:
        case PERMEON:
            return true;
        default:
            return false;
    }
}

}  // namespace

int Orva_protocol::OPCheckBattery(int* percent)
{
    if (!percent) return kResultMissingArgument;
    char answer[kBatteryAnswerSize];
    int elapsed = 0;
    const int r = Exchange("get -batt\r", kBatteryTimeoutMs, answer, sizeof answer, &elapsed);
    // A failed exchange passes its code back and sets percent to -1.
    if (r <= 0) {
        *percent = -1;
        return r;
    }
    long value = 0;
    // The leading number of the answer is taken as the percentage; any int32 value is accepted.
    if (!ReadDecimal(answer, INT32_MIN, INT32_MAX, &value)) {
        Log(1, "OPCheckBattery failed to parse battery power (%d ms)", elapsed);
        return kOPBadAnswer;
    }
    *percent = static_cast<int>(value);
    Log(10, "OPCheckBattery: %d%% battery (%d ms)", *percent, elapsed);
    return 1;
}

int Orva_protocol::OPCheckFirmware(std::uint8_t postInit)
{
    const char* command = postInit ? "post -init\r" : "post\r";
    int result = kOPBadAnswer;
    for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
        char answer[kPostAnswerSize];
        int elapsed = 0;
        const int r = Exchange(command, kPostTimeoutMs, answer, sizeof answer, &elapsed);
        if (r <= 0) {
            result = r;
            Log(1, "OPCheckFirmware can't determine firmware code status (error %d)", result);
        } else if (AnswerHolds(answer, "Code Good!")) {
            Log(10, "OPCheckFirmware: Device reports good firmware code!");
            return 1;
        } else if (AnswerHolds(answer, "Code Corrupt!")) {
            Log(1, "OPCheckFirmware: Device reports corrupt firmware code!");
            return kOPFirmwareCorrupt;
        } else {
            result = kOPBadAnswer;
            Log(1, "OPCheckFirmware can't determine firmware code status");
        }
        PumpDelay(kPostPauseMs);
    }
    return result;
}

int Orva_protocol::OPSetTime()
{
    if (!info_.setsClock) return kOPNotSupported;
    long value = 0;
    int result;
    int elapsed = 0;
    if (SetsClockInSeconds(kind_)) {
        // errno is cleared so that the log shows the clock call's own error.
        errno = 0;
        const std::time_t now = calendar_(nullptr);
        if (now == static_cast<std::time_t>(-1)) {
            Log(1, "OPSetTime failed to get system time with error %d", errno);
            return kOPBadAnswer;
        }
        // Local seconds counted from the constant's epoch: with now = kSecondsTo2000 + 100 and a
        // UTC offset of 3600, the command sent is "set -sec 3700".
        value = static_cast<long>(now) + UtcOffsetSeconds() - kSecondsTo2000;
        char command[48];
        std::snprintf(command, sizeof command, "set -sec %ld\r", value);
        char answer[kClockAnswerSize];
        result = Exchange(command, kClockTimeoutMs, answer, sizeof answer, &elapsed);
        // Only an answer holding "OK" is success; any other answer becomes a bad answer.
        if (result > 0) result = AnswerHolds(answer, "OK") ? 1 : kOPBadAnswer;
    } else {
        // The device layer sets the clock to the local time and tells the
        // value it set.
        const std::uint32_t start = MsTick();
        int seconds = 0;
        result = device_->DeviceTime(&seconds);
        value = seconds;
        // The device layer gives no elapsed time, so it is measured here around its call.
        elapsed = static_cast<int>(MsTick() - start);
    }
    if (result > 0)
        Log(30, "OPSetTime set the time to: %ld", value);
    else
        Log(30, "OPSetTime got error %d (%d ms)", result, elapsed);
    return result;
}

int Orva_protocol::OPEraseData()
{
    // Loggers go to the device layer before any other check; kinds in neither set are refused
    // without sending anything.
    if (ErasesThroughDeviceLayer(kind_)) return device_->EraseData();
    if (!ErasesOnYes(kind_)) return kOPNotSupported;

    char answer[kEraseAnswerSize];
    int elapsed = 0;
    // Waits up to 17000 ms. "OK" is checked before "DataFlash FAIL", and any other text is a bad
    // answer.
    int result = Exchange("yes\r", kEraseTimeoutMs, answer, sizeof answer, &elapsed);
    if (result > 0) {
        if (AnswerHolds(answer, "OK"))
            result = 1;
        else if (AnswerHolds(answer, "DataFlash FAIL"))
            result = kOPBrokenDataFlash;
        else
            result = kOPBadAnswer;
    }
    if (result > 0)
        Log(10, "OPEraseData erased device data (%d ms)", elapsed);
    else if (result == kOPBrokenDataFlash)
        Log(1, "OPEraseData failed due to a broken DataFlash (%d ms)", elapsed);
    else
        Log(1, "OPEraseData failed with error %d (%d ms)", result, elapsed);
    return result;
}
