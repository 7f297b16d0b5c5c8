// The instrument protocol's object, the connection to an instrument, the
// access-code login, and the two value readers the settings are read with.
#include "instrument/Orva_protocol.h"

#include <functional>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/InstrumentParse.h"
#include "sensorbus/OrvaSDI12.h"
#include "log/OrvaLog.h"
#include "serial/Timing.h"

namespace {

// The prompt character that every Exchange passes to DeviceCommand.
constexpr char kPrompt = '>';
// The link kind of a serial line.
constexpr std::uint8_t kSerialLink = kLinkSerial;

// The access code login.
constexpr const char* kAccessCode = "*8594";
// A login counts as accepted when the answer holds these digits or "OK".
constexpr const char* kAccessDigits = "8594";
// Pause before and after the login.
constexpr unsigned kLoginSettleMs = 1000;
// Pause after each typed character.
constexpr unsigned kTypingPauseMs = 250;
// How long each login attempt waits for an answer.
constexpr unsigned kLoginTimeoutMs = 6000;
constexpr unsigned kLoginAnswerSize = 32;
// The whole typing sequence is repeated up to this many times.
constexpr int kLoginAttempts = 3;

constexpr unsigned kLogoutTimeoutMs = 2000;
constexpr unsigned kLogoutAnswerSize = 32;
constexpr unsigned kDisconnectPauseMs = 100;

constexpr unsigned kValueCommandSize = 512;  // the command and its "\r", 511 characters
constexpr unsigned kValueAnswerSize = 512;
// Each value command is tried up to this many times; see AskValue.
constexpr int kValueAttempts = 3;

int ElapsedSince(std::uint32_t start)
{
    return static_cast<int>(MsTick() - start);
}

// command + "\r" into out; false when it does not fit or is missing.
bool BuildCommandLine(const char* command, char* out, unsigned size)
{
    if (!command) return false;
    // snprintf returns the full length it wanted, so n >= size means the line was cut. In a
    // 512-byte buffer a 510-character command fits (n = 511), but a 511-character one does not.
    const int n = std::snprintf(out, size, "%s\r", command);
    return n > 0 && static_cast<unsigned>(n) < size;
}

}  // namespace

// sensor_ is given device_.get() and talks through the same device layer; device_ keeps ownership
// of it.
Orva_protocol::Orva_protocol(OrvaLog* log)
    : device_(std::make_unique<QUORIN_Protocol>(log)),
      sensor_(std::make_unique<OrvaSDI12>(log, device_.get())),
      log_(log)
{
}

Orva_protocol::~Orva_protocol()
{
    // The record lists are freed before either layer is released.
    FreeRecords(&userRecords_);
    FreeRecords(&equationRecords_);
    device_.reset();  // closes an open link itself
    sensor_.reset();  // never talks to the device layer on its way out
}

void Orva_protocol::SetCalendarSource(CalendarSource source)
{
    // A null source falls back to std::time here, but the device layer receives the source exactly
    // as given.
    calendar_ = source ? source : &std::time;
    device_->SetCalendarSource(source);
}

void Orva_protocol::Log(unsigned level, const char* format, ...)
{
    if (!log_) return;
    va_list args;
    va_start(args, format);
    log_->LogMessageV(level, kTag, format, args);
    va_end(args);
}

int Orva_protocol::Exchange(const char* command, unsigned timeoutMs, char* answer, unsigned answerSize,
                            int* elapsedMs)
{
    // The answer's capacity goes in through length; the value DeviceCommand writes back is not
    // used.
    unsigned length = answerSize;
    return device_->DeviceCommand(command, kPrompt, timeoutMs, answer, &length, elapsedMs);
}

// Configures the serial tries, connects, reads the device settings and parses the version text.
// The result is then sorted into an unsupported device, no answer, a listening loader or another
// failure. Only success fills logger_, kind_ and info_, and OPDisconnect relies on info_ to decide
// whether to log out.
int Orva_protocol::OPConnect(const char* portName, int baudIndex, int tries, InstrumentInfo* info)
{
    if (!portName || portName[0] == '\0' || !info) return kResultMissingArgument;
    // A longer name would be cut to one that names another port.
    if (std::strlen(portName) >= static_cast<std::size_t>(kConnectPortNameSize)) return kResultBadArgument;

    ConnectRecord record{};
    // The length check above ensures the name and its NUL fit in record.portName.
    std::memcpy(record.portName, portName, std::strlen(portName) + 1);
    record.linkKind = kSerialLink;
    record.baudIndex = static_cast<std::uint8_t>(baudIndex);
    LinkOptions options{};
    // A negative try count becomes 0, and radio tries are always off for a serial connection.
    options.serialTries = tries < 0 ? 0 : static_cast<std::uint32_t>(tries);
    options.radioTries = 0;

    int r = device_->CommOptions(&options, Direction::Write);
    if (r < 0) {
        Log(1, "OPConnect received error %d trying to configure QUORIN_Prototcol", r);
        return r;
    }

    LoggerSettings identified{};
    r = device_->ConnectDevice(&record);
    if (r > 0) {
        SettingsMask selection = 0;
        r = device_->DeviceSettings(&identified, &selection, Direction::Read);
    }
    // A text that names no kind gives kVersionTextUnknown (-30), which is passed up by the generic
    // r < 0 branch below.
    if (r > 0) r = ParseVersionText(identified.versionText, info);

    // For example "KELOX 1.02" parses to 102, which is below KELOX's 103, so the instrument is
    // reported as unsupported even though it connected.
    if (r > 0 && !info->updatable) {
        Log(1, "OPConnect this firmware version is not supported");
        return kOPUnsupportedDevice;
    }
    if (r == kOPNothingListening) {
        Log(10, "OPConnect couldn't connect.");
        return r;
    }
    // A running or waiting loader is returned unchanged, not reported as an unsupported device.
    if (r == kResultLoaderActive || r == kResultLoaderWaiting) {
        Log(10, "OPConnect found the OrvaBSL listening (%d)", r);
        return r;
    }
    if (r == kOPBadAnswer || r == kDevEcho) {
        Log(1, "OPConnect this device must not be supported");
        return kOPUnsupportedDevice;
    }
    if (r < 0) {
        Log(1, "OPConnect received error %d trying to connect to device", r);
        return r;
    }

    // logger_ keeps what the device layer identified, and newFirmware is always set to true here.
    logger_.newFirmware = true;
    logger_.loggerKind = identified.loggerKind;
    logger_.version = identified.version;
    CopyBounded(logger_.versionText, sizeof logger_.versionText, identified.versionText);
    kind_ = info->kind;
    info_ = *info;
    Log(10, "OPConnect successfully connected to device");
    return r;
}

// Waits for the settle time, then makes up to three attempts. Each attempt purges input, types the
// login line one character at a time, and sends line breaks through Exchange to collect the
// answer. An answer holding "OK" or the access digits ends the loop with 1, and a final pause
// follows.
int Orva_protocol::OPLogin()
{
    const std::uint32_t start = MsTick();
    PumpDelay(kLoginSettleMs);

    char typed[32];
    std::snprintf(typed, sizeof typed, "login %s", kAccessCode);
    char answer[kLoginAnswerSize] = {};
    int result = kOPLoginFailed;
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        // Purging clears bytes left over from an earlier attempt, so they cannot be read as this
        // attempt's answer.
        device_->OSPurge();
        // The instrument reads the code as typed, one key at a time.
        for (const char* c = typed; *c != '\0'; ++c) {
            unsigned written = 0;
            device_->OSWrite(c, 1, &written);
            PumpDelay(kTypingPauseMs);
        }
        PumpDelay(kTypingPauseMs);
        int elapsed = 0;
        result = Exchange("\r\n\r", kLoginTimeoutMs, answer, sizeof answer, &elapsed);
        if (result > 0 && (AnswerHolds(answer, "OK") || AnswerHolds(answer, kAccessDigits))) {
            result = 1;
            break;
        }
    }
    // Any negative result, such as a timeout, is reported as kOPLoginFailed, and the log shows
    // what was heard.
    if (result < 0) {
        Log(1, "OPConnect couldn't log into the device (%d ms): heard \"%s\"", ElapsedSince(start), answer);
        result = kOPLoginFailed;
    } else {
        Log(1, "OPConnect successfully logged into the device (%d ms)", ElapsedSince(start));
    }
    PumpDelay(kLoginSettleMs);
    return result;
}

int Orva_protocol::OPDisconnect(bool logout)
{
    // The logout is sent only when the caller asks for it and the connected kind needs a login;
    // its answer is ignored.
    if (logout && info_.needsLogin) {
        char answer[kLogoutAnswerSize];
        int elapsed = 0;
        Exchange("logout\r", kLogoutTimeoutMs, answer, sizeof answer, &elapsed);
    }
    const int result = device_->DisconnectDevice();
    PumpDelay(kDisconnectPauseMs);
    return result;
}

// Runs the exchange up to three times and stops at the first positive result from read. Both
// failed exchanges and answers that read rejects are retried, and the last result is returned. For
// example, two timeouts followed by a good answer give 1.
int Orva_protocol::AskValue(const char* line, unsigned timeoutMs, const std::function<int(const char* answer)>& read)
{
    char answer[kValueAnswerSize];
    int result = kOPBadAnswer;
    for (int attempt = 0; attempt < kValueAttempts; ++attempt) {
        int elapsed = 0;
        const int r = Exchange(line, timeoutMs, answer, sizeof answer, &elapsed);
        if (r <= 0) {
            result = r;
            continue;
        }
        result = read(answer);
        if (result > 0) break;
    }
    return result;
}

// destination must hold max + 1 characters, and at most 511 are copied whatever max is.
int Orva_protocol::GetValueString(const char* command, unsigned timeoutMs, char* destination, unsigned max)
{
    if (!command || !destination) return kResultMissingArgument;
    char line[kValueCommandSize];
    if (!BuildCommandLine(command, line, sizeof line)) return kResultBadArgument;

    const std::uint32_t start = MsTick();
    const int result = AskValue(line, timeoutMs, [&](const char* answer) {
        // The instrument's refusal counts as a bad answer, so the command is retried.
        if (AnswerHolds(answer, "Error")) return static_cast<int>(kOPBadAnswer);
        char value[kValueAnswerSize];
        const unsigned length = ReadValueLine(answer, value, max < sizeof value ? max : sizeof value - 1);
        if (value[0] == '>') {
            // The prompt came back instead of a value.
            Log(10, "GetValueString found a leading prompt character executing command \"%s\" (%d ms)", command,
                ElapsedSince(start));
            return static_cast<int>(kOPBadAnswer);
        }
        // An empty value line is a bad answer and is retried, so destination is never left as an
        // empty string with a result of 1.
        if (length == 0) return static_cast<int>(kOPBadAnswer);
        // Copies the terminator along with the value.
        std::memcpy(destination, value, length + 1);
        return 1;
    });
    if (result > 0)
        Log(10, "GetValueString found %s \"%s\" (%d ms)", command, destination, ElapsedSince(start));
    else
        Log(10, "GetValueString received error %d executing command \"%s\" (%d ms)", result, command,
            ElapsedSince(start));
    return result;
}

// *value is written only when a number is read: "\r\n42\r\n>" sets it to 42.
int Orva_protocol::GetValueLong(const char* command, unsigned timeoutMs, std::int32_t* value)
{
    if (!command || !value) return kResultMissingArgument;
    char line[kValueCommandSize];
    if (!BuildCommandLine(command, line, sizeof line)) return kResultBadArgument;

    const std::uint32_t start = MsTick();
    const int result = AskValue(line, timeoutMs, [value](const char* answer) {
        std::int32_t number = 0;
        if (!ReadNumberAfterLineBreak(answer, &number)) return static_cast<int>(kOPBadAnswer);
        *value = number;
        return 1;
    });
    if (result > 0)
        Log(10, "GetValueLong found %s \"%ld\" (%d ms)", command, static_cast<long>(*value), ElapsedSince(start));
    else
        Log(10, "GetValueLong received error %d executing command \"%s\" (%d ms)", result, command,
            ElapsedSince(start));
    return result;
}
