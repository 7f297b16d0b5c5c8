/*
 * Shared steps of the commands that reach an instrument: loading the firmware image into the
 * loader host, turning "--port auto" into a found port, and wording a failed result on a serial
 * channel. CliPrepareImage and CliResolvePort share one return rule. A result of -1 lets the
 * command go on. Any other value is the exit status, and the error is already printed, through
 * CliFail or on stderr plus a JSON line. CliExplainOnChannel only builds text and prints nothing.
 */
#include "cli/CliInstrument.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/FirmwareFile.h"
#include "app/PortSearch.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "base/OrvaResult.h"
#include "serial/PortGuidance.h"
#include "serial/SerialResult.h"

namespace {

// Keeps what follows the last '/', or the whole path when there is none: "fw/image.txt" gives
// "image.txt".
std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a file the host refused, as not TI-Text or for lack of memory, can be named by its base
// name, and only when the caller asks for it; every other failure names the path as given.
std::string LoadFailure(int code, const std::string& path, CliFileName refusedFileName)
{
    const bool refused = code == kImageNotTIText || code == kResultNoMemory;
    const std::string name = refused && refusedFileName == CliFileName::BaseName ? BaseName(path) : path;
    return "could not load \"" + name + "\": " + ExplainResult(code, ResultOrigin::FirmwareImage);
}

}  // namespace

int CliPrepareImage(OrvaBSLHost& host, OrvaLog* log, const CliArgs& args, CliFileName refusedFileName)
{
    // The host's own status is checked first, so a host that failed its setup stops the command
    // before any --file is read.
    if (host.Status() < 0) {
        log->LogMessage(1, "orvabsl", "HostBSL class got an constructor error (%d)", host.Status());
        return CliFail(host.Status(), ExplainResult(host.Status(), ResultOrigin::FirmwareImage));
    }
    if (args.Has("--file")) {
        const std::string path = args.Get("--file");
        // A folder or a FIFO given as the firmware file is a file error,
        // told as such: the usage code is for usage errors.
        const std::string unusable = CliNotARegularFile(path);
        if (!unusable.empty()) return CliFail(CliNotARegularFileCode(path), "--file: " + unusable);
        const int result = LoadFirmwareFile(host, path);
        if (result < 0) return CliFail(result, LoadFailure(result, path, refusedFileName));
    }
    // Without --file the command goes on with the host's image as it is.
    return -1;
}

int CliResolvePort(std::string& port, const PortWanted& wanted, OrvaLog* log)
{
    if (port != "auto") return -1;
    const PortSearchResult search = SearchInstrumentPort(wanted, log);
    // A search result of 1 is the one case that goes on: port takes the found name, and each port
    // whose answer was taken is named on stderr.
    if (search.result == 1) {
        port = search.port;
        for (const PortAnswer& answer : search.answers)
            if (answer.taken)
                std::fprintf(stderr, "orvabsl: --port auto: %s on %s\n", answer.Describe().c_str(),
                             port.c_str());
        return -1;
    }
    const std::string explanation = search.Explanation(wanted);
    // Flushed first, so that what the command already wrote to stdout comes before this error when
    // both reach one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "orvabsl: error %d: %s\n", search.result, explanation.c_str());
    if (CliJsonMode()) {
        nlohmann::ordered_json ports = nlohmann::ordered_json::array();
        for (const PortAnswer& answer : search.answers) {
            nlohmann::ordered_json entry = {{"port", answer.port}, {"answer", answer.Word()}, {"taken", answer.taken},
                                    {"detail", answer.Describe()}};
            // Only an answer from an instrument carries its kind and display name.
            if (answer.what == PortAnswer::What::Instrument) {
                entry["kind"] = static_cast<int>(answer.kind);
                entry["name"] = KindDisplayName(answer.kind);
            }
            if (!answer.versionText.empty()) {
                // A version by its number and its text, as everywhere.
                InstrumentInfo info{};
                // The number is kept only when the text parses and gives a non-zero version;
                // otherwise "version" is null while "version_text" still holds what the port said.
                const bool known = ParseVersionText(answer.versionText.c_str(), &info) == 1 && info.version != 0;
                entry["version"] = known ? nlohmann::ordered_json(info.version) : nlohmann::ordered_json(nullptr);
                entry["version_text"] = answer.versionText;
            }
            ports.push_back(std::move(entry));
        }
        CliJsonLine(CliJsonError(search.result, explanation, {{"ports", ports}}));
    }
    return 1;
}

std::string CliExplainOnChannel(const OrvaSerial& channel, int code, ResultOrigin protocol)
{
    // OriginOnChannel decides whether the code belongs to opening the port; such failures are
    // worded by ExplainPortOpenFailure from the port name. Advice follows "; " only for the two
    // no-answer codes, and only when the channel names a port and NoAnswerAdvice has some.
    const ResultOrigin origin = OriginOnChannel(channel, code, protocol);
    const std::string port = channel.PortName();
    if (origin == ResultOrigin::PortOpen) return ExplainPortOpenFailure(port, code);
    const std::string explanation = ExplainResult(code, origin);
    if (port.empty()) return explanation;
    if (code == kDevNothingListening || code == kResultNoAnswer) {
        const std::string advice = NoAnswerAdvice(port);
        if (!advice.empty()) return explanation + "; " + advice;
    }
    return explanation;
}
