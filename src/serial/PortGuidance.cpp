/*
 * Answers where a Linux user gets stuck with a serial port by reading /proc and the user and group
 * databases: who holds a device open, which group owns its node, whether this login already
 * carries that group, and whether ModemManager runs. ProcessesHolding matches each process's
 * descriptor links against the device's device and inode numbers, and OtherProcessesHolding drops
 * this process and its direct children from that list. PortOpenAdvice turns an open error code
 * into a sentence built from the group and holder lookups. Lookups that fail give empty strings,
 * empty lists or false rather than errors.
 */
#include "serial/PortGuidance.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "serial/SerialPort.h"
#include "serial/SerialResult.h"

namespace {

// A missing or unreadable file leaves line empty, so callers get "" instead of an error; trailing
// newline, CR and blanks are trimmed so that a comm file compares equal to a bare name.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// An empty name is rejected, and so is any name with a non-digit, which skips "." and ".." and
// non-process entries in /proc and in fd directories.
bool AllDigits(const char* text)
{
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// The numeric entries of procRoot: one per process.
std::vector<std::string> ProcessIds(const std::string& procRoot)
{
    std::vector<std::string> pids;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return pids;
    while (const dirent* entry = ::readdir(dir))
        if (AllDigits(entry->d_name)) pids.emplace_back(entry->d_name);
    ::closedir(dir);
    return pids;
}

// The buffer is fixed at 4096 bytes; when the entry does not fit, getgrgid_r fails and the decimal
// number is returned instead, so gid 20 without a usable entry gives "20".
std::string GroupName(gid_t gid)
{
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return found->gr_name;
    return std::to_string(gid);
}

// Checks the credentials this process actually runs with (the effective gid, then the
// supplementary list sized by a first getgroups(0) call), so a group added to the user after login
// is not seen here.
bool ProcessHasGroup(gid_t gid)
{
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// Whether the group database makes the user running us a member of gid: then
// only the session predates the membership.
bool UserInGroupDatabase(gid_t gid)
{
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    if (found->pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With more than 64 groups, getgrouplist returns -1 and writes the needed count into count;
    // the vector is grown to that count and the call repeated once.
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

}  // namespace

std::string DeviceGroupName(const std::string& path, gid_t* gid)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (gid) *gid = st.st_gid;
    return GroupName(st.st_gid);
}

// stat follows the fd symlinks, so matching st_dev and st_ino finds the node itself even when path
// is a link such as one under /dev/serial/by-id.
std::vector<PortHolder> ProcessesHolding(const std::string& path, const std::string& procRoot)
{
    std::vector<PortHolder> holders;
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return holders;
    for (const std::string& pid : ProcessIds(procRoot)) {
        const std::string fdDir = procRoot + "/" + pid + "/fd";
        DIR* dir = ::opendir(fdDir.c_str());
        if (!dir) continue;  // gone, or not ours to look at
        bool holds = false;
        while (const dirent* entry = ::readdir(dir)) {
            if (!AllDigits(entry->d_name)) continue;
            struct stat st {};
            if (::stat((fdDir + "/" + entry->d_name).c_str(), &st) != 0) continue;
            if (st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) {
                holds = true;
                break;
            }
        }
        ::closedir(dir);
        // pid is all digits here, so atoi yields the process id; a comm that cannot be read leaves
        // the name empty.
        if (holds) holders.push_back({std::atoi(pid.c_str()), FirstLine(procRoot + "/" + pid + "/comm")});
    }
    // Sorted by pid so the result does not depend on readdir's order.
    std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return holders;
}

namespace {

// The parent of a process from procRoot/PID/stat ("PID (comm) S PPID ..."),
// read after the command name's last ")": the name may hold blanks and
// brackets. 0 when it cannot be read.
int ParentOf(const std::string& procRoot, int pid)
{
    const std::string stat = FirstLine(procRoot + "/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    int parent = 0;
    char state = 0;
    // For "812 (a) b) S 1 ...", rfind lands on the last ")", and sscanf reads state 'S' and parent
    // 1 from the rest.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
    return parent;
}

}  // namespace

std::vector<PortHolder> OtherProcessesHolding(const std::string& path, const std::string& procRoot)
{
    // Only direct children are excluded: a grandchild holding the port counts as another process.
    const int self = static_cast<int>(::getpid());
    std::vector<PortHolder> others;
    for (const PortHolder& holder : ProcessesHolding(path, procRoot))
        if (holder.pid != self && ParentOf(procRoot, holder.pid) != self) others.push_back(holder);
    return others;
}

std::string HolderNames(const std::vector<PortHolder>& holders)
{
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0) text += ", ";
        text += (holders[i].name.empty() ? std::string("a process") : holders[i].name) + " (pid " +
                std::to_string(holders[i].pid) + ")";
    }
    return text;
}

bool ModemManagerRunning(const std::string& procRoot)
{
    for (const std::string& pid : ProcessIds(procRoot))
        if (FirstLine(procRoot + "/" + pid + "/comm") == "ModemManager") return true;
    return false;
}

// realpath resolves links to the real node; when it fails (the port is gone), the unresolved
// path's last component is tested instead.
bool IsAcmPort(const std::string& portName)
{
    const std::string path = SerialDevicePath(portName);
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string target = resolved ? resolved : path;
    std::free(resolved);
    const std::size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // rfind with position 0 is a prefix test: "ttyACM0" matches, "ttyUSB0" does not.
    return base.rfind("ttyACM", 0) == 0;
}

std::string PortOpenAdvice(const std::string& portName, int code)
{
    const std::string path = SerialDevicePath(portName);
    if (code == -EACCES || code == -EPERM) {
        gid_t gid = 0;
        const std::string group = DeviceGroupName(path, &gid);
        // A node of root's own group cannot be had by joining a group: the
        // system's rules give serial ports a group such as dialout.
        if (group.empty() || gid == 0) return {};
        // Listed in the database but absent from this process means only a new login is needed;
        // otherwise the user must first join.
        if (!ProcessHasGroup(gid) && UserInGroupDatabase(gid))
            return "your user is in the group \"" + group + "\" that owns " + path +
                   ", but this login began before it joined: log out and in again";
        return "add your user to the group \"" + group + "\" that owns " + path + " (sudo usermod -a -G " + group +
               " $USER), then log out and in again: a group joined counts only from the next login";
    }
    if (code == kSerialPortBusy) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        // This lists every holder, this process included, not only the others.
        const std::vector<PortHolder> holders = ProcessesHolding(path);
        // Only root sees the descriptors of every user's processes.
        if (holders.empty())
            return ::geteuid() == 0 ? std::string() : "held by a program this user may not see (another user's)";
        return "held by " + HolderNames(holders);
    }
    return {};
}

// For "ttyUSB0 FTDI FT232R (busy)", the whole label is tried, then "ttyUSB0 FTDI FT232R", "ttyUSB0
// FTDI" and "ttyUSB0", returning the first that lstat finds; lstat lets a dangling link count as
// present.
std::string PortOfLabel(const std::string& label)
{
    const auto there = [](const std::string& name) {
        struct stat st {};
        return !name.empty() && ::lstat(SerialDevicePath(name).c_str(), &st) == 0;
    };
    if (there(label)) return label;
    for (std::size_t blank = label.rfind(' '); blank != std::string::npos && blank > 0;
         blank = label.rfind(' ', blank - 1))
        if (there(label.substr(0, blank))) return label.substr(0, blank);
    // Nothing found: the first word, or the whole label when it has no blank, since find then
    // gives npos.
    return label.substr(0, label.find(' '));
}

std::string NoAnswerAdvice(const std::string& portName)
{
    // The ttyACM test comes first, so other ports never cause a scan of /proc.
    if (!IsAcmPort(portName) || !ModemManagerRunning()) return {};
    return "ModemManager is running and probes ttyACM ports for modems, which can keep an instrument from "
           "answering: stop it (sudo systemctl stop ModemManager) or install the udev rule that makes it leave "
           "the port alone";
}
