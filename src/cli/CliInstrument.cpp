#include "cli/CliInstrument.h"

#include <cstring>

#include "cli/CliSupport.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "log/OrvaResult.h"

namespace {

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LoadFailure(int code, const std::string& path, CliFileName refusedFileName)
{
    const bool refused = code == kImageNotTIText || code == kResultNoMemory;
    const std::string name = refused && refusedFileName == CliFileName::BaseName ? BaseName(path) : path;
    return "could not load \"" + name + "\": " + ExplainResult(code, ResultOrigin::FirmwareImage);
}

}  // namespace

int CliCheckPort(const std::string& port)
{
    if (port.empty()) return kResultMissingArgument;
    if (port.size() > kPortNameMax) return kResultBadArgument;
    return 0;
}

int CliConnectSerial(QUORIN_Protocol& device, const std::string& port)
{
    if (const int bad = CliCheckPort(port)) return bad;
    LinkOptions options{};
    options.serialTries = 3;
    options.radioTries = 0;
    const int result = device.CommOptions(&options, Direction::Write);
    if (result < 0) return result;

    ConnectRecord record{};
    std::memcpy(record.portName, port.c_str(), port.size() + 1);
    record.linkKind = kLinkSerial;
    record.baudIndex = kBaudIndex9600;
    return device.ConnectDevice(&record);
}

int CliPrepareImage(OrvaBSLHost& host, OrvaLog* log, const CliArgs& args, CliFileName refusedFileName)
{
    if (host.Status() < 0) {
        log->LogMessage(1, "orvabsl", "HostBSL class got an constructor error (%d)", host.Status());
        return CliFail(host.Status(), ExplainResult(host.Status(), ResultOrigin::FirmwareImage));
    }
    if (args.Has("--file")) {
        const std::string path = args.Get("--file");
        const std::string unusable = CliNotARegularFile(path);
        if (!unusable.empty()) return CliFail(kResultBadArgument, "--file: " + unusable);
        const int result = host.BSLLoadTIFile(path.c_str());
        if (result < 0) return CliFail(result, LoadFailure(result, path, refusedFileName));
    }
    return -1;
}
