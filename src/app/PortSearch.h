#pragma once

// Finding the port an instrument is on ("--port auto"): every port of the
// port list (CommPortEnum, with ORVABSL_EXTRA_PORTS) is asked briefly what is
// there, and the one port that answers as the instrument wanted, or as its
// waiting bootstrap loader, is taken.
//
// A port that is not taken is sent nothing but the identification of the
// command language ("get -ver\r" at 9600 baud) and, when that found nothing,
// the loader check of BSLCheck (a carriage return at the loader baud of the
// kind looked for). Nothing is changed on any instrument.

#include <cstdint>
#include <string>
#include <vector>

#include "instrument/InstrumentKind.h"

class OrvaLog;
class QUORIN_Protocol;

// kResultMissingArgument for an empty port name, kResultBadArgument for one
// longer than kPortNameMax or holding a control character (a line break or
// an escape sequence would reach the log, the terminal and the settings
// file's name), 0 for a name that can be used. Explained as
// ResultOrigin::PortOpen.
int CheckPortName(const std::string& port);

// Connects the device protocol to the instrument on a serial port, at 9600
// baud with the given number of tries. The first negative result of the
// port check, of storing the link options or of the connection, else the
// connection's result. A failure to open the port is the channel's
// (OriginOnChannel).
int ConnectOnPort(QUORIN_Protocol& device, const std::string& port, std::uint32_t tries = 3);

// The results of a search beside 1 (one port found).
constexpr int kPortSearchNoneFound = -150;     // no port answered as wanted
constexpr int kPortSearchSeveralFound = -151;  // more than one did: the operator must choose

// What the command looks for.
struct PortWanted {
    // The kinds taken; empty takes an instrument of any known kind.
    std::vector<InstrumentKind> kinds;
    // Whose loader baud the loader check uses.
    InstrumentKind loaderKind = kBuildKind;
    // How the messages name what is looked for: "an instrument", "a reader".
    std::string description;

    // Any instrument of a known kind (identify, info).
    static PortWanted AnyInstrument();
    // An instrument of this kind (flash, with the kind of its image).
    static PortWanted OfKind(InstrumentKind kind);
    // The reader with a digital sensor behind it (sensor): the reader itself,
    // or the digital sensor kind it shows itself as.
    static PortWanted Reader();

    bool Takes(InstrumentKind kind) const;
};

// What one port answered.
struct PortAnswer {
    enum class What {
        Instrument,        // an instrument of a known kind (kind, versionText)
        Loader,            // a bootstrap loader (code kResultLoaderActive or kResultLoaderWaiting)
        Unidentified,      // something answered that names no known instrument (code, versionText)
        Silence,           // nothing answered
        Busy,              // another program holds the port (advice names it when found)
        PermissionDenied,  // the port may not be opened (advice names the group)
        OpenFailed,        // the port could not be opened for another reason (code)
    };
    std::string port;
    std::string label;  // as the port list shows it
    What what = What::Silence;
    InstrumentKind kind = UNKNOWN;
    std::string versionText;
    int code = 0;
    std::string advice;  // what to do about it; may be empty
    bool taken = false;  // answered as wanted

    // The answer in a few words: "silence", "Kelox (\"KELOX 1.02\")",
    // "busy: held by picocom (pid 42)", "permission denied: ..." and so on.
    std::string Describe() const;
    // One word for machine-readable output: "instrument", "loader",
    // "unidentified", "silence", "busy", "permission-denied", "open-failed".
    const char* Word() const;
};

struct PortSearchResult {
    int result = kPortSearchNoneFound;  // 1, kPortSearchNoneFound or kPortSearchSeveralFound
    std::string port;                   // the port taken when result is 1
    std::vector<PortAnswer> answers;    // every port of the list, in its order

    // For the operator, when none or several were found: a first line and one
    // line for each port with what it answered.
    std::string Explanation(const PortWanted& wanted) const;
};

// Asks every port of the list. The log receives one line per port and the
// outcome, tag "PortSearch".
PortSearchResult SearchInstrumentPort(const PortWanted& wanted, OrvaLog* log);

// Asks one port (exposed for tests): the identification at 9600 baud, then,
// if nothing answered and loaderCheck is set, the loader check at the loader
// baud of wanted.
PortAnswer AskPort(const std::string& port, const PortWanted& wanted, OrvaLog* log, bool loaderCheck = true);
