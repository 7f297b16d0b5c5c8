// orvabsl sensor against orvasim on a real pseudo-terminal: the digital
// sensor behind the simulated reader, read as an update saves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

struct SensorCase {
    const char* name;
    std::vector<std::string> simArgs;
    int status;
    const char* out;  // stdout, exactly
    const char* err;  // stderr, exactly
};

class SensorE2E : public ::testing::TestWithParam<SensorCase> {};

}  // namespace

TEST_P(SensorE2E, PrintsWhatTheSensorHolds)
{
    const SensorCase& c = GetParam();
    OrvasimProcess sim(ORVASIM_EXE, c.simArgs);
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const fs::path base = fs::temp_directory_path() / ("orva-sensor-" + std::to_string(::getpid()) + "-" + c.name);
    const fs::path log = base.string() + ".log";
    const fs::path err = base.string() + ".err";
    const CommandRun run = RunCommand("(" + std::string(ORVABSL_EXE) + " sensor --port " + sim.Port() + " --log " +
                                      log.string() + " 2>" + err.string() + ")");
    EXPECT_EQ(run.status, c.status) << run.out << ReadFile(err);
    EXPECT_EQ(run.out, c.out);
    // An error names the port it happened on.
    EXPECT_EQ(ReadFile(err), std::string(c.err).empty() ? "" : "orvabsl: " + sim.Port() + ": " + c.err);
    // The sensor bus logs under its own tag.
    EXPECT_NE(ReadFile(log).find("OrvaSDI12: SDISendCommand sent \"?I!\""), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
    fs::remove(log);
    fs::remove(err);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, SensorE2E,
    ::testing::Values(
        // The reader answers "TX 1.73"; the sensor's short calibration 2 takes the table of its version.
        SensorCase{"nivoe",
                   {"--sensor-type", "122", "--sensor-version", "360"},
                   0,
                   "identification: CORVANE Nivoe 360DS0012345\naddress: 0\ntype: 122\nsensor version: 360\n"
                   "sn: DS0012345\ncalibration: 0.250 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5\n"
                   "calibration2: 1 1.39619 2.03054 2.54573 2.9907\n",
                   ""},
        // The digital sensor kind, a sensor telling its type as "]", with a third calibration.
        SensorCase{"kind10",
                   {"--kind", "10", "--sensor-type", "93", "--sensor-version", "410", "--sensor-type-char"},
                   0,
                   "identification: CORVANE DS-093410DS0012345\naddress: 0\ntype: 93\nsensor version: 410\n"
                   "sn: DS0012345\ncalibration: 0.250 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5\n"
                   "calibration2: 1 1.5 2.0 2.5 3.0\ncalibration3: 7 8 9\n",
                   ""},
        // A reader with nothing on its bus.
        SensorCase{"nosensor", {}, 1, "", "error -21: no sensor answered on the reader's bus\n"}),
    [](const auto& info) { return std::string(info.param.name); });
