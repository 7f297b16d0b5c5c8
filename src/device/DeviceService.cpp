// The clock, data-erase and radio-module operations of QUORIN_Protocol.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "serial/Timing.h"

namespace {

// Both clock commands wait up to 1500 ms each for the device's '>' prompt.
constexpr unsigned kClockTimeoutMs = 1500;
// Size of the answer buffer for each clock command; it is passed to DeviceCommand as the in/out
// length.
constexpr unsigned kClockAnswerSize = 48;
// The erase is given up to 17 s to answer, far more than any other command here, because the
// device answers only after the erase.
constexpr unsigned kEraseTimeoutMs = 17000;
constexpr unsigned kRadioTimeoutMs = 1500;
constexpr unsigned kRadioStoreTimeoutMs = 2000;
// Number of attempts at "+++" before RadmoConfig gives up entering command mode.
constexpr int kCommandModeTries = 2;

}  // namespace

// Sets the device clock from the host clock. With kCapClockSeconds one "set -sec" command carries
// the seconds; otherwise "set -t" sends the time of day and "set -d" the date. secondsOut gets the
// computed seconds, or -1 when the device has no clock capability.
int QUORIN_Protocol::DeviceTime(int* secondsOut)
{
    const CapabilityMask caps = settings_.capabilityMask;
    if (!(caps & kCapClock)) {
        if (secondsOut) *secondsOut = -1;
        return kDevNoCapability;
    }
    // errno is cleared so that the failure log reports only what calendar_ left in it.
    errno = 0;
    const std::time_t now = calendar_(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        LogDevice(1, "DeviceTime failed to get system time with error %d", errno);
        return kDevBadAnswer;
    }
    // The seconds come from the same `now` as the local time below, so the seconds command, the
    // time of day and the date all describe one instant.
    const int seconds = static_cast<int>(OrvaSecondsAt(now, UtcOffsetSeconds()));
    if (secondsOut) *secondsOut = seconds;
    std::tm local{};
    // localtime_r fills the broken-down local time used for the "set -t" and "set -d" commands.
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    const int day = local.tm_mday;

    int result = kDevOk;
    char command[64];
    char answer[kClockAnswerSize];
    unsigned length = 0;
    int elapsed = 0;
    const bool inSeconds = (caps & kCapClockSeconds) != 0;

    if (!inSeconds) {
        std::snprintf(command, sizeof command, "set -t %d:%d:%d\r", local.tm_hour, local.tm_min, local.tm_sec);
        // length is in/out: DeviceCommand shrinks it to the bytes received, so it is reset to the
        // buffer size before every command.
        length = sizeof answer;
        const int r = DeviceCommand(command, '>', kClockTimeoutMs, answer, &length, &elapsed);
        if (r < 0) {
            result = r;
        } else if (TextContains(answer, WriteConfirmation(settings_.newFirmware))) {
            LogDevice(30, "DeviceTime set device time to %d:%02d:%02d (%d ms)", local.tm_hour, local.tm_min,
                      local.tm_sec, elapsed);
        } else {
            result = kDevBadAnswer;
        }
        // The date command follows whatever became of the time of day.
    }

    if (inSeconds)
        std::snprintf(command, sizeof command, "set -sec %lu\r", static_cast<unsigned long>(seconds));
    else
        std::snprintf(command, sizeof command, "set -d %d-%d-%d\r", year, month, day);
    length = sizeof answer;
    const int r = DeviceCommand(command, '>', kClockTimeoutMs, answer, &length, &elapsed);
    if (r < 0) {
        result = r;
    } else if (TextContains(answer, "OK") || (!settings_.newFirmware && TextContains(answer, ">"))) {
        if (inSeconds)
            LogDevice(30, "DeviceTime set device orvaseconds to %d (%d ms)", seconds, elapsed);
        else
            LogDevice(30, "DeviceTime set device date to %d-%d-%d (%d ms)", year, month, day, elapsed);
        // Success here overwrites any failure recorded by the time-of-day command, so the returned
        // result reflects only this second command.
        result = kDevOk;
    } else {
        result = kDevBadAnswer;
    }
    if (result < 0) LogDevice(1, "DeviceTime failed with error %d (%d ms)", result, elapsed);
    return result;
}

// Erases the logger's data, but only after confirming that the connected device has the name held
// in settings_. On new firmware the name comes from NameCommand; on old firmware it comes from the
// "show" answer, and the wait character becomes '!'.
int QUORIN_Protocol::EraseData()
{
    char name[kDeviceNameSize] = {};
    char waitChar = '>';
    int r;
    if (settings_.newFirmware) {
        r = NameCommand(name, Direction::Read);
    } else {
        r = ParseShowCommand(name);
        waitChar = '!';
    }
    if (r < 0) {
        LogDevice(1, "EraseData failed checking the identity of device (error %d)", r);
        // Any failure reading the identity is reported as kDevWrongDevice, not as the underlying
        // code.
        return kDevWrongDevice;
    }
    // At most kDeviceNameSize-1 characters are compared; name was zero-filled, so it is terminated
    // even when the read stored nothing.
    if (std::strncmp(settings_.deviceName, name, kDeviceNameSize - 1) != 0) {
        LogDevice(1, "EraseData: Identity mismatch. Class: %s, Device: %s", settings_.deviceName, name);
        return kDevWrongDevice;
    }

    char answer[kShortAnswerSize];
    unsigned length = sizeof answer;
    int elapsed = 0;
    // "yes\r" confirms the erase; the answer is awaited up to kEraseTimeoutMs for waitChar.
    r = DeviceCommand("yes\r", waitChar, kEraseTimeoutMs, answer, &length, &elapsed);
    int result;
    // A positive r only means an answer arrived; its text decides between success, a flash failure
    // and an unrecognised answer.
    if (r > 0) {
        if (TextContains(answer, "OK")) {
            LogDevice(30, "InitializeDevice erased device data (%d ms)", elapsed);
            result = kDevOk;
        } else if (TextContains(answer, "DataFlash FAIL")) {
            result = kDevBrokenFlash;
        } else {
            result = kDevBadAnswer;
        }
    } else if (r == kDevRefused || r == kDevNoConfirmation || r == kDevNoAnswer) {
        // A device that cannot confirm the erase has a data flash that did not
        // finish it.
        result = kDevBrokenFlash;
    } else {
        // Any other negative code from DeviceCommand is passed through unchanged.
        result = r;
    }
    if (result == kDevBrokenFlash)
        LogDevice(1, "EraseData failed due to a broken DataFlash (%d ms)", elapsed);
    else if (result < 0)
        LogDevice(1, "EraseData failed with error %d (%d ms)", result, elapsed);
    return result;
}

// Reads or writes radio-module parameters. It enters command mode with "+++", hands off to
// RadmoWrite or RadmoRead, then leaves with "ATCN". On entry *flags holds the parameters asked
// for; on return it holds those actually done. A null flags gives kDevMissingArgument.
int QUORIN_Protocol::RadmoConfig(int* rch, int* rsch, char* rver, Direction direction, std::uint32_t* flags)
{
    if (!flags) return kDevMissingArgument;
    const std::uint32_t start = MsTick();
    // total measures the whole exchange for the logs, while elapsed only covers the latest
    // command.
    auto total = [start] { return static_cast<int>(MsTick() - start); };
    char answer[kShortAnswerSize];
    unsigned length = 0;
    int elapsed = 0;

    // Into the module's command mode.
    int r = kDevRadioFailed;
    // An answer without "OK" is turned into kDevRadioFailed so that the loop tries again. After
    // the loop, r <= 0 means neither try succeeded.
    for (int i = 0; i < kCommandModeTries; ++i) {
        length = sizeof answer;
        r = DeviceCommand("+++", 'K', kRadioTimeoutMs, answer, &length, &elapsed);
        if (r > 0 && TextContains(answer, "OK")) break;
        if (r > 0) r = kDevRadioFailed;
    }
    if (r <= 0) {
        LogDevice(1, "RadmoConfig failed to get into AT command mode: %d (%d ms)", r, total());
        *flags = 0;
        return kDevRadioFailed;
    }

    // The requested bits are kept apart from *flags, which is overwritten with the completed bits
    // at the end.
    const std::uint32_t asked = *flags;
    int result = kDevOk;
    int errors = 0;
    std::uint32_t done = 0;
    if (direction == Direction::Write)
        result = RadmoWrite(rch, rsch, asked, &done, &errors);
    else
        result = RadmoRead(rch, rsch, rver, asked, &done, &errors);

    // Out of command mode again.
    length = sizeof answer;
    // "ATCN" is sent even when the read or write failed, so the module always gets the request to
    // leave command mode.
    r = DeviceCommand("ATCN\r", 'K', kRadioTimeoutMs, answer, &length, &elapsed);
    // An answer to "ATCN" without "OK" becomes kDevNoCapability. In that case the function returns
    // early and *flags is left holding the requested bits.
    if (r > 0 && !TextContains(answer, "OK")) r = kDevNoCapability;
    if (r < 0) {
        LogDevice(1, "RadmoConfig failed to get out of AT command mode: %d (%d ms)", r, total());
        return r;
    }

    if (result < 0 || errors > 0) {
        // Some parameters succeeded, so the result is kDevPartial. Example: channel written but
        // subchannel refused gives done = kRadioChannelFlag, errors = 2, result kDevPartial.
        if (done != 0) result = kDevPartial;
        LogDevice(1, "RadmoConfig failed with error %d and %d (%d ms)", result, errors, total());
    }
    *flags = done;
    PumpDelay(100);
    return result;
}

// The module's parameters asked for in asked, written and stored ("ATWR").
// The weights in errors tell the log which failed: 1 channel, 2
// subchannel, 8 the store.
int QUORIN_Protocol::RadmoWrite(int* rch, int* rsch, std::uint32_t asked, std::uint32_t* doneOut, int* errorsOut)
{
    char answer[kShortAnswerSize];
    unsigned length = 0;
    int elapsed = 0;
    int r = 0;
    int result = kDevOk;
    int errors = 0;
    std::uint32_t done = 0;
    char command[32];
    struct Write {
        int* value;
        std::uint32_t flag;
        const char* format;
        int weight;
        const char* message;
    };
    // Each row pairs an output pointer with its request flag, a hex command format, its error
    // weight and its success log message.
    const Write writes[] = {
        {rch, kRadioChannelFlag, "ATHP%X\r", 1, "RadmoConfig set rch to %d (%d ms)"},
        {rsch, kRadioSubchannelFlag, "ATDT%X\r", 2, "RadmoConfig set rsch to %d (%d ms)"},
    };
    for (const Write& w : writes) {
        // A parameter is skipped when it was not asked for or its pointer is null, so it neither
        // counts as done nor as an error.
        if (!(asked & w.flag) || !w.value) continue;
        // The value is sent in hexadecimal: a channel of 12 produces "ATHPC\r".
        std::snprintf(command, sizeof command, w.format, static_cast<unsigned>(*w.value));
        length = sizeof answer;
        r = DeviceCommand(command, 'K', kRadioTimeoutMs, answer, &length, &elapsed);
        if (r < 0) {
            errors += w.weight;
            result = r;
        } else if (TextContains(answer, "OK")) {
            LogDevice(30, w.message, *w.value, elapsed);
            done |= w.flag;
        } else {
            errors += w.weight;
        }
    }
    length = sizeof answer;
    // "ATWR" is sent even when no parameter was written, so a store is always attempted.
    r = DeviceCommand("ATWR\r", 'K', kRadioStoreTimeoutMs, answer, &length, &elapsed);
    if (r < 0) {
        errors += 8;
        result = r;
    } else if (TextContains(answer, "OK")) {
        LogDevice(30, "RadmoConfig saved configuration (%d ms)", elapsed);
        // A confirmed store resets result to kDevOk, discarding a negative code from a parameter
        // command; the failure still shows in errors.
        result = kDevOk;
    } else {
        errors += 8;
    }
    // A confirmed store does not make a parameter the module did not take
    // a success.
    if (result > 0 && errors > 0 && done == 0) result = kDevRadioFailed;
    *doneOut = done;
    *errorsOut = errors;
    // result is kDevOk or a negative code; which parameters succeeded travels separately in
    // *doneOut.
    return result;
}

// The module's parameters asked for in asked, read into rch, rsch and rver.
// The weights in errors: 1 channel, 2 subchannel, 4 version.
int QUORIN_Protocol::RadmoRead(int* rch, int* rsch, char* rver, std::uint32_t asked, std::uint32_t* doneOut,
                               int* errorsOut)
{
    char answer[kShortAnswerSize];
    unsigned length = 0;
    int elapsed = 0;
    int r = 0;
    int errors = 0;
    std::uint32_t done = 0;
    struct Read {
        int* value;
        std::uint32_t flag;
        const char* command;
        int weight;
        const char* missing;
        const char* found;
    };
    // Each row holds the output pointer, its flag, the query command, its error weight and the two
    // log formats for missing and found values.
    const Read reads[] = {
        {rch, kRadioChannelFlag, "ATHP\r", 1, "RadmoConfig could not find rch (%d ms)",
         "RadmoConfig found rch %d (%d ms)"},
        {rsch, kRadioSubchannelFlag, "ATDT\r", 2, "RadmoConfig could not find rsch (%d ms)",
         "RadmoConfig found rsch %d (%d ms)"},
    };
    for (const Read& rd : reads) {
        if (!(asked & rd.flag) || !rd.value) continue;
        length = sizeof answer;
        // Read answers end at '\r' rather than at the 'K' of "OK" that the write commands wait
        // for.
        r = DeviceCommand(rd.command, '\r', kRadioTimeoutMs, answer, &length, &elapsed);
        unsigned value = 0;
        if (r < 0) {
            errors += rd.weight;
        } else if (std::sscanf(answer, "%x", &value) != 1) {
            LogDevice(30, rd.missing, elapsed);
            errors += rd.weight;
        } else {
            *rd.value = static_cast<int>(value);
            done |= rd.flag;
            LogDevice(30, rd.found, *rd.value, elapsed);
        }
    }
    // The version is read only when asked for and rver is non-null; it is text, not a number.
    if ((asked & kRadioVersionFlag) && rver) {
        length = sizeof answer;
        r = DeviceCommand("ATVR\r", '\r', kRadioTimeoutMs, answer, &length, &elapsed);
        if (r < 0) {
            errors += 4;
        } else if (ReadWord(answer, rver, kRadioVersionSize - 1) == 0) {
            LogDevice(30, "RadmoConfig could not find rver (%d ms)", elapsed);
            errors += 4;
        } else {
            LogDevice(30, "RadmoConfig found rver %s (%d ms)", rver, elapsed);
            done |= kRadioVersionFlag;
        }
    }
    *doneOut = done;
    *errorsOut = errors;
    // The result is always kDevOk; failed reads show only in *errorsOut and in the bits missing
    // from *doneOut.
    return kDevOk;
}
