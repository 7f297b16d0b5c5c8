// orvabsl info: connects to an instrument through the instrument protocol,
// as an update starts, and tells what the update would find: kind, version,
// whether it can be updated, hardware revision and battery. An instrument
// left in its bootstrap loader is reported as such, without a frame sent.
#include <cstdio>
#include <memory>
#include <string>

#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/InstrumentParse.h"
#include "instrument/ExplainResult.h"
#include "instrument/Orva_protocol.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "log/DisplayText.h"

namespace {

constexpr int kBaudIndex = 2;  // 9600 baud
constexpr int kTries = 3;
constexpr unsigned kHardwareTimeoutMs = 1500;
constexpr unsigned kHardwareAnswerSize = 32;

int RunInfo(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"info", RunInfo});

// The instrument that cannot be updated is named where it was identified.
std::string Explain(int code, const InstrumentInfo& info, ResultOrigin origin)
{
    if (code == kOPUnsupportedDevice && info.kind != UNKNOWN && info.version != 0)
        return "this updater does not support the " + std::string(info.name) + " running version " +
               std::to_string(info.version);
    return ExplainResult(code, origin);
}

// Looks for a bootstrap loader that an interrupted update left running, as
// an update does when nothing answers the command language: at the loader
// baud of the kind this build serves.
int LookForLoader(const std::string& port, OrvaLog* log)
{
    InstrumentInfo expected{};
    FillInstrumentInfo(kBuildKind, 999, &expected);
    OrvaBSLHost host(log);
    const int r = host.BSLCheck(port.c_str(), static_cast<int>(expected.loaderBaud));
    host.BSLClose();
    return r == kResultNoAnswer ? kOPNothingListening : r;
}

void PrintIdentity(const InstrumentInfo& info)
{
    if (CliJsonMode()) return;  // one object at the end
    std::printf("kind: %d %s\n", static_cast<int>(info.kind), EscapeControls(info.name).c_str());
    std::printf("version: %u\n", static_cast<unsigned>(info.version));
    std::printf("version text: %s\n", EscapeControls(info.versionText).c_str());
    std::printf("updatable: %s\n", info.updatable ? "yes" : "no");
}

int RunInfo(const CliArgs& args)
{
    // Only reading, it looks for the instrument when no port is named.
    std::string port = args.Get("--port", "auto");
    InstrumentInfo info{};
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    if (const int status = CliResolvePort(port, PortWanted::AnyInstrument(), log.get()); status >= 0) return status;
    Orva_protocol instrument(log.get());
    int result = instrument.OPConnect(port.c_str(), kBaudIndex, kTries, &info);
    if (result == kOPNothingListening) result = LookForLoader(port, log.get());
    if (result == kResultLoaderActive || result == kResultLoaderWaiting) {
        instrument.OPDisconnect(false);
        const char* state = result == kResultLoaderActive ? "active" : "waiting";
        if (CliJsonMode())
            CliJsonLine({{"port", port}, {"loader", state}});
        else
            std::printf("loader: %s\n", state);
        return 0;
    }
    if (result < 0) {
        instrument.OPDisconnect(false);
        // What was identified of an instrument that cannot be updated.
        if (result == kOPUnsupportedDevice && info.kind != UNKNOWN) PrintIdentity(info);
        const std::string explanation =
            result == kOPUnsupportedDevice
                ? Explain(result, info, ResultOrigin::InstrumentProtocol)
                : CliExplainOnChannel(instrument.Device(), result, ResultOrigin::InstrumentProtocol);
        return CliFail(port, result, explanation);
    }

    if (info.needsLogin) {
        result = instrument.OPLogin();
        if (result < 0) {
            instrument.OPDisconnect(false);
            return CliFail(port, result, Explain(result, info, ResultOrigin::InstrumentProtocol));
        }
    }
    PrintIdentity(info);

    char answer[kHardwareAnswerSize] = {};
    unsigned length = sizeof answer;
    int elapsed = 0;
    const int asked =
        instrument.Device().DeviceCommand("get -hver\r", '>', kHardwareTimeoutMs, answer, &length, &elapsed);
    const char revision = asked > 0 ? ReadHardwareRevision(answer) : '\0';
    int percent = -1;
    const bool batteryRead = info.checksBattery && instrument.OPCheckBattery(&percent) >= 1;
    instrument.OPDisconnect(true);

    if (CliJsonMode()) {
        nlohmann::ordered_json object = {{"port", port},
                                 {"kind", static_cast<int>(info.kind)},
                                 {"name", info.name},
                                 {"version", info.version},
                                 {"version_text", info.versionText},
                                 {"updatable", info.updatable != 0},
                                 {"hardware_revision", nullptr}};
        if (revision != '\0') object["hardware_revision"] = std::string(1, revision);
        // Only a kind whose battery is checked has the key; null when the
        // reading failed.
        if (info.checksBattery) object["battery"] = batteryRead ? nlohmann::ordered_json(percent) : nlohmann::ordered_json(nullptr);
        CliJsonLine(object);
        return 0;
    }
    if (revision != '\0')
        std::printf("hardware revision: %c\n", revision);
    else
        std::printf("hardware revision: none\n");
    if (info.checksBattery) {
        if (batteryRead)
            std::printf("battery: %d%%\n", percent);
        else
            std::printf("battery: unknown\n");
    }
    return 0;
}

}  // namespace
