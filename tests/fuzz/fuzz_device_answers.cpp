// libFuzzer target for the device command protocol's answer parsers: every
// input is an answer as DeviceCommand hands it over (a terminated text of at
// most 2047 characters), given to each parser of DeviceParse and
// SettingsParsing. Whatever the answer, a parser writes only within the
// sizes it is given, terminates what it copies, and returns one of its own
// results.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "device/DeviceParse.h"
#include "device/SettingsParsing.h"

namespace {

// Runs the version, show-id and show-answer parsers on one answer, with outputs prepared so that a
// parser that reports success without terminating what it copied is caught.
void ParseVersionAndShow(const char* answer)
{
    VersionLine line;
    // Filling with 'x' leaves no NUL in any field, so CheckTerminated below passes only if the
    // parser wrote one itself.
    std::memset(&line, 'x', sizeof line);
    const int parsed = ParseVersionAnswer(answer, &line);
    Check(parsed == kVersionParsed || parsed == kVersionIncomplete || parsed == kVersionUnreadable);
    if (parsed == kVersionParsed) {
        CheckTerminated(line.text);
        CheckTerminated(line.code);
        Check(line.version >= 0);
        const LoggerKind kind = LoggerKindFromCode(line.code);
        Check(LoggerTypeName(kind) != nullptr);
    }

    // A write past the nine bytes of id.text lands in the guard bytes and fails CheckGuard.
    Guarded<9> id;
    const int shown = ParseShowId(answer, id.text, sizeof id.text);
    Check(shown == 1 || shown == kDevBadAnswer);
    if (shown == 1) CheckTerminated(id.text);
    id.CheckGuard();

    // Static, so it persists between inputs; the memset clears what the previous input left
    // behind.
    static LoggerSettings settings;
    std::memset(&settings, 0, sizeof settings);
    std::int32_t resets = 0;
    const int errors = ParseShowAnswer(answer, &settings, &resets);
    Check(errors == kDevUnsupportedDevice || (errors >= 0 && errors <= 31));
    // These fields are checked whatever ParseShowAnswer returned, so they must stay terminated
    // even when it gives up partway.
    CheckTerminated(settings.deviceName);
    CheckTerminated(settings.versionText);
    CheckTerminated(settings.radioVersion);
}

void ParseSettingValues(const char* answer)
{
    // For each rule, the returned pointer must lie within the answer, anywhere from its first byte
    // up to its terminating NUL.
    for (const ValueStart rule : {ValueStart::AfterFirstReturn, ValueStart::AfterSpace, ValueStart::Start}) {
        const char* at = SettingValueText(answer, rule);
        Check(at >= answer && at <= answer + std::strlen(answer));
        int number = 0;
        // The numeric readers' results are not checked; they run so the sanitizer sees any read
        // past the answer.
        ReadSettingInt(answer, rule, &number);
        double real = 0;
        ReadSettingDouble(answer, rule, &real);
    }
    Guarded<kSiteNameSize> text;
    // The limit is one less than the buffer, leaving room for the NUL; the guard catches a write
    // past kSiteNameSize.
    const int read = ReadSettingText(answer, text.text, kSiteNameSize - 1);
    Check(read == 1 || read == kDevEmptyAnswer || read == kDevBadAnswer);
    if (read == 1) CheckTerminated(text.text);
    text.CheckGuard();

    Guarded<kSerialNumberSize> sn;
    const unsigned snLength = ReadSerialNumberText(answer, sn.text, kSerialNumberSize - 1);
    // The returned length must equal the copied text's strlen, so a miscounted or unterminated
    // copy fails.
    Check(snLength <= kSerialNumberSize - 1 && std::strlen(sn.text) == snLength);
    sn.CheckGuard();

    Guarded<kBuildInfoSize> build;
    const int built = ReadBuildText(answer, build.text, kBuildInfoSize - 1);
    Check(built == 1 || built == kDevEmptyAnswer || built == kDevBadAnswer);
    if (built == 1) CheckTerminated(build.text);
    build.CheckGuard();

    std::uint8_t five[kLoggerChannels] = {};
    const int count = ReadFiveBytes(answer, five);
    Check(count >= 0 && count <= kLoggerChannels);

    for (const bool shortForm : {false, true}) {
        std::uint8_t slopes[kLoggerChannels] = {};
        std::uint8_t offsets[kLoggerChannels] = {};
        AdcReading reading;
        const int adc = ReadAdcAnswer(answer, shortForm, slopes, offsets, &reading);
        Check(adc == 1 || adc == kDevNoCapability || adc == kDevBadAnswer);
        // These bounds are checked whatever ReadAdcAnswer returned, including its failure results.
        Check(reading.numbers >= 0 && reading.numbers <= 11);
        Check(reading.checksum <= 255 || !reading.checksumValid);
    }
    // Results ignored; these calls run only for the sanitizer's memory checks.
    IsAuthKey(answer);
    IsSendableText(answer);
}

// Takes writable text because TrimSpace changes it in place; length is what FuzzText reported, an
// upper bound on strlen, since an inner NUL ends the text early.
void ParseWordsAndClasses(char* answer, std::size_t length)
{
    Guarded<kDeviceIdSize> word;
    const unsigned wordLength = ReadWord(answer, word.text, kDeviceIdSize - 1);
    Check(wordLength <= kDeviceIdSize - 1 && std::strlen(word.text) == wordLength);
    word.CheckGuard();

    // The command an answer is compared with: its first line, at most 64.
    char command[65];
    const unsigned commandLength = CopyBounded(command, sizeof command, answer);
    Check(commandLength <= 64 && std::strlen(command) == commandLength);
    // Using the answer's own start as the command lets the fuzzer produce answers that begin with
    // the command they are compared with.
    const int kind = ClassifyAnswer(answer, command);
    Check(kind == kDevOk || kind == kDevEcho || kind == kDevRefused);
    IsEmptyAnswer(answer);
    IsLoaderAcknowledge(answer);

    Guarded<80> masked;
    // The NUL is required only when MaskSecretCommand reports success; the guard is checked either
    // way.
    if (MaskSecretCommand(answer, masked.text, sizeof masked.text)) CheckTerminated(masked.text);
    masked.CheckGuard();

    // Trimming works in place and only ever shortens the text.
    TrimSpace(answer);
    Check(std::strlen(answer) <= length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Cut to kAnswerMax, as no longer answer is ever handed over. All three groups share one
    // buffer, and ParseWordsAndClasses runs last because TrimSpace alters it.
    if (size > kAnswerMax) size = kAnswerMax;
    FuzzText answer(data, size);
    ParseVersionAndShow(answer.get());
    ParseSettingValues(answer.get());
    ParseWordsAndClasses(answer.get(), answer.size());
    return 0;
}
