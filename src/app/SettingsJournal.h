#pragma once

#include <string>

// The journal beside a settings file: a small file (the settings file's path
// + ".state") that an update run writes, and syncs to the disk, before the
// first erase frame goes to the instrument. It records that the erase began
// and whose settings the file holds. A settings file with its journal is the
// only copy of that instrument's settings; one without is an ordinary earlier
// save, which a fresh save may replace.
//
// The journal is written whole or not at all (a temporary file beside it,
// synced, renamed over it, the folder synced), so that a killed updater or a
// power cut leaves either no journal or a complete one.

struct SettingsJournal {
    std::string type;          // the instrument's type as the settings file names it ("TX")
    std::string serialNumber;  // its serial number; empty when it reported none
    // The settings that did not read back as written after the last restore
    // from this file ("name, contr"); empty when none or not yet restored.
    std::string differed;
};

// The journal's path for a settings file.
std::string SettingsJournalPath(const std::string& settingsPath);

// Writes the journal of the settings file at settingsPath. 1, or minus the
// system error number when it cannot be written whole.
int WriteSettingsJournal(const std::string& settingsPath, const SettingsJournal& journal);

// Reads the journal of the settings file at settingsPath: true when there is
// one (a regular file) that says the erase began; its type and serial number
// go into journal.
bool ReadSettingsJournal(const std::string& settingsPath, SettingsJournal* journal);

// Removes the journal (nothing when there is none).
void RemoveSettingsJournal(const std::string& settingsPath);
