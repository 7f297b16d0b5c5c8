// Recorded sessions replayed against the current updater: orvasim --replay
// plays the instrument's side of a recording (tests/fixtures/recordings,
// made by make_recordings.sh there with orvabsl --record) and checks that
// orvabsl sends what it sent then; orvabsl must end as it ended then. A
// change in what the updater says to an instrument, in which order or at
// which speed, shows up here with the recorded and the sent text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

struct ReplayCase {
    const char* name;
    const char* recording;  // in tests/fixtures/recordings
    int status;             // orvabsl's exit status then
    const char* said;       // a line orvabsl wrote then (stdout or stderr)
};

void PrintTo(const ReplayCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReplayCase kCases[] = {
    {"healthy", "update-healthy.jsonl", 0, "Successfully updated firmware in "},
    {"pulled_in_transfer", "update-pulled-in-transfer.jsonl", 1, "Firmware Upload Error:\n"},
    {"interrupted_restore", "update-interrupted-restore.jsonl", 1,
     "Settings Error:\nThe Tallix Firmware Updater failed to restore the settings for your Tallix."},
};

class Replay : public ::testing::TestWithParam<ReplayCase> {
protected:
    TempFolder folder_{"orva-replay-"};
};

}  // namespace

TEST_P(Replay, TheCurrentUpdaterSaysWhatItSaidThen)
{
    const ReplayCase& c = GetParam();
    // The firmware file of the recordings, made again: the generator's
    // output depends on nothing but its arguments.
    const CommandRun made = RunShell(std::string(MAKE_KIND_FIRMWARE_EXE) + " --kind 14 --version 174 --out " +
                                     folder_.Path().string());
    ASSERT_EQ(made.status, 0) << made.out;

    const std::string recording = std::string(ORVA_FIXTURES_DIR) + "/recordings/" + c.recording;
    OrvasimProcess sim(ORVASIM_EXE, {"--replay", recording, "--link", folder_ / "port"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const std::string errPath = folder_ / "err.txt";
    const CommandRun run = RunShell("XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " update --port " +
                                    (folder_ / "port") + " --factory --yes --file " + (folder_ / "TX-1-74.txt") +
                                    " --log " + (folder_ / "log.txt") + " </dev/null 2>" + errPath);
    const std::string err = ReadFile(errPath);
    EXPECT_EQ(run.status, c.status) << run.out << err;
    EXPECT_NE((run.out + err).find(c.said), std::string::npos) << run.out << err;

    EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("orvasim: replay: complete, "), std::string::npos) << sim.Stderr();
    EXPECT_EQ(sim.Stderr().find("mismatch"), std::string::npos) << sim.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Recorded, Replay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReplayCase>& info) { return info.param.name; });

TEST(ReplayMismatch, ADifferentCommandIsToldWithBothTexts)
{
    TempFolder folder("orva-replay-mismatch-");
    const std::string recording = std::string(ORVA_FIXTURES_DIR) + "/recordings/update-healthy.jsonl";
    OrvasimProcess sim(ORVASIM_EXE, {"--replay", recording, "--link", folder / "port"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    // Not an update: orvabsl info asks what an update asks first, then
    // something the recording does not hold.
    const CommandRun run = RunShell(std::string(ORVABSL_EXE) + " sensor --port " + (folder / "port") + " --log " +
                                    (folder / "log.txt") + " 2>&1");
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_EQ(sim.Stop(), 1);
    EXPECT_NE(sim.Stderr().find("orvasim: replay mismatch: line "), std::string::npos) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("\", the host sent \""), std::string::npos) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("orvasim: replay: failed, "), std::string::npos) << sim.Stderr();
}
