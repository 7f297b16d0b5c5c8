// What a data logger answers beyond every instrument's commands: the old
// firmware's "show", the device name, and "term", the pass-through to the
// radio module.
#include <string>

#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimLogger.h"
#include "SimKinds.h"

namespace {

// Builds the default device name from the kind's code: it is cut to 7 characters, padded with '0'
// to 7, and ends in "1". For example, "KELOX" becomes "KELOX00" and then "KELOX001".
std::string DefaultName(int kind)
{
    std::string name = SimKindCode(kind);
    if (name.size() > 7) name.resize(7);
    while (name.size() < 7)
        name += '0';
    return name + "1";
}

// Old firmware's status listing, one field per "\r\n"-separated line. The name, radio mode and
// interval exist because SimLogger fills their defaults, so the operator[] lookups here add no new
// keys.
SimReply Show(SimInstrument& sim, const SimCommandLine&)
{
    if (!SimIsLogger(sim)) return SimReply::Refused();
    SimLoggerModel& logger = SimLogger(sim);
    return SimReply::Text("ID: " + logger.settings["i"] + "\r\nVersion: " + logger.showVersion +
                          "\r\nRadio: " + logger.settings["r"] + "\r\nWake: " + logger.settings["w"] +
                          "\r\nResets: " + std::to_string(logger.resets));
}

// A name set to nothing is answered with SimReply::Empty rather than an empty text.
SimReply GetName(SimInstrument& sim, const SimCommandLine&)
{
    if (!SimIsLogger(sim)) return SimReply::Refused();
    const std::string& name = SimLogger(sim).settings["i"];
    return name.empty() ? SimReply::Empty() : SimReply::Text(name);
}

// The name must be 1 to 8 characters; its content is not checked. The answer is "OK" or, on old
// firmware, the bare prompt.
SimReply SetName(SimInstrument& sim, const SimCommandLine& line)
{
    if (!SimIsLogger(sim) || line.args.empty() || line.args.size() > 8) return SimReply::Refused();
    SimLogger(sim).settings["i"] = line.args;
    return SimConfirm(sim);
}

// Without a fitted module the logger answers "No Radio" and stays in command mode. Otherwise it
// answers nothing and PassThrough takes every byte from here on.
SimReply Term(SimInstrument& sim, const SimCommandLine&)
{
    if (!SimIsLogger(sim)) return SimReply::Refused();
    if (!sim.Model<SimRadmoModel>().fitted) return SimReply::Text("No Radio");
    SimLoggerModel& logger = SimLogger(sim);
    logger.passThrough = true;
    logger.passLine.clear();
    sim.Trace("logger passes through to its radio module");
    return SimReply::Nothing();
}

// While passing through, every byte goes to the radio module; the line
// "term" ends the pass-through and brings the prompt back.
bool PassThrough(SimInstrument& sim, char byte)
{
    if (!SimIsLogger(sim)) return false;
    SimLoggerModel& logger = SimLogger(sim);
    if (!logger.passThrough) return false;
    // The "term" that ends the pass-through has already gone to the module byte by byte. Only its
    // closing carriage return stays here, and the confirmation comes back instead.
    if (byte == '\r') {
        const bool leave = logger.passLine == "term";
        logger.passLine.clear();
        if (leave) {
            logger.passThrough = false;
            sim.Trace("logger ends the pass-through");
            sim.Reply(SimConfirm(sim));
            return true;
        }
    } else if (byte != '\n' && logger.passLine.size() < 64) {
        logger.passLine += byte;
    }
    SimRadmoByte(sim, byte);
    return true;
}

const SimCommand kCommands[] = {
    {"show", Show},
    {"get -i", GetName},
    {"set -i", SetName},
    {"term", Term},
};

}  // namespace

bool SimIsLogger(const SimInstrument& sim)
{
    return SimKindIsLogger(sim.Config().kind);
}

// Presets from SimConfig::settings go in once, on first use. The defaults then use try_emplace, so
// they never replace a preset or a value the host has set.
SimLoggerModel& SimLogger(SimInstrument& sim)
{
    SimLoggerModel& logger = sim.Model<SimLoggerModel>();
    if (!logger.presetsApplied) {
        logger.presetsApplied = true;
        for (const auto& [key, value] : sim.Config().settings)
            logger.settings[key] = value;
    }
    logger.settings.try_emplace("i", DefaultName(sim.Config().kind));
    logger.settings.try_emplace("w", "15");
    logger.settings.try_emplace("r", "0");
    return logger;
}

SimReply SimConfirm(const SimInstrument& sim)
{
    return sim.Config().oldFirmware ? SimReply::Raw("\r>") : SimReply::Ok();
}

// PassThrough sees every byte first, and the commands apply only while SimIsLogger holds.
SimCommandSet SimLoggerCommands()
{
    return {kCommands, PassThrough, SimIsLogger};
}
