// orvabsl update --watch against simulated instruments plugged in one after
// another on real pseudo-terminals: a watch started with no instrument sees
// each link appear, updates the older readers, reports the current one and
// the logger and leaves them alone, reports a reader whose cable was pulled
// in the transfer as failed, and ends on Ctrl-C with its table; the update
// history then holds exactly those runs. The port list holds only the links
// made here (ORVABSL_SYSFS_ROOT at an empty folder, ORVABSL_EXTRA_PORTS
// naming them); XDG_DATA_HOME keeps the history and the settings in the
// test's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/OrvasimProcess.h"
#include "support/CommandRun.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How long a wait for a line may last before the test gives up: a guard
// against a hang, far beyond what any step takes on a busy machine.
constexpr auto kGiveUp = std::chrono::minutes(4);

// The watch as a process of its own: stdout and stderr in files, Ctrl-C
// sent as the terminal sends it (SIGINT to the watch).
class WatchProcess {
public:
    WatchProcess(const std::string& folder, const std::string& ports, std::vector<std::string> args)
        : out_(folder + "/watch.out"), err_(folder + "/watch.err")
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("ORVABSL_SYSFS_ROOT", (folder + "/nodevices").c_str(), 1);
            ::setenv("ORVABSL_EXTRA_PORTS", ports.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(ORVABSL_EXE));
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(ORVABSL_EXE, argv.data());
            ::_exit(127);
        }
    }
    ~WatchProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }

    // Waits until stdout holds text; false when the watch ended first or
    // the guard ran out.
    bool WaitFor(const std::string& text)
    {
        const auto until = std::chrono::steady_clock::now() + kGiveUp;
        while (std::chrono::steady_clock::now() < until) {
            if (Out().find(text) != std::string::npos) return true;
            if (pid_ <= 0 || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return Out().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void CtrlC() const
    {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }

    // Waits for the watch to end; its exit status, -1 when it did not exit.
    int Wait()
    {
        if (pid_ > 0) {
            const auto until = std::chrono::steady_clock::now() + kGiveUp;
            while (std::chrono::steady_clock::now() < until && ::waitpid(pid_, &status_, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::waitpid(pid_, &status_, WNOHANG) == 0) return -1;
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int status_ = 0;
};

// The row of the summary table for a port: its columns split at runs of
// blanks (a column may hold single blanks).
std::vector<std::string> SummaryRow(const std::string& out, const std::string& port)
{
    std::vector<std::string> columns;
    for (const std::string& line : Lines(out)) {
        if (line.rfind(port + " ", 0) != 0) continue;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t gap = line.find("  ", at);
            const std::string column = line.substr(at, gap == std::string::npos ? std::string::npos : gap - at);
            if (!column.empty()) columns.push_back(column.substr(column.find_first_not_of(' ')));
            if (gap == std::string::npos) break;
            at = line.find_first_not_of(' ', gap);
        }
        break;
    }
    return columns;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class WatchE2E : public ::testing::Test {
protected:
    WatchE2E() { fs::create_directories(folder_ / "nodevices"); }

    std::string Link(const std::string& name) const { return folder_ / name; }
    std::string Ports() const
    {
        return Link("r1") + ":" + Link("r2") + ":" + Link("r3") + ":" + Link("r4") + ":" + Link("lg");
    }
    std::string DataFolder() const { return folder_ / "data/Corvane/OrvaBSL"; }

    // Reader n plugged in: serial number TX-10n, the version given, contrast
    // n, and its settings dumped when it is unplugged.
    OrvasimProcess& Plug(int n, const std::string& version, std::vector<std::string> more = {})
    {
        const std::string k = std::to_string(n);
        std::vector<std::string> args = {"--version", version, "--set", "sn=TX-10" + k, "--set", "contr=" + k,
                                         "--set", "i=LAB" + k, "--dump-settings", folder_ / ("after" + k + ".txt"),
                                         "--link", Link("r" + k), "--trace"};
        args.insert(args.end(), more.begin(), more.end());
        sims_[n] = std::make_unique<OrvasimProcess>(ORVASIM_EXE, args);
        EXPECT_FALSE(sims_[n]->Port().empty()) << sims_[n]->Stderr();
        return *sims_[n];
    }

    CommandRun History(const std::string& arguments)
    {
        return RunShell("XDG_DATA_HOME='" + (folder_ / "data") + "' " + ORVABSL_EXE + " history " + arguments +
                        " 2>&1");
    }

    TempFolder folder_{"orva-watch-e2e-"};
    std::map<int, std::unique_ptr<OrvasimProcess>> sims_;
};

TEST_F(WatchE2E, InstrumentsPluggedOneAfterAnotherAreUpdatedOnceReportedOrLeftAlone)
{
    WatchProcess watch(folder_.Path().string(), Ports(),
                       {"update", "--watch", "--port", "all", "--yes", "--log", folder_ / "log.txt"});
    ASSERT_TRUE(watch.WaitFor("Watching every port for Tallix instruments to update to 1.73")) << watch.Out()
                                                                                               << watch.Err();

    Plug(1, "170");
    ASSERT_TRUE(watch.WaitFor("[r1] Tallix TX-101 1.70 → 1.73 ok ")) << watch.Out() << watch.Err();
    Plug(2, "173");
    ASSERT_TRUE(watch.WaitFor("[r2] Tallix TX-102 1.73 current, left alone")) << watch.Out() << watch.Err();
    // Two at once: the one whose cable is pulled in the transfer fails, the
    // other is updated all the same.
    Plug(3, "170");
    Plug(4, "170", {"--pull-cable", "300"});
    ASSERT_TRUE(watch.WaitFor("[r3] Tallix TX-103 1.70 → 1.73 ok ")) << watch.Out() << watch.Err();
    ASSERT_TRUE(watch.WaitFor("[r4] Tallix TX-104 1.70 → - failed (error -")) << watch.Out() << watch.Err();
    OrvasimProcess logger(ORVASIM_EXE, {"--kind", "3", "--link", Link("lg"), "--trace"});
    ASSERT_FALSE(logger.Port().empty());
    ASSERT_TRUE(watch.WaitFor("[lg] Kelox (\"KELOX 1.73\"): not a Tallix, left alone")) << watch.Out();

    watch.CtrlC();
    EXPECT_EQ(watch.Wait(), 1) << watch.Out() << watch.Err();
    const std::string out = watch.Out();
    EXPECT_NE(out.find("Ctrl-C: no new update starts; 0 running update(s) finish"), std::string::npos) << out;
    // Each instrument was dealt with once, though its port was asked again
    // and again while it stayed.
    for (const char* once : {"[r1] Tallix TX-101 1.70: updating", "[r3] Tallix TX-103 1.70: updating",
                             "[r4] Tallix TX-104 1.70: updating", "[r2] Tallix TX-102 1.73 current", "[lg] Kelox"})
        EXPECT_EQ(Count(out, once), 1) << once << "\n" << out;

    // The table: the updates, then what was left alone.
    EXPECT_EQ(SummaryRow(out, "r1"), (std::vector<std::string>{"r1", "TX-101", "1.70", "1.73", "ok", SummaryRow(out, "r1").back()}));
    EXPECT_EQ(SummaryRow(out, "r3").at(4), "ok");
    const std::vector<std::string> cut = SummaryRow(out, "r4");
    ASSERT_EQ(cut.size(), 6u) << out;
    EXPECT_EQ(cut[1], "TX-104");
    EXPECT_EQ(cut[3], "-");
    EXPECT_EQ(cut[4].rfind("failed (error -", 0), 0u) << cut[4];
    EXPECT_EQ(SummaryRow(out, "r2").at(4), "current, left alone");
    EXPECT_EQ(SummaryRow(out, "lg").at(1), "-");
    EXPECT_EQ(SummaryRow(out, "lg").at(4), "Kelox, left alone");
    // The current reader is counted apart from the updated ones and from
    // the logger left alone.
    EXPECT_NE(out.find("Updated 2 of 4 instruments; 1 current; 1 left alone; watched for "), std::string::npos) << out;

    // The readers updated kept their own settings; the current one and the
    // logger were only asked who they are.
    for (int n : {1, 3}) {
        ASSERT_EQ(sims_[n]->Stop(), 0);
        const std::string after = ReadFile(folder_ / ("after" + std::to_string(n) + ".txt"));
        EXPECT_NE(after.find("contr=" + std::to_string(n) + "\n"), std::string::npos) << after;
    }
    for (const std::string& trace : {sims_[2]->Stderr(), logger.Stderr()}) {
        EXPECT_NE(trace.find("host sent \"get -ver\\r\""), std::string::npos) << trace;
        EXPECT_EQ(trace.find("host sent \"boot"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("host sent \"set "), std::string::npos) << trace;
    }

    // The history holds exactly the three updates, newest first.
    const CommandRun history = History("--json");
    ASSERT_EQ(history.status, 0) << history.out;
    std::map<std::string, json> bySerial;
    for (const std::string& line : Lines(history.out)) {
        const json row = json::parse(line, nullptr, false);
        ASSERT_TRUE(row.is_object()) << line;
        bySerial[row["serial_number"].get<std::string>()] = row;
    }
    ASSERT_EQ(bySerial.size(), 3u) << history.out;
    for (const char* sn : {"TX-101", "TX-103"}) {
        const json& row = bySerial[sn];
        EXPECT_EQ(row["result"], "ok") << row.dump();
        EXPECT_EQ(row["old_version"], 170);
        EXPECT_EQ(row["old_version_text"], "TX 1.70");
        EXPECT_EQ(row["new_version"], 173);
        EXPECT_EQ(row["new_version_text"], "TX 1.73");
        EXPECT_EQ(row["front_end"], "cli");
        EXPECT_EQ(row["kind"], 14);
        EXPECT_EQ(row["name"], "Tallix");
    }
    const json& failed = bySerial["TX-104"];
    EXPECT_EQ(failed["result"], "failed") << failed.dump();
    EXPECT_EQ(failed["old_version"], 170);
    EXPECT_TRUE(failed["new_version"].is_null());
    EXPECT_TRUE(failed["result_code"].is_number_integer());
    EXPECT_LT(failed["result_code"].get<int>(), 0);
    EXPECT_EQ(bySerial["TX-101"]["port"], Link("r1"));

    // The database's schema as the README documents it.
    const CommandRun schema =
        RunShell("sqlite3 '" + DataFolder() + "/history.sqlite' .schema 2>&1");
    ASSERT_EQ(schema.status, 0) << schema.out;
    EXPECT_NE(schema.out.find("CREATE TABLE runs ("), std::string::npos) << schema.out;
    for (const char* column : {"started_utc", "ended_utc", "front_end", "updater_version", "port", "adapter_serial",
                               "kind_code", "instrument_name", "serial_number", "old_version", "new_version",
                               "outcome", "result_code", "explanation", "seconds", "settings_archive",
                               "restore_checked", "restore_matched", "settled_by"})
        EXPECT_NE(schema.out.find(std::string(" ") + column + " "), std::string::npos) << column << "\n" << schema.out;
    EXPECT_NE(schema.out.find("CREATE INDEX runs_by_serial ON runs(serial_number);"), std::string::npos);
    const CommandRun version = RunShell("sqlite3 '" + DataFolder() + "/history.sqlite' 'PRAGMA user_version' 2>&1");
    EXPECT_EQ(version.out, "2\n");
}

// A pseudo-terminal where nothing answers: what the watch sends to it is
// kept, and read without waiting.
class SilentPort {
public:
    SilentPort()
    {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        path_ = ::ttyname(slave);
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~SilentPort()
    {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Path() const { return path_; }
    // Everything sent to it so far.
    const std::string& Sent()
    {
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0) sent_.append(buffer, static_cast<std::size_t>(n));
        return sent_;
    }

private:
    int master_ = -1;
    std::string path_;
    std::string sent_;
};

// Waits until what the port was sent has stayed the same for quiet; false
// when that did not happen within limit.
bool WaitForQuiet(SilentPort& port, std::chrono::seconds quiet, std::chrono::seconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    auto since = start;
    std::size_t size = port.Sent().size();
    while (std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (port.Sent().size() != size) {
            size = port.Sent().size();
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            return true;
        }
    }
    return false;
}

// A reader dealt with and plugged in again is told so once, with why it is
// left alone; a port where nothing has ever answered is not asked again and
// again, but when its link comes again.
TEST_F(WatchE2E, AReaderPluggedInAgainIsToldOnceAndASilentPortIsLeftInPeace)
{
    SilentPort silent;
    ASSERT_FALSE(silent.Path().empty());
    fs::create_symlink(silent.Path(), Link("sl"));
    WatchProcess watch(folder_.Path().string(), Link("r1") + ":" + Link("sl"),
                       {"update", "--watch", "--port", "all", "--yes", "--log", folder_ / "log.txt"});
    ASSERT_TRUE(watch.WaitFor("(Ctrl-C ends the watch).")) << watch.Out() << watch.Err();

    // The silent port is asked once in full when it comes, then left be:
    // an idle port that answers is asked every 2 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (silent.Sent().find("get -ver") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(silent.Sent().find("get -ver"), std::string::npos);
    ASSERT_TRUE(WaitForQuiet(silent, std::chrono::seconds(5), std::chrono::seconds(30))) << silent.Sent();
    const std::size_t asked = silent.Sent().size();

    Plug(1, "170");
    ASSERT_TRUE(watch.WaitFor("[r1] Tallix TX-101 1.70 → 1.73 ok ")) << watch.Out() << watch.Err();
    ASSERT_EQ(sims_[1]->Stop(), 0);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(folder_ / "log.txt").find("port " + Link("r1") + " went away") == std::string::npos &&
           std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Plug(1, "173");
    const std::string again = "[r1] Tallix TX-101 1.73 seen again: updated in this watch, left alone";
    ASSERT_TRUE(watch.WaitFor(again)) << watch.Out() << watch.Err();
    // Asked every few seconds while it stays, it is told once.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Count(watch.Out(), again), 1) << watch.Out();
    EXPECT_EQ(Count(watch.Out(), "[r1] Tallix TX-101 1.70: updating"), 1) << watch.Out();
    EXPECT_EQ(silent.Sent().size(), asked) << silent.Sent();

    // Its link made again: the silent port is asked again at once.
    fs::remove(Link("sl"));
    const auto away = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(folder_ / "log.txt").find("port " + Link("sl") + " went away") == std::string::npos &&
           std::chrono::steady_clock::now() < away)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::create_symlink(silent.Path(), Link("sl"));
    const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (silent.Sent().size() == asked && std::chrono::steady_clock::now() < back)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(silent.Sent().size(), asked);

    watch.CtrlC();
    EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
}

// One Ctrl-C: the running update finishes, and an instrument plugged in
// afterwards is not even asked who it is.
TEST_F(WatchE2E, OneCtrlCLetsTheRunningUpdateFinishAndStartsNoOther)
{
    WatchProcess watch(folder_.Path().string(), Ports(), {"update", "--watch", "--log", folder_ / "log.txt"});
    ASSERT_TRUE(watch.WaitFor("(Ctrl-C ends the watch).")) << watch.Out() << watch.Err();
    Plug(1, "170", {"--flash-timing", "msp430"});
    ASSERT_TRUE(watch.WaitFor("[r1] Tallix TX-101 1.70: updating")) << watch.Out() << watch.Err();
    watch.CtrlC();
    ASSERT_TRUE(watch.WaitFor("Ctrl-C: no new update starts; 1 running update(s) finish")) << watch.Out();
    OrvasimProcess& late = Plug(2, "170");
    EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
    const std::string out = watch.Out();
    EXPECT_NE(out.find("[r1] Tallix TX-101 1.70 → 1.73 ok "), std::string::npos) << out;
    EXPECT_NE(out.find("Updated 1 of 1 instruments; 0 left alone"), std::string::npos) << out;
    EXPECT_EQ(out.find("[r2]"), std::string::npos) << out;
    EXPECT_EQ(late.Stderr().find("host opened the port"), std::string::npos) << late.Stderr();
}

// A second Ctrl-C stops the running update as Ctrl-C stops a single one: at
// a safe point, told as stopped.
TEST_F(WatchE2E, ASecondCtrlCStopsTheRunningUpdateAtASafePoint)
{
    WatchProcess watch(folder_.Path().string(), Ports(), {"update", "--watch", "--log", folder_ / "log.txt"});
    ASSERT_TRUE(watch.WaitFor("(Ctrl-C ends the watch).")) << watch.Out() << watch.Err();
    OrvasimProcess& reader = Plug(1, "170", {"--flash-timing", "msp430"});
    ASSERT_TRUE(watch.WaitFor("[r1] Tallix TX-101 1.70: updating")) << watch.Out() << watch.Err();
    // The update's own process has started the loader: it is well into its
    // run, where a stop has a safe point to wait for.
    const auto until = std::chrono::steady_clock::now() + kGiveUp;
    while (reader.Stderr().find("host sent \"boot KRAB\\r\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(reader.Stderr().find("host sent \"boot KRAB\\r\""), std::string::npos) << reader.Stderr();
    watch.CtrlC();
    ASSERT_TRUE(watch.WaitFor("Ctrl-C: no new update starts")) << watch.Out();
    watch.CtrlC();
    EXPECT_EQ(watch.Wait(), 1) << watch.Out() << watch.Err();
    const std::string out = watch.Out();
    EXPECT_NE(out.find("Ctrl-C again: the running updates stop at a safe point."), std::string::npos) << out;
    EXPECT_NE(out.find("[r1] Tallix TX-101 1.70 → - stopped"), std::string::npos) << out;
    EXPECT_EQ(SummaryRow(out, "r1").at(4).rfind("stopped", 0), 0u) << out;
    EXPECT_NE(watch.Err().find("[r1] stopped "), std::string::npos) << watch.Err();
    // The history has the stopped run.
    const CommandRun history = History("--json");
    const json row = json::parse(history.out, nullptr, false);
    ASSERT_TRUE(row.is_object()) << history.out;
    EXPECT_EQ(row["result"], "stopped");
    EXPECT_EQ(row["serial_number"], "TX-101");
}

}  // namespace

namespace {

// An updater killed in the transfer leaves its row unfinished; the next
// update of the same reader finishes the update from the loader and marks
// the row completed.
TEST_F(WatchE2E, AnUpdaterKilledMidRunLeavesAnUnfinishedRowThatTheNextRunCompletes)
{
    OrvasimProcess& reader = Plug(1, "170", {"--flash-timing", "msp430"});
    const std::string env = "ORVABSL_SYSFS_ROOT='" + (folder_ / "nodevices") + "' ORVABSL_EXTRA_PORTS='" + Link("r1") +
                            "' XDG_DATA_HOME='" + (folder_ / "data") + "' ";
    const std::string update = std::string(ORVABSL_EXE) + " update --port " + Link("r1") + " --log " +
                               (folder_ / "log.txt") + " </dev/null >/dev/null 2>&1";
    const pid_t killed = ::fork();
    if (killed == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec env " + env + update).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(killed, 0);
    const auto until = std::chrono::steady_clock::now() + kGiveUp;
    while (reader.Stderr().find("host sent \"boot KRAB\\r\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(killed, SIGKILL);
    int status = 0;
    ::waitpid(killed, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    CommandRun history = History("--json");
    json row = json::parse(history.out, nullptr, false);
    ASSERT_TRUE(row.is_object()) << history.out;
    EXPECT_EQ(row["result"], "unfinished");
    EXPECT_EQ(row["serial_number"], "TX-101");
    EXPECT_TRUE(row["ended_utc"].is_null());
    const int first = row["id"].get<int>();

    // The reader waits in its loader; the next update finishes the job with
    // the settings saved by the killed one.
    const CommandRun again = RunShell(env + std::string(ORVABSL_EXE) + " update --port " + Link("r1") + " --log " +
                                      (folder_ / "log.txt") + " </dev/null 2>&1");
    ASSERT_EQ(again.status, 0) << again.out;
    history = History("--json");
    std::vector<json> rows;
    for (const std::string& line : Lines(history.out)) rows.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(rows.size(), 2u) << history.out;
    EXPECT_EQ(rows[0]["result"], "ok");
    EXPECT_EQ(rows[0]["serial_number"], "TX-101");
    EXPECT_TRUE(rows[0]["old_version"].is_null());  // found in its loader
    EXPECT_EQ(rows[0]["new_version"], 173);
    EXPECT_EQ(rows[1]["id"], first);
    EXPECT_EQ(rows[1]["result"], "completed");
    EXPECT_NE(rows[1]["explanation"].get<std::string>().find("run " + std::to_string(rows[0]["id"].get<int>())),
              std::string::npos)
        << rows[1].dump();
    ASSERT_EQ(reader.Stop(), 0);
    EXPECT_NE(ReadFile(folder_ / "after1.txt").find("contr=1\n"), std::string::npos);
}

}  // namespace

namespace {

// Named ports are watched though they are not there yet; a port of the list
// that is not named is never opened.
TEST_F(WatchE2E, NamedPortsAreWatchedBeforeTheyAppearAndNoOtherIsOpened)
{
    WatchProcess watch(folder_.Path().string(), Ports(),
                       {"update", "--watch", "--port", Link("r1"), "--port", Link("r2"), "--log", folder_ / "log.txt"});
    ASSERT_TRUE(watch.WaitFor("Watching the ports given for Tallix instruments")) << watch.Out() << watch.Err();
    OrvasimProcess& other = Plug(3, "170");
    Plug(2, "170");
    ASSERT_TRUE(watch.WaitFor("[r2] Tallix TX-102 1.70 → 1.73 ok ")) << watch.Out() << watch.Err();
    watch.CtrlC();
    EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
    EXPECT_EQ(watch.Out().find("[r3]"), std::string::npos) << watch.Out();
    EXPECT_EQ(other.Stderr().find("host opened the port"), std::string::npos) << other.Stderr();
}

TEST(WatchUsage, PortsTheWatchCannotTakeAreUsageErrors)
{
    for (const char* arguments : {"--port auto", "--port all --port /dev/ttyUSB0", "--json", "--new-sn X --factory",
                                  "--port /a/ttyUSB0 --port /b/ttyUSB0"}) {
        const CommandRun run = RunShell(std::string(ORVABSL_EXE) + " update --watch " + arguments + " 2>&1");
        EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
        EXPECT_NE(run.out.find("usage: orvabsl update"), std::string::npos) << run.out;
    }
}

}  // namespace
