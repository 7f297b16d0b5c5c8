// Recovering an update against orvasim on a real pseudo-terminal: the
// settings file's journal, a loader left waiting where the firmware's boot
// command does not reach it, a setting the reader does not keep, the
// question about an instrument without serial number, another reader's
// unfinished update, and orvabsl killed (SIGKILL) at every step of a run.
// In every case the reader ends with the settings it had, and nothing an
// operator changed in between is written over.
//
// One case per gtest case, so that ctest spreads them over the cores.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "e2e/ReaderUpdateBench.h"
#include "support/CommandRun.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kReader = {"--version", "170",     "--set", "sn=TX-555", "--set",
                                          "contr=7",   "--set",   "i=LAB3", "--set",    "cal3=XY30 1.0 0.0",
                                          "--set",     "adc15=1 2 3 4 5 6"};

class Recovery : public ::testing::Test, public ReaderUpdateBench {
protected:
    Recovery() : ReaderUpdateBench("orva-recovery-", kReader) {}

    std::string Journal() const { return SettingsFile() + ".state"; }

    // orvabsl update, killed with SIGKILL as soon as it prints a line that
    // starts with line. True when it was killed there.
    bool UpdateKilledAt(const std::string& line)
    {
        int out[2];
        if (::pipe(out) != 0) return false;
        const std::string command = "XDG_DATA_HOME=" + (folder_ / "data") + " exec " + ORVABSL_EXE +
                                    " update --yes --port " + Link() + " --log " + (folder_ / "log.txt") +
                                    " </dev/null 2>>" + (folder_ / "killed-err.txt");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string seen;
        bool killed = false;
        char buffer[512];
        ssize_t n;
        while (!killed && (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            seen.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t start = 0, nl; (nl = seen.find('\n', start)) != std::string::npos; start = nl + 1) {
                if (seen.compare(start, line.size(), line) == 0) {
                    ::kill(pid, SIGKILL);
                    killed = true;
                    break;
                }
            }
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

// A run that fails at the loader start erased nothing: the operator changes
// the reader, and the next run keeps what the reader holds now instead of
// writing the older file back.
TEST_F(Recovery, AFileLeftBeforeAnyEraseNeverOverwritesNewerSettings)
{
    const std::string dump = folder_ / "dump.txt";
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(dump, {"--boot", "error"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    std::string err;
    CommandRun run = Update("", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_TRUE(fs::exists(SettingsFile()));
    // The journal says the erase never began.
    EXPECT_NE(ReadFile(Journal()).find("erase=\"not yet\""), std::string::npos);
    ASSERT_EQ(sim->Stop(), 0);

    // Recalibrated and renamed, the loader mended: the same reader with two
    // values changed.
    const std::string after = folder_ / "after.txt";
    sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE,
                                           SimArgs(after, {"--set", "i=LAB9", "--set", "cal3=XY31 1.5 0.5"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    run = Update("", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(sim->Stop(), 0);
    const std::string settings = ReadFile(after);
    EXPECT_NE(settings.find("i=LAB9\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("cal3=XY31 1.5 0.5\n"), std::string::npos) << settings;
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

// A reader left waiting in its loader, deaf at 9600 baud: the update finds
// it, connects where it listens, programs it and restores the file.
TEST_F(Recovery, ALoaderLeftWaitingAndDeafAtTheFirmwaresBaudIsUpdated)
{
    const std::string original = Original();
    const std::string first = folder_ / "first.txt";
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(first, {"--pull-at", "W:100"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    std::string err;
    EXPECT_EQ(Update("", &err).status, 1) << err;
    ASSERT_TRUE(fs::exists(Journal()));
    ASSERT_EQ(sim->Stop(), 0);

    // A power cycle later: the reader is in its loader, waiting, deaf to
    // the firmware's baud, its settings gone with the erased flash.
    const std::string second = folder_ / "second.txt";
    sim = std::make_unique<OrvasimProcess>(
        ORVASIM_EXE, SimArgs(second, {"--start", "loader-waiting", "--loader-deaf-at", "9600"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    const CommandRun run = Update("", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(second), original);
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_FALSE(fs::exists(Journal()));
}

// A reader that answers OK to the contrast but keeps its own: exit status
// 3 with the setting named and the file kept; once mended, the next run
// restores it.
TEST_F(Recovery, ASettingNotKeptEndsWithStatus3AndTheNextRunRestoresIt)
{
    const std::string original = Original();
    const std::string first = folder_ / "first.txt";
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(first, {"--forget-setting", "contr"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    std::string err;
    CommandRun run = Update("", &err);
    EXPECT_EQ(run.status, 3) << run.out << err;
    EXPECT_NE(err.find("did not read back as written: contr."), std::string::npos) << err;
    EXPECT_NE(err.find("settings not back as written: contr"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(SettingsFile()));

    // The reader keeps the contrast from now on: the next run restores the
    // file again, and everything comes back.
    run = Update("", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(first), original);
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

// The only copy waits and the reader reports no serial number: without
// the serial number named the question is answered Cancel, and Cancel
// changes nothing at all.
TEST_F(Recovery, CancelWithoutATerminalLeavesTheOnlyCopyAsItIs)
{
    const std::string first = folder_ / "first.txt";
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(first, {"--pull-at", "post"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    std::string err;
    EXPECT_EQ(Update("", &err).status, 1) << err;
    ASSERT_TRUE(fs::exists(Journal()));
    const std::string file = ReadFile(SettingsFile());
    const std::string journal = ReadFile(Journal());

    const CommandRun run = Update("", &err);
    EXPECT_NE(run.status, 0) << run.out << err;
    EXPECT_NE(err.find("(Cancel: if these are this instrument's settings, run again with --restore-unfinished-to "
                       "'TX-555')"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("run the update again"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(SettingsFile()), file);
    EXPECT_EQ(ReadFile(Journal()), journal);
    ASSERT_EQ(sim->Stop(), 0);
}

// Reader A's update is unfinished; reader B is connected: B is left alone
// and A's file kept, unless --set-aside-unfinished moves it (with its
// journal) into the archive, and B is updated. --yes alone does not.
TEST_F(Recovery, AnotherReadersUnfinishedUpdateIsSetAsideOnlyWhenAsked)
{
    const std::string first = folder_ / "first.txt";
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(first, {"--pull-at", "W:100"}));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    std::string err;
    EXPECT_EQ(Update("", &err).status, 1) << err;
    ASSERT_TRUE(fs::exists(Journal()));
    ASSERT_EQ(sim->Stop(), 0);
    const std::string fileA = ReadFile(SettingsFile());

    // Reader B, as it is before anything is tried on it.
    const std::string b = folder_ / "b.txt";
    std::vector<std::string> readerB = {"--version", "170", "--set", "sn=TX-888", "--set", "i=FIELD2"};
    sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(b, readerB));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    ASSERT_EQ(sim->Stop(), 0);
    const std::string originalB = ReadFile(b);
    sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(b, readerB));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    CommandRun run = Update("--yes", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("\"TX-555\""), std::string::npos) << err;
    EXPECT_NE(err.find("(\"TX-888\")"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(SettingsFile()), fileA);
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(b), originalB);

    sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(b, readerB));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    run = Update("--set-aside-unfinished", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(b), originalB);
    EXPECT_FALSE(fs::exists(SettingsFile()));
    bool fileKept = false;
    bool journalKept = false;
    for (const auto& entry : fs::directory_iterator(fs::path(SettingsFile()).parent_path() / "archive")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("TX-TX-555-", 0) != 0) continue;
        if (entry.path().extension() == ".state") journalKept = true;
        else if (ReadFile(entry.path().string()) == fileA) fileKept = true;
    }
    EXPECT_TRUE(fileKept);
    EXPECT_TRUE(journalKept);
}

// orvabsl killed with SIGKILL at a step of the update: the next run
// finishes it, and the reader has every setting it had.
class KilledAt : public Recovery, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledAt, TheNextRunFinishesWithTheOriginalSettings)
{
    const std::string original = Original();
    const std::string dump = folder_ / "dump.txt";
    // Unpaced: the kill comes as soon as the step's line is read, while the
    // step is under way or just after it.
    auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, SimArgs(dump));
    ASSERT_FALSE(sim->Port().empty()) << sim->Stderr();
    ASSERT_TRUE(UpdateKilledAt(GetParam())) << ReadFile(folder_ / "killed-err.txt");
    // The port the killed run held is closed; the reader is as the kill
    // left it.
    std::string err;
    CommandRun run = Update("--yes", &err);
    // Killed once the new firmware ran, the reader has lost its serial
    // number: the operator is asked to name the one the waiting settings
    // hold, and does.
    if (run.status == 1 && err.find("--restore-unfinished-to 'TX-555'") != std::string::npos)
        run = Update("--restore-unfinished-to TX-555", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_FALSE(fs::exists(Journal()));
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(dump), original);
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledAt,
                         ::testing::Values("Connecting to Tallix", "Saving settings", "Starting the firmware loader",
                                           "Erasing firmware memory", "Uploading new firmware code",
                                           "Restarting the Tallix", "Restoring settings", "Erasing old data"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
