#pragma once

// What the commands that talk to an instrument share: the firmware image of
// the loader host, the port search and the explanations of port failures
// (the port name check and the serial connection are the application's:
// CheckPortName and ConnectOnPort in app/PortSearch.h). Their failures are
// explained by ExplainResult.

#include <string>

#include "instrument/ExplainResult.h"

// The results with which orvabsl flash refuses an instrument before starting
// its loader, numbered as the update run numbers them: the instrument
// answered but its kind cannot be told, or it is of another kind than the
// firmware image.
constexpr int kCliUnknownInstrument = -120;
constexpr int kCliWrongInstrument = -121;

class CliArgs;
class OrvaBSLHost;
class OrvaLog;
class OrvaSerial;
class QUORIN_Protocol;
struct PortWanted;

// How a firmware file the host refused is named in the messages.
enum class CliFileName { Path, BaseName };

// Sets up the loader host's firmware image: reports a host whose built-in
// image could not be set up, then loads the TI-Text file given with --file.
// Returns -1 when the command should go on, else the exit status, after
// printing the error.
int CliPrepareImage(OrvaBSLHost& host, OrvaLog* log, const CliArgs& args, CliFileName refusedFileName);

// "--port auto": when port is "auto", looks on every port of the port list
// for the instrument wanted (SearchInstrumentPort), puts the port found in
// port and says on stderr which it took. Returns -1 when the command should
// go on, else the exit status, after printing the error: none or several
// found, with what each port answered (in --json mode also as "ports").
int CliResolvePort(std::string& port, const PortWanted& wanted, OrvaLog* log);

// ExplainResult of a result of an operation on the channel's port
// (OriginOnChannel), with advice where Linux users get stuck: the group to
// join for a port they may not open, the program that holds a busy one,
// ModemManager when a ttyACM port does not answer.
std::string CliExplainOnChannel(const OrvaSerial& channel, int code, ResultOrigin protocol);
