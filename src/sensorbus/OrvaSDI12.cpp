/*
 * Reads a sensor's identity and calibration over an SDI-12 bus through a QUORIN_Protocol channel,
 * and writes them back. SDISendCommand is the single transaction: it sends a command with or
 * without a "|" prefix, probes between tries, and leaves the answer in answer_, which each caller
 * parses straight after. SDISaveSensorInfo clears the fields, then reads version, type, serial
 * number and calibrations in that order, since the type uses the identification and the
 * calibrations depend on type and version. SDIRestoreSensorInfo writes the fields back; the
 * setters can fill them from a file instead.
 */
#include "sensorbus/OrvaSDI12.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device/QUORIN_Protocol.h"
#include "log/OrvaLog.h"
#include "sensorbus/SDI12Parse.h"
#include "serial/Timing.h"

namespace {

constexpr const char* kTag = "OrvaSDI12";
// Every line this class logs is at level 30, so it shows only with a threshold of 30 or 40.
constexpr unsigned kLogLevel = 30;
constexpr unsigned kAttentionTries = 3;
constexpr unsigned kSerialNumberCommandSize = 63;  // "?X#%s!": 62 characters and the zero

// A null text stores an empty string; a longer text is cut to size - 1 characters.
void CopyField(char* field, unsigned size, const char* text)
{
    std::snprintf(field, size, "%s", text ? text : "");
}

// The length of an answer without its line end, for the log: a log line
// holds one line.
int LineLength(const char* text)
{
    // For "0+1.5\r\n" this gives 5, so the log shows "0+1.5".
    return static_cast<int>(std::strcspn(text, "\r\n"));
}

// An SDI-12 address is a digit or a letter.
bool IsSensorAddress(char c)
{
    // Only ASCII digits and letters pass, so '?' is refused before any command is built.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

OrvaSDI12::OrvaSDI12(OrvaLog* log, QUORIN_Protocol* channel) : log_(log), channel_(channel) {}

void OrvaSDI12::Log(const char* format, ...)
{
    if (!log_) return;
    va_list args;
    va_start(args, format);
    log_->LogMessageV(kLogLevel, kTag, format, args);
    va_end(args);
}

int OrvaSDI12::Write(const char* bytes, unsigned count)
{
    unsigned written = 0;
    return channel_->OSWrite(bytes, static_cast<int>(count), &written);
}

// Sends three "|" with pauses, clears the line, then sends "?!" and waits for a carriage return.
// Returns true when at least one byte came back into answer_.
bool OrvaSDI12::AttentionProbe()
{
    for (unsigned i = 0; i < 3; ++i) {
        Write("|", 1);
        PumpDelay(kProbePauseMs);
    }
    channel_->OSPurge();
    answer_[0] = '\0';
    if (Write("?!", 2) < 0) return false;
    if (channel_->OSWait(kProbeWaitMs, '\r') < 0) return false;
    unsigned size = 0;
    const int r = channel_->OSRead(answer_, kAnswerSize - 1, &size);
    if (r <= 0) return false;
    answer_[r] = '\0';
    return true;
}

int OrvaSDI12::SDISendCommand(const char* command, char* answer, unsigned* capacity, int* elapsedMs)
{
    const std::uint32_t start = MsTick();
    int result = 1;
    bool answered = false;
    unsigned received = 0;
    // answer_ starts empty so that a failure never leaves an earlier answer to be parsed.
    answer_[0] = '\0';

    if (!command || command[0] == '\0') {
        result = kResultMissingArgument;
    } else if (!channel_) {
        result = kSdiNoAnswer;
    } else {
        const unsigned length = static_cast<unsigned>(std::strlen(command));
        bool prefix = true;
        // With three tries, try 0 sends "|" and the command. If nothing comes back and the probe
        // answers, try 1 sends the command bare, and if still unanswered sets kSdiNoConfirmation;
        // try 2 uses "|" again. A negative write, wait or read ends the loop with that value, and
        // a silent probe ends it with kSdiNoAnswer.
        for (unsigned attempt = 0; attempt < tries_; ++attempt) {
            if (prefix) {
                // "|" hands what follows to the sensor bus; the reader needs
                // a moment before the command.
                Write("|", 1);
                PumpDelay(kPrefixPauseMs);
            }
            // Whatever is still on the line (the end of an earlier answer)
            // must not be taken for this command's answer.
            channel_->OSPurge();
            answer_[0] = '\0';

            const int w = Write(command, length);
            if (w < 0) {
                Log("SDISendCommand got unexpected response (%d) from OCommWrite", w);
                result = w;
                break;
            }
            Log("SDISendCommand sent \"%s\"", command);
            const int waited = channel_->OSWait(waitLimitMs_, '\r');
            if (waited < 0) {
                Log("SDISendCommand got unexpected response (%d) from OCommWait", waited);
                result = waited;
                break;
            }
            unsigned size = 0;
            const int r = channel_->OSRead(answer_, kAnswerSize - 1, &size);
            if (r < 0) {
                Log("SDISendCommand got unexpected response (%d) from OCommRead", r);
                result = r;
                break;
            }
            if (r > 0) {
                received = static_cast<unsigned>(r);
                answer_[received] = '\0';
                Log("SDISendCommand received \"%.*s\"", LineLength(answer_), answer_);
                result = 1;
                answered = true;
                break;
            }
            if (attempt == 1) result = kSdiNoConfirmation;
            if (!AttentionProbe()) {
                result = kSdiNoAnswer;
                break;
            }
            // The sensor is there: try the other way, with or without "|".
            prefix = !prefix;
        }
        // A run with no answer whose result is still positive also ends as kSdiNoConfirmation.
        // This happens, for example, when tries_ is 1 and the probe answered.
        if (!answered && result > 0) result = kSdiNoConfirmation;
    }
    if (elapsedMs) *elapsedMs = static_cast<int>(MsTick() - start);

    // On failure, answer_, the caller's buffer and *capacity are all emptied.
    if (result < 0) {
        answer_[0] = '\0';
        if (answer && capacity && *capacity > 0) answer[0] = '\0';
        if (capacity) *capacity = 0;
        return result;
    }
    // With no caller buffer, the answer stays only in answer_.
    if (!answer || !capacity || *capacity == 0) return static_cast<int>(received);
    unsigned copied = 0;
    // Copies up to *capacity - 1 bytes, stopping at a zero byte. With capacity 8 and a 12-byte
    // answer, 7 bytes are copied, *capacity becomes 7, the function returns 12 and logs 5 more
    // bytes.
    while (copied + 1 < *capacity && answer_[copied] != '\0')
        ++copied;
    std::memcpy(answer, answer_, copied);
    answer[copied] = '\0';
    *capacity = copied;
    if (copied < received)
        Log("DeviceCommand got %d more bytes than expected (%s)", static_cast<int>(received - copied), command);
    return static_cast<int>(received);
}

int OrvaSDI12::SDIGetSensorVersion()
{
    int elapsed = 0;
    const int r = SDISendCommand("?I!", nullptr, nullptr, &elapsed);
    if (r < 0) {
        Log("SDIGetSensorVersion received error %i", r);
        return r;
    }
    // The identification answer fills address_, identification_ and sensorVersion_; the version is
    // also returned.
    SDIParseIdentification(answer_, &address_, identification_, sizeof identification_, &sensorVersion_);
    Log("SDIGetSensorVersion found sensor info: %s", identification_);
    return static_cast<int>(sensorVersion_);
}

int OrvaSDI12::SDISetSensorAddress(char a)
{
    if (!IsSensorAddress(a)) {
        Log("SDISetSensorAddress got an invalid sensor address (%d)", static_cast<unsigned char>(a));
        return kResultBadArgument;
    }
    char command[8];
    // The command is addressed to '0' and names the new address: '3' gives "0A3!". The change
    // counts only when the answer starts with '3'.
    std::snprintf(command, sizeof command, "0A%c!", a);
    int elapsed = 0;
    const int r = SDISendCommand(command, nullptr, nullptr, &elapsed);
    if (r < 0) {
        Log("SDISetSensorAddress received error %i", r);
        return r;
    }
    if (answer_[0] == a) {
        address_ = a;
        Log("SDISetSensorAddress successfully set sensor address to '%c'", a);
        return kSdiOk;
    }
    Log("SDISetSensorAddress could not set sensor address to '%c'", a);
    return kSdiAddressRefused;
}

int OrvaSDI12::SDIGetSensorType()
{
    int result = kSdiUnknownType;
    int elapsed = 0;
    const int r = SDISendCommand("?X8!", nullptr, nullptr, &elapsed);
    std::uint8_t type = kSensorTypeUnknown;
    if (r < 0) {
        Log("SDIGetSensorType received error %i", r);
    } else if (SDIParseSensorType(answer_, &type)) {
        sensorType_ = type;
        result = kSdiOk;
    }
    if (result != kSdiOk) {
        // Sensors that do not tell their type are known by their model.
        if (identification_[0] == '\0') SDIGetSensorVersion();
        const std::uint8_t byModel = SDITypeFromIdentification(identification_);
        if (byModel != kSensorTypeUnknown) sensorType_ = byModel;
        result = sensorType_ != kSensorTypeUnknown ? kSdiOk : kSdiUnknownType;
    }
    // This is true whenever a type was found, whether from the answer, the model or the value
    // already held.
    typeFromSensor_ = result == kSdiOk;
    if (result == kSdiOk)
        Log("SDIGetSensorType found sensor type as \"%u\"", static_cast<unsigned>(sensorType_));
    else
        Log("SDIGetSensorType couldn't detirmine sensor type");
    return result;
}

int OrvaSDI12::SDIGetSensorSN()
{
    int elapsed = 0;
    const int r = SDISendCommand("?X#!", nullptr, nullptr, &elapsed);
    if (r < 0) {
        Log("SDIGetSensorSN received error %i looking for X#", r);
        return r;
    }
    // An answer without serial-number text reports nothing to do.
    if (SDIAnswerIsBare(answer_)) return kSdiNothingToDo;
    if (SDIAnswerText(answer_, serialNumber_, sizeof serialNumber_) == 0) return kSdiNothingToDo;
    Log("SDIGetSensorSN found SN \"%s\"", serialNumber_);
    return kSdiOk;
}

int OrvaSDI12::WriteLoop(const char* command, int* failed)
{
    int result = 0;
    *failed = 0;
    // Each try is a full SDISendCommand with its own retries. "OK" anywhere in the answer
    // succeeds, and "ERROR" ends at once with kSdiRefused. *failed keeps an error only when the
    // last transaction failed.
    for (unsigned attempt = 0; attempt < tries_; ++attempt) {
        int elapsed = 0;
        const int r = SDISendCommand(command, nullptr, nullptr, &elapsed);
        if (r < 0) {
            // A failed transaction is tried again like an unconfirmed one:
            // only the sensor's "ERROR" ends the tries at once.
            *failed = r;
            result = r;
            continue;
        }
        *failed = 0;
        if (std::strstr(answer_, "OK")) return kSdiOk;
        if (std::strstr(answer_, "ERROR")) return kSdiRefused;
        result = kSdiNoConfirmation;
    }
    // After every try is used, the result is the last outcome: a transaction error or
    // kSdiNoConfirmation.
    return result;
}

int OrvaSDI12::SDISetSensorSN()
{
    if (serialNumber_[0] == '\0') {
        Log("SDISetSensorSN didn't find a valid serial number");
        return kSdiNothingToDo;
    }
    char command[kSerialNumberCommandSize];
    // The same "?X#" command that reads the serial number writes it when text follows. The command
    // is cut to 62 characters.
    std::snprintf(command, sizeof command, "?X#%s!", serialNumber_);
    int failed = 0;
    const int result = WriteLoop(command, &failed);
    if (result == kSdiOk) Log("SDISetSensorSN successfully set sensor serial number to \"%s\"", serialNumber_);
    if (failed < 0) Log("SDISetSensorSN received error %i setting serial number.", failed);
    return result;
}

int OrvaSDI12::SDIGetSensorCalibration()
{
    if (SDIHasNoCalibration(sensorType_)) {
        Log("SDIGetSensorCalibration no calibration for version Pluvo-1");
        return kSdiNothingToDo;
    }
    int elapsed = 0;
    int attention = 0;
    for (unsigned i = 0; i < kAttentionTries; ++i) {
        // Failed attention tries are only logged, and the X4 read goes ahead.
        attention = SDISendCommand("?!", nullptr, nullptr, &elapsed);
        if (attention > 0) break;
    }
    if (attention < 0) Log("SDIGetSensorCalibration \"attention sequence\" received error %i", attention);

    int r = SDISendCommand("?X4!", nullptr, nullptr, &elapsed);
    if (r < 0) {
        Log("SDIGetSensorCalibration received error %i looking for X4", r);
        return r;
    }
    char answer[kAnswerSize];
    // X4 is edited in a copy, so answer_ keeps the raw answer; for types X and Nivoe a "-1" may be
    // removed first.
    CopyField(answer, sizeof answer, answer_);
    if ((sensorType_ == kSensorTypeX || sensorType_ == kSensorNivoe) && SDIRemoveMinusOne(answer))
        Log("SDIGetSensorCalibration updated X4 to remove '-1'");
    SDIAnswerText(answer, calibration1_, sizeof calibration1_);
    Log("SDIGetSensorCalibration found calibration X4 \"%s\"", calibration1_);

    if (SDIReadsCalibration2(sensorType_)) {
        r = SDISendCommand("?Xa!", nullptr, nullptr, &elapsed);
        const char* got = answer_;
        // A failed Xa read ends the call only for type Y. Other types carry on with an empty
        // answer, which SDICalibration2Answer may replace by a default, logged as "set".
        if (r < 0) {
            Log("SDIGetSensorCalibration received error %i looking for Xa", r);
            if (sensorType_ == kSensorTypeY) return r;
            got = "";
        }
        bool defaulted = false;
        const char* kept = SDICalibration2Answer(sensorType_, sensorVersion_, got, &defaulted);
        SDIAnswerText(kept, calibration2_, sizeof calibration2_);
        Log("SDIGetSensorCalibration %s calibration Xa \"%s\"", defaulted ? "set" : "found", calibration2_);
    }

    if (SDIHasCalibration3(sensorType_)) {
        r = SDISendCommand("?XO!", nullptr, nullptr, &elapsed);
        if (r < 0) {
            Log("SDIGetSensorCalibration received error %i looking for XO", r);
            // A failed or refused XO read marks calibration 3 absent, so the restore skips it.
            calibration3Present_ = false;
        } else if (std::strstr(answer_, "ERROR")) {
            Log("SDIGetSensorCalibration received \"ERROR\" response looking for XO");
            calibration3Present_ = false;
        } else {
            calibration3Present_ = true;
            SDIAnswerText(answer_, calibration3_, sizeof calibration3_);
            Log("SDIGetSensorCalibration found calibration XO \"%s\"", calibration3_);
        }
    }
    return kSdiOk;
}

int OrvaSDI12::WriteCalibration(const char* prefix, const char* what, const char* text)
{
    // The setter command: its three letters, the text (as much as a
    // calibration field holds) and "!".
    char command[3 + kCalibrationSize + 1];
    // The command takes at most three prefix characters and kCalibrationSize - 1 text characters:
    // "?X5" with "1.0,2.0" gives "?X51.0,2.0!".
    std::snprintf(command, sizeof command, "%.3s%.*s!", prefix, static_cast<int>(kCalibrationSize - 1), text);
    int failed = 0;
    const int result = WriteLoop(command, &failed);
    if (result == kSdiOk) Log("SDISetSensorCalibration successfully set sensor %s calibration to \"%s\"", what, text);
    if (failed < 0) Log("SDISetSensorCalibration received error %i for %s", failed, what);
    return result;
}

int OrvaSDI12::SDISetSensorCalibration(const char* calibration)
{
    const char* text = calibration ? calibration : calibration1_;
    if (SDIHasNoCalibration(sensorType_)) {
        Log("SDISetSensorCalibration skipped Pluvo-1");
        return kSdiNothingToDo;
    }
    if (text[0] == '\0') {
        Log("SDISetSensorCalibration doesn't have a valid X5 calibration string");
        return kSdiNothingToDo;
    }
    // X5 is always written first; its result is where the combined result starts.
    int result = WriteCalibration("?X5", "X5", text);

    // The further calibrations count only when the first was written; a
    // failure among them is reported unless an earlier one was.
    auto combine = [&result](int more) {
        // A negative result, once set, is kept. Otherwise a successful further write sets kSdiOk,
        // and any other outcome replaces the result.
        if (more == kSdiOk) {
            if (result >= 0) result = kSdiOk;
        } else if (result >= 0) {
            result = more;
        }
    };
    if (SDIWritesCalibration2(sensorType_)) {
        // An empty calibration 2 (its query failed) is not sent: it would
        // wipe the sensor's own.
        if (calibration2_[0] == '\0')
            Log("SDISetSensorCalibration doesn't have a valid Xb calibration string");
        else
            combine(WriteCalibration("?Xb", "Xb", calibration2_));
    }
    // Calibration 3 is written only when the read found it or SetCalibration3 marked it present.
    if (SDIHasCalibration3(sensorType_) && calibration3Present_)
        combine(WriteCalibration("?XO", "XO", calibration3_));

    if (result != kSdiOk) Log("SDISetSensorCalibration did not set sensor calibration");
    return result;
}

int OrvaSDI12::SDIConvertOldCalibration()
{
    // From version 340 on, no conversion is done; earlier versions get calibration1_ rewritten by
    // SDIConvertCalibrationText.
    if (sensorVersion_ >= 340) return kSdiNothingToDo;
    char converted[kCalibrationSize];
    SDIConvertCalibrationText(calibration1_, converted, sizeof converted);
    CopyField(calibration1_, sizeof calibration1_, converted);
    return kSdiOk;
}

void OrvaSDI12::ClearAll()
{
    identification_[0] = '\0';
    calibration1_[0] = '\0';
    calibration2_[0] = '\0';
    calibration3_[0] = '\0';
    serialNumber_[0] = '\0';
    calibration3Present_ = false;
    sensorVersion_ = 0;
    address_ = '0';
    sensorType_ = kSensorTypeUnknown;
    typeFromSensor_ = false;
}

int OrvaSDI12::SDISaveSensorInfo()
{
    ClearAll();
    // Only the version and calibration reads can stop the save; a failed type or serial-number
    // read does not.
    int result = SDIGetSensorVersion();
    if (result < 0) return result;
    SDIGetSensorType();
    SDIGetSensorSN();
    result = SDIGetSensorCalibration();
    if (result < 0) return result;
    if (SDIConvertsOldCalibration(sensorType_, sensorVersion_)) SDIConvertOldCalibration();
    return kSdiOk;
}

int OrvaSDI12::SDIRestoreSensorInfo()
{
    if (!typeFromSensor_) {
        // Settings taken from a file in a new process: which calibrations
        // the sensor takes depends on its type, so it is asked, as the save
        // does. Its answer to "?I!" must not replace the address to restore;
        // a sensor that cannot tell keeps the type the file had.
        const char address = address_;
        const std::uint8_t kept = sensorType_;
        sensorType_ = kSensorTypeUnknown;
        if (SDIGetSensorType() != kSdiOk) sensorType_ = kept;
        address_ = address;
    }
    // The serial-number result does not affect the return value. Address and calibration are both
    // attempted, and a calibration error is returned ahead of an address error.
    SDISetSensorSN();
    const int address = SDISetSensorAddress(address_);
    const int calibration = SDISetSensorCalibration(nullptr);
    if (calibration < 0) return calibration;
    if (address < 0) return address;
    return kSdiOk;
}

void OrvaSDI12::SetIdentification(const char* text)
{
    CopyField(identification_, sizeof identification_, text);
}

void OrvaSDI12::SetSerialNumber(const char* text)
{
    CopyField(serialNumber_, sizeof serialNumber_, text);
}

void OrvaSDI12::SetCalibration1(const char* text)
{
    CopyField(calibration1_, sizeof calibration1_, text);
}

void OrvaSDI12::SetCalibration2(const char* text)
{
    CopyField(calibration2_, sizeof calibration2_, text);
}

void OrvaSDI12::SetCalibration3(const char* text, bool present)
{
    // Marking calibration 3 absent also empties its text.
    CopyField(calibration3_, sizeof calibration3_, present && text ? text : "");
    calibration3Present_ = present;
}
