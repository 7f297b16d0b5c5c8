// A data logger's options and radio: the trait that tells what is fitted,
// the radio mode and the radio channel parameters.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"
#include "serial/Timing.h"

namespace {

// Each radio command waits up to this long for the '>' prompt, once per attempt.
constexpr unsigned kRadioTimeoutMs = 2000;
// The pause on both sides of RadmoConfig while old firmware passes commands through to its radio
// module.
constexpr unsigned kPassThroughPauseMs = 500;
// The mode RmodeCommand reports for every Telvo without asking the device.
constexpr std::int32_t kTelvoRadioMode = 16;
// The largest channel a read accepts; a larger parsed value counts as a failed attempt, and writes
// are not checked against it here.
constexpr unsigned kMaxRadioChannel = 6;
// The largest subchannel a read accepts, checked only when reading.
constexpr unsigned kMaxRadioSubchannel = 65535;

// Where a radio parameter's value starts: two characters after the first
// 'K' of the answer (never beyond its end), or at its start.
const char* RadioValueText(const char* answer)
{
    const char* k = std::strchr(answer, 'K');
    if (!k) return answer;
    // The loop stops at the terminator, so an answer ending in 'K' yields an empty string. For "XK
    // 3" it skips 'K' and the space and returns "3".
    for (int i = 0; i < 2 && *k; ++i)
        ++k;
    return k;
}

// Accepts exactly four hexadecimal digits, such as "01A3"; RadioParameter stores only such a word
// as the version.
bool IsRadioVersion(const char* word)
{
    if (std::strlen(word) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(word[i]))) return false;
    return true;
}

}  // namespace

// -1 while the trait is unknown, otherwise 1 or 0 for the radio bit, as TraitHasRadio decides.
int QUORIN_Protocol::HasRadio() const
{
    return TraitHasRadio(settings_.trait);
}

// True only where MSRadioCommand can reach rch and rsch: new firmware answers them directly, a
// Kelo with old firmware through pass-through, and any other old firmware gets kDevNoAnswer there.
bool QUORIN_Protocol::RadioParametersReachable() const
{
    return (settings_.capabilityMask & kCapRadioChannel) &&
           (settings_.newFirmware || settings_.loggerKind == kLoggerKelo);
}

// -1 for an unknown trait; 1 only for a Kelox whose trait has the modem bit.
int QUORIN_Protocol::HasCellularModem() const
{
    return TraitHasCellularModem(settings_.trait, settings_.loggerKind);
}

// Reads or writes the option trait. A read has four sources in turn: a fixed value for a Pellora,
// the device's own trait command, "known with no options" without the radio channel capability, or
// else the radio version query, which stands in for the radio bit.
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
            // Only the low byte is sent, as its complement: a low byte of 5 is sent as 250.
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
    // Example: an answer of 250 gives trait 5 | kTraitKnown. An answer with no number, or one
    // outside 0..255, gives kDevBadAnswer and leaves trait untouched.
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
    // Without the radio channel capability no radio can be reached, so the trait is known with no
    // options.
    if (!(settings_.capabilityMask & kCapRadioChannel)) {
        *trait = kTraitKnown;  // no options
        return kDevOk;
    }
    // Without the command, a radio is there when it tells its version.
    std::uint32_t flags = kRadioVersionFlag;
    // Only the version is asked, and settings_.radioVersion is filled as a side effect. The trait
    // is set even when the command fails, but then 0 is returned instead of kDevOk.
    const int r = MSRadioCommand(nullptr, nullptr, settings_.radioVersion, Direction::Read, &flags);
    *trait = (flags & kRadioVersionFlag) ? (kTraitKnown | kTraitRadio) : kTraitKnown;
    if (r > 0) {
        LogDevice(30, "TraitCommand (emulated): found %d", *trait);
        return kDevOk;
    }
    return 0;
}

// A Telvo is handled before the capability and null checks, so it always succeeds, and a write to
// it sends nothing.
int QUORIN_Protocol::RmodeCommand(std::uint32_t* mode, Direction direction)
{
    if (settings_.loggerKind == kLoggerTelvo) {
        // A Telvo always works in the same radio mode.
        if (mode && direction == Direction::Read) *mode = kTelvoRadioMode;
        LogDevice(30, "RmodeCommand found an Telvo that is always mode %d", kTelvoRadioMode);
        return kDevOk;
    }
    if (!(settings_.capabilityMask & kCapRadioMode)) return kDevNoCapability;
    if (!mode) return kDevMissingArgument;
    // NumberCommand carries the value as an int32, so anything above INT32_MAX would change sign
    // and is refused before sending.
    if (direction == Direction::Write && *mode > 0x7FFFFFFFu) {
        LogDevice(1, "RmodeCommand failed with error %d (%d ms)", kDevBadArgument, 0);
        return kDevBadArgument;
    }
    std::int32_t value = static_cast<std::int32_t>(*mode);
    const int result = NumberCommand(NumberSetting::RadioMode, &value, direction);
    if (result > 0 && direction == Direction::Read) *mode = static_cast<std::uint32_t>(value);
    return result;
}

// Handles one radio parameter, asking up to tries_ times. result, done and failed are shared with
// MSRadioCommand across parameters: done and failed gain or lose flag, while result is changed
// only by failures (an empty read answer sets it to 0). A success therefore leaves an earlier code
// in place.
int QUORIN_Protocol::RadioParameter(std::uint32_t flag, int* value, char* rver, Direction direction, int* result,
                                    std::uint32_t* done, std::uint32_t* failed)
{
    // Any flag other than channel and subchannel is treated as the version.
    const char* const name = flag == kRadioChannelFlag ? "rch" : flag == kRadioSubchannelFlag ? "rsch" : "rver";
    const unsigned limit = flag == kRadioChannelFlag ? kMaxRadioChannel : kMaxRadioSubchannel;
    char command[32];
    // Values go out in hexadecimal: a subchannel of 300 is sent as "set -rsch 12C". Reads are
    // parsed in base 16 as well.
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
        // An empty answer to a read sets result to 0 and tries again; for the version, failed is
        // left as it was.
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
        // "No Radio" ends the retries at once, and MSRadioCommand then skips the remaining reads.
        if (TextContains(answer, "No Radio")) {
            *result = kDevNoRadio;
            *failed |= flag;
            break;
        }
        if (direction == Direction::Write) {
            if (TextContains(answer, confirmation)) {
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
            // At most kRadioVersionSize - 1 characters go into word, which leaves room for its
            // terminator.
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
        // end != text rejects an answer with no hex digit. A value over limit, such as channel 7,
        // fails this attempt and the loop asks again.
        if (end != text && parsed <= limit) {
            *value = static_cast<int>(parsed);
            LogDevice(30, "MSRadioCommand found %s %d (%d ms)", name, *value, elapsed);
            *done |= flag;
            *failed &= ~flag;
            break;
        }
        *failed |= flag;
    }
    // Logged only for reads; a failed write shows up in MSRadioCommand's summary.
    if (direction != Direction::Write && (*failed & flag))
        LogDevice(30, "MSRadioCommand could not find %s (%d ms)", name, elapsed);
    return *result;
}

// On entry, flags names the parameters to handle; on return it holds those that succeeded, or 0
// without the capability. Writes touch rch and rsch, and reads also the version, into rver.
int QUORIN_Protocol::MSRadioCommand(int* rch, int* rsch, char* rver, Direction direction, std::uint32_t* flags)
{
    if (!flags) return kDevMissingArgument;
    if (!(settings_.capabilityMask & kCapRadioChannel)) {
        *flags = 0;
        return kDevNoCapability;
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
        // The closing "term" leaves pass-through. Its answer is not checked, and RadmoConfig's
        // result is returned.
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
        // The version is read first, so a missing radio (kDevNoRadio) skips channel and
        // subchannel.
        if ((asked & kRadioVersionFlag) && rver)
            RadioParameter(kRadioVersionFlag, nullptr, rver, Direction::Read, &result, &done, &failed);
        if ((asked & kRadioChannelFlag) && rch && result != kDevNoRadio)
            RadioParameter(kRadioChannelFlag, rch, nullptr, Direction::Read, &result, &done, &failed);
        if ((asked & kRadioSubchannelFlag) && rsch && result != kDevNoRadio)
            RadioParameter(kRadioSubchannelFlag, rsch, nullptr, Direction::Read, &result, &done, &failed);
    }

    const int elapsed = static_cast<int>(MsTick() - start);
    // Example: reading all three, the version and channel succeed but the subchannel answer is
    // over 65535. result stays kDevOk, failed holds the subchannel flag and done is not 0, so the
    // result becomes kDevPartial and flags returns version and channel.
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
