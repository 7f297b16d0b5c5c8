// The conventions orvabsl shares with the other command-line tools of a
// Linux desk, against orvasim on a real pseudo-terminal: errors name the
// port, -q keeps the step lines back, -v shows the log's lines on stderr,
// and Ctrl-C ends a run with status 130 after telling where it stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "e2e/ReaderUpdateBench.h"
#include "support/CommandRun.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

// A text's lines without their line ends (the log ends its lines with CR LF).
std::vector<std::string> LinesWithoutCr(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class ConventionsE2E : public ::testing::Test, public ReaderUpdateBench {
protected:
    ConventionsE2E() : ReaderUpdateBench("orva-conventions-e2e-", {"--version", "170", "--set", "sn=TX-130"}) {}

    // orvabsl with arguments; stdout in out, stderr in *err.
    CommandRun Orvabsl(const std::string& arguments, std::string* err) const
    {
        const std::string errPath = folder_ / "err.txt";
        const CommandRun run = RunShell("XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " " + arguments +
                                        " </dev/null 2>" + errPath);
        *err = ReadFile(errPath);
        return run;
    }
    std::string Log() const { return folder_ / "log.txt"; }
};

}  // namespace

TEST_F(ConventionsE2E, AnErrorBeginsWithTheProgramAndNamesThePort)
{
    const std::string missing = folder_ / "ttyUSB0";
    std::string err;
    const CommandRun run = Orvabsl("identify -p " + missing + " --log " + Log(), &err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(err, "orvabsl: " + missing + ": error -2: the port could not be opened: no such file or directory\n");
}

// -v: every line the log gets also on stderr, as it is written; without it
// none.
TEST_F(ConventionsE2E, VerboseShowsTheLogLinesOnStderr)
{
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(folder_ / "dump.txt"));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    std::string err;
    CommandRun run = Orvabsl("identify -v -p " + Link() + " --log " + Log(), &err);
    EXPECT_EQ(run.status, 0) << err;
    const std::vector<std::string> logged = LinesWithoutCr(ReadFile(Log()));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(LinesWithoutCr(err), logged);

    fs::remove(Log());
    run = Orvabsl("identify -p " + Link() + " --log " + Log(), &err);
    EXPECT_EQ(run.status, 0) << err;
    EXPECT_FALSE(LinesWithoutCr(ReadFile(Log())).empty());
    EXPECT_EQ(err, "");
    EXPECT_EQ(sim.Stop(), 0);
}

// -q: the update runs whole, but says nothing of its steps.
TEST_F(ConventionsE2E, QuietKeepsTheStepLinesBack)
{
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(folder_ / "dump.txt"));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    std::string err;
    const CommandRun run = Orvabsl("update -q -p " + Link() + " --log " + Log(), &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(err, "");
    // It did update: the log tells the steps the terminal was spared.
    EXPECT_NE(ReadFile(Log()).find("BSLSendFirmware successful"), std::string::npos);
    const CommandRun info = Orvabsl("info -p " + Link() + " --log " + Log(), &err);
    EXPECT_NE(info.out.find("version text: TX 1.73\n"), std::string::npos) << info.out << err;
    EXPECT_EQ(sim.Stop(), 0);
}

// -q on flash: no step lines and no bar, only the line of the result.
TEST_F(ConventionsE2E, QuietFlashPrintsOnlyItsResult)
{
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(folder_ / "dump.txt"));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    std::string err;
    const CommandRun run = Orvabsl("flash --quiet -p " + Link() + " --log " + Log(), &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(err, "");
    const std::vector<std::string> lines = LinesWithoutCr(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0].rfind("flashed 202084 characters in ", 0), 0u) << run.out;
    EXPECT_EQ(sim.Stop(), 0);
}

// Ctrl-C in the middle of an update: the run stops at its next safe point,
// says where it left the instrument, and ends with status 130.
TEST_F(ConventionsE2E, CtrlCEndsAnUpdateWithStatus130)
{
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(folder_ / "dump.txt"));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    const std::string out = folder_ / "out.txt";
    const std::string errPath = folder_ / "err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        ::dup2(in, STDIN_FILENO);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        const std::string port = Link();
        const std::string log = Log();
        ::execl(ORVABSL_EXE, ORVABSL_EXE, "update", "--port", port.c_str(), "--log", log.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ctrl-C once the transfer is under way (the log tells); the loop ends
    // with the process, whenever that is.
    int status = 0;
    bool interrupted = false;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (!interrupted && ReadFile(Log()).find("BSLSendAddress") != std::string::npos) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(interrupted) << "the update ended before its transfer: " << ReadFile(errPath);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadFile(errPath);
    const std::vector<std::string> err = LinesWithoutCr(ReadFile(errPath));
    ASSERT_GE(err.size(), 2u) << ReadFile(errPath);
    EXPECT_EQ(err.back().rfind("orvabsl: " + Link() + ": error ", 0), 0u) << ReadFile(errPath);
    // The line before tells where the instrument was left: in its loader,
    // the transfer being the step under way.
    EXPECT_EQ(err[err.size() - 2],
              "stopped in the loader: the instrument waits in its loader without working firmware; run the update "
              "again")
        << ReadFile(errPath);
    // The settings wait in the settings file for the next update.
    EXPECT_TRUE(fs::exists(SettingsFile()));
    EXPECT_EQ(ReadFile(out).find("Successfully updated"), std::string::npos);
    sim.Stop();
}
