/*
 * Finds the serial port an instrument is on by asking each listed port in turn. AskPort opens a
 * port through QUORIN_Protocol at 9600 baud with a single try and sorts the outcome into a
 * PortAnswer. When nothing speaks the command language, it also runs an OrvaBSLHost loader check
 * at the loader baud of wanted.loaderKind. SearchInstrumentPort gathers one answer per port, marks
 * the ones wanted as taken, and succeeds only when exactly one is taken. Describe, Word and
 * Explanation turn the answers into text for the log, machine-readable output and the operator.
 */
#include "app/PortSearch.h"

#include <cerrno>
#include <cstring>

#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentParse.h"
#include "loader/OrvaBSLHost.h"
#include "log/DisplayText.h"
#include "log/OrvaLog.h"
#include "serial/OrvaSerial.h"
#include "serial/PortGuidance.h"
#include "serial/SerialResult.h"
#include "serial/Timing.h"

namespace {

constexpr const char* kTag = "PortSearch";
// As many as the window's port list holds.
constexpr unsigned kListCapacity = 16;
// One try each: a port is only asked whether something is there.
constexpr std::uint32_t kIdentifyTries = 1;

std::string KindName(InstrumentKind kind)
{
    return KindDisplayName(kind);
}

}  // namespace

PortWanted PortWanted::AnyInstrument()
{
    // kinds stays empty, so Takes accepts every known kind, and loaderKind keeps its default
    // kBuildKind.
    PortWanted wanted;
    wanted.description = "an instrument";
    return wanted;
}

PortWanted PortWanted::OfKind(InstrumentKind kind)
{
    PortWanted wanted;
    wanted.kinds = {kind};
    wanted.loaderKind = kind;
    wanted.description = std::string("a ") + KindDisplayName(kind);
    return wanted;
}

PortWanted PortWanted::Reader()
{
    PortWanted wanted;
    // Two kinds are taken, but the loader check can use only one baud, so TALLIX's is used.
    wanted.kinds = {TALLIX, QUORIN_TE};
    wanted.loaderKind = TALLIX;
    wanted.description = "a reader";
    return wanted;
}

bool PortWanted::Takes(InstrumentKind kind) const
{
    // UNKNOWN and END are refused even when kinds is empty, so an empty list means any known kind.
    if (kind == UNKNOWN || kind == END) return false;
    if (kinds.empty()) return true;
    for (InstrumentKind k : kinds)
        if (k == kind) return true;
    return false;
}

std::string PortAnswer::Describe() const
{
    std::string text;
    switch (what) {
        case What::Instrument:
            // The instrument's own words, escaped: it could answer with
            // escape sequences that clear the operator's screen.
            text = KindName(kind) + " (\"" + EscapeControls(versionText) + "\")";
            break;
        case What::Loader:
            // The code tells whether the loader already holds a connection or is still waiting for
            // one.
            text = code == kResultLoaderActive ? "a bootstrap loader, already connected"
                                               : "a bootstrap loader waiting for a connection";
            break;
        case What::Unidentified:
            // Without version text the only clue is the code, explained as a device-protocol
            // result.
            text = versionText.empty() ? "an answer that names no known instrument (" +
                                             ExplainResult(code, ResultOrigin::DeviceProtocol) + ")"
                                       : "\"" + EscapeControls(versionText) + "\", which names no known instrument";
            break;
        case What::Silence:
            text = "silence";
            break;
        case What::Busy:
            text = "busy (in use by another program)";
            break;
        case What::PermissionDenied:
            text = "permission denied";
            break;
        case What::OpenFailed:
            text = ExplainResult(code, ResultOrigin::PortOpen);
            break;
    }
    // Advice follows a colon, as in "busy: held by picocom (pid 42)".
    if (!advice.empty()) text += ": " + advice;
    return text;
}

const char* PortAnswer::Word() const
{
    switch (what) {
        case What::Instrument:
            return "instrument";
        case What::Loader:
            return "loader";
        case What::Unidentified:
            return "unidentified";
        case What::Silence:
            return "silence";
        case What::Busy:
            return "busy";
        case What::PermissionDenied:
            return "permission-denied";
        case What::OpenFailed:
            // OpenFailed breaks out to the final return, which also catches any value the switch
            // does not name.
            break;
    }
    return "open-failed";
}

std::string PortSearchResult::Explanation(const PortWanted& wanted) const
{
    std::string text;
    // No answers means the port list was empty, or could not be read, since SearchInstrumentPort
    // then asks zero ports.
    if (answers.empty()) return "no serial port was found to look for " + wanted.description + " on";
    // When several ports were found, only the taken ones are listed. In the other cases every port
    // is listed, so the operator sees why each one was passed over.
    if (result == kPortSearchSeveralFound) {
        text = "more than one port answered as " + wanted.description + "; choose one with --port:";
        for (const PortAnswer& answer : answers)
            if (answer.taken) text += "\n  " + answer.port + ": " + answer.Describe();
        return text;
    }
    text = "no port answered as " + wanted.description + ":";
    for (const PortAnswer& answer : answers)
        text += "\n  " + answer.port + ": " + answer.Describe();
    return text;
}

int CheckPortName(const std::string& port)
{
    if (port.empty()) return kResultMissingArgument;
    if (port.size() > kPortNameMax) return kResultBadArgument;
    // Bytes below 0x20 and DEL are refused. Bytes of 0x80 and above pass, because c is compared as
    // unsigned char.
    for (const char c : port)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return kResultBadArgument;
    return 0;
}

int ConnectOnPort(QUORIN_Protocol& device, const std::string& port, std::uint32_t tries)
{
    if (const int bad = CheckPortName(port)) return bad;
    LinkOptions options{};
    options.serialTries = tries;
    // No radio tries, so only the serial link is attempted.
    options.radioTries = 0;
    const int result = device.CommOptions(&options, Direction::Write);
    if (result < 0) return result;

    ConnectRecord record{};
    // The terminator is copied too. CheckPortName has already bounded the name to kPortNameMax.
    std::memcpy(record.portName, port.c_str(), port.size() + 1);
    record.linkKind = kLinkSerial;
    record.baudIndex = kBaudIndex9600;
    return device.ConnectDevice(&record);
}

PortAnswer AskPort(const std::string& port, const PortWanted& wanted, OrvaLog* log, bool loaderCheck)
{
    PortAnswer answer;
    answer.port = port;

    QUORIN_Protocol device(log);
    int result = ConnectOnPort(device, port, kIdentifyTries);

    // A result that equals the channel's own open result means the port itself could not be
    // opened, not that the device answered badly.
    if (result < 0 && device.LastOpenResult() == result) {
        answer.code = result;
        if (result == kSerialPortBusy)
            answer.what = PortAnswer::What::Busy;
        else if (result == -EACCES || result == -EPERM)
            answer.what = PortAnswer::What::PermissionDenied;
        else
            answer.what = PortAnswer::What::OpenFailed;
        // The advice depends on the open error, such as who holds a busy port or which group
        // grants access.
        answer.advice = PortOpenAdvice(port, result);
        return answer;
    }
    if (result >= 0) {
        // The instrument is disconnected right after being identified, so the port is free for the
        // command that follows. An UNKNOWN kind gets code kVersionTextUnknown, and a known kind
        // gets code 1.
        answer.kind = KindOfConnectedDevice(device.Settings(), &answer.versionText);
        answer.what = answer.kind == UNKNOWN ? PortAnswer::What::Unidentified : PortAnswer::What::Instrument;
        answer.code = answer.kind == UNKNOWN ? kVersionTextUnknown : 1;
        device.DisconnectDevice();
        return answer;
    }
    if (result == kDevLoaderActive || result == kDevLoaderWaiting) {
        answer.what = PortAnswer::What::Loader;
        answer.code = result;
        return answer;
    }
    // Only "nothing listening" and "no answer" go on to the loader check. Any other failure means
    // something replied.
    if (result != kDevNothingListening && result != kDevNoAnswer) {
        // Something answered, but not in a way that tells what it is.
        answer.what = PortAnswer::What::Unidentified;
        answer.code = result;
        return answer;
    }
    if (!loaderCheck) {
        answer.what = PortAnswer::What::Silence;
        answer.code = result;
        return answer;
    }

    // Nothing spoke the command language: an interrupted update may have
    // left the loader running, at its own baud rate.
    InstrumentInfo expected{};
    // Only expected.loaderBaud is used: the baud at which the loader of wanted.loaderKind listens.
    FillInstrumentInfo(wanted.loaderKind, 999, &expected);
    OrvaBSLHost host(log);
    result = host.BSLCheck(port.c_str(), static_cast<int>(expected.loaderBaud));
    // The host is closed whatever BSLCheck returned, so the port is not left held.
    host.BSLClose();
    if (result == kResultLoaderActive || result == kResultLoaderWaiting) {
        answer.what = PortAnswer::What::Loader;
        answer.code = result;
        return answer;
    }
    // The same open-result test as above, now for the second open, which can fail if another
    // program took the port in between.
    if (result < 0 && host.LastOpenResult() == result) {
        // Taken by somebody between the two looks.
        answer.what = result == kSerialPortBusy ? PortAnswer::What::Busy : PortAnswer::What::OpenFailed;
        answer.code = result;
        answer.advice = PortOpenAdvice(port, result);
        return answer;
    }
    // Both looks found nothing, so the code is reported as kDevNothingListening whatever the
    // loader check returned.
    answer.what = PortAnswer::What::Silence;
    answer.code = kDevNothingListening;
    answer.advice = NoAnswerAdvice(port);
    return answer;
}

PortSearchResult SearchInstrumentPort(const PortWanted& wanted, OrvaLog* log)
{
    PortSearchResult search;
    // The start tick is used only for the elapsed milliseconds in the closing log line.
    const std::uint32_t start = MsTick();
    OrvaSerial lister(log);
    CommPortEntry entries[kListCapacity];
    // count goes in as the room in entries and comes back as the number listed. An enumeration
    // failure leaves zero ports to ask.
    unsigned count = kListCapacity;
    if (lister.CommPortEnum(entries, &count, false) < 0) count = 0;

    int taken = 0;
    for (unsigned i = 0; i < count; ++i) {
        PortAnswer answer = AskPort(entries[i].portName, wanted, log);
        answer.label = entries[i].label;
        // A loader answer is taken whatever kinds holds. An instrument is taken only when its
        // identified kind is wanted.
        answer.taken = answer.what == PortAnswer::What::Loader ||
                       (answer.what == PortAnswer::What::Instrument && wanted.Takes(answer.kind));
        if (answer.taken) {
            ++taken;
            // The port is overwritten by each taken answer. It is kept only when exactly one was
            // taken.
            search.port = answer.port;
        }
        if (log)
            log->LogMessage(30, kTag, "SearchInstrumentPort: %s answered %s%s", answer.port.c_str(),
                            answer.Describe().c_str(), answer.taken ? " (taken)" : "");
        search.answers.push_back(std::move(answer));
    }
    // For example, two taken ports give kPortSearchSeveralFound with an empty port, while one
    // gives result 1 with that port.
    if (taken == 1) {
        search.result = 1;
    } else {
        search.result = taken == 0 ? kPortSearchNoneFound : kPortSearchSeveralFound;
        search.port.clear();
    }
    if (log) {
        // Success is logged at level 10. Failure is logged at level 1 with the full per-port
        // explanation.
        if (search.result == 1)
            log->LogMessage(10, kTag, "SearchInstrumentPort found %s on %s (%d ms)", wanted.description.c_str(),
                            search.port.c_str(), static_cast<int>(MsTick() - start));
        else
            log->LogMessage(1, kTag, "SearchInstrumentPort: %s (%d ms)", search.Explanation(wanted).c_str(),
                            static_cast<int>(MsTick() - start));
    }
    return search;
}
