// What every instrument answers about itself, and the end of a session.
#include <string>

#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimKinds.h"

namespace {

SimReply GetVersion(SimInstrument& sim, const SimCommandLine&)
{
    if (sim.Config().oldFirmware) return SimReply::Refused();
    return SimReply::Text(sim.VersionText());
}

SimReply GetHardwareRevision(SimInstrument& sim, const SimCommandLine&)
{
    return SimReply::Text(sim.Config().hardwareRevision);
}

// An instrument without a battery runs on its mains supply: always full.
SimReply GetBattery(SimInstrument& sim, const SimCommandLine&)
{
    const SimKindRow* kind = SimKindRowOf(sim.Config().kind);
    if (kind && !kind->battery) return SimReply::Text("100");
    return SimReply::Text(std::to_string(sim.Config().batteryPercent));
}

SimReply Logout(SimInstrument& sim, const SimCommandLine&)
{
    SimLoginEnds(sim);
    return SimReply::Ok();
}

const SimCommand kCommands[] = {
    {"get -ver", GetVersion},
    {"get -hver", GetHardwareRevision},
    {"get -batt", GetBattery},
    {"logout", Logout},
};

}  // namespace

SimCommandSet SimIdentityCommands()
{
    return {kCommands};
}
