#pragma once

#include <string>

class SimInstrument;

// Where the cable is pulled out during an update (orvasim --pull-at):
//   "COMMAND" or "COMMAND#N"  the Nth command line (from 1) of the firmware
//                             that starts with these words ("get -ver#2",
//                             "set -cal 2", "yes"); the line is lost
//   "LETTER:N"                the loader's Nth checksummed frame of LETTER
//                             ("W:40"); the loader carries it out, its
//                             answer is lost
//   "restart"                 when the new firmware comes up after the
//                             vectors were written (the host holds no port)
// Each happens once. A pull drops the port the host holds (SimCableModel)
// and, with --pull-for N, keeps the line dead while the host opens the port
// N more times: whatever it sends then is lost and nothing comes back.
struct SimPullPoint {
    enum class Where { Never, Command, Frame, Restart };
    Where where = Where::Never;
    std::string command;  // Where::Command: its words, one blank between them
    char letter = 0;      // Where::Frame
    unsigned nth = 1;     // the occurrence, counted from 1
};

// Reads the text of --pull-at; false with an explanation in error.
bool SimParsePullPoint(const std::string& text, SimPullPoint* point, std::string& error);

// Pulls the cable out now (see SimPullPoint).
void SimPullCable(SimInstrument& sim);

// The firmware received a command line: true when the cable is pulled out
// at it (the line is then lost).
bool SimPullAtCommand(SimInstrument& sim, const std::string& line);
// The loader took its nth frame of the letter: true when the cable is
// pulled out at it (its answer is then lost).
bool SimPullAtFrame(SimInstrument& sim, char letter, unsigned nth);
// The new firmware comes up after the vectors were written.
void SimPullAtRestart(SimInstrument& sim);
