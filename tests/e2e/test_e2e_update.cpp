// orvabsl update against orvasim on a real pseudo-terminal: a reader with
// older firmware and settings of its own comes back with the built-in
// firmware and the same settings; an update interrupted in the transfer,
// and one interrupted once the new firmware runs, are finished by a second
// update with the settings saved by the first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "e2e/ReaderUpdateBench.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNonDefault = {"--version", "170",   "--set", "sn=TX-555", "--set",
                                              "contr=7",   "--set", "i=LAB3", "--set",     "cal3=XY30 1.0 0.0"};

// A reader at 1.70 with settings of its own, updated by orvabsl update.
class UpdateE2E : public ::testing::Test, public ReaderUpdateBench {
protected:
    UpdateE2E() : ReaderUpdateBench("orva-update-e2e-", kNonDefault) {}
};

TEST_F(UpdateE2E, AReaderComesBackWithTheNewFirmwareAndItsOwnSettings)
{
    const std::string original = Original();
    ASSERT_NE(original.find("sn=TX-555\n"), std::string::npos) << original;
    const std::string dump = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    std::string err;
    const CommandRun run = Update("", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(err, "");
    const std::string last = LastLine(run.out);
    EXPECT_EQ(last.rfind("Successfully updated firmware in ", 0), 0u) << run.out;
    EXPECT_EQ(last.substr(last.size() - 9), " seconds.");
    EXPECT_NE(run.out.find("Saving settings for this Tallix...\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(SettingsFile()));

    const CommandRun info = RunShell(std::string(ORVABSL_EXE) + " info --port " + Link() + " --log " +
                                     (folder_ / "log.txt"));
    EXPECT_NE(info.out.find("version text: TX 1.73\n"), std::string::npos) << info.out;

    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(ReadFile(dump), original);
    // The data memory was erased, and the clock set, by the new firmware.
    EXPECT_NE(sim.Stderr().find("host sent \"yes\\r\""), std::string::npos);
    EXPECT_NE(sim.Stderr().find("host sent \"set -sec "), std::string::npos);
}

TEST_F(UpdateE2E, AnUpdateCutInTheTransferIsFinishedByTheNextWithTheSavedSettings)
{
    const std::string original = Original();
    const std::string dump = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump, {"--pull-cable", "300"}));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    std::string err;
    CommandRun run = Update("", &err);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(err.find("Firmware Upload Error:\nThe Tallix Firmware Updater encountered an error working with your "
                       "Tallix.\n\nPlease try again.\n\n[Error "),
              std::string::npos)
        << err;
    EXPECT_EQ(LastLine(err).rfind("orvabsl: " + Link() + ": error -", 0), 0u) << err;
    EXPECT_TRUE(fs::exists(SettingsFile()));

    // The instrument waits in its loader; the next update finds it there.
    run = Update("", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(run.out.find("Saving settings"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(SettingsFile()));
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(ReadFile(dump), original);
}

TEST_F(UpdateE2E, AnUpdateCutAtTheFirmwareCheckIsFinishedWithoutLosingTheSettings)
{
    const std::string original = Original();
    const std::string dump = folder_ / "after.txt";
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(dump, {"--unplug-at", "post"}));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    std::string err;
    CommandRun run = Update("", &err);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(err.find("Firmware Error:\nThe new firmware for your Tallix is corrupt!"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(SettingsFile()));

    // The new firmware runs with factory settings and no serial number. The
    // next update keeps the settings file rather than saving those over it,
    // and asks: --yes does not answer that, naming the serial number does.
    run = Update("--yes", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("Unfinished Update:\nThe Tallix Firmware Updater found the settings of a Tallix with serial "
                       "number \"TX-555\""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("run again with --restore-unfinished-to 'TX-555'"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(SettingsFile()));
    run = Update("--restore-unfinished-to TX-555", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_FALSE(fs::exists(SettingsFile()));
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(ReadFile(dump), original);
}

TEST_F(UpdateE2E, TheFactoryOptionsNeedFactoryMode)
{
    std::string err;
    CommandRun run = Update("--keep-data", &err);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(err.find("--keep-data needs --factory"), std::string::npos) << err;
    run = Update("--new-sn TX-1", &err);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(err.find("--new-sn needs --factory"), std::string::npos) << err;
}

}  // namespace
