// orvabsl info against orvasim on a real pseudo-terminal: the reader, a kind
// that needs the access code, an instrument left in its bootstrap loader
// (waiting, or connected), and one that says nothing, where the command also
// looks for a loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

struct InfoCase {
    const char* name;
    std::vector<std::string> simArgs;
    int status;
    const char* out;  // stdout, exactly
    const char* err;  // stderr, exactly
    const char* logged;  // a piece of the log
};

class InfoE2E : public ::testing::TestWithParam<InfoCase> {};

}  // namespace

TEST_P(InfoE2E, TellsWhatAnUpdateWouldFind)
{
    const InfoCase& c = GetParam();
    OrvasimProcess sim(ORVASIM_EXE, c.simArgs);
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const fs::path base = fs::temp_directory_path() / ("orva-info-" + std::to_string(::getpid()) + "-" + c.name);
    const fs::path log = base.string() + ".log";
    const fs::path err = base.string() + ".err";
    const CommandRun run = RunShell(std::string(ORVABSL_EXE) + " info --port " + sim.Port() + " --log " +
                                    log.string() + " 2>" + err.string());
    EXPECT_EQ(run.status, c.status) << run.out << ReadFile(err);
    EXPECT_EQ(run.out, c.out);
    // An error names the port it happened on.
    EXPECT_EQ(ReadFile(err), std::string(c.err).empty() ? "" : "orvabsl: " + sim.Port() + ": " + c.err);
    const std::string logText = ReadFile(log);
    EXPECT_NE(logText.find(c.logged), std::string::npos) << logText;
    EXPECT_EQ(sim.Stop(), 0);
    fs::remove(log);
    fs::remove(err);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, InfoE2E,
    ::testing::Values(InfoCase{"reader",
                               {},
                               0,
                               "kind: 14 Tallix\nversion: 173\nversion text: TX 1.73\nupdatable: yes\n"
                               "hardware revision: C\nbattery: 87%\n",
                               "",
                               "Orva_protocol: OPConnect successfully connected to device"},
                      // A kind that takes the access code first, and checks no battery.
                      InfoCase{"hy4login",
                               {"--kind", "15"},
                               0,
                               "kind: 15 Hydrel 4\nversion: 173\nversion text: HY4 1.73\nupdatable: yes\n"
                               "hardware revision: C\n",
                               "",
                               "Orva_protocol: OPConnect successfully logged into the device"},
                      InfoCase{"loaderwaiting",
                               {"--start", "loader-waiting"},
                               0,
                               "loader: waiting\n",
                               "",
                               "Orva_protocol: OPConnect found the OrvaBSL listening (-81)"},
                      InfoCase{"loaderconnected",
                               {"--start", "loader-connected"},
                               0,
                               "loader: active\n",
                               "",
                               "Orva_protocol: OPConnect found the OrvaBSL listening (-80)"},
                      InfoCase{"silent",
                               {"--fault", "silent"},
                               1,
                               "",
                               "error -20: nothing answered on the port\n",
                               "OrvaBSL: BSLCheck didn't get a response from the OrvaBSL"}),
    [](const auto& info) { return std::string(info.param.name); });
