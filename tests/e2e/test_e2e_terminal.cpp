// orvabsl as an operator meets it on a terminal, against orvasim: the
// progress of an update in a pseudo-terminal 60 columns wide, an instrument
// that runs the carried firmware already, and a port named by a long link of
// the operator's own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "e2e/ReaderUpdateBench.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell command line with its stdin, stdout and stderr on a
// pseudo-terminal of the given width; everything it wrote, as written. With
// interruptAt, the operator presses Ctrl-C once that text has come.
CommandRun RunOnTerminal(const std::string& command, unsigned short columns, std::string interruptAt = "")
{
    CommandRun run;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<std::size_t>(n));
            if (!interruptAt.empty() && run.out.find(interruptAt) != std::string::npos) {
                const char ctrlC = '\x03';
                if (::write(master, &ctrlC, 1) == 1) interruptAt.clear();
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: the terminal's last holder has gone
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The pieces of a terminal's output between line ends and carriage returns:
// what stands on one line at one moment.
std::vector<std::string> ScreenLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : out) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

const std::vector<std::string> kOlderReader = {"--version", "170", "--set", "sn=TX-555", "--set", "contr=7"};

class TerminalE2E : public ::testing::Test, public ReaderUpdateBench {
protected:
    TerminalE2E() : ReaderUpdateBench("orva-terminal-e2e-", kOlderReader) {}

    std::string UpdateCommand(const std::string& more) const
    {
        return "XDG_DATA_HOME=" + (folder_ / "data") + " " + ORVABSL_EXE + " update --port " + Link() + " --log " +
               (folder_ / "log.txt") + " --yes " + more;
    }
};

TEST_F(TerminalE2E, ProgressFitsA60ColumnTerminalAndNeverGoesBack)
{
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(folder_ / "after.txt"));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const CommandRun run = RunOnTerminal(UpdateCommand(""), 60);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> lines = ScreenLines(run.out);
    ASSERT_FALSE(lines.empty());

    // A bar tells one counted step: its percent is its count's, and it
    // never goes back within the step.
    const std::regex bar(R"(^\[[#-]+\] +(\d+)% +(\d+)/(\d+) (bytes|segments) .*)");
    std::map<std::string, int> last;
    unsigned bars = 0, transferBars = 0;
    std::vector<std::string> steps;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 60u) << "\"" << line << "\"";
        std::smatch match;
        // A bar line redrawn over itself is blank-padded: compare it trimmed.
        std::string trimmed = line;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        if (std::regex_match(trimmed, match, bar)) {
            const int percent = std::stoi(match[1]);
            const unsigned long done = std::stoul(match[2]), total = std::stoul(match[3]);
            EXPECT_EQ(percent, static_cast<int>(done * 100 / total)) << "\"" << line << "\"";
            const std::string unit = match[4];
            if (last.count(unit)) {
                EXPECT_GE(percent, last[unit]) << "\"" << line << "\"";
            }
            last[unit] = percent;
            ++bars;
            if (match[4] == "bytes") {
                ++transferBars;
                EXPECT_LE(std::stoul(match[2]), std::stoul(match[3])) << line;
            }
        } else {
            steps.push_back(trimmed);
        }
    }
    EXPECT_GT(bars, 2u) << run.out;
    EXPECT_GT(transferBars, 0u) << run.out;
    // Every step once, in order, the last one the run's end.
    ASSERT_FALSE(steps.empty());
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_NE(steps[i], steps[i - 1]) << run.out;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Saving settings for this Tallix..."), 1) << run.out;
    EXPECT_EQ(steps.back().rfind("Successfully updated firmware in ", 0), 0u) << run.out;
    ASSERT_EQ(sim.Stop(), 0);
}

// Ctrl-C in the transfer: the bar line left on screen tells how far the
// transfer got, not its whole.
TEST_F(TerminalE2E, TheBarLeftAfterCtrlCShowsWhatWasDone)
{
    OrvasimProcess sim(ORVASIM_EXE, SimArgs(folder_ / "after.txt"));
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();

    const CommandRun run = RunOnTerminal(UpdateCommand(""), 60, " bytes ");
    EXPECT_NE(run.status, 0) << run.out;
    const std::regex bar(R"(^\[[#-]+\] +(\d+)% +(\d+)/(\d+) bytes .*)");
    std::string left;
    for (const std::string& line : ScreenLines(run.out))
        if (std::regex_match(line, bar)) left = line;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(left, match, bar)) << run.out;
    const unsigned long done = std::stoul(match[2]), total = std::stoul(match[3]);
    EXPECT_LT(done, total) << left;
    EXPECT_EQ(std::stoi(match[1]), static_cast<int>(done * 100 / total)) << left;
    ASSERT_EQ(sim.Stop(), 0);
}

// An instrument at the carried version keeps its logged data: nothing is
// erased unless the operator asks for a reinstall.
TEST_F(TerminalE2E, AReaderAtTheCarriedVersionIsLeftAloneUnlessReinstalled)
{
    TempFolder folder("orva-current-e2e-");
    const std::string link = folder / "port";
    {
        OrvasimProcess sim(ORVASIM_EXE, {"--link", link, "--trace", "--set", "sn=TX-777"});
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        const CommandRun run = RunShell("XDG_DATA_HOME=" + (folder / "data") + " " + ORVABSL_EXE + " update --port " +
                                        link + " --yes --log " + (folder / "log.txt") + " 2>&1 </dev/null");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("already up to date (TX 1.73)\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Successfully updated"), std::string::npos) << run.out;
        ASSERT_EQ(sim.Stop(), 0);
        const std::string trace = sim.Stderr();
        EXPECT_EQ(trace.find("host sent \"boot"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("host sent \"yes\\r\""), std::string::npos) << trace;
        EXPECT_FALSE(fs::exists(folder / "data/Corvane/OrvaBSL/Tallix.settings.txt"));
    }
    {
        OrvasimProcess sim(ORVASIM_EXE, {"--link", link, "--trace", "--set", "sn=TX-777"});
        ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
        const CommandRun run = RunShell("XDG_DATA_HOME=" + (folder / "data") + " " + ORVABSL_EXE + " update --port " +
                                        link + " --yes --reinstall --json --log " + (folder / "log.txt") +
                                        " 2>/dev/null </dev/null");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\"result\":\"ok\""), std::string::npos) << run.out;
        ASSERT_EQ(sim.Stop(), 0);
        EXPECT_NE(sim.Stderr().find("host sent \"boot"), std::string::npos);
    }
}

// A stable name, or a link of the operator's own, may be far longer than
// the 64 characters once taken.
TEST(LongPortNameE2E, IdentifyGoesThroughALinkOf100Characters)
{
    TempFolder folder("orva-longname-e2e-");
    const std::string prefix = folder / "usb-Corvane_Devices_UCA_";
    ASSERT_LT(prefix.size(), 100u);
    const std::string link = prefix + std::string(100 - prefix.size(), 'x');
    ASSERT_EQ(link.size(), 100u);
    OrvasimProcess sim(ORVASIM_EXE, {"--link", folder / "port"});
    ASSERT_FALSE(sim.Port().empty()) << sim.Stderr();
    fs::create_symlink(folder / "port", link);
    const CommandRun run =
        RunShell(std::string(ORVABSL_EXE) + " identify --port " + link + " --log " + (folder / "log.txt") + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("TX 1.73"), std::string::npos) << run.out;
    ASSERT_EQ(sim.Stop(), 0);
}

// The check every --json line of these tests goes through refuses what the
// vocabulary does not allow: a version as text only, an empty text for an
// unknown value, a key of another name.
TEST(OutputSchema, RefusesWhatTheVocabularyDoesNotAllow)
{
    const std::string good =
        R"({"event":"result","port":"/dev/ttyUSB0","result":"current","sn":"TX-1","old_version":173,)"
        R"("old_version_text":"TX 1.73","new_version":173,"new_version_text":"TX 1.73","seconds":null,)"
        R"("settings_file":null})";
    ExpectOutputMatchesSchema("orvabsl update --json", good + "\n");
    const std::string bad[] = {
        R"({"event":"result","port":"p","result":"ok","sn":"TX-1","old_version":"1.70","old_version_text":null,)"
        R"("new_version":173,"new_version_text":"TX 1.73","seconds":3,"settings_file":null})",
        R"({"event":"result","port":"p","result":"ok","sn":"","old_version":170,"old_version_text":"TX 1.70",)"
        R"("new_version":173,"new_version_text":"TX 1.73","seconds":3,"settings_file":null})",
        R"({"port":"p","version_text":"TX 1.73","logger_kind":10,"type_name":"Tallix","version":173,)"
        R"("firmware":"new","capabilities":1})",
        "{not json",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        EXPECT_NONFATAL_FAILURE(ExpectOutputMatchesSchema("orvabsl --json", line + "\n"), "does not match");
    }
}

}  // namespace
