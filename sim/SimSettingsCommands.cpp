// The settings of the instruments that are no loggers: "get -WORD" reads
// one, "set -WORD VALUE" writes it ("get -cal 3", "set -cal 3 TEXT" for the
// numbered calibration entries). Which settings an instrument has, and
// their values from the factory, are in its kind's row (SimKinds.cpp); the
// values themselves in SimSettings.
#include <string>
#include <vector>

#include "SimCommands.h"
#include "SimInstrument.h"
#include "SimLogger.h"
#include "SimSettings.h"

namespace {

std::vector<std::string> Words(const std::string& text, std::size_t* end = nullptr, std::size_t count = 0)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (count == 0 || words.size() < count) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) break;
        const std::size_t stop = text.find(' ', at);
        words.push_back(text.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
        at = stop == std::string::npos ? text.size() : stop;
    }
    if (end) *end = at;
    return words;
}

// "-cal 3" gives the setting's command "cal 3": the option's words, one
// blank between them.
std::string CommandOf(const std::vector<std::string>& words)
{
    if (words.empty() || words[0].size() < 2 || words[0][0] != '-') return {};
    std::string command = words[0].substr(1);
    for (std::size_t i = 1; i < words.size(); ++i)
        command += " " + words[i];
    return command;
}

SimReply Get(SimInstrument& sim, const SimCommandLine& line)
{
    const SimSettingRow* row = SimSettingByCommand(sim, CommandOf(Words(line.args)));
    if (!row) return SimReply::Refused();
    if (std::string(row->key) == "sn" && sim.Config().faults.serialNumberOk) return SimReply::Ok();
    const std::string& value = SimSettings(sim).values[row->key];
    return value.empty() ? SimReply::Empty() : SimReply::Text(value);
}

// The setting is named by the first one or two words ("-sn", "-cal 3");
// the value is the rest of the line.
SimReply Set(SimInstrument& sim, const SimCommandLine& line)
{
    for (const std::size_t count : {2u, 1u}) {
        std::size_t end = 0;
        const std::vector<std::string> words = Words(line.args, &end, count);
        if (words.size() != count) continue;
        const SimSettingRow* row = SimSettingByCommand(sim, CommandOf(words));
        if (!row) continue;
        const std::size_t valueAt = line.args.find_first_not_of(' ', end);
        const std::string value = valueAt == std::string::npos ? std::string() : line.args.substr(valueAt);
        std::string kept;
        if (!SimAcceptValue(*row, value, &kept)) return SimReply::Refused();
        auto& forgotten = sim.Config().faults.forgotten;
        const auto lost = forgotten.find(row->key);
        if (lost != forgotten.end() && lost->second != 0) {
            if (lost->second > 0) --lost->second;
            return SimReply::Ok();
        }
        SimSettings(sim).values[row->key] = kept;
        return SimReply::Ok();
    }
    return SimReply::Refused();
}

bool ServesSettings(const SimInstrument& sim)
{
    return !SimIsLogger(sim);
}

// One word each: every more specific command ("get -ver", "set -sec") wins
// over these.
const SimCommand kCommands[] = {
    {"get", Get},
    {"set", Set},
};

}  // namespace

SimCommandSet SimSettingsCommands()
{
    return {kCommands, nullptr, ServesSettings};
}
