#pragma once

#include <string>
#include <vector>

// The journal beside a settings file: a small file (the settings file's path
// + ".state") that an update run writes, and syncs to the disk, before the
// instrument is sent to its loader: from then on the instrument cannot be
// asked who it is, and its flash may be erased at any moment. It records
// whose settings the file holds and on which port (and USB adapter) that
// instrument was. A settings file with its journal is the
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
    // The port the instrument was on when it was sent to its loader, and
    // the serial number of its USB adapter where the system knows one
    // (empty otherwise, and in journals of earlier versions).
    std::string port;
    std::string adapterSerial;
    // The first erase frame went out (written again just before it); until
    // then the instrument, if it answers in its firmware, still holds its
    // own settings. Journals of earlier versions were written only then.
    bool eraseBegan = true;
};

// The settings files in folder that have a journal (an update of theirs
// began and did not finish), the window's and the per-port ones alike,
// sorted by name. Temporary files and the archive are not among them.
std::vector<std::string> JournalledSettingsFiles(const std::string& folder);

// The journal's path for a settings file.
std::string SettingsJournalPath(const std::string& settingsPath);

// Writes the journal of the settings file at settingsPath. 1, or minus the
// system error number when it cannot be written whole.
int WriteSettingsJournal(const std::string& settingsPath, const SettingsJournal& journal);

// Reads the journal of the settings file at settingsPath: true when there is
// one (a regular file) that says the instrument was sent to its loader
// (erase "not yet") or its erase began; what it says goes into journal.
bool ReadSettingsJournal(const std::string& settingsPath, SettingsJournal* journal);

// Removes the journal (nothing when there is none).
void RemoveSettingsJournal(const std::string& settingsPath);
