#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "SimKinds.h"

class SimInstrument;
struct SimConfig;

// The settings and records an instrument keeps, as its firmware keeps them:
// in flash, so they live across restarts and port closes, and are lost when
// the bootstrap loader erases the flash (a fresh firmware then starts from
// the factory values of its kind, SimKinds.cpp). Kept in the instrument
// (Model<>). The loggers keep theirs in SimLoggerModel::settings; presets,
// dumps and the erase cover both.
//
// Keys: the setting's key of the kind table ("sn", "cal3", "p0"), and for
// the records "eqn00", "eqn01" ... and "user00" ... in list order.
struct SimSettingsModel {
    int kind = 0;          // the kind they were made for; 0: not made yet
    bool erased = false;   // the flash was erased: presets no longer apply
    std::map<std::string, std::string> values;  // by key
    std::vector<std::string> equations;          // "get -eqn N"
    std::vector<std::string> users;              // "get -user N"
};

constexpr std::size_t kSimMaxEquations = 100;
constexpr std::size_t kSimMaxUsers = 25;
constexpr std::size_t kSimMaxRecordText = 256;

// The model, made for the instrument's kind on first use (factory values,
// then the presets of SimConfig::settings unless the flash was erased).
SimSettingsModel& SimSettings(SimInstrument& sim);

// The setting of the instrument's kind whose command is exactly command
// ("sn", "cal 3"), if its firmware version knows it; else null.
const SimSettingRow* SimSettingByCommand(const SimInstrument& sim, const std::string& command);

// Checks a value for a setting: true with the text to keep.
bool SimAcceptValue(const SimSettingRow& row, const std::string& value, std::string* kept);

// The loader erased flash: every setting and record goes back to the
// factory values, the loggers' too, except the serial number, which is
// empty until it is written again.
void SimSettingsErased(SimInstrument& sim);

// Every setting and record the instrument holds now, one "KEY=VALUE" line
// each, sorted by key: the form of presets and of --dump-settings.
std::string SimDumpSettings(SimInstrument& sim);
// Writes SimDumpSettings to a file: 0 or -errno.
int SimWriteSettingsDump(SimInstrument& sim, const std::string& path);

// Checks presets against the configured kind: false with an explanation
// when a key is not one the kind keeps, a value does not fit, or records
// are not numbered from 00 without a gap.
bool SimCheckPresets(const SimConfig& config, std::string& error);

// Adds the "KEY=VALUE" lines of text to presets (blank lines and lines
// starting with '#' skipped). False with an explanation at a bad line.
bool SimParsePresets(const std::string& text, std::map<std::string, std::string>& presets, std::string& error);
