// orvabsl sensor: reads the digital sensor behind the reader, as an update
// saves it, and prints what it holds.
#include <cstdio>
#include <memory>
#include <string>

#include "app/PortSearch.h"
#include "cli/CliInstrument.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "instrument/ExplainResult.h"
#include "device/QUORIN_Protocol.h"
#include "log/OrvaLog.h"
#include "sensorbus/OrvaSDI12.h"
#include "log/DisplayText.h"

namespace {

int RunSensor(const CliArgs& args);

const CliCommandRegistrar kRegistrar({"sensor", RunSensor});

int RunSensor(const CliArgs& args)
{
    // Only reading, it looks for the instrument when no port is named.
    std::string port = args.Get("--port", "auto");
    // A bad port name is refused before any log is opened or port touched.
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));

    std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    // A nonnegative status means CliResolvePort has already ended the command with that status. A
    // negative one lets the run go on with port.
    if (const int status = CliResolvePort(port, PortWanted::Reader(), log.get()); status >= 0) return status;
    QUORIN_Protocol device(log.get());
    // A failed connection is reported with the port and explained from the device's channel.
    const int connected = ConnectOnPort(device, port);
    // The reader in front of the sensor may be of any kind; only reaching it
    // counts.
    if (connected < 0)
        return CliFail(port, connected, CliExplainOnChannel(device, connected, ResultOrigin::DeviceProtocol));

    // The sensor talks through the connected device, so it is built only after the connection
    // succeeded.
    OrvaSDI12 sensor(log.get(), &device);
    const int result = sensor.SDISaveSensorInfo();
    // The disconnect comes before the result is checked, so a failed read also leaves the port
    // closed.
    device.DisconnectDevice();
    if (result < 0) return CliFail(port, result, ExplainResult(result, ResultOrigin::SensorBus));

    if (CliJsonMode()) {
        // Keys keep this order in the output. The address becomes a one-character string, and type
        // and version are cast to unsigned so they come out as numbers.
        nlohmann::ordered_json object = {{"port", port},
                                 {"identification", sensor.Identification()},
                                 {"address", std::string(1, sensor.Address())},
                                 {"type", static_cast<unsigned>(sensor.Type())},
                                 {"sensor_version", static_cast<unsigned>(sensor.Version())},
                                 {"sn", sensor.SerialNumber()},
                                 {"calibration", sensor.Calibration1()},
                                 {"calibration2", sensor.Calibration2()}};
        // calibration3 appears only when the sensor has it, here and in the text output.
        if (sensor.Calibration3Present()) object["calibration3"] = sensor.Calibration3();
        CliJsonLine(object);
        return 0;
    }
    std::printf("identification: %s\n", EscapeControls(sensor.Identification()).c_str());
    // The address is printed as a raw character, unlike the text fields, which pass through
    // EscapeControls.
    std::printf("address: %c\n", sensor.Address());
    std::printf("type: %u\n", static_cast<unsigned>(sensor.Type()));
    std::printf("sensor version: %u\n", static_cast<unsigned>(sensor.Version()));
    std::printf("sn: %s\n", EscapeControls(sensor.SerialNumber()).c_str());
    std::printf("calibration: %s\n", EscapeControls(sensor.Calibration1()).c_str());
    std::printf("calibration2: %s\n", EscapeControls(sensor.Calibration2()).c_str());
    if (sensor.Calibration3Present()) std::printf("calibration3: %s\n", EscapeControls(sensor.Calibration3()).c_str());
    return 0;
}

}  // namespace
