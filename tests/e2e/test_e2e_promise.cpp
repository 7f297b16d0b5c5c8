// The promise at its corners, against orvasim on real pseudo-terminals: two
// readers A and B share one data folder, as on a bench. Whatever interrupts
// an update, each reader ends with its own settings, or no run that changed
// them says it succeeded.
//
// One case per gtest case, so that ctest spreads them over the cores.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kReaderA = {"--version", "170", "--set", "sn=TX-32001", "--set", "i=ALPHA",
                                           "--set",     "contr=7", "--set", "cal3=XY30 1.0 0.0"};
const std::vector<std::string> kReaderB = {"--version", "170", "--set", "sn=TX-32002", "--set", "i=BRAVO",
                                           "--set",     "contr=4", "--set", "cal3=ZZ11 2.0 1.0"};

// orvabsl update running in the background, its stdout read line by line.
class BackgroundUpdate {
public:
    BackgroundUpdate(const std::string& commandLine)
    {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // env, so that the updater itself is the process signalled.
            const std::string exec = "exec env " + commandLine;
            ::execl("/bin/sh", "sh", "-c", exec.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    ~BackgroundUpdate()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // Reads until a line starts with prefix; false when the run ended first.
    bool WaitForLine(const std::string& prefix)
    {
        char buffer[512];
        for (;;) {
            for (std::size_t start = 0, nl; (nl = seen_.find('\n', start)) != std::string::npos; start = nl + 1)
                if (seen_.compare(start, prefix.size(), prefix) == 0) {
                    seen_.erase(0, nl + 1);
                    return true;
                }
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) { ::kill(pid_, signal); }
    int Wait()
    {
        if (pid_ <= 0) return status_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = status;
        return status;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = 0;
    std::string seen_;
};

class Promise : public ::testing::Test {
protected:
    std::string Link(const std::string& name) const { return folder_ / name; }
    std::string Dump(const std::string& name) const { return folder_ / (name + ".dump.txt"); }
    std::string DataFolder() const { return folder_ / "data/Corvane/OrvaBSL"; }
    std::string SettingsFile() const { return DataFolder() + "/Tallix.settings.txt"; }
    std::string Journal() const { return SettingsFile() + ".state"; }

    std::unique_ptr<OrvasimProcess> Reader(const std::string& name, std::vector<std::string> args,
                                           const std::vector<std::string>& more = {})
    {
        args.insert(args.end(), more.begin(), more.end());
        for (const std::string& a : {std::string("--dump-settings"), Dump(name), std::string("--link"), Link(name)})
            args.push_back(a);
        auto sim = std::make_unique<OrvasimProcess>(ORVASIM_EXE, args);
        EXPECT_FALSE(sim->Port().empty()) << sim->Stderr();
        return sim;
    }
    // A reader's settings as it holds them before anything is done to it.
    std::string Original(const std::string& name, const std::vector<std::string>& args)
    {
        auto sim = Reader(name + "-original", args);
        EXPECT_EQ(sim->Stop(), 0);
        return ReadFile(Dump(name + "-original"));
    }
    std::string Command(const std::string& args) const
    {
        return "XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " " + args + " --log " +
               (folder_ / "log.txt");
    }
    CommandRun Orvabsl(const std::string& args, std::string* err) const
    {
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run = RunShell(Command(args) + " </dev/null 2>" + errPath);
        *err = ReadFile(errPath);
        return run;
    }
    CommandRun Update(const std::string& name, const std::string& more, std::string* err) const
    {
        return Orvabsl("update --port " + Link(name) + " " + more, err);
    }
    // Cuts an update of reader name in its transfer: its settings file and
    // journal wait.
    void CutInTheTransfer(const std::string& name, const std::vector<std::string>& reader)
    {
        auto sim = Reader(name, reader, {"--pull-at", "W:100"});
        std::string err;
        EXPECT_EQ(Update(name, "--yes", &err).status, 1) << err;
        ASSERT_TRUE(fs::exists(Journal())) << err;
        ASSERT_EQ(sim->Stop(), 0);
    }
    // Who the simulated reader was asked to be, from its trace.
    static bool Booted(const OrvasimProcess& sim) { return sim.Stderr().find("host sent \"boot ") != std::string::npos; }

    TempFolder folder_{"orva-promise-"};
};

// Two runs on one data folder: the second stops before touching its reader,
// naming the first, so that A's settings file is never B's; A's next run
// gives A its own settings back.
TEST_F(Promise, TwoRunsSharingOneFolderNeverCrossRestore)
{
    const std::string originalA = Original("a", kReaderA), originalB = Original("b", kReaderB);
    auto simA = Reader("a", kReaderA, {"--trace"});
    auto simB = Reader("b", kReaderB, {"--trace"});
    {
        BackgroundUpdate updateA(Command("update --yes --port " + Link("a")) + " 2>/dev/null");
        ASSERT_TRUE(updateA.WaitForLine("Uploading new firmware code"));
        updateA.Signal(SIGSTOP);
        std::string err;
        const CommandRun runB = Update("b", "--yes", &err);
        EXPECT_EQ(runB.status, 1) << runB.out << err;
        EXPECT_NE(err.find("is in use by another update (process " + std::to_string(updateA.Pid()) + " on " +
                           Link("a") + ")"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("--per-port-settings"), std::string::npos) << err;
        EXPECT_FALSE(Booted(*simB));
        updateA.Signal(SIGKILL);
        updateA.Wait();
    }
    std::string err;
    const CommandRun again = Update("a", "--yes", &err);
    EXPECT_EQ(again.status, 0) << again.out << err;
    ASSERT_EQ(simA->Stop(), 0);
    ASSERT_EQ(simB->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("a")), originalA);
    EXPECT_EQ(ReadFile(Dump("b")), originalB);
}

// settings save never writes over the only copy of A's settings, and
// settings restore writes it into B only when the operator names whose it is.
TEST_F(Promise, SettingsSaveAndRestoreLeaveAJournalledFileAlone)
{
    const std::string originalB = Original("b", kReaderB);
    CutInTheTransfer("a", kReaderA);
    const std::string file = ReadFile(SettingsFile());
    auto simB = Reader("b", kReaderB);
    std::string err;
    CommandRun run = Orvabsl("settings save --port " + Link("b"), &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("the only copy of the settings of the Tallix \"TX-32001\""), std::string::npos) << err;
    EXPECT_EQ(ReadFile(SettingsFile()), file);
    run = Orvabsl("settings restore --port " + Link("b"), &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("--restore-unfinished-to 'TX-32001'"), std::string::npos) << err;
    ASSERT_EQ(simB->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("b")), originalB);
    EXPECT_EQ(ReadFile(SettingsFile()), file);
    EXPECT_TRUE(fs::exists(Journal()));
}

// A temporary file left beside a waiting settings file is never taken for
// the connected reader's settings, even when that reader cannot be read.
TEST_F(Promise, ALeftTemporaryFileIsNeverASourceOfSettings)
{
    const std::string originalB = Original("b", kReaderB);
    CutInTheTransfer("a", kReaderA);
    fs::copy_file(SettingsFile(), SettingsFile() + ".new");
    auto simB = Reader("b", kReaderB, {"--pull-at", "get -cal 1", "--trace"});
    std::string err;
    const CommandRun run = Update("b", "--yes", &err);
    EXPECT_NE(run.status, 0) << run.out << err;
    EXPECT_EQ(run.out.find("Successfully updated"), std::string::npos) << run.out;
    EXPECT_FALSE(Booted(*simB));
    ASSERT_EQ(simB->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("b")), originalB);
    EXPECT_TRUE(fs::exists(Journal()));
}

// A reader waiting in its loader on another port than the one A's update
// began on gets A's settings only when the operator names A's serial number;
// --yes is no such answer.
TEST_F(Promise, ALoaderOnAnotherPortNeedsTheSerialNumberNamed)
{
    const std::string originalA = Original("a", kReaderA);
    CutInTheTransfer("a", kReaderA);
    auto simB = Reader("b", kReaderB, {"--start", "loader-connected", "--trace"});
    std::string err;
    CommandRun run = Update("b", "--yes", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("waits in its bootstrap loader"), std::string::npos) << err;
    EXPECT_NE(err.find("run again with --restore-unfinished-to 'TX-32001'"), std::string::npos) << err;
    EXPECT_EQ(run.out.find("Erasing"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(Journal()));

    // The operator knows it is A, moved to another port: so be it.
    run = Update("b", "--restore-unfinished-to TX-32001", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(simB->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("b")), originalA);
    EXPECT_FALSE(fs::exists(Journal()));
}

// Ctrl-C after the loader was started, before any erase: the journal was
// written first, so another reader's update leaves A's file alone, and A's
// next run gives it back its own settings.
TEST_F(Promise, AStopAfterTheLoaderStartKeepsTheFileForItsOwnReader)
{
    const std::string originalA = Original("a", kReaderA), originalB = Original("b", kReaderB);
    {
        auto simA = Reader("a", kReaderA, {"--boot", "dead", "--trace"});
        BackgroundUpdate updateA(Command("update --yes --port " + Link("a")) + " 2>/dev/null");
        for (int i = 0; i < 500 && !Booted(*simA); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(Booted(*simA));
        updateA.Signal(SIGINT);
        const int status = updateA.Wait();
        // Stopped, or failed at the dead loader first: never a success.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        ASSERT_EQ(simA->Stop(), 0);
    }
    ASSERT_TRUE(fs::exists(Journal()));

    auto simB = Reader("b", kReaderB);
    std::string err;
    CommandRun run = Update("b", "--yes", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    ASSERT_EQ(simB->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("b")), originalB);

    // A, switched off and on, runs its firmware with its settings.
    auto simA = Reader("a", kReaderA);
    run = Update("a", "--yes", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(simA->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("a")), originalA);
    EXPECT_FALSE(fs::exists(Journal()));
}

// A reader without a serial number but with a name and calibration of its
// own is not given the waiting settings for --yes: the question says what
// differs, and nothing changes.
TEST_F(Promise, AReaderWithoutSerialNumberButItsOwnCalibrationIsAskedWhatDiffers)
{
    const std::vector<std::string> readerC = {"--version", "170", "--set", "sn=", "--set", "i=CHARLIE",
                                              "--set",     "cal3=QQ 9 9"};
    const std::string originalC = Original("c", readerC);
    CutInTheTransfer("a", kReaderA);
    auto simC = Reader("c", readerC, {"--trace"});
    std::string err;
    const CommandRun run = Update("c", "--yes", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("reports no serial number. It holds other values than those settings: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("cal03"), std::string::npos) << err;
    EXPECT_NE(err.find("--restore-unfinished-to 'TX-32001'"), std::string::npos) << err;
    EXPECT_FALSE(Booted(*simC));
    ASSERT_EQ(simC->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("c")), originalC);
}

// A serial number the reader cannot give stops the run before anything is
// erased; --accept-unread goes on and ends with exit status 3, naming it.
TEST_F(Promise, ASettingThatCannotBeReadStopsTheRunUntilGivenUp)
{
    auto sim = Reader("a", kReaderA, {"--fault", "sn-ok", "--trace"});
    std::string err;
    CommandRun run = Update("a", "--yes", &err);
    EXPECT_EQ(run.status, 1) << run.out << err;
    EXPECT_NE(err.find("could not read these settings from your Tallix: sn."), std::string::npos) << err;
    EXPECT_NE(err.find("run again with --accept-unread"), std::string::npos) << err;
    EXPECT_FALSE(Booted(*sim));

    run = Update("a", "--yes --accept-unread", &err);
    EXPECT_EQ(run.status, 3) << run.out << err;
    EXPECT_EQ(run.out.find("Successfully updated"), std::string::npos) << run.out;
    EXPECT_NE(err.find("settings not read before the update and not carried: sn"), std::string::npos) << err;
    ASSERT_EQ(sim->Stop(), 0);
    const std::string after = ReadFile(Dump("a"));
    EXPECT_NE(after.find("i=ALPHA\n"), std::string::npos) << after;
}

// Settings that should have come back and did not: exit status 3, never
// "Successfully updated", the file and journal as they were, and the
// history says so.
TEST_F(Promise, SettingsNotBackAreNeverASuccess)
{
    // A reader waiting in its loader, and no settings file at all.
    {
        auto sim = Reader("a", kReaderA, {"--start", "loader-waiting"});
        std::string err;
        const CommandRun run = Update("a", "--yes --json", &err);
        EXPECT_EQ(run.status, 3) << run.out << err;
        EXPECT_NE(run.out.find("\"result\":\"settings-not-restored\""), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Successfully updated"), std::string::npos) << run.out;
        ASSERT_EQ(sim->Stop(), 0);
    }
    const CommandRun history = RunShell(Command("history --json"));
    EXPECT_NE(history.out.find("\"result\":\"settings-not-restored\""), std::string::npos) << history.out;

    // A journalled file whose type line was edited by hand.
    CutInTheTransfer("a", kReaderA);
    std::string text = ReadFile(SettingsFile());
    text.replace(text.find("type=\"TX\""), 9, "type=\"QX\"");
    std::ofstream(SettingsFile(), std::ios::binary) << text;
    const std::string journal = ReadFile(Journal());
    auto sim = Reader("a", kReaderA, {"--start", "loader-waiting"});
    std::string err;
    const CommandRun run = Update("a", "--yes --restore-unfinished-to TX-32001", &err);
    EXPECT_NE(run.status, 0) << run.out << err;
    EXPECT_EQ(run.out.find("Successfully updated"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(SettingsFile()), text);
    EXPECT_EQ(ReadFile(Journal()), journal);
    ASSERT_EQ(sim->Stop(), 0);
}

// A hand-damaged number is not written as 0: exit status 3, the file and
// its journal kept for the operator to mend.
TEST_F(Promise, ADamagedValueKeepsTheFileAndIsNoSuccess)
{
    CutInTheTransfer("a", kReaderA);
    std::string text = ReadFile(SettingsFile());
    text.replace(text.find("contr=\"7\""), 9, "contr=\"eleven\"");
    std::ofstream(SettingsFile(), std::ios::binary) << text;
    auto sim = Reader("a", kReaderA, {"--start", "loader-waiting"});
    std::string err;
    const CommandRun run = Update("a", "--yes", &err);
    EXPECT_EQ(run.status, 3) << run.out << err;
    EXPECT_NE(err.find("damaged and were not written: contr"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(SettingsFile()), text);
    EXPECT_TRUE(fs::exists(Journal()));
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("a")).find("contr=0\n"), std::string::npos);
}

// An update of several ports cut in one reader's transfer leaves that
// port's own file; a plain update of the same port later finds it there.
TEST_F(Promise, APlainUpdateFindsTheFileOfAPerPortRun)
{
    const std::string originalA = Original("a", kReaderA);
    {
        auto sim = Reader("a", kReaderA, {"--pull-at", "W:100"});
        std::string err;
        EXPECT_EQ(Update("a", "--yes --per-port-settings", &err).status, 1) << err;
        ASSERT_EQ(sim->Stop(), 0);
    }
    ASSERT_FALSE(fs::exists(SettingsFile()));
    auto sim = Reader("a", kReaderA, {"--start", "loader-waiting"});
    std::string err;
    const CommandRun run = Update("a", "--yes", &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    ASSERT_EQ(sim->Stop(), 0);
    EXPECT_EQ(ReadFile(Dump("a")), originalA);
    for (const auto& entry : fs::directory_iterator(DataFolder()))
        EXPECT_EQ(entry.path().string().find(".state"), std::string::npos) << entry.path();
}

}  // namespace
