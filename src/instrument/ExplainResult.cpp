/*
 * Turns the negative result codes of the updater's layers (port opening, serial channel, device
 * and instrument protocols, loader, firmware image, sensor bus, settings file) into lower-case
 * English phrases, and lists each layer's codes by name. ExplainResult picks one explainer per
 * origin; an explainer hands codes it does not know on to a lower layer's explainer, ending with
 * the system's text for the negated error number. OriginOnChannel and OriginOfSettingsResult
 * choose the origin by comparing a code with the last failure that a channel or protocol object
 * recorded, so they must be called before that object's next operation replaces it.
 */
#include "instrument/ExplainResult.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "device/DeviceRecords.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "loader/LoaderResult.h"
#include "serial/OrvaSerial.h"
#include "serial/PortGuidance.h"
#include "sensorbus/OrvaSDI12.h"
#include "serial/SerialResult.h"

namespace {

// The system's text of an error number, starting in lower case like the
// other explanations ("no such file or directory").
std::string SystemError(int error)
{
    // Copied into a std::string at once, because a later strerror call may reuse the buffer it
    // returns.
    std::string text = std::strerror(error);
    // Only an ASCII capital first letter is lowered, so "Permission denied" becomes "permission
    // denied"; an empty text is left as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Codes are negative; any code not named here is taken as a negated error number, so -ENOENT reads
// "the port could not be opened: no such file or directory".
std::string ExplainPortOpen(int code)
{
    switch (code) {
        case kResultMissingArgument:
            return "no port was given";
        case kResultBadArgument:
            // The limit is built from kPortNameMax, so the text follows that constant when it
            // changes.
            return "the port name is longer than " + std::to_string(kPortNameMax) +
                   " characters or holds a control character";
        case kResultNoMemory:
            return "out of memory";
        case kSerialPortBusy:
            return "the port is in use by another program";
        case kSerialOwnTerminal:
            return "the port is the terminal this program runs in, not an instrument's serial port";
        case -ENOTTY:
            return "the port could not be opened: it is not a serial port";
        // Both access errors get the same hint about the port's group after the system's text.
        case -EACCES:
        case -EPERM:
            return "the port could not be opened: " + SystemError(-code) +
                   " (add your user to the port's group, usually dialout, and log in again)";
        default:
            return "the port could not be opened: " + SystemError(-code);
    }
}

// Also the last fallback of the device-protocol, loader and sensor-bus explainers, so codes that
// those layers pass through from the channel keep their meaning; anything unknown becomes "the
// port failed: " plus the system's text.
std::string ExplainSerialChannel(int code)
{
    switch (code) {
        case kSerialNeverOpened:
            return "the port was never opened";
        case kResultMissingArgument:
            return "a required argument is missing";
        case kResultBadArgument:
            return "an argument is out of range";
        case kResultNoAnswer:
            return "the port is not open, or reading or writing it failed";
        case kResultNoMemory:
            return "out of memory";
        default:
            return "the port failed: " + SystemError(-code);
    }
}

// kDevNothingListening and kDevNoAnswer share one text; every code not listed falls through to
// ExplainSerialChannel.
std::string ExplainDeviceProtocol(int code)
{
    switch (code) {
        case kDevNoCapability:
            return "the instrument does not have this setting";
        case kDevMissingArgument:
            return "a required argument is missing";
        case kDevBadArgument:
            return "an argument has an invalid value";
        case kDevValueRefused:
            return "the instrument refused to take the value";
        case kDevUnsupportedDevice:
            return "the instrument's firmware is not supported";
        case kDevNothingListening:
        case kDevNoAnswer:
            return "nothing answered on the port";
        case kDevNoConfirmation:
            return "the instrument refused the command and then gave no answer";
        case kDevRadioFailed:
            return "there is no radio, or configuring the radio module failed";
        case kDevBadAnswer:
            return "the instrument's answer could not be understood";
        case kDevEmptyAnswer:
            return "the instrument gave an empty answer";
        case kDevEcho:
            return "the line echoes what is sent: a broken device or an active relay";
        case kDevRefused:
            return "the instrument refused the command";
        case kDevPartial:
            return "some of the settings could not be read or written";
        case kDevEmptyName:
            return "the instrument gave an empty answer to the name query";
        case kDevWrongDevice:
            return "the instrument is not the one expected, or its identity could not be read";
        case kDevNoRadio:
            return "the logger reports that it has no radio";
        case kDevNameBadCharacter:
            return "the device name holds a blank or a control character";
        case kDevNameBadSymbol:
            return "the device name holds one of ? \\ \" / < > * | : ; ,";
        case kDevNameReserved:
            return "the device name is a word of the command language";
        case kDevNameEmpty:
            return "the device name is empty";
        case kDevNameTooLong:
            return "the device name is longer than 8 characters";
        case kDevNameNotAscii:
            return "the device name holds a character outside ASCII";
        case kDevNoMemory:
            return "out of memory";
        case kDevBrokenFlash:
            return "the instrument's data flash is broken";
        case kDevLoaderActive:
            return "the instrument is in its bootstrap loader, which is already connected";
        case kDevLoaderWaiting:
            return "the instrument is in its bootstrap loader, which waits for a connection";
        default:
            return ExplainSerialChannel(code);
    }
}

// The loader shares the kResult* codes with the channel but gives them its own wording, such as
// kResultNoAnswer as a loader that stopped answering; other codes fall through to
// ExplainSerialChannel.
std::string ExplainLoader(int code)
{
    switch (code) {
        case kBSLRefused:
            return "the loader refused the command or gave an unexpected answer";
        case kResultMissingArgument:
            return "a required argument is missing, or there is no firmware image";
        case kResultBadArgument:
            return "an address of the image cannot be sent in this addressing mode, or a frame is too long";
        case kResultNoAnswer:
            return "the loader stopped answering (is the cable still connected?)";
        case kBSLNoTries:
            return "no tries were allowed";
        case kBSLStopped:
            return "stopped on request; the instrument stays in its loader";
        case kResultNoMemory:
            return "out of memory";
        case kResultLoaderActive:
            return "the loader is already connected and active";
        case kResultLoaderWaiting:
            return "the loader is running and waits for a connection";
        case kBSLNotConfirmed:
            return "the instrument did not start its firmware loader, or the loader refused the connection";
        case kBSLNoLoader:
            return "the instrument has no working firmware loader";
        default:
            return ExplainSerialChannel(code);
    }
}

// Unlike the other explainers, unknown codes here give the system's text with no prefix at all.
std::string ExplainFirmwareImage(int code)
{
    switch (code) {
        case kResultMissingArgument:
            return "no file was given";
        case kResultNoMemory:
            return "out of memory";
        case kImageNotTIText:
            return "not a valid TI-Text firmware file";
        case kImageBuiltInDamaged:
            return "the built-in firmware image is damaged";
        case -EFBIG:
            return "larger than any firmware file can be";
        default:
            return SystemError(-code);
    }
}

// Orva_protocol passes the device protocol's codes through; its own are
// the update's view of the instrument.
std::string ExplainInstrumentProtocol(int code)
{
    // The fallback chain is instrument protocol, then device protocol, then serial channel, so one
    // call can explain a code from any of the three layers.
    switch (code) {
        case kOPFirmwareCorrupt:
            return "the instrument reports its firmware code corrupt";
        case kOPNotSupported:
            return "the instrument has no such operation";
        case kOPLoginFailed:
            return "the instrument did not answer the login";
        case kOPBrokenDataFlash:
            return "the instrument's data memory reports a fault";
        case kOPUnsupportedDevice:
            return "the instrument is not a known kind, or its firmware version cannot be updated";
        default:
            return ExplainDeviceProtocol(code);
    }
}

// Sensor-bus codes not listed fall through to ExplainSerialChannel, like the device and loader
// explainers.
std::string ExplainSensorBus(int code)
{
    switch (code) {
        case kSdiUnknownType:
            return "the sensor's type could not be determined";
        case kSdiNoAnswer:
            return "no sensor answered on the reader's bus";
        case kSdiNoConfirmation:
            return "the sensor answered its attention probe but not the command";
        case kSdiAddressRefused:
            return "the sensor's answer was not the one expected";
        case kSdiRefused:
            return "the sensor refused the value";
        case kResultNoMemory:
            return "out of memory";
        default:
            return ExplainSerialChannel(code);
    }
}

// Here kResultBadArgument means a non-regular file, not a bad argument as under other origins; the
// same number reads differently per origin, which is why the origin must be chosen correctly.
std::string ExplainSettingsFile(int code)
{
    switch (code) {
        case kResultMissingArgument:
            return "no settings file was given";
        case kResultNoMemory:
            return "out of memory";
        case kFileKindWithoutReader:
            return "this kind of instrument has no settings file";
        case kFileWrongType:
            return "the settings file is another kind of instrument's";
        case kFileNotFound:
            return "the settings file does not exist";
        case kFileAccessDenied:
            return "the settings file may not be read";
        case kFileBadHandle:
            return "the settings file could not be read";
        case kFileNoSettings:
            return "the settings file holds no setting to restore";
        // Same wording as ExplainSettingsFileFailure gives for this code, without the path.
        case kResultBadArgument:
            return "the settings file is not a regular file (a FIFO, a device or a directory is there)";
        default:
            return "the settings file failed: " + SystemError(-code);
    }
}

}  // namespace

// Advice is asked for only when a port name is given. For access errors the advice replaces the
// group hint rather than following it, so -EACCES with advice A gives "the port could not be
// opened: permission denied (A)" instead of two parentheses.
std::string ExplainPortOpenFailure(const std::string& portName, int code)
{
    const std::string explanation = ExplainPortOpen(code);
    const std::string advice = portName.empty() ? std::string() : PortOpenAdvice(portName, code);
    if (advice.empty()) return explanation;
    if (code == -EACCES || code == -EPERM) return "the port could not be opened: " + SystemError(-code) + " (" + advice + ")";
    return explanation + " (" + advice + ")";
}

// Only a busy port, a missing port and the two access errors make a sentence; any other code
// returns an empty string, which the caller can test for.
std::string PortOpenFailureSentence(const std::string& portLabel, int code)
{
    if (code != kSerialPortBusy && code != -ENOENT && code != -EACCES && code != -EPERM) return {};
    std::string sentence = ExplainPortOpenFailure(PortOfLabel(portLabel), code);
    // ExplainPortOpen never returns an empty text, so a first character exists; it is capitalised
    // and a full stop added, e.g. -ENOENT with no advice gives "The port could not be opened: no
    // such file or directory.".
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return sentence + ".";
}

std::string ExplainResult(int code, ResultOrigin origin)
{
    // Zero and positive codes count as success whatever the origin.
    if (code >= 0) return "no failure";
    switch (origin) {
        case ResultOrigin::PortOpen:
            return ExplainPortOpen(code);
        case ResultOrigin::SerialChannel:
            return ExplainSerialChannel(code);
        case ResultOrigin::DeviceProtocol:
            return ExplainDeviceProtocol(code);
        case ResultOrigin::Loader:
            return ExplainLoader(code);
        case ResultOrigin::FirmwareImage:
            return ExplainFirmwareImage(code);
        case ResultOrigin::InstrumentProtocol:
            return ExplainInstrumentProtocol(code);
        case ResultOrigin::SensorBus:
            return ExplainSensorBus(code);
        case ResultOrigin::SettingsFile:
            return ExplainSettingsFile(code);
        case ResultOrigin::SettingsFileSystem:
            // This origin has no codes of its own, so every code is read as a negated error
            // number.
            return "a system call on the settings file failed: " + SystemError(-code);
    }
    // Reached only when origin holds a value outside the enumerators handled above.
    return "failure " + std::to_string(code);
}

// The stringizing operator pairs each code's value with its identifier exactly as spelt in the
// source.
#define ORVA_NAMED(code) NamedResult{code, #code}

// Gives the named codes each origin defines; codes that stand for negated system error numbers are
// not in these lists.
std::vector<NamedResult> ResultCodesOf(ResultOrigin origin)
{
    switch (origin) {
        case ResultOrigin::PortOpen:
            return {ORVA_NAMED(kResultMissingArgument), ORVA_NAMED(kResultBadArgument), ORVA_NAMED(kResultNoMemory),
                    ORVA_NAMED(kSerialPortBusy)};
        case ResultOrigin::SerialChannel:
            return {ORVA_NAMED(kSerialNeverOpened), ORVA_NAMED(kResultMissingArgument),
                    ORVA_NAMED(kResultBadArgument), ORVA_NAMED(kResultNoAnswer), ORVA_NAMED(kResultNoMemory)};
        case ResultOrigin::DeviceProtocol:
            return {ORVA_NAMED(kDevNoCapability),     ORVA_NAMED(kDevMissingArgument),  ORVA_NAMED(kDevBadArgument),
                    ORVA_NAMED(kDevValueRefused),     ORVA_NAMED(kDevUnsupportedDevice), ORVA_NAMED(kDevNothingListening),
                    ORVA_NAMED(kDevNoAnswer),         ORVA_NAMED(kDevNoConfirmation),   ORVA_NAMED(kDevRadioFailed),
                    ORVA_NAMED(kDevBadAnswer),        ORVA_NAMED(kDevEmptyAnswer),      ORVA_NAMED(kDevEcho),
                    ORVA_NAMED(kDevRefused),          ORVA_NAMED(kDevPartial),          ORVA_NAMED(kDevEmptyName),
                    ORVA_NAMED(kDevWrongDevice),      ORVA_NAMED(kDevNoRadio),          ORVA_NAMED(kDevNameBadCharacter),
                    ORVA_NAMED(kDevNameBadSymbol),    ORVA_NAMED(kDevNameReserved),     ORVA_NAMED(kDevNameEmpty),
                    ORVA_NAMED(kDevNameTooLong),      ORVA_NAMED(kDevNameNotAscii),     ORVA_NAMED(kDevNoMemory),
                    ORVA_NAMED(kDevBrokenFlash),      ORVA_NAMED(kDevLoaderActive),     ORVA_NAMED(kDevLoaderWaiting)};
        case ResultOrigin::Loader:
            return {ORVA_NAMED(kBSLRefused),         ORVA_NAMED(kResultMissingArgument), ORVA_NAMED(kResultBadArgument),
                    ORVA_NAMED(kResultNoAnswer),     ORVA_NAMED(kBSLNoTries),            ORVA_NAMED(kBSLStopped),
                    ORVA_NAMED(kResultNoMemory),     ORVA_NAMED(kResultLoaderActive),    ORVA_NAMED(kResultLoaderWaiting),
                    ORVA_NAMED(kBSLNotConfirmed),    ORVA_NAMED(kBSLNoLoader)};
        case ResultOrigin::FirmwareImage:
            return {ORVA_NAMED(kResultMissingArgument), ORVA_NAMED(kResultNoMemory), ORVA_NAMED(kImageNotTIText),
                    ORVA_NAMED(kImageBuiltInDamaged)};
        case ResultOrigin::InstrumentProtocol:
            return {ORVA_NAMED(kOPFirmwareCorrupt), ORVA_NAMED(kOPNotSupported),    ORVA_NAMED(kOPNothingListening),
                    ORVA_NAMED(kOPLoginFailed),     ORVA_NAMED(kOPBadAnswer),       ORVA_NAMED(kOPPartial),
                    ORVA_NAMED(kOPUninitialized),   ORVA_NAMED(kOPBrokenDataFlash), ORVA_NAMED(kOPUnsupportedDevice)};
        case ResultOrigin::SensorBus:
            return {ORVA_NAMED(kSdiUnknownType), ORVA_NAMED(kSdiNoAnswer), ORVA_NAMED(kSdiNoConfirmation),
                    ORVA_NAMED(kSdiAddressRefused), ORVA_NAMED(kSdiRefused), ORVA_NAMED(kResultNoMemory)};
        case ResultOrigin::SettingsFile:
            return {ORVA_NAMED(kResultMissingArgument), ORVA_NAMED(kResultNoMemory), ORVA_NAMED(kFileKindWithoutReader),
                    ORVA_NAMED(kFileWrongType),         ORVA_NAMED(kFileNotFound),   ORVA_NAMED(kFileAccessDenied),
                    ORVA_NAMED(kFileBadHandle),         ORVA_NAMED(kFileNoSettings), ORVA_NAMED(kResultBadArgument)};
        case ResultOrigin::SettingsFileSystem:
            return {};  // minus the system's error numbers only: no codes of its own
    }
    return {};
}

#undef ORVA_NAMED

// A code counts as an open failure only when it equals the channel's last open result and that
// result was negative: with an open result of -13 a code of -13 is PortOpen, while a later read
// failure of -5 keeps the protocol origin.
ResultOrigin OriginOnChannel(const OrvaSerial& channel, int code, ResultOrigin protocol)
{
    const int opened = channel.LastOpenResult();
    return opened < 0 && code == opened ? ResultOrigin::PortOpen : protocol;
}

// The file-system error is tested before the file result, so when both hold the same value the
// origin is SettingsFileSystem.
ResultOrigin OriginOfSettingsResult(const Orva_protocol& protocol, int code, ResultOrigin other)
{
    if (code < 0 && code == protocol.LastFileSystemError()) return ResultOrigin::SettingsFileSystem;
    if (code < 0 && code == protocol.LastFileResult()) return ResultOrigin::SettingsFile;
    return other;
}

// Returns an empty string unless the code is the protocol's last file result and equals
// kResultBadArgument, or is its last file-system error; the caller then falls back to a generic
// explanation.
std::string ExplainSettingsFileFailure(const Orva_protocol& protocol, int code, const std::string& path)
{
    if (code < 0 && code == protocol.LastFileResult() && code == kResultBadArgument)
        return "the settings file " + path + " is not a regular file (a FIFO, a device or a directory is there)";
    if (code >= 0 || code != protocol.LastFileSystemError()) return {};
    const std::string& step = protocol.LastFileStep();
    // The steps "open" and "read" read as "read"; any other step reads as "written", so a failed
    // "write" with -ENOSPC gives "could not be written: no space left on device".
    const char* verb = (step == "open" || step == "read") ? "read" : "written";
    return "the settings file " + path + " could not be " + verb + ": " + SystemError(-code);
}
