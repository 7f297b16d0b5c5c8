/*
 * Simulates an SDI-12 sensor behind the reader. Host bytes enter SimSensorBusByte, which collects
 * a command after "|" and hands each one ending in "!" to SimSensorAnswer. That function filters
 * by bus presence, address and the configured faults, and Body then builds the reply, which is
 * sent back after the bus delay. The running state lives in the instrument's SimSensor model and
 * is copied from the configuration only on first use by SimSensorOf, so later changes to the
 * configured address, serial number or calibrations do not reach a sensor that is already running.
 */
#include "SimSensor.h"

#include <cstdio>

#include "SimInstrument.h"

namespace {

constexpr unsigned kAnswerDelayMs = 20;       // the sensor's turnaround on the bus
constexpr std::size_t kMaxCommand = 600;      // longer commands are cut
constexpr const char* kSdiVersion = "14";     // SDI-12 version 1.4
constexpr const char* kVendor = "CORVANE ";   // 8 characters

bool SensorOnBus(SimInstrument& sim)
{
    return sim.Config().kind == 10 || sim.Config().sensor.attached;
}

// The model field (6 characters) of the sensor's identification.
std::string ModelOf(int type)
{
    switch (type) {
        case 122:
            return "Nivoe ";
        case 125:
            return "QX-M  ";
        case 127:
            return "QX-E  ";
        case 94:
            return "PLUVO1";
        default: {
            char model[8];
            // Any other type gets a numbered model: 116 gives "DS-116", six characters plus the
            // terminating NUL in the 8-byte buffer.
            std::snprintf(model, sizeof model, "DS-%03d", type & 0xFF);
            return model;
        }
    }
}

bool IsAddress(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A setter: stores the value and confirms it, unless the fault says ERROR.
std::string Set(const SimSensorConfig& config, std::string& field, const std::string& value)
{
    if (config.faults.setterError) return " ERROR";
    field = value;
    return " OK";
}

// The answer after the address, or false when the sensor keeps quiet.
bool Body(const SimSensorConfig& config, SimSensor& sensor, const std::string& body, std::string* out)
{
    // Reads and writes share letters and are told apart by whether anything follows them: "X4"
    // reads calibration 1 and "X41.0" is refused, while "X5" with no value is refused.
    const int type = config.type & 0xFF;
    if (body.empty()) {  // "a!" and "?!": here I am
        *out = "";
        return true;
    }
    if (body == "I") {
        char version[8];
        // A version of 406 gives "406", 1406 also gives "406", and 7 gives "007".
        std::snprintf(version, sizeof version, "%03d", config.version % 1000);
        *out = std::string(kSdiVersion) + kVendor + ModelOf(type) + version + sensor.serialNumber.substr(0, 13);
        return true;
    }
    if (body[0] == 'A' && body.size() == 2) {
        // The answer is only the address, which SimSensorAnswer adds after this call. A successful
        // move therefore answers with the new address, and a refused one (a non-alphanumeric
        // character or fixedAddress) answers with the old one.
        if (IsAddress(body[1]) && !config.faults.fixedAddress) sensor.address = body[1];
        *out = "";
        return true;
    }
    if (body[0] != 'X' || body.size() < 2) return false;
    const char what = body[1];
    const std::string value = body.substr(2);
    const bool calibrated = SimSensorHasCalibration(type);
    switch (what) {
        case '8':
            if (!value.empty() || config.faults.typeFails) return false;
            *out = config.typeAsCharacter ? std::string(1, static_cast<char>(type)) : " " + std::to_string(type);
            return true;
        case '#':
            *out = value.empty() ? (sensor.serialNumber.empty() ? "" : " " + sensor.serialNumber)
                                 : Set(config, sensor.serialNumber, value);
            return true;
        case '4':
            if (!calibrated || !value.empty()) return false;
            *out = " " + sensor.calibration1;
            return true;
        case '5':
            if (!calibrated || value.empty()) return false;
            *out = Set(config, sensor.calibration1, value);
            return true;
        case 'a':
            if (!SimSensorHasCalibration2(type) || !value.empty()) return false;
            *out = " " + sensor.calibration2;
            return true;
        case 'b':
            if (!SimSensorHasCalibration2(type) || value.empty()) return false;
            *out = Set(config, sensor.calibration2, value);
            return true;
        case 'O':
            if (!SimSensorHasCalibration3(type)) return false;
            *out = value.empty() ? " " + sensor.calibration3 : Set(config, sensor.calibration3, value);
            return true;
        default:
            return false;
    }
}

}  // namespace

bool SimSensorHasCalibration(int type)
{
    return type != 94;
}

bool SimSensorHasCalibration2(int type)
{
    switch (type) {
        case 92:
        case 93:
        case 103:
        case 104:
        case 107:
        case 108:
        case 119:
        case 120:
        case 121:
        case 122:
            return true;
        default:
            return false;
    }
}

bool SimSensorHasCalibration3(int type)
{
    return type == 93;
}

SimSensor& SimSensorOf(SimInstrument& sim)
{
    SimSensor& sensor = sim.Model<SimSensor>();
    if (!sensor.ready) {
        const SimSensorConfig& config = sim.Config().sensor;
        sensor.ready = true;
        sensor.address = config.address;
        sensor.serialNumber = config.serialNumber;
        // Each calibration left empty in the configuration takes the factory text shown here.
        sensor.calibration1 = config.calibration1.empty() ? "0.250 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5" : config.calibration1;
        sensor.calibration2 = config.calibration2.empty() ? "1 1.5 2.0 2.5 3.0" : config.calibration2;
        sensor.calibration3 = config.calibration3.empty() ? "7 8 9" : config.calibration3;
    }
    return sensor;
}

std::string SimSensorAnswer(SimInstrument& sim, const std::string& command)
{
    SimSensor& sensor = SimSensorOf(sim);
    const SimSensorConfig& config = sim.Config().sensor;
    // The model is set up by the call above even when the sensor is off the bus.
    if (!SensorOnBus(sim) || config.faults.silent) return {};
    if (command.size() < 2 || command.back() != '!') return {};
    const char to = command[0];
    if (to != '?' && to != sensor.address) return {};
    // This records each command sent to the sensor's address or to "?", including those that a
    // fault or an unknown command then leaves unanswered.
    sensor.heard.push_back(command);
    const std::string body = command.substr(1, command.size() - 2);
    // The first attempt is stored and an identical retry is answered. Any other command in between
    // replaces the stored one, so two alternating commands never get an answer. "a!" and "?!" have
    // an empty body and are exempt.
    if (config.faults.missFirst && !body.empty()) {
        if (sensor.missed != command) {
            sensor.missed = command;
            return {};
        }
        sensor.missed.clear();
    }
    // A setter needs a value after its two letters: "X#DS1" counts as a setter, while "XO" (a
    // read) does not.
    const bool setter = body.size() > 2 && (body.rfind("X#", 0) == 0 || body.rfind("X5", 0) == 0 ||
                                            body.rfind("Xb", 0) == 0 || body.rfind("XO", 0) == 0);
    // Setters are only counted toward droppedSetters once missFirst has let them through.
    if (setter && sensor.settersDropped < config.faults.droppedSetters) {
        ++sensor.settersDropped;
        return {};
    }
    std::string out;
    if (!Body(config, sensor, body, &out)) return {};
    // The answer starts with the sensor's own address, even for a "?" command.
    return std::string(1, sensor.address) + out + "\r\n";
}

bool SimSensorBusByte(SimInstrument& sim, char byte, std::string& line)
{
    SimSensor& sensor = SimSensorOf(sim);
    // A "|" while the reader is already passing throws away any partly collected command.
    if (byte == '|') {
        sensor.passing = true;
        sensor.collected.clear();
        return true;
    }
    if (!sensor.passing) return false;
    if (byte == '\r') {
        sensor.passing = false;
        line = sensor.collected;
        sensor.collected.clear();
        // Returning false leaves the carriage return to the command handler, which then acts on
        // line.
        return false;
    }
    if (byte == '\n') return true;
    // Once 600 bytes are collected, later bytes are dropped, the closing "!" included. An
    // over-long command therefore reaches SimSensorAnswer without its "!" and gets no answer.
    if (sensor.collected.size() < kMaxCommand) sensor.collected += byte;
    if (byte == '!') {
        const std::string command = sensor.collected;
        sensor.collected.clear();
        sim.Trace("sensor bus got \"" + SimPrintable(command) + "\"");
        const std::string answer = SimSensorAnswer(sim, command);
        if (!answer.empty()) sim.Send(answer, kAnswerDelayMs);
    }
    return true;
}

void SimSensorBusReset(SimInstrument& sim)
{
    SimSensor& sensor = SimSensorOf(sim);
    // Only the reader's side is reset; the sensor's address, calibrations and fault counters stay
    // as they are.
    sensor.passing = false;
    sensor.collected.clear();
}
