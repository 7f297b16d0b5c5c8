/*
 * Writes, reads and removes the ".state" journal beside a settings file, as key="value" lines
 * ending in CRLF. Reading opens the file without following links or blocking and requires a valid
 * erase field before anything counts. JournalledSettingsFiles scans a folder for settings files
 * whose journal passes that same check.
 */
#include "app/SettingsJournal.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "instrument/SettingsFile.h"
#include "instrument/SettingsStorage.h"

namespace {

constexpr const char* kJournalSuffix = ".state";
// A journal is a few short lines; anything longer is not one of ours.
constexpr std::size_t kJournalMax = 2048;
constexpr std::size_t kFieldMax = 512;

std::string ValueOf(const std::string& text, const char* key)
{
    const char* value = nullptr;
    std::size_t length = 0;
    // A missing key, or a value longer than kFieldMax, reads as empty, just like a field that was
    // never written.
    if (!FindSettingsValue(text.c_str(), key, &value, &length) || length > kFieldMax) return {};
    return std::string(value, length);
}

// Only what a type code and a serial number may hold goes into the journal:
// a quote or a line break would end its line early.
std::string Plain(const std::string& text)
{
    std::string plain;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != 0x7F) plain += c;
    return plain.substr(0, kFieldMax);
}

}  // namespace

std::string SettingsJournalPath(const std::string& settingsPath)
{
    return settingsPath + kJournalSuffix;
}

int WriteSettingsJournal(const std::string& settingsPath, const SettingsJournal& journal)
{
    // erase, type and sn are always written. The remaining keys are written only when set, and a
    // reader gets them back as empty when they are absent.
    std::string text = std::string("erase=\"") + (journal.eraseBegan ? "began" : "not yet") + "\"\r\ntype=\"" + Plain(journal.type) + "\"\r\nsn=\"" +
                       Plain(journal.serialNumber) + "\"\r\n";
    if (!journal.differed.empty()) text += "differed=\"" + Plain(journal.differed) + "\"\r\n";
    if (!journal.port.empty()) text += "port=\"" + Plain(journal.port) + "\"\r\n";
    if (!journal.adapterSerial.empty()) text += "adapter_serial=\"" + Plain(journal.adapterSerial) + "\"\r\n";
    return WriteFileReplacing(SettingsJournalPath(settingsPath), text);
}

bool ReadSettingsJournal(const std::string& settingsPath, SettingsJournal* journal)
{
    const std::string path = SettingsJournalPath(settingsPath);
    // Never a FIFO or a device: opened without waiting, and only a regular
    // file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Anything larger than kJournalMax is refused before reading, so the single read below takes
    // in the whole file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kJournalMax) {
        ::close(fd);
        return false;
    }
    char buffer[kJournalMax + 1];
    const ssize_t got = ::read(fd, buffer, kJournalMax);
    ::close(fd);
    // An empty file, or a failed read, does not count as a journal.
    if (got <= 0) return false;
    const std::string text(buffer, static_cast<std::size_t>(got));
    const std::string erase = ValueOf(text, "erase");
    // Only the two words the writer uses are accepted, so a file of other text beside a settings
    // file is not a journal.
    if (erase != "began" && erase != "not yet") return false;
    // A null journal only asks whether a valid journal exists, which is how
    // JournalledSettingsFiles uses it.
    if (journal) {
        journal->eraseBegan = erase == "began";
        journal->type = ValueOf(text, "type");
        journal->serialNumber = ValueOf(text, "sn");
        journal->differed = ValueOf(text, "differed");
        journal->port = ValueOf(text, "port");
        journal->adapterSerial = ValueOf(text, "adapter_serial");
    }
    return true;
}

void RemoveSettingsJournal(const std::string& settingsPath)
{
    ::unlink(SettingsJournalPath(settingsPath).c_str());
}

std::vector<std::string> JournalledSettingsFiles(const std::string& folder)
{
    static constexpr char kSettingsSuffix[] = ".settings.txt";
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::size_t suffix = sizeof kSettingsSuffix - 1;
        // The name must be longer than the suffix, so "x.settings.txt" qualifies but a bare
        // ".settings.txt" does not.
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSettingsSuffix) != 0) continue;
        const std::string path = base + name;
        struct stat info {};
        // lstat does not follow links, so only regular files are considered.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (ReadSettingsJournal(path, nullptr)) found.push_back(path);
    }
    ::closedir(dir);
    // The list is sorted so its order does not depend on readdir.
    std::sort(found.begin(), found.end());
    return found;
}
