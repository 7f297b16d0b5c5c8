/*
 * Keeps settings files on disk and a folder of copies beside them. Replacing the settings file
 * itself is handed to ReplaceFileWith. The archive side builds each copy's name from the type
 * code, a cleaned serial number and the UTC time, and creates it exclusively so that no copy is
 * ever overwritten. It lists the folder back by parsing the time out of each name and the type and
 * sn lines out of each file, so the name form written by SettingsArchiveName is the one that
 * TimeOfName and the list's sort depend on.
 */
#include "instrument/SettingsStorage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "instrument/SettingsFile.h"
#include "log/FileSafety.h"

namespace {

constexpr const char* kArchiveSuffix = ".settings.txt";
constexpr std::size_t kTimePartLength = 16;  // YYYYMMDDTHHMMSSZ
constexpr int kMaxNameTries = 1000;

int SystemError()
{
    // Called right after the failing call; errno is 0 only if nothing set it, and -EIO then keeps
    // the result negative.
    return errno != 0 ? -errno : -EIO;
}

// Writes all of bytes to fd; 1 or minus the error number.
int WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done until every byte is out;
    // a call cut short by a signal is simply tried again.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SystemError();
        }
        done += static_cast<std::size_t>(n);
    }
    return 1;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "s.txt" gives ".", "/s.txt" gives "/" and "/data/s.txt" gives "/data".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The time part of an archive name: the last "-" + 16 characters of the
// form YYYYMMDDTHHMMSSZ, possibly followed by "-N", before the suffix.
std::string TimeOfName(const std::string& name)
{
    const std::string stem = name.substr(0, name.size() - std::strlen(kArchiveSuffix));
    // Callers pass only names that end in the suffix. The dashes are scanned from the right so
    // that a trailing copy number is skipped: for a stem ending "-<time>-2", the first part tried
    // is "2", which is too short, and the next one is the time.
    for (std::size_t dash = stem.rfind('-'); dash != std::string::npos && dash > 0;
         dash = stem.rfind('-', dash - 1)) {
        const std::string part = stem.substr(dash + 1, kTimePartLength);
        if (part.size() != kTimePartLength || part[8] != 'T' || part[15] != 'Z') continue;
        bool digits = true;
        for (std::size_t i = 0; i < kTimePartLength; ++i)
            if (i != 8 && i != 15 && !std::isdigit(static_cast<unsigned char>(part[i]))) digits = false;
        if (digits) return part;
    }
    return {};
}

std::string ValueOf(const std::string& text, const char* key)
{
    const char* value = nullptr;
    std::size_t length = 0;
    if (!FindSettingsValue(text.c_str(), key, &value, &length)) return {};
    return std::string(value, length);
}

}  // namespace

int WriteFileReplacing(const std::string& path, const std::string& bytes, const char** failedStep)
{
    return ReplaceFileWith(path, bytes, failedStep);
}

std::string SettingsArchiveFolder(const std::string& settingsPath)
{
    return FolderOf(settingsPath) + "/archive";
}

std::string ArchiveSerialPart(const std::string& serialNumber)
{
    if (serialNumber.empty()) return "nosn";
    std::string part = serialNumber;
    for (char& c : part) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Only ASCII letters and digits pass, because isalnum on a byte above 127 depends on the
        // locale. "AB 12/3" becomes "AB_12_3".
        const bool kept = (u < 128 && std::isalnum(u)) || c == '.' || c == '_' || c == '-';
        if (!kept) c = '_';
    }
    return part;
}

std::string ArchiveTimePart(std::time_t when)
{
    std::tm utc{};
    // gmtime_r fills the caller's tm rather than a shared static one. The 16 characters and the
    // NUL fit in text.
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string SettingsArchiveName(const std::string& typeCode, const std::string& serialNumber, std::time_t when)
{
    return typeCode + "-" + ArchiveSerialPart(serialNumber) + "-" + ArchiveTimePart(when) + kArchiveSuffix;
}

int ArchiveSettings(const std::string& settingsPath, const std::string& typeCode, const std::string& serialNumber,
                    std::time_t when, const std::string& bytes, std::string* copyPath)
{
    const std::string folder = SettingsArchiveFolder(settingsPath);
    // A folder that already exists is accepted; any other mkdir failure is returned before a name
    // is tried.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return SystemError();
    const std::string name = SettingsArchiveName(typeCode, serialNumber, when);
    const std::string stem = name.substr(0, name.size() - std::strlen(kArchiveSuffix));
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const std::string path =
            folder + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + kArchiveSuffix);
        // O_EXCL makes the call fail with EEXIST on a taken name instead of overwriting an older
        // copy, and O_NOFOLLOW refuses a symbolic link in that place.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return SystemError();
        }
        int result = WriteAll(fd, bytes);
        // A failing fsync or close both count, so a copy is reported only after its bytes have
        // reached the disk.
        if (result > 0 && ::fsync(fd) != 0) result = SystemError();
        if (::close(fd) != 0 && result > 0) result = SystemError();
        if (result < 0) {
            // Half a copy is worse than none: it would be listed as good.
            ::unlink(path.c_str());
            return result;
        }
        if (copyPath) *copyPath = path;
        return 1;
    }
    return -EEXIST;
}

std::vector<ArchivedSettings> ListSettingsArchive(const std::string& archiveFolder)
{
    std::vector<ArchivedSettings> list;
    DIR* dir = ::opendir(archiveFolder.c_str());
    if (!dir) return list;
    const std::size_t suffix = std::strlen(kArchiveSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A name that is the suffix alone, or one that does not end in it, is no copy.
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kArchiveSuffix) != 0) continue;
        ArchivedSettings item;
        item.fileName = name;
        item.path = archiveFolder + "/" + name;
        item.time = TimeOfName(name);
        // Only regular files are copies: a FIFO would block the listing and
        // a link to a device would read without end. Of a file that is
        // larger than any settings file, the start is enough for the type
        // and serial number lines.
        const OpenedFile file = OpenRegularForReading(item.path, false);
        if (file.notRegular || (!file.Ok() && file.error == ELOOP)) continue;
        // An entry that could not be opened for another reason is still listed, with an empty type
        // and serial number.
        if (file.Ok()) {
            std::string text;
            ReadAtMost(file.fd, kSettingsFileMaxBytes, &text);
            ::close(file.fd);
            item.type = ValueOf(text, "type");
            item.serialNumber = ValueOf(text, "sn");
        }
        list.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(list.begin(), list.end(), [](const ArchivedSettings& a, const ArchivedSettings& b) {
        // Times sort in descending order. The fixed-width digit form makes text order equal to
        // time order, and a name with no readable time (empty) sorts last.
        if (a.time != b.time) return a.time > b.time;
        // Within one second the later copies carry "-2", "-3", ...: the
        // longer name, then the greater one, is the newer.
        if (a.fileName.size() != b.fileName.size()) return a.fileName.size() > b.fileName.size();
        // "...-10" against "...-9": the longer name wins, so copy 10 comes before copy 9, where
        // plain text order would put it after.
        return a.fileName > b.fileName;
    });
    return list;
}
