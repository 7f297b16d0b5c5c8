/*
 * Runs the firmware's side of the line. Bytes pass through the command sets' byte filters and the
 * sensor bus, and the rest are assembled into carriage-return lines. HandleLine applies the cable
 * pull and the echo, and Answer applies the fault checks and the login check before it runs the
 * command whose words match most of the line's start.
 */
#include "SimFirmwareInterpreter.h"


#include "SimCable.h"
#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimSensor.h"

namespace {

// The number of the command's words that start the line, or 0 when the
// line is not this command. The arguments are what follows them.
std::size_t Match(const std::string& line, const SimCommand& command, std::string* args)
{
    const std::vector<std::string> want = SimSplitWords(command.words);
    std::size_t position = 0;
    for (const std::string& word : want) {
        // Only blanks are skipped, so a tab before a word makes the line not match.
        position = line.find_first_not_of(' ', position);
        if (position == std::string::npos || line.compare(position, word.size(), word) != 0) return 0;
        position += word.size();
        // The word must end at a blank or at the end of the line, so "get -version" does not match
        // "get -ver".
        if (position < line.size() && line[position] != ' ') return 0;
    }
    position = line.find_first_not_of(' ', position);
    *args = position == std::string::npos ? std::string() : line.substr(position);
    return want.size();
}

}  // namespace

SimFirmwareInterpreter::SimFirmwareInterpreter() : sets_(SimFirmwareCommandSets()) {}

void SimFirmwareInterpreter::OnBytes(SimInstrument& sim, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        bool taken = false;
        for (const SimCommandSet& set : sets_)
            if (set.byteFilter && (!set.serves || set.serves(sim)) && set.byteFilter(sim, c)) {
                taken = true;
                break;
            }
        // "|" and what follows go to the sensor bus behind the reader.
        if (!taken && SimSensorBusByte(sim, c, line_)) continue;
        if (taken || c == '\n') continue;
        if (c == '\r') {
            // line_ is cleared before the line runs, so a command that starts another program
            // leaves no half-built line behind.
            const std::string line = line_;
            line_.clear();
            HandleLine(sim, line);
            // A command may have started another program: the rest of the
            // bytes are its.
            if (sim.Program() != SimProgram::Firmware) {
                // The remaining bytes go through sim.Feed to the program now running, and this
                // call stops.
                if (i + 1 < bytes.size()) sim.Feed(bytes.substr(i + 1));
                return;
            }
            continue;
        }
        // Bytes past kMaxLine are dropped until the next "\r".
        if (line_.size() < kMaxLine) line_ += c;
    }
}

void SimFirmwareInterpreter::HandleLine(SimInstrument& sim, const std::string& line)
{
    // The pull check comes first, so a lost line gets neither an echo nor an answer.
    if (SimPullAtCommand(sim, line)) return;  // lost with the cable
    const SimFaults& faults = sim.Config().faults;
    if (faults.echo) sim.Send(line + "\r");
    sim.Reply(Answer(sim, line));
}

SimReply SimFirmwareInterpreter::Answer(SimInstrument& sim, const std::string& line) const
{
    if (sim.Config().faults.errorToEverything) return SimReply::Refused();
    if (sim.Config().faults.promptOnly) return SimReply::Raw(">");
    if (line.find_first_not_of(' ') == std::string::npos) return SimReply::Empty();
    const SimCommand* best = nullptr;
    std::size_t bestWords = 0;
    SimCommandLine command{line, {}};
    for (const SimCommandSet& set : sets_) {
        if (set.serves && !set.serves(sim)) continue;
        for (const SimCommand& candidate : set.commands) {
            std::string args;
            const std::size_t words = Match(line, candidate, &args);
            // Strictly greater, so "post -init" (two words) wins over "post", and on a tie the
            // command found first, in set order, keeps the line.
            if (words > bestWords) {
                best = &candidate;
                bestWords = words;
                command.args = args;
            }
        }
    }
    if (!best) return SimReply::Refused();
    if (!SimLoginAllows(sim, best->words)) return SimReply::Refused("ERROR Login required");
    // unplugAt is cleared so the pull happens once.
    if (!sim.Config().faults.unplugAt.empty() && sim.Config().faults.unplugAt == best->words) {
        sim.Config().faults.unplugAt.clear();
        sim.Model<SimCableModel>().unplugged = true;
        sim.Trace("the cable is pulled out");
        return SimReply::Nothing();
    }
    if (sim.Config().faults.unanswered.count(best->words)) return SimReply::Nothing();
    if (sim.Config().faults.refused.count(best->words)) return SimReply::Refused();
    return best->run(sim, command);
}
