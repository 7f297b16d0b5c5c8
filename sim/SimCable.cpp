/*
 * Turns the text of --pull-at into a SimPullPoint and, while the simulation runs, decides whether
 * the cable is pulled at a command line, at a loader frame or at the restart. Each SimPullAt
 * function checks the configured point and marks it done in the instrument's SimCableModel so it
 * fires once. It then calls SimPullCable, which sets how many port openings the line stays dead
 * for, and SimInstrument::HostClosed counts that down.
 */
#include "SimCable.h"

#include <cstdlib>
#include <vector>

#include "SimCommands.h"
#include "SimInstrument.h"

namespace {

bool ReadCount(const std::string& text, unsigned* value)
{
    // Only digits, at most seven of them, so the value always fits an unsigned; empty text, a sign
    // or a blank is rejected.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 7) return false;
    const unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
    if (number == 0) return false;
    *value = static_cast<unsigned>(number);
    return true;
}

// Counts one occurrence of the pull point; true when it is the one.
bool Counted(SimInstrument& sim)
{
    SimCableModel& cable = sim.Model<SimCableModel>();
    if (cable.pullDone) return false;
    // pullSeen counts every matching occurrence: with nth 2, the first match leaves it at 1 and
    // returns false, and the second fires.
    if (++cable.pullSeen != sim.Config().faults.pullAt.nth) return false;
    cable.pullDone = true;
    return true;
}

}  // namespace

bool SimParsePullPoint(const std::string& text, SimPullPoint* point, std::string& error)
{
    SimPullPoint parsed;
    // The checks run in this order: the exact word restart, then a printable character followed by
    // a colon, then anything else as a command, so "restart#2" is the command restart with nth 2.
    if (text == "restart") {
        parsed.where = SimPullPoint::Where::Restart;
    } else if (text.size() >= 2 && text[1] == ':' && static_cast<unsigned char>(text[0]) > 0x20 &&
               static_cast<unsigned char>(text[0]) < 0x7F) {
        parsed.where = SimPullPoint::Where::Frame;
        parsed.letter = text[0];
        if (!ReadCount(text.substr(2), &parsed.nth)) {
            error = "--pull-at LETTER:N takes a number from 1 after the colon (W:40)";
            return false;
        }
    } else {
        std::string words = text;
        // The last '#' splits off the count: "get -ver#2" gives the words "get -ver" and nth 2,
        // and without a '#' nth stays 1.
        const std::size_t hash = text.rfind('#');
        if (hash != std::string::npos) {
            words = text.substr(0, hash);
            if (!ReadCount(text.substr(hash + 1), &parsed.nth)) {
                error = "--pull-at COMMAND#N takes a number from 1 after the #";
                return false;
            }
        }
        for (const std::string& word : SimSplitWords(words))
            parsed.command += (parsed.command.empty() ? "" : " ") + word;
        if (parsed.command.empty()) {
            error = "--pull-at takes a command (get -ver#2), a frame (W:40) or restart";
            return false;
        }
        parsed.where = SimPullPoint::Where::Command;
    }
    *point = parsed;
    return true;
}

void SimPullCable(SimInstrument& sim)
{
    SimCableModel& cable = sim.Model<SimCableModel>();
    if (sim.Config().faults.pullLineOnly) {
        // The port stays; the opening the host holds now counts as one.
        cable.outForOpens = sim.Config().faults.pullFor + 1;
        cable.openedWhileOut = true;
        sim.Trace("the line is cut behind the adapter, for " + std::to_string(cable.outForOpens - 1) +
                  " more openings of the port");
        return;
    }
    cable.unplugged = true;
    // With pullFor 0 the count stays 0, so Dead() is false and only the unplugged flag records the
    // pull.
    cable.outForOpens = sim.Config().faults.pullFor;
    cable.openedWhileOut = false;
    sim.Trace(cable.outForOpens ? "the cable is pulled out, for " + std::to_string(cable.outForOpens) +
                                      " openings of the port"
                                : std::string("the cable is pulled out"));
}

bool SimPullAtCommand(SimInstrument& sim, const std::string& line)
{
    const SimPullPoint& point = sim.Config().faults.pullAt;
    if (point.where != SimPullPoint::Where::Command) return false;
    const std::vector<std::string> want = SimSplitWords(point.command);
    const std::vector<std::string> have = SimSplitWords(line);
    // Extra words after the point's words still match, so "set -cal 2 5" matches "set -cal 2".
    if (have.size() < want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (have[i] != want[i]) return false;
    if (!Counted(sim)) return false;
    SimPullCable(sim);
    return true;
}

bool SimPullAtFrame(SimInstrument& sim, char letter, unsigned nth)
{
    const SimPullPoint& point = sim.Config().faults.pullAt;
    // The caller passes its own count of frames of this letter, so nth is compared directly
    // instead of through Counted.
    if (point.where != SimPullPoint::Where::Frame || point.letter != letter || point.nth != nth) return false;
    SimCableModel& cable = sim.Model<SimCableModel>();
    if (cable.pullDone) return false;
    cable.pullDone = true;
    SimPullCable(sim);
    return true;
}

void SimPullAtRestart(SimInstrument& sim)
{
    if (sim.Config().faults.pullAt.where != SimPullPoint::Where::Restart || !Counted(sim)) return;
    SimPullCable(sim);
}
