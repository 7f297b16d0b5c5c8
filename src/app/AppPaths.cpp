/*
 * Works out where the updater's files live and how they are named. AppDataFolder prefers the XDG
 * data home, or HOME's .local/share, with a fixed sub-path that MakeFolders creates. It falls back
 * to the executable's folder, found through /proc/self/exe. The other functions only build
 * strings: error and settings paths joined to a folder with a single slash, and per-port settings
 * tags that are shortened or told apart by a 32-bit FNV-1a hash written as "~" and eight hex
 * digits.
 */
#include "app/AppPaths.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only absolute values count: a relative or empty XDG_DATA_HOME falls through to HOME, and an
    // empty result makes AppDataFolder use the executable's folder.
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
}

}  // namespace

bool MakeFolders(const std::string& path)
{
    if (path.empty()) return false;
    if (IsFolder(path)) return true;
    // Creates each prefix that ends before a '/', in turn. Starting at index 1 keeps a leading '/'
    // from giving an empty name, and an existing prefix (EEXIST) is not an error.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (!IsFolder(part) && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // Checked again because EEXIST does not prove a directory: a file of that name gives it too.
    return IsFolder(path);
}

std::string ExecutableFolder()
{
    char buffer[4096];
    // readlink does not end the text with a null, so n gives the string's length; one byte of
    // buffer is held back. A failed call gives "./".
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string AppDataFolder()
{
    const std::string home = DataHome();
    if (!home.empty()) {
        const std::string folder = home + "/Corvane/OrvaBSL";
        if (MakeFolders(folder)) return folder;
    }
    return ExecutableFolder();
}

std::string WindowCaption(const std::string& instrumentName) { return instrumentName + " Firmware Updater"; }

std::string ErrorFilePathFor(const std::string& folder, const std::string& caption)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + caption + ".errors.txt";
}

std::string SettingsFilePathFor(const std::string& folder, const std::string& instrumentName)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + instrumentName + ".settings.txt";
}

std::string SettingsFilePathOf(const UpdaterState& state)
{
    const std::string& name = state.instrumentName;
    if (state.settingsFileTag.empty()) return SettingsFilePathFor(state.appDataFolder, name);
    // The tag is the last part of a port's path, which may be as long as a
    // file name can be: with the instrument's name, ".settings.txt" and the
    // journal's ".state" it would no longer make one. A long tag is cut and
    // ends in a hash of the whole, so that two ports still get two files.
    constexpr std::size_t kLongestFileName = NAME_MAX;
    const std::size_t fixed = std::strlen(".settings.txt.state") + name.size() + 1;
    // With a one-character name, fixed is 19 + 1 + 1 = 21, so room is 255 - 21 = 234 where
    // NAME_MAX is 255. When fewer than 17 characters would remain, room is 16.
    const std::size_t room = fixed + 16 < kLongestFileName ? kLongestFileName - fixed : 16;
    std::string tag = state.settingsFileTag;
    if (tag.size() > room) {
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const char c : tag)
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "~%08x", static_cast<unsigned>(hash));
        // The suffix is 9 characters, so the cut tag is exactly room long: with room 234, that is
        // its first 225 characters, then "~" and the hash.
        tag = tag.substr(0, room - std::strlen(suffix)) + suffix;
    }
    return SettingsFilePathFor(state.appDataFolder, name + "." + tag);
}

std::string SettingsTagOfPort(const std::string& port)
{
    std::string path = port;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path with no slash, or one directly in /dev (last slash at index 4), keeps the bare base
    // name, so "/dev/ttyUSB0/" gives "ttyUSB0" once the trailing slashes are dropped.
    // "/dev/serial/by-id/x" gives "x" plus the hash of the whole path.
    if (slash == std::string::npos || (slash == 4 && path.compare(0, 5, "/dev/") == 0)) return base;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : path)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%08x", static_cast<unsigned>(hash));
    return base + suffix;
}
