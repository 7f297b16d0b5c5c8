// What the messages tell Linux users about a port: the group owning it, the
// program holding it, ModemManager probing ttyACM ports.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "serial/PortGuidance.h"
#include "serial/SerialResult.h"
#include "unit/serial/PtyPair.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    explicit TempDir(const std::string& name)
        : path_(fs::temp_directory_path() / (name + std::to_string(::getpid())))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A group other than the process's own, for a file to belong to: root may
// give a file any group; anyone else only one of their own.
gid_t OtherGroup()
{
    if (::geteuid() != 0) return ::getegid();
    const group* daemon = ::getgrnam("daemon");
    return daemon ? daemon->gr_gid : 1;
}

}  // namespace

TEST(PortGuidance, NamesTheGroupThatOwnsTheDeviceNode)
{
    TempDir dir("orva-guidance-group-");
    const fs::path file = dir.Path() / "ttyUSB7";
    WriteText(file, "");
    const gid_t gid = OtherGroup();
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), gid), 0);
    const group* entry = ::getgrgid(gid);
    ASSERT_NE(entry, nullptr);

    gid_t found = 0;
    EXPECT_EQ(DeviceGroupName(file.string(), &found), entry->gr_name);
    EXPECT_EQ(found, gid);
    EXPECT_EQ(DeviceGroupName((dir.Path() / "missing").string()), "");

    // Refused for permission: the group, how to join it and that a new login
    // is needed (unless this login is only older than the membership).
    const std::string advice = PortOpenAdvice(file.string(), -EACCES);
    EXPECT_NE(advice.find("\"" + std::string(entry->gr_name) + "\" that owns " + file.string()), std::string::npos)
        << advice;
    EXPECT_NE(advice.find("log out and in again"), std::string::npos) << advice;
    // Nothing to say of an error that is not about permission.
    EXPECT_EQ(PortOpenAdvice(file.string(), -ENOENT), "");
}

TEST(PortGuidance, NoGroupToJoinForANodeOfRootsGroup)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes files of root's group";
    TempDir dir("orva-guidance-root-");
    const fs::path file = dir.Path() / "ttyS9";
    WriteText(file, "");
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), 0), 0);
    EXPECT_EQ(DeviceGroupName(file.string()), "root");
    EXPECT_EQ(PortOpenAdvice(file.string(), -EACCES), "");
}

TEST(PortGuidance, FindsThisProcessHoldingAPseudoTerminal)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    const std::vector<PortHolder> holders = ProcessesHolding(pty.SlavePath());
    bool self = false;
    for (const PortHolder& holder : holders)
        if (holder.pid == ::getpid()) self = holder.name == comm;
    EXPECT_TRUE(self) << "pid " << ::getpid() << " (" << comm << ") not among " << holders.size();
    const std::string advice = PortOpenAdvice(pty.SlavePath(), kSerialPortBusy);
    EXPECT_NE(advice.find("held by " + comm + " (pid " + std::to_string(::getpid()) + ")"), std::string::npos)
        << advice;

    ::close(fd);
    for (const PortHolder& holder : ProcessesHolding(pty.SlavePath())) EXPECT_NE(holder.pid, ::getpid());
}

// The busy mark and the open of a port count the holders other than this
// process and its own children: the children an updater starts for several
// ports hold theirs, and this process holds the port it is using.
TEST(PortGuidance, OtherHoldersLeaveOutThisProcessAndItsChildren)
{
    TempDir proc("orva-guidance-holders-");
    const fs::path port = proc.Path() / "ttyUSB7";
    WriteText(port, "");
    const std::string self = std::to_string(::getpid());
    struct Process {
        std::string pid;
        std::string parent;
        std::string comm;
    };
    // The command name may hold blanks and brackets: the parent is read
    // after the last ")".
    const Process processes[] = {{self, "1", "orvabsl"},
                                 {"900001", self, "orvabsl"},
                                 {"900002", "1", "pico com) S 7"},
                                 {"900003", "900001", "cat"}};
    for (const Process& p : processes) {
        WriteText(proc.Path() / p.pid / "comm", p.comm + "\n");
        WriteText(proc.Path() / p.pid / "stat", p.pid + " (" + p.comm + ") S " + p.parent + " 1 1 0 -1\n");
        fs::create_directories(proc.Path() / p.pid / "fd");
        fs::create_symlink(port, proc.Path() / p.pid / "fd" / "3");
    }
    EXPECT_EQ(ProcessesHolding(port.string(), proc.Path().string()).size(), 4u);
    const std::vector<PortHolder> others = OtherProcessesHolding(port.string(), proc.Path().string());
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(HolderNames(others), "pico com) S 7 (pid 900002), cat (pid 900003)");
}

TEST(PortGuidance, SeesModemManagerAmongTheProcesses)
{
    TempDir proc("orva-guidance-proc-");
    WriteText(proc.Path() / "1" / "comm", "systemd\n");
    WriteText(proc.Path() / "self" / "comm", "ModemManager\n");  // not a process number
    EXPECT_FALSE(ModemManagerRunning(proc.Path().string()));
    WriteText(proc.Path() / "812" / "comm", "ModemManager\n");
    EXPECT_TRUE(ModemManagerRunning(proc.Path().string()));
}

TEST(PortGuidance, TellsAnAcmPortBehindALink)
{
    TempDir dir("orva-guidance-acm-");
    WriteText(dir.Path() / "ttyACM3", "");
    WriteText(dir.Path() / "ttyUSB0", "");
    fs::create_symlink(dir.Path() / "ttyACM3", dir.Path() / "usb-Corvane_Tallix-if00");
    EXPECT_TRUE(IsAcmPort((dir.Path() / "usb-Corvane_Tallix-if00").string()));
    EXPECT_TRUE(IsAcmPort((dir.Path() / "ttyACM3").string()));
    EXPECT_FALSE(IsAcmPort((dir.Path() / "ttyUSB0").string()));
    EXPECT_TRUE(IsAcmPort("ttyACM0"));  // /dev/ttyACM0, whether or not it is there
}
