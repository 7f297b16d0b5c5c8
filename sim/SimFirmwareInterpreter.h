#pragma once

#include <string>
#include <vector>

#include "SimCommands.h"
#include "SimProtocol.h"
#include "SimSensor.h"

// The firmware's command interpreter: assembles lines ended by "\r" (a
// "\n" is ignored), answers each with the command of the longest matching
// words, refuses unknown commands, and answers an empty line with the empty
// answer. The faults echo and ERROR to everything act here.
class SimFirmwareInterpreter : public SimProtocol {
public:
    static constexpr std::size_t kMaxLine = 1024;  // longer lines are cut

    SimFirmwareInterpreter();
    void OnBytes(SimInstrument& sim, std::string_view bytes) override;
    // A session that logged in ends with "logout" and with the firmware's
    // start, not with the line: a host may close the port and open it
    // again (to start the loader) and still be logged in.
    void OnStart(SimInstrument& sim) override { SimLoginEnds(sim); }
    void OnHostClosed(SimInstrument& sim) override
    {
        line_.clear();
        SimSensorBusReset(sim);
    }

    // The answer to one command line.
    SimReply Answer(SimInstrument& sim, const std::string& line) const;

private:
    void HandleLine(SimInstrument& sim, const std::string& line);

    std::vector<SimCommandSet> sets_;
    std::string line_;
};
