// A port somebody else has, against orvasim on a real pseudo-terminal: a
// program that opened it without a lock (as cat or a terminal program does)
// makes it busy in the port list, and info and update refuse it, naming the
// program; a user who may not open it sees "no access" rather than busy, and
// every command gives the reason info gives, with the same advice.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/OtherUser.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A program that holds the port open for reading, without a lock, until it
// is ended: "sleep" with the port as its standard input.
class PortHolderProcess {
public:
    explicit PortHolderProcess(const std::string& port)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, STDIN_FILENO);
            ::execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the program runs as "sleep" with the port open.
        for (int i = 0; i < 200 && !Holding(port); ++i) ::usleep(10 * 1000);
    }
    ~PortHolderProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }

private:
    bool Holding(const std::string& port) const
    {
        struct stat wanted {};
        if (::stat(port.c_str(), &wanted) != 0) return false;
        if (ReadFile("/proc/" + std::to_string(pid_) + "/comm") != "sleep\n") return false;
        struct stat held {};
        return ::stat(("/proc/" + std::to_string(pid_) + "/fd/0").c_str(), &held) == 0 && held.st_ino == wanted.st_ino &&
               held.st_dev == wanted.st_dev;
    }

    pid_t pid_ = -1;
};

class PortHoldersE2E : public ::testing::Test {
protected:
    PortHoldersE2E()
    {
        fs::create_directories(folder_ / "nodevices");
        fs::create_directories(folder_ / "data");
        // Everyone may write here: a test runs orvabsl as another user too.
        for (const char* name : {"", "nodevices", "data"})
            fs::permissions(folder_.Path() / name, fs::perms::all, fs::perm_options::replace);
    }

    // orvabsl with the port list holding only the link, its history and
    // settings in the test's folder, and its log there.
    std::string Orvabsl(const std::string& arguments) const
    {
        return "ORVABSL_SYSFS_ROOT='" + (folder_ / "nodevices") + "' ORVABSL_EXTRA_PORTS='" + Link() +
               "' XDG_DATA_HOME='" + (folder_ / "data") + "' '" + ORVABSL_EXE + "' " + arguments + " --log '" +
               (folder_ / "log.txt") + "'";
    }
    std::string Link() const { return folder_ / "port"; }

    TempFolder folder_{"orva-holders-e2e-"};
};

// What a command printed on stderr: the text after "error CODE: " on the
// line that names the port.
std::string ErrorExplanation(const std::string& err, const std::string& port, int code)
{
    const std::string head = "orvabsl: " + port + ": error " + std::to_string(code) + ": ";
    const std::size_t at = err.find(head);
    if (at == std::string::npos) return {};
    const std::size_t end = err.find('\n', at);
    return err.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

}  // namespace

TEST_F(PortHoldersE2E, APortOpenWithoutALockIsBusyAndInfoAndUpdateRefuseItNamingTheProgram)
{
    OrvasimProcess sim(ORVASIM_EXE, {"--link", Link(), "--trace"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    PortHolderProcess holder(Link());
    ASSERT_GT(holder.Pid(), 0);
    const std::string heldBy = "held by sleep (pid " + std::to_string(holder.Pid()) + ")";

    CommandRun run = RunShell(Orvabsl("ports --json") + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    json line = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(line.is_object()) << run.out;
    EXPECT_EQ(line["label"], Link() + " Communications Port (busy)");
    EXPECT_EQ(line["busy"], true);
    EXPECT_EQ(line["access"], true);

    const std::string err = folder_ / "err.txt";
    run = RunShell(Orvabsl("info --port " + Link()) + " 2>'" + err + "'");
    EXPECT_EQ(run.status, 1) << run.out << ReadFile(err);
    const std::string infoReason = ErrorExplanation(ReadFile(err), Link(), -5);
    EXPECT_EQ(infoReason, "the port is in use by another program (" + heldBy + ")") << ReadFile(err);

    // Every command that talks to an instrument tells it the same way.
    const std::vector<std::string> commands = {"identify", "sensor", "logger-settings",
                                               "settings save --file '" + (folder_ / "tx.settings.txt") + "'", "flash"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        run = RunShell(Orvabsl(command + " --port " + Link()) + " 2>'" + err + "' </dev/null");
        EXPECT_EQ(run.status, 1) << run.out << ReadFile(err);
        EXPECT_EQ(ErrorExplanation(ReadFile(err), Link(), -5), infoReason) << ReadFile(err);
    }

    run = RunShell(Orvabsl("update --yes --port " + Link()) + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << run.out;
    // The box keeps its own text and tells the reason info tells, on a line
    // of its own.
    EXPECT_NE(run.out.find("Connection Error:\nComm Port \"" + Link() + "\" is already in use by another application.\n"
                           "Please choose a new Comm Port to use or quit the application using this port.\n\nThe port "
                           "is in use by another program (" + heldBy + ").\n"),
              std::string::npos)
        << run.out;

    // Nothing reached the instrument: what the holder would read is its own.
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.Stderr().find("host sent"), std::string::npos) << sim.Stderr();
}

TEST_F(PortHoldersE2E, AUserWithoutAccessSeesNoAccessAndTheSameAdviceFromEveryCommand)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to drop to another user";
    OrvasimProcess sim(ORVASIM_EXE, {"--link", Link()});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    // The pseudo-terminal is root's, of the group tty, 0620: not for nobody.
    const std::string ports = folder_ / "ports.out", info = folder_ / "info.err", update = folder_ / "update.out";
    bool ran = false;
    const bool other = RunAsAnotherUser(
        [&] {
            RunShell(Orvabsl("ports --json") + " >'" + ports + "' 2>&1");
            RunShell(Orvabsl("info --port " + Link()) + " 2>'" + info + "'");
            RunShell(Orvabsl("update --yes --port " + Link()) + " >'" + update + "' 2>&1 </dev/null");
            return true;
        },
        &ran);
    ASSERT_TRUE(other && ran) << "nobody could not run the commands";

    const json line = json::parse(ReadFile(ports), nullptr, false);
    ASSERT_TRUE(line.is_object()) << ReadFile(ports);
    EXPECT_EQ(line["label"], Link() + " Communications Port (no access)");
    EXPECT_EQ(line["busy"], false);
    EXPECT_EQ(line["access"], false);
    ExpectOutputMatchesSchema("orvabsl ports --json", ReadFile(ports));

    // The group to join is named where the node has one other than root's.
    const std::string reason = ErrorExplanation(ReadFile(info), Link(), -13);
    struct stat node {};
    ASSERT_EQ(::stat(sim.Port().c_str(), &node), 0);
    const group* owner = ::getgrgid(node.st_gid);
    const std::string advice = node.st_gid != 0 && owner
                                   ? std::string("add your user to the group \"") + owner->gr_name + "\" that owns "
                                   : std::string("add your user to the port's group, usually dialout, and log in again");
    EXPECT_EQ(reason.rfind("the port could not be opened: permission denied (" + advice, 0), 0u) << ReadFile(info);
    // update words it as info does, on its own line under the box's text.
    std::string sentence = reason;
    sentence[0] = 'T';
    const std::string out = ReadFile(update);
    EXPECT_NE(out.find("Please check your serial cable and Comm Port choice.\nError -13\n\n" + sentence + ".\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(PortHoldersE2E, AMissingPortIsToldAsMissingByUpdate)
{
    const std::string gone = folder_ / "gone";
    const CommandRun run = RunShell(Orvabsl("update --yes --port " + gone) + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Comm Port \"" + gone + "\" isn't available.\nPlease choose a new Comm Port to use.\n\n"
                           "The port could not be opened: no such file or directory.\n"),
              std::string::npos)
        << run.out;
}
