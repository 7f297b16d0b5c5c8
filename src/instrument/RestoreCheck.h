#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InstrumentSettings;
struct LoggerSettings;

// Checking a restore: the settings written into an instrument are read back
// and compared with what was sent. Plain functions; Orva_protocol's
// OPVerifyRestore does the reading.

// True when a value read back equals the value sent. Numbers are equal by
// their value, so that a value the instrument writes in its own form
// ("1.0" for "1.00", "+5" for "5") is equal; a text of several fields is
// compared field by field (fields split at blanks and commas); anything else
// must be the same text.
bool SameSettingValue(const std::string& sent, const std::string& read);

// One setting of a selection, named as the settings file names it.
struct SettingValue {
    std::string name;
    std::string value;
};

// The values of the selected settings of an instrument's settings block
// (selection: kSel* bits), one entry per setting (each calibration entry
// on its own). Record lists are not among them.
std::vector<SettingValue> InstrumentSettingValues(const InstrumentSettings& settings, std::uint32_t selection);

// The values of the selected settings of a logger (selection: kSetting*
// bits); the version, read only, is not among them.
std::vector<SettingValue> LoggerSettingValues(const LoggerSettings& settings, std::uint32_t selection);

// The names of the settings of sent whose value in read differs (or that
// read lacks).
std::vector<std::string> DifferingSettings(const std::vector<SettingValue>& sent,
                                           const std::vector<SettingValue>& read);
