#pragma once

#include <string>
#include <vector>

#include "base/OrvaResult.h"

class OrvaSerial;
class Orva_protocol;

// Where a result code came from. A number alone does not say what went
// wrong: -13 is the device protocol's "firmware not supported" but minus
// EACCES when the port could not be opened, -21 is "no answer" but minus
// EISDIR, -40 is the loader's "stopped on request". So a code is explained
// together with the operation that returned it.
enum class ResultOrigin {
    PortOpen,        // opening the serial port (OSOpen): minus a system error number, or the channel's codes
    SerialChannel,   // the serial channel on an open port: reads, writes, baud rate, close
    DeviceProtocol,  // the device command protocol (QUORIN_Protocol)
    Loader,          // the loader link, the flash erase and the transfer (OrvaBSLHost)
    FirmwareImage,   // the firmware image: the built-in one, reading a TI-Text file, writing the dump
    InstrumentProtocol,  // the instrument protocol (Orva_protocol): connection, login, service commands
    SensorBus,       // the digital sensor behind the reader (OrvaSDI12)
    SettingsFile,    // the settings file (WriteInfoFile, ReadInfoFile): its codes, or minus a system error number
    SettingsFileSystem,  // a system call on the settings file (creating, writing, reading it): minus its error number
};

// The explanation of a result code that came from origin, for the operator:
// lower case, without a full stop, such as "nothing answered on the port".
// Never empty; a result of 0 or more is "no failure". The protocols pass the
// serial channel's codes through unchanged, so a code that a protocol does
// not know is explained as the channel's.
std::string ExplainResult(int code, ResultOrigin origin);

// Why the port portName could not be opened with code (a PortOpen result),
// the same in every command and in the window: ExplainResult's words with
// the advice of PortOpenAdvice where there is some (the group that owns the
// port and that joining it takes a new login; the program that holds it).
std::string ExplainPortOpenFailure(const std::string& portName, int code);

// ExplainPortOpenFailure as a sentence of a message box ("The port could
// not be opened: ... ."), for a port named by its port list label (see
// PortOfLabel), when code is one of the failures to open a port that a
// connection passes up unchanged: busy, missing, permission denied. Empty
// for any other code.
std::string PortOpenFailureSentence(const std::string& portLabel, int code);

// A result code with the name it has in the code.
struct NamedResult {
    int code;
    const char* name;
};

// The failure codes an origin returns and ExplainResult explains in that
// origin's words: its own enumerators and the shared codes it uses (not the
// codes of the layers below that it passes through). No two of them share a
// number.
std::vector<NamedResult> ResultCodesOf(ResultOrigin origin);

// The origin of a result of an operation that opens the channel's port
// before it speaks its protocol (ConnectDevice, BSLConnect, BSLCheck):
// PortOpen when the channel's latest OSOpen failed with this very code,
// otherwise protocol.
ResultOrigin OriginOnChannel(const OrvaSerial& channel, int code, ResultOrigin protocol);

// The origin of a result of an operation on the settings file (OPSaveInfo,
// OPRestoreInfo, WriteInfoFile, ReadInfoFile): SettingsFileSystem when the
// protocol's last file operation failed in a system call with this very
// code, SettingsFile when it is that operation's own code, otherwise other.
ResultOrigin OriginOfSettingsResult(const Orva_protocol& protocol, int code, ResultOrigin other);

// The operator's explanation of a failed system call on the settings file
// at path, from the protocol's last file operation: "the settings file PATH
// could not be written: no space left on device" (or "read"), or "the
// settings file PATH is not a regular file (...)" when something other than
// a file stands there. Empty when code is not such a failure.
std::string ExplainSettingsFileFailure(const Orva_protocol& protocol, int code, const std::string& path);
