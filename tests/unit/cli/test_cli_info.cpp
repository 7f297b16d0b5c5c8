// orvabsl info run in-process under the virtual clock: against the simulated
// reader, a scripted kind that logs in and checks no battery, and a loader
// that answers only at its own baud rate, which the command finds as an
// update does, after nothing answered the command language.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/CliSupport.h"
#include "unit/instrument/InstrumentTestSupport.h"

namespace {

// What one in-process run of the command left behind: the value CliMain returned, plus everything
// it wrote to standard output and standard error.
struct InfoRun {
    int status;
    std::string out;
    std::string err;
};

class CliInfo : public InstrumentTest {
protected:
    // Each run writes its log to this path, so the file is removed when the fixture is destroyed,
    // whether or not the test passed.
    ~CliInfo() override { std::filesystem::remove(logPath_); }

    InfoRun Run(const std::string& port)
    {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A missing command still reaches CliMain and then fails the comparisons that
        // follow.
        EXPECT_NE(CliRegistry::Find("info"), nullptr);
        std::vector<std::string> args = {"orvabsl", "info", "--port", port, "--log", logPath_.string()};
        // CliMain takes argc and argv as main does. Each pointer points into a string in args, so
        // args must outlive the call.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        InfoRun run;
        run.status = CliMain(static_cast<int>(argv.size()), argv.data());
        // Flushing before the captured text is read back keeps output that CliMain left in stdio
        // buffers from being missed in run.out or run.err.
        std::fflush(stdout);
        std::fflush(stderr);
        run.out = testing::internal::GetCapturedStdout();
        run.err = testing::internal::GetCapturedStderr();
        return run;
    }

    // The process id keeps separate test processes from sharing one log file.
    std::filesystem::path logPath_ =
        std::filesystem::temp_directory_path() / ("orva-cli-info-" + std::to_string(::getpid()) + ".log");
};

}  // namespace

TEST_F(CliInfo, TellsWhatTheReaderIs)
{
    sim_.Config().batteryPercent = 57;
    const InfoRun run = Run(kSimPort);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "kind: 14 Tallix\nversion: 173\nversion text: TX 1.73\nupdatable: yes\nhardware revision: C\n"
              "battery: 57%\n");
    EXPECT_EQ(run.err, "");
    // The simulated reader needs no login, so no logout is ever sent, and the host link is closed
    // once the run ends.
    EXPECT_EQ(SimSent("logout\r"), 0);  // the reader does not log in
    EXPECT_FALSE(sim_.HostConnected());
}

TEST_F(CliInfo, LogsIntoAKindThatNeedsItAndAsksNoBattery)
{
    scripted_.answer = AnswerTable({{"get -ver\r", Answer("HY4 2.10")},
                                    {"\r\n\r", Answer("OK")},
                                    {"get -hver\r", Answer(" B")},
                                    {"logout\r", Answer("OK")}});
    const InfoRun run = Run(kScriptedPort);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "kind: 15 Hydrel 4\nversion: 210\nversion text: HY4 2.10\nupdatable: yes\nhardware revision: B\n");
    // This kind must be logged into: the login sequence is written exactly once, the battery is
    // never asked for, and logout is the last write.
    EXPECT_EQ(scripted_.CountWritten("\r\n\r"), 1);
    EXPECT_EQ(scripted_.CountWritten("get -batt\r"), 0);
    EXPECT_EQ(scripted_.Written().back(), "logout\r");
}

TEST_F(CliInfo, ShowsWhatItFoundOfAnInstrumentItCannotUpdate)
{
    scripted_.answer = AnswerTable({{"get -ver\r", Answer("KELOX 1.02")}});
    const InfoRun run = Run(kScriptedPort);
    // The status is 1, yet the fields that could be read are still printed before the error goes
    // to stderr.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "kind: 3 Kelox\nversion: 102\nversion text: KELOX 1.02\nupdatable: no\n");
    EXPECT_EQ(run.err, "orvabsl: " + std::string(kScriptedPort) + ": error -120: this updater does not support the Kelox running version 102\n");
}

struct LoaderCase {
    const char* name;
    const char* sign;  // what the loader answers a carriage return with
    const char* out;
};

class CliInfoLoader : public CliInfo, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(CliInfoLoader, FindsALoaderThatOnlyAnswersAtItsBaudRate)
{
    std::vector<std::pair<int, std::string>> heard;
    // Each write is recorded with the line's baud rate at that moment. Only a carriage return at
    // 57600 gets the loader's sign, and everything else gets silence, so the command must try that
    // rate to find the loader.
    scripted_.answer = [this, &heard](const std::string& write) {
        heard.emplace_back(scripted_.line->baud, write);
        return scripted_.line->baud == 57600 && write == "\r" ? std::string(GetParam().sign) : std::string();
    };
    const InfoRun run = Run(kScriptedPort);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    // At the loader's rate only the carriage return of the check: no frame.
    std::vector<std::string> atLoaderBaud;
    for (const auto& [baud, bytes] : heard)
        if (baud == 57600) atLoaderBaud.push_back(bytes);
    EXPECT_EQ(atLoaderBaud, std::vector<std::string>{"\r"});
    // Every opening of the line was matched by a closing.
    EXPECT_EQ(scripted_.line->opens, scripted_.line->closes);
}

// The last argument names each instance after its case, giving the suffixes Waiting and Active.
INSTANTIATE_TEST_SUITE_P(States, CliInfoLoader,
                         ::testing::Values(LoaderCase{"Waiting", "$", "loader: waiting\n"},
                                           LoaderCase{"Active", "?", "loader: active\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliInfo, NothingAnswersAtAllIsAnError)
{
    // No answer is set on the scripted port, so the run prints nothing on stdout and ends with
    // status 1.
    const InfoRun run = Run(kScriptedPort);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "orvabsl: " + std::string(kScriptedPort) + ": error -20: nothing answered on the port\n");
}
