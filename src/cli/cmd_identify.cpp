// orvabsl identify: connects to an instrument, prints what it is, and
// disconnects again.
#include <cstdio>
#include <memory>
#include <string>

#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "device/DeviceParse.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/InstrumentParse.h"
#include "log/OrvaLog.h"
#include "log/DisplayText.h"

namespace {

int RunIdentify(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"identify", RunIdentify});

int RunIdentify(const CliArgs& args)
{
    // Only reading, it looks for the instrument when no port is named.
    std::string port = args.Get("--port", "auto");
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    if (const int status = CliResolvePort(port, PortWanted::AnyInstrument(), log.get()); status >= 0) return status;
    QUORIN_Protocol device(log.get());

    int result = ConnectOnPort(device, port);
    if (result < 0) return CliFail(port, result, CliExplainOnChannel(device, result, ResultOrigin::DeviceProtocol));

    // Old firmware tells its version only in its "show" answer.
    if (!device.Settings().newFirmware) {
        result = device.VerCommand(false);
        if (result < 0) {
            device.DisconnectDevice();
            return CliFail(port, result, ExplainResult(result, ResultOrigin::DeviceProtocol));
        }
        device.UpdateCapabilities();
    }

    const LoggerSettings& s = device.Settings();
    // The kind by the number and name every command uses (the device
    // layer's own logger numbering stays inside it).
    std::string versionText;
    const InstrumentKind kind = KindOfConnectedDevice(s, &versionText);
    if (CliJsonMode()) {
        CliJsonLine({{"port", port},
                     {"kind", static_cast<int>(kind)},
                     {"name", KindDisplayName(kind)},
                     {"version", s.version > 0 ? nlohmann::ordered_json(s.version) : nlohmann::ordered_json(nullptr)},
                     {"version_text", versionText},
                     {"firmware", s.newFirmware ? "new" : "old"},
                     {"capabilities", static_cast<unsigned>(s.capabilityMask)}});
    } else {
        std::printf("version text: %s\n", EscapeControls(versionText).c_str());
        std::printf("kind: %d %s\n", static_cast<int>(kind), KindDisplayName(kind));
        std::printf("version: %d\n", s.version);
        std::printf("firmware: %s\n", s.newFirmware ? "new" : "old");
        std::printf("capabilities: 0x%08X\n", static_cast<unsigned>(s.capabilityMask));
    }
    device.DisconnectDevice();
    return 0;
}

}  // namespace
