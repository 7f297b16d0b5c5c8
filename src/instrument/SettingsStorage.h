#pragma once

// Where settings files go on disk: the settings file itself, replaced whole
// so that a crash or a full disk never leaves half of one in place of a good
// one, and the archive of copies kept beside it, which the updater never
// deletes.

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// More than any settings file holds (a few KiB with full record lists):
// what is read of a file that claims to be one.
inline constexpr std::size_t kSettingsFileMaxBytes = 1024 * 1024;

// Writes bytes to path through a temporary file in the same folder, flushed
// to the disk and renamed over path. 1, or minus the system error number of
// the step that failed (then path is as it was and no temporary file is
// left). *failedStep, when given, names that step ("create", "write",
// "flush", "rename").
int WriteFileReplacing(const std::string& path, const std::string& bytes, const char** failedStep = nullptr);

// The archive folder beside a settings file: its folder + "archive".
std::string SettingsArchiveFolder(const std::string& settingsPath);

// A serial number as it appears in an archive name: every character other
// than a letter, a digit, ".", "_" and "-" replaced by "_"; "nosn" when empty.
std::string ArchiveSerialPart(const std::string& serialNumber);

// The UTC time as YYYYMMDDTHHMMSSZ.
std::string ArchiveTimePart(std::time_t when);

// The name of an archive copy: type code, "-", serial part, "-", time part,
// ".settings.txt".
std::string SettingsArchiveName(const std::string& typeCode, const std::string& serialNumber, std::time_t when);

// Keeps a copy of a settings file's bytes in the archive folder beside
// settingsPath, made if needed. A copy never replaces another: a name taken
// already (two saves within one second) gets "-2", "-3", ... after its time.
// 1 with *copyPath set, or minus the system error number.
int ArchiveSettings(const std::string& settingsPath, const std::string& typeCode, const std::string& serialNumber,
                    std::time_t when, const std::string& bytes, std::string* copyPath);

// One copy in the archive, as listed.
struct ArchivedSettings {
    std::string path;
    std::string fileName;
    std::string type;          // the file's type line
    std::string serialNumber;  // the file's sn line
    std::string time;          // YYYYMMDDTHHMMSSZ, from the name
};

// The settings copies in an archive folder (names ending ".settings.txt"),
// newest first (by the time in the name, then by name). An absent folder
// gives an empty list. What is not a regular file (a FIFO, a device, a
// link) is no copy and is left out; at most kSettingsFileMaxBytes of each
// copy are read.
std::vector<ArchivedSettings> ListSettingsArchive(const std::string& archiveFolder);
