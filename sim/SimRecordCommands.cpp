// The record lists of the instruments that keep them: equations ("eqn")
// and user records ("user"). "get -eqn" tells how many there are, "get -eqn
// N" gives record N, "set -eqn N TEXT" replaces record N or, with N the
// count, adds one at the end, and "reset -eqn" empties the list; likewise
// "get -user", "set -user" and "reset -users".
#include <cstdlib>
#include <string>
#include <vector>

#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimSettings.h"

namespace {

// Reads the decimal index at the start of text into index, and the offset just past its digits
// into end. The first character must be a digit, so a sign or leading space that strtoul would
// skip is refused. The digits must be followed by the end or a space: for "3 hello", index is 3
// and end is 1.
bool Index(const std::string& text, std::size_t* index, std::size_t* end)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* stop = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &stop, 10);
    if (*stop != '\0' && *stop != ' ') return false;
    *index = value;
    *end = static_cast<std::size_t>(stop - text.c_str());
    return true;
}

// Refuses control bytes below 32 and DEL; bytes above 127 pass.
bool Printable(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127) return false;
    return true;
}

// With no arguments it answers the count, or nothing under the silentRecordCount fault. Otherwise
// the argument must be only an index below the count: with three records, "2" answers records[2],
// while "3" and "2 x" are refused. A non-negative failingRecord refuses that one index.
SimReply GetRecord(SimInstrument& sim, const std::string& args, std::vector<std::string>& records)
{
    if (args.empty()) {
        if (sim.Config().faults.silentRecordCount) return SimReply::Nothing();
        return SimReply::Text(std::to_string(records.size()));
    }
    std::size_t index = 0, end = 0;
    if (!Index(args, &index, &end) || end != args.size() || index >= records.size()) return SimReply::Refused();
    const int failing = sim.Config().faults.failingRecord;
    if (failing >= 0 && index == static_cast<std::size_t>(failing)) return SimReply::Refused("ERROR read failed");
    return SimReply::Text(records[index]);
}

// The index may equal the count, which appends, but never pass it, so the list keeps no gaps; it
// must also stay below capacity. With two records, "1 abc" replaces the second, "2 abc" adds a
// third and "3 abc" is refused. The text, after the spaces, must be non-empty, printable and at
// most kSimMaxRecordText long.
SimReply SetRecord(const std::string& args, std::vector<std::string>& records, std::size_t capacity)
{
    std::size_t index = 0, end = 0;
    if (!Index(args, &index, &end) || index > records.size() || index >= capacity) return SimReply::Refused();
    const std::size_t textAt = args.find_first_not_of(' ', end);
    if (textAt == std::string::npos) return SimReply::Refused();
    const std::string text = args.substr(textAt);
    if (text.size() > kSimMaxRecordText || !Printable(text)) return SimReply::Refused();
    if (index == records.size())
        records.push_back(text);
    else
        records[index] = text;
    return SimReply::Ok();
}

SimReply GetEquation(SimInstrument& sim, const SimCommandLine& line)
{
    return GetRecord(sim, line.args, SimSettings(sim).equations);
}
SimReply SetEquation(SimInstrument& sim, const SimCommandLine& line)
{
    return SetRecord(line.args, SimSettings(sim).equations, kSimMaxEquations);
}
SimReply ResetEquations(SimInstrument& sim, const SimCommandLine& line)
{
    if (!line.args.empty()) return SimReply::Refused();
    SimSettings(sim).equations.clear();
    return SimReply::Ok();
}
SimReply GetUser(SimInstrument& sim, const SimCommandLine& line)
{
    return GetRecord(sim, line.args, SimSettings(sim).users);
}
SimReply SetUser(SimInstrument& sim, const SimCommandLine& line)
{
    return SetRecord(line.args, SimSettings(sim).users, kSimMaxUsers);
}
SimReply ResetUsers(SimInstrument& sim, const SimCommandLine& line)
{
    if (!line.args.empty()) return SimReply::Refused();
    SimSettings(sim).users.clear();
    return SimReply::Ok();
}

// False both for a kind without a row and for a row without records.
bool KeepsRecords(const SimInstrument& sim)
{
    const SimKindRow* kind = SimKindRowOf(sim.Config().kind);
    return kind && kind->records;
}

const SimCommand kCommands[] = {
    {"get -eqn", GetEquation}, {"set -eqn", SetEquation}, {"reset -eqn", ResetEquations},
    {"get -user", GetUser},    {"set -user", SetUser},    {"reset -users", ResetUsers},
};

}  // namespace

SimCommandSet SimRecordCommands()
{
    return {kCommands, nullptr, KeepsRecords};
}
