// orvabsl identify against orvasim on a real pseudo-terminal: the reader, a
// logger with new firmware, one with old firmware, an instrument in its
// bootstrap loader, one that says nothing, and one on a long port name; and
// the commands that open a port, on ports that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

struct IdentifyCase {
    const char* name;
    std::vector<std::string> simArgs;
    int status;
    const char* out;  // stdout, exactly
    const char* err;  // a part of stderr
};

class IdentifyE2E : public ::testing::TestWithParam<IdentifyCase> {};

}  // namespace

TEST_P(IdentifyE2E, PrintsWhatTheInstrumentIs)
{
    const IdentifyCase& c = GetParam();
    OrvasimProcess sim(ORVASIM_EXE, c.simArgs);
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const fs::path base = fs::temp_directory_path() / ("orva-identify-" + std::to_string(::getpid()) + "-" + c.name);
    const fs::path log = base.string() + ".log";
    const fs::path err = base.string() + ".err";
    const CommandRun run = RunCommand("(" + std::string(ORVABSL_EXE) + " identify --port " + sim.Port() + " --log " +
                                      log.string() + " 2>" + err.string() + ")");
    const std::string errText = ReadFile(err);
    EXPECT_EQ(run.status, c.status) << run.out << errText;
    EXPECT_EQ(run.out, c.out);
    if (*c.err)
        EXPECT_NE(errText.find(c.err), std::string::npos) << errText;
    else
        EXPECT_EQ(errText, "");
    // The device protocol logs with the port's name as its tag.
    EXPECT_NE(ReadFile(log).find(sim.Port() + ": "), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
    fs::remove(log);
    fs::remove(err);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, IdentifyE2E,
    ::testing::Values(IdentifyCase{"reader",
                                   {},
                                   0,
                                   "version text: TX 1.73\nkind: 14 Tallix\nversion: 173\nfirmware: new\n"
                                   "capabilities: 0x001D3083\n",
                                   ""},
                      IdentifyCase{"logger",
                                   {"--kind", "3", "--version", "KELOX 1.19"},
                                   0,
                                   "version text: KELOX 1.19\nkind: 3 Kelox\nversion: 119\nfirmware: new\n"
                                   "capabilities: 0x00E7FFF7\n",
                                   ""},
                      IdentifyCase{"oldlogger",
                                   {"--kind", "1", "--old-firmware"},
                                   0,
                                   "version text: 1.10\nkind: 1 Kelo\nversion: 110\nfirmware: old\n"
                                   "capabilities: 0x0000331C\n",
                                   ""},
                      IdentifyCase{"loaderwaiting", {"--start", "loader-waiting"}, 1, "", "error -81: "},
                      IdentifyCase{"loaderconnected", {"--start", "loader-connected"}, 1, "", "error -80: "},
                      IdentifyCase{"silent", {"--fault", "silent"}, 1, "", "error -20: nothing answered"}),
    [](const auto& info) { return std::string(info.param.name); });

// A port name as long as Linux's stable names (/dev/serial/by-id/...): the
// port list gives it whole, and identify takes the name the list gives.
TEST(IdentifyLongPortName, ASimulatorLinkedAtASixtyCharacterPathIsListedAndIdentified)
{
    std::string link = (fs::temp_directory_path() / ("orva-by-id-" + std::to_string(::getpid()) + "-")).string();
    ASSERT_LT(link.size(), 60u);
    link += std::string(60 - link.size(), 'p');
    OrvasimProcess sim(ORVASIM_EXE, {"--link", link});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const fs::path log = link + ".log";
    const CommandRun ports =
        RunCommand("ORVABSL_EXTRA_PORTS=" + link + " " + ORVABSL_EXE + " ports --log " + log.string());
    EXPECT_EQ(ports.status, 0);
    EXPECT_NE(ports.out.find(link + "\t"), std::string::npos) << ports.out;

    const CommandRun run = RunCommand(std::string(ORVABSL_EXE) + " identify --port " + link + " --log " + log.string());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("version text: TX 1.73\n"), std::string::npos) << run.out;
    // The device protocol's log tag is the whole name.
    EXPECT_NE(ReadFile(log).find(link + ": "), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
    fs::remove(log);
}

namespace {

// A port that cannot be opened, for every command that opens one: the
// explanation is the system error of opening the port, not a protocol's code
// of the same number (-21 is also "nothing answered", -13 also "firmware not
// supported").
struct PortOpenCase {
    const char* name;
    const char* command;
    const char* path;  // below the test's folder; "" for the folder itself
    int code;
    const char* explanation;
};

class PortOpenFailure : public ::testing::TestWithParam<PortOpenCase> {};

fs::path PortFolder(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("orva-port-open-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    std::ofstream(dir / "plain-file") << "not a serial port\n";
    return dir;
}

}  // namespace

TEST_P(PortOpenFailure, IsExplainedAsTheSystemErrorOfTheOpen)
{
    const PortOpenCase& c = GetParam();
    const fs::path dir = PortFolder(c.name);
    const std::string port = *c.path ? (dir / c.path).string() : dir.string();
    const fs::path err = dir / "err.txt";
    const CommandRun run = RunCommand("(" + std::string(ORVABSL_EXE) + " " + c.command + " --port " + port + " --log " +
                                      (dir / "log.txt").string() + " 2>" + err.string() + ")");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(ReadFile(err), "orvabsl: " + port + ": error " + std::to_string(c.code) + ": " + c.explanation + "\n");
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Commands, PortOpenFailure,
                         ::testing::Values(PortOpenCase{"identifydirectory", "identify", "", -21,
                                                        "the port could not be opened: is a directory"},
                                           PortOpenCase{"identifymissing", "identify", "missing", -2,
                                                        "the port could not be opened: no such file or directory"},
                                           PortOpenCase{"identifyfile", "identify", "plain-file", -25,
                                                        "the port could not be opened: it is not a serial port"},
                                           PortOpenCase{"settingsdirectory", "logger-settings", "", -21,
                                                        "the port could not be opened: is a directory"},
                                           PortOpenCase{"flashdirectory", "flash", "", -21,
                                                        "the port could not be opened: is a directory"},
                                           PortOpenCase{"flashmissing", "flash", "missing", -2,
                                                        "the port could not be opened: no such file or directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A port the user may not open: EACCES (-13) is the system's "permission
// denied", not the device protocol's -13. Root opens whatever it likes, so as
// root the command runs as nobody.
TEST(PortOpenPermission, IsExplainedAsPermissionDeniedWithTheGroupHint)
{
    std::string prefix;
    if (::geteuid() == 0) {
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (RunCommand(prefix + "true").status != 0) GTEST_SKIP() << "cannot run as nobody; see ExplainTable";
    }
    const fs::path dir = PortFolder("permission");
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const fs::path port = dir / "plain-file";
    fs::permissions(port, fs::perms::none);
    for (const char* command : {"identify", "flash"}) {
        SCOPED_TRACE(command);
        const CommandRun run = RunShell("(" + prefix + ORVABSL_EXE + " " + command + " --port " + port.string() +
                                        " --log /dev/null)" + " 2>&1 >/dev/null");
        EXPECT_EQ(run.out,
                  "orvabsl: " + port.string() +
                      ": error -13: the port could not be opened: permission denied (add your user to the port's group, "
                  "usually dialout, and log in again)\n");
    }
    fs::remove_all(dir);
}
