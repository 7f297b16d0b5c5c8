// The parts of orvabsl update with several ports that are plain functions:
// every value of a repeated option, the names the ports go by, the ports
// that cannot be updated side by side, the cutting of the children's output
// into lines, and the table that ends the run.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "app/UpdateRun.h"
#include "cli/CliCommands.h"
#include "cli/CliParallel.h"
#include "cli/CliSupport.h"
#include "support/TempFolder.h"

namespace {

// The update command's options as orvabsl's own parser reads them.
CliArgs Parse(std::vector<std::string> words)
{
    const std::unique_ptr<CLI::App> parser = CliBuildParser();
    std::reverse(words.begin(), words.end());
    parser->parse(words);
    return CliArgs::From(*parser->get_subcommand("update"));
}

TEST(CliArgsRepeated, EveryValueIsKeptInOrderAndGetGivesTheLast)
{
    const CliArgs args = Parse({"update", "--port", "/dev/ttyUSB0", "--yes", "--port=/dev/ttyUSB1", "-p", "b"});
    EXPECT_EQ(args.GetAll("--port"), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "b"}));
    EXPECT_EQ(args.Get("--port"), "b");
    EXPECT_TRUE(args.GetAll("--file").empty());
    EXPECT_TRUE(args.Has("--yes"));
    EXPECT_FALSE(args.Has("--json"));
}

TEST(CliParallelPorts, APortGoesByItsBaseName)
{
    EXPECT_EQ(CliPortTag("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(CliPortTag("/dev/serial/by-id/usb-Corvane_UCA-if00-port0"), "usb-Corvane_UCA-if00-port0");
    EXPECT_EQ(CliPortTag("ttyACM1"), "ttyACM1");
    EXPECT_EQ(CliPortTag("/tmp/sim/"), "sim");
}

TEST(CliParallelPorts, PortsThatWouldShareADeviceOrASettingsFileAreRefused)
{
    TempFolder folder("orva-cli-parallel-");
    const std::filesystem::path a = folder / "a";
    const std::filesystem::path other = folder / "other";
    std::filesystem::create_directories(other);
    { std::FILE* f = std::fopen(a.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    std::filesystem::create_symlink(a, folder / "alias");
    { std::FILE* f = std::fopen((other / "a").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }

    EXPECT_EQ(CliParallelPortProblem({"/dev/ttyUSB0", "/dev/ttyUSB1"}), "");
    EXPECT_EQ(CliParallelPortProblem({a, other / "b"}), "");

    // The same port twice, and the same device under another name.
    EXPECT_NE(CliParallelPortProblem({"/dev/ttyUSB0", "/dev/ttyUSB0"}).find("is the port \"/dev/ttyUSB0\" again"),
              std::string::npos);
    EXPECT_NE(CliParallelPortProblem({a, a}).find("again"), std::string::npos);
    const std::string alias = CliParallelPortProblem({a, folder / "alias"});
    EXPECT_NE(alias.find("/alias\" is the port \"" + a.string() + "\" again"), std::string::npos) << alias;
    // Two ports of one base name would share Tallix.a.settings.txt.
    const std::string same = CliParallelPortProblem({a, other / "a"});
    EXPECT_NE(same.find("have the same name \"a\""), std::string::npos) << same;
    // A name longer than a path may be, or one holding a line break.
    EXPECT_NE(CliParallelPortProblem({"/dev/ttyUSB0", "/dev/" + std::string(PATH_MAX, 'x')}), "");
    EXPECT_NE(CliParallelPortProblem({"/dev/ttyUSB0", "/dev/tty\nUSB1"}), "");
    EXPECT_NE(CliParallelPortProblem({"/dev/ttyUSB0", ""}), "");
}

TEST(CliParallelPorts, AllAndAutoStandAloneAndOneSerialNumberIsForOneInstrument)
{
    EXPECT_EQ(CliParallelUsageError({"all"}, false, false), nullptr);
    EXPECT_EQ(CliParallelUsageError({"a", "b"}, false, false), nullptr);
    EXPECT_NE(CliParallelUsageError({"all", "b"}, false, false), nullptr);
    EXPECT_NE(CliParallelUsageError({"a", "auto"}, false, false), nullptr);
    EXPECT_NE(CliParallelUsageError({"a", "b"}, true, false), nullptr);
    EXPECT_NE(CliParallelUsageError({"all"}, true, false), nullptr);
    EXPECT_NE(CliParallelUsageError({"a", "b"}, false, true), nullptr);
}

TEST(CliLineSplitterTest, LinesComeWholeWhateverTheReadsCutAndTheRestAtTheEnd)
{
    CliLineSplitter splitter;
    std::string line;
    splitter.Feed("Connect", 7);
    EXPECT_FALSE(splitter.Take(line));
    splitter.Feed("ing...\n 10% Era", 15);
    ASSERT_TRUE(splitter.Take(line));
    EXPECT_EQ(line, "Connecting...");
    EXPECT_FALSE(splitter.Take(line));
    splitter.Feed("sing\n\nerror -21", 15);
    ASSERT_TRUE(splitter.Take(line));
    EXPECT_EQ(line, " 10% Erasing");
    ASSERT_TRUE(splitter.Take(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(splitter.Take(line));
    ASSERT_TRUE(splitter.TakeRest(line));
    EXPECT_EQ(line, "error -21");
    EXPECT_FALSE(splitter.TakeRest(line));
}

TEST(CliParallelSummaryTest, TheTableLinesUpItsColumnsAndShowsUnknownsAsDashes)
{
    CliParallelOutcome ok;
    ok.port = "ttyUSB0";
    ok.serialNumber = "TX-20417";
    ok.oldVersion = "1.70";
    ok.newVersion = "1.73";
    ok.word = "ok";
    ok.ok = true;
    ok.seconds = 4.64;
    CliParallelOutcome cut;
    cut.port = "ttyUSB10";
    cut.serialNumber = "TX-9";
    cut.oldVersion = "1.70";
    cut.word = "failed";
    cut.error = -21;
    cut.seconds = 12.06;
    CliParallelOutcome gone;
    gone.port = "r";
    gone.word = "exit status 2";
    EXPECT_EQ(CliParallelSummary({ok, cut, gone}),
              "port      serial number  old   new   result              seconds\n"
              "ttyUSB0   TX-20417       1.70  1.73  ok                      4.6\n"
              "ttyUSB10  TX-9           1.70  -     failed (error -21)     12.1\n"
              "r         -              -     -     exit status 2           0.0\n");
}

TEST(CliParallelSummaryTest, AnInstrumentsTextInTheTableIsEscaped)
{
    // A serial number that would clear the screen and turn the line around,
    // and a result word from a child that would move the cursor.
    CliParallelOutcome hostile;
    hostile.port = "r1";
    hostile.serialNumber = "\x1b[2J\xe2\x80\xae" "1";
    hostile.oldVersion = "1.70";
    hostile.word = "failed\r\xc2\x9b" "1A";
    EXPECT_EQ(CliParallelSummary({hostile}),
              "port  serial number   old   new  result            seconds\n"
              "r1    \\x1B[2J\\u202E1  1.70  -    failed\\r\\u009B1A      0.0\n");
}

}  // namespace

// A port whose instrument cannot show that the waiting settings are its own
// is told as needing the operator's word, not as a failure of the update.
TEST(CliParallelSummaryTest, APortThatNeedsTheSerialNumberNamedSaysSo)
{
    CliParallelOutcome outcome;
    outcome.word = "failed";
    outcome.error = kRunUnfinishedCancelled;
    EXPECT_EQ(outcome.Result(), "needs --restore-unfinished-to (error -142)");
    outcome.error = -21;
    EXPECT_EQ(outcome.Result(), "failed (error -21)");
}
