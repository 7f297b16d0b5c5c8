// What orvabsl carries of a reader's settings when something is odd, against
// orvasim on a real pseudo-terminal: a damaged settings file is restored in
// part (exit 3) or refused (exit 1) and never writes a wrong value, and a
// reader without any calibration entry is updated with its other settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "e2e/ReaderUpdateBench.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

const std::vector<std::string> kReader = {"--version", "170",  "--set", "sn=TX-555", "--set",
                                          "contr=7",   "--set", "i=LAB3"};

const std::string kHeader = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\ntype=\"TX\"\r\n";

struct DamagedCase {
    const char* name;
    std::string lines;  // after the header and the type line
    int status;
    const char* err;    // stderr, exactly (FILE: the file's path, PORT: the port's)
    const char* sn;     // the reader's settings afterwards
    const char* contr;
};

class DamagedFileE2E : public ::testing::TestWithParam<DamagedCase> {
protected:
    TempFolder folder_{"orva-damaged-e2e-"};
};

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

TEST_P(DamagedFileE2E, RestoresWhatIsWholeAndNothingWrong)
{
    const DamagedCase& c = GetParam();
    const std::string dump = folder_ / "dump.txt";
    std::vector<std::string> args = kReader;
    args.insert(args.end(), {"--dump-settings", dump});
    OrvasimProcess sim(ORVASIM_EXE, args);
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string file = folder_ / "Tallix.settings.txt";
    WriteFile(file, kHeader + c.lines);

    const std::string errPath = folder_ / "err.txt";
    const CommandRun run = RunShell(std::string(ORVABSL_EXE) + " settings restore --port " + sim.Port() +
                                    " --file " + file + " --log " + (folder_ / "log.txt") + " 2>" + errPath);
    EXPECT_EQ(run.status, c.status) << run.out << ReadFile(errPath);
    EXPECT_EQ(ReadFile(errPath), Replace(Replace(c.err, "FILE", file), "PORT", sim.Port()));
    if (c.status == 1) {
        EXPECT_EQ(run.out, "");
    }
    ASSERT_EQ(sim.Stop(), 0);
    const std::string after = ReadFile(dump);
    EXPECT_NE(after.find("\nsn=" + std::string(c.sn) + "\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\ncontr=" + std::string(c.contr) + "\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\ni=LAB3\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileE2E,
    ::testing::Values(
        DamagedCase{"CutValue", "sn=\"TX-777\"\r\ncontr=\"3", 3,
                    "warning -35: some settings could not be written back; check them on the instrument\n"
                    "warning -35: damaged in the settings file, not written: contr\n",
                    "TX-777", "7"},
        DamagedCase{"OpenQuote", "sn=\"TX-777\r\ncontr=\"3\"\r\n", 3,
                    "warning -35: some settings could not be written back; check them on the instrument\n"
                    "warning -35: damaged in the settings file, not written: sn\n",
                    "TX-555", "3"},
        DamagedCase{"NulByte", std::string("sn=\"TX\0-777\"\r\ncontr=\"3\"\r\n", 25), 3,
                    "warning -35: some settings could not be written back; check them on the instrument\n"
                    "warning -35: damaged in the settings file, not written: sn\n",
                    "TX-555", "3"},
        DamagedCase{"HugeNumber", "sn=\"TX-777\"\r\ncontr=\"4294967295\"\r\n", 3,
                    "warning -35: some settings could not be written back; check them on the instrument\n"
                    "warning -35: damaged in the settings file, not written: contr\n",
                    "TX-777", "7"},
        DamagedCase{"NoSetting", "", 1,
                    "orvabsl: PORT: error -107: the settings file holds no setting to restore (FILE)\n", "TX-555", "7"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

class NoCalibrationE2E : public ::testing::Test, public ReaderUpdateBench {
protected:
    NoCalibrationE2E()
        : ReaderUpdateBench("orva-nocal-e2e-", {"--version", "170", "--set", "sn=TX-556", "--set", "contr=6",
                                                "--set", "i=FIELD", "--set", "cal0=", "--set", "cal1=", "--set",
                                                "cal2="})
    {
    }
};

}  // namespace

TEST_F(NoCalibrationE2E, ReaderWithoutAnyCalibrationEntryIsUpdatedAndKeepsItsSettings)
{
    const std::string original = Original();
    ASSERT_NE(original.find("\ncal0=\n"), std::string::npos) << original;
    const std::string dump = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    std::string err;
    const CommandRun run = Update("--yes", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(LastLine(run.out).rfind("Successfully updated firmware in ", 0), 0u) << run.out;
    ASSERT_EQ(sim.Stop(), 0);
    const std::string after = ReadFile(dump);
    for (const char* kept : {"\nsn=TX-556\n", "\ncontr=6\n", "\ni=FIELD\n"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept << " in\n" << after;
}
