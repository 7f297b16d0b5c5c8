// The access-code login. Some kinds take commands only after the operator
// (or the updater) typed "login" and the access code; before that they
// answer only what identifies them (version, hardware revision, battery),
// the login itself and "logout", and refuse everything else with
// "ERROR Login required". An updater checks the hardware and the battery
// before it logs in to save the settings. The session ends with
// "logout" and when the firmware restarts; closing the line does not end
// it (an updater closes the port without logout before it starts the
// loader, and the "boot" command must still be taken).
#include <cstring>
#include <string>

#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimKinds.h"

namespace {

constexpr const char* kAccessCode = "*8594";

struct SimSessionModel {
    bool loggedIn = false;
};

bool NeedsLogin(const SimInstrument& sim)
{
    const SimKindRow* kind = SimKindRowOf(sim.Config().kind);
    return kind && kind->login;
}

SimReply Login(SimInstrument& sim, const SimCommandLine& line)
{
    if (line.args != kAccessCode) {
        sim.Trace("login refused");
        return SimReply::Refused("ERROR Access denied");
    }
    sim.Model<SimSessionModel>().loggedIn = true;
    sim.Trace("logged in");
    return SimReply::Ok();
}

const SimCommand kCommands[] = {
    {"login", Login},
};

}  // namespace

bool SimLoginAllows(SimInstrument& sim, const char* words)
{
    if (!NeedsLogin(sim) || sim.Model<SimSessionModel>().loggedIn) return true;
    for (const char* open : {"get -ver", "get -hver", "get -batt", "login", "logout"})
        if (std::strcmp(words, open) == 0) return true;
    return false;
}

void SimLoginEnds(SimInstrument& sim)
{
    sim.Model<SimSessionModel>().loggedIn = false;
}

SimCommandSet SimLoginCommands()
{
    return {kCommands};
}
