#include "SimCommands.h"

#include <sstream>
#include <string>
#include <vector>

// Every command set of the simulated firmware. A new set is one more line
// here; a new command is one more line in its set's table.
std::vector<SimCommandSet> SimFirmwareCommandSets()
{
    return {
        SimIdentityCommands(),
        SimClockEraseCommands(),
        SimLoggerCommands(),
        SimLoggerSettingsCommands(),
        SimBootCommands(),
        SimSettingsCommands(),
        SimRecordCommands(),
        SimLoginCommands(),
    };
}

std::vector<std::string> SimSplitWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}
