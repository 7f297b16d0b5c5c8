#pragma once

#include <string>
#include <vector>

class SimInstrument;

// A digital sensor on the SDI-12 bus behind the simulated reader. It speaks
// SDI-12 as the published standard has it: a command is the address (or
// the wildcard "?"), the command letters and "!"; the answer starts with
// the sensor's address and ends with "\r\n"; "aI!" answers the
// identification "a" + two-digit SDI-12 version + vendor (8) + model (6) +
// sensor version (3) + the rest; "aAb!" moves the sensor to address b. The
// maker's extended commands start with "X": "X8" the type, "X#" the serial
// number, "X4"/"X5" calibration 1, "Xa"/"Xb" calibration 2, "XO"
// calibration 3; a setter answers "OK" or "ERROR". Commands a sensor does
// not know, and commands for another address, get no answer at all.
//
// The reader passes everything after a "|" to the bus; it stays on the bus
// until the host ends a line with a carriage return, which is the reader's
// own command language again.

// Faults that make the sensor misbehave.
struct SimSensorFaults {
    bool silent = false;        // never answers, not even "?!"
    bool missFirst = false;     // ignores the first attempt of every command but "?!"
    bool setterError = false;   // answers every setter "ERROR"
    bool typeFails = false;     // does not answer its type query "X8"
    bool fixedAddress = false;  // keeps its address: answers a change with the old one
    int droppedSetters = 0;     // gives no answer to its first N setter commands (it still answers "?!")
};

// How the sensor is made. A sensor is on the bus when attached is set or
// the instrument is the digital sensor kind (10).
struct SimSensorConfig {
    bool attached = false;
    int type = 116;                // the type code, 0 to 255
    int version = 406;             // the three-digit sensor version
    bool typeAsCharacter = false;  // tells its type as the character of its code
    char address = '0';
    std::string serialNumber = "DS0012345";
    // Empty: what a sensor of its type carries from the factory.
    std::string calibration1, calibration2, calibration3;
    SimSensorFaults faults;
};

// The sensor while it runs, and the reader's side of the bus.
struct SimSensor {
    bool ready = false;  // taken from the configuration
    char address = '0';
    std::string serialNumber;
    std::string calibration1, calibration2, calibration3;
    std::vector<std::string> heard;  // every command the sensor received, in order
    std::string missed;              // the command whose first attempt it ignored
    int settersDropped = 0;          // setter commands left unanswered so far
    // The reader: passing the host's bytes to the bus, and what it has
    // collected of the current command.
    bool passing = false;
    std::string collected;
};

// The running sensor of an instrument, set up from its configuration on
// first use.
SimSensor& SimSensorOf(SimInstrument& sim);

// Whether the sensor of this type has a calibration at all, and a second
// and third one (the sensor's own table).
bool SimSensorHasCalibration(int type);
bool SimSensorHasCalibration2(int type);
bool SimSensorHasCalibration3(int type);

// The reader's command handler gives every byte from the host here first.
// Returns true when the byte went to the bus. A carriage return ends the
// passing: the bytes collected since are the reader's own line, given back
// in line, and the byte is left to the command handler.
bool SimSensorBusByte(SimInstrument& sim, char byte, std::string& line);
// The host closed the port: the reader leaves the bus.
void SimSensorBusReset(SimInstrument& sim);

// The answer of the sensor to one command ("?X8!"), with its "\r\n"; empty
// when it does not answer.
std::string SimSensorAnswer(SimInstrument& sim, const std::string& command);
