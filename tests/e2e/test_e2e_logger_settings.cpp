// orvabsl logger-settings against orvasim on a real pseudo-terminal: a
// Kelox with everything, a chosen selection (the trait is read before the
// radio), and a Kelo with old firmware.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

// Describes one logger case: the simulator's arguments, an optional mask, and the exact exit
// status, stdout and stderr expected.
struct LoggerCase {
    const char* name;
    std::vector<std::string> simArgs;
    // An empty string means no --mask is passed. The test checks this by looking at the first
    // character only.
    const char* mask;  // --mask, or empty for the default selection
    int status;
    const char* out;  // stdout, exactly
    // Defaults to empty, so a case that gives no error text expects nothing at all on stderr.
    const char* err = "";  // stderr, exactly
};

// Found through argument lookup in the same anonymous namespace, so gtest names a case by its name
// rather than dumping its bytes.
void PrintTo(const LoggerCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoggerSettingsE2E : public ::testing::TestWithParam<LoggerCase> {};

}  // namespace

// Compares stdout and stderr exactly. It then searches the log for the port's name and makes sure
// the simulator's secrets are not in it.
TEST_P(LoggerSettingsE2E, PrintsTheSettingsRead)
{
    const LoggerCase& c = GetParam();
    OrvasimProcess sim(ORVASIM_EXE, c.simArgs);
    // An empty port means the simulator did not come up, and its stderr is printed to show why.
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    // The pid and the case name go into every temporary path, so concurrent runs and different
    // cases never write to the same log or error file.
    const fs::path base =
        fs::temp_directory_path() / ("orva-logger-settings-" + std::to_string(::getpid()) + "-" + c.name);
    const fs::path log = base.string() + ".log";
    const fs::path err = base.string() + ".err";
    std::string command = std::string(ORVABSL_EXE) + " logger-settings --port " + sim.Port() + " --log " + log.string();
    if (*c.mask) command += std::string(" --mask ") + c.mask;
    // The parentheses run orvabsl in one subshell with its stderr sent to the error file, so only
    // stdout is left for the run's output.
    const CommandRun run = RunCommand("(" + command + " 2>" + err.string() + ")");
    EXPECT_EQ(run.status, c.status) << run.out << ReadFile(err);
    EXPECT_EQ(run.out, c.out);
    // An error names the port it happened on.
    EXPECT_EQ(ReadFile(err), std::string(c.err).empty() ? "" : "orvabsl: " + sim.Port() + ": " + c.err);

    const std::string logText = ReadFile(log);
    // At least one log line names the port followed by ": ".
    EXPECT_NE(logText.find(sim.Port() + ": "), std::string::npos);
    // The simulated logger's APN password and key never reach the log.
    EXPECT_EQ(logText.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(logText.find("0123456789ABCDEF"), std::string::npos);
    // The simulator must exit with 0 once orvabsl has finished with the port.
    EXPECT_EQ(sim.Stop(), 0);
    fs::remove(log);
    fs::remove(err);
}

// The reported mask is the mask asked for plus bits orvabsl adds; with no mask given, the Kelox
// reports 0x07FFEFFF. For example, the selection case asks for 0x8001400 and reports 0x0800140C,
// which adds 0x4 and 0x8 and prints version and trait beside the chosen lines. olderkeloxposition
// asks for 0x1E110 and reports 0x114, so the bits of 0x1E000 are dropped and error -35 names four
// settings. passwd and authkey print as asterisks.
INSTANTIATE_TEST_SUITE_P(Loggers, LoggerSettingsE2E,
                         ::testing::Values(LoggerCase{"kelox",
                                                      {"--kind", "3", "--version", "KELOX 2.02"},
                                                      "",
                                                      0,
                                                      "result: 1\n"
                                                      "mask: 0x07FFEFFF\n"
                                                      "version=KELOX 2.02\n"
                                                      "deviceid=00A1B2C3\n"
                                                      "name=KELOX001\n"
                                                      "sn=SN-20391\n"
                                                      "trait=16393\n"
                                                      "wake=15\n"
                                                      "padc=60\n"
                                                      "ports=1 2 0 4 0\n"
                                                      "depth=10 20 30 40 50\n"
                                                      "ADC15 slopes=120 121 122 123 124\n"
                                                      "ADC15 offsets=20 21 22 23 24\n"
                                                      "ADC30 slopes=128 129 130 131 132\n"
                                                      "ADC30 offsets=10 11 12 13 14\n"
                                                      "rmode=0\n"
                                                      "rch=3\n"
                                                      "rsch=6699\n"
                                                      "data=3\n"
                                                      "site=North Field Station\n"
                                                      "lat=+46.73120\n"
                                                      "lon=-117.17960\n"
                                                      "timezone=-28\n"
                                                      "report=1\n"
                                                      "apn=internet.example\n"
                                                      "user=orva\n"
                                                      "passwd=********\n"
                                                      "host=data.example.net\n"
                                                      "authkey=********\n"
                                                      "ipport=5020\n"},
                                           // Only the radio channel, its version and the build
                                           // info: the trait is read first to know the radio.
                                           LoggerCase{"selection",
                                                      {"--kind", "3", "--version", "KELOX 2.02"},
                                                      "0x8001400",
                                                      0,
                                                      "result: 1\n"
                                                      "mask: 0x0800140C\n"
                                                      "version=KELOX 2.02\n"
                                                      "trait=16393\n"
                                                      "rch=3\n"
                                                      "rver=1084\n"
                                                      "OrvaBuild=B1234-rel\n"},
                                           LoggerCase{"oldkelo",
                                                      {"--kind", "1", "--old-firmware"},
                                                      "211",
                                                      0,
                                                      "result: 1\n"
                                                      "mask: 0x00000215\n"
                                                      "version=1.10\n"
                                                      "name=KELO0001\n"
                                                      "wake=15\n"
                                                      "rmode=0\n"},
                                           // A Kelox of 1.73 lacks the newer settings: some of
                                           // the selection fails.
                                           LoggerCase{"olderkelox",
                                                      {"--kind", "3", "--version", "KELOX 1.73"},
                                                      "0x2010",
                                                      1,
                                                      "result: -35\n"
                                                      "mask: 0x00000014\n"
                                                      "version=KELOX 1.73\n"
                                                      "wake=15\n",
                                                      "error -35: selected but not read: depth\n"},
                                           // Nor the depths and the position: all are named.
                                           LoggerCase{"olderkeloxposition",
                                                      {"--kind", "3", "--version", "KELOX 1.73"},
                                                      "0x1E110",
                                                      1,
                                                      "result: -35\n"
                                                      "mask: 0x00000114\n"
                                                      "version=KELOX 1.73\n"
                                                      "wake=15\n"
                                                      "data=3\n",
                                                      "error -35: selected but not read: depth, site, lat, lon\n"}));

// Each bad argument must be refused on its own, and none of these cases ever reaches a serial
// port.
TEST(LoggerSettingsArguments, AreCheckedBeforeAnyPortIsOpened)
{
    const std::string exe = ORVABSL_EXE;
    // Each case gives the arguments, the expected exit status, and a piece of text that must
    // appear somewhere in the output.
    struct Case {
        const char* args;
        int status;
        const char* part;
    };
    // The expected status is 2 for the usage error, 1 for a refused value and 0 for help.
    // "12345678Z" holds a character that is not hex, and "0x123456789" has nine hex digits. The
    // printf call puts an escape byte into the port name.
    const Case cases[] = {
        // The port is required: its absence is a usage error naming it.
        {"", 2, "orvabsl: logger-settings: option --port is required"},
        {"--port ttyS0 --mask 12345678Z", 1, "error -11: --mask takes a hexadecimal number"},
        {"--port ttyS0 --mask 0x123456789", 1, "error -11: --mask takes a hexadecimal number"},
        // An escape in a port name is refused before anything is opened.
        {"--port \"$(printf 'tty\\033[2JS0')\"", 1,
         "error -11: the port name is longer than 4095 characters or holds a control character"},
        {"--help", 0, "usage: orvabsl logger-settings -p PORT [--mask HEX] [--log LOG]"},
    };
    for (const Case& c : cases) {
        // The pieces are searched for anywhere in the output, so extra text around them still
        // passes.
        const CommandRun run = RunCommand(exe + " logger-settings " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.part), std::string::npos) << c.args << "\n" << run.out;
    }
}
