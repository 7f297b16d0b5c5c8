#include <gtest/gtest.h>

#include <string>

#include "orva_version.h"
#include "support/CommandRun.h"

namespace {

CommandRun RunCli(const std::string& args)
{
    return RunCommand(std::string("'") + ORVABSL_EXE + "' " + args);
}

}  // namespace

TEST(Cli, VersionIsTheFileVersion)
{
    const CommandRun run = RunCli("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "orvabsl 1.16.0.79\n");
    EXPECT_STREQ(ORVABSL_FILE_VERSION, "1.16.0.79");
}

TEST(Cli, HelpListsCommandsAndUnknownCommandsFail)
{
    CommandRun run = RunCli("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: orvabsl COMMAND"), std::string::npos);
    run = RunCli("no-such-command");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("unknown command 'no-such-command'"), std::string::npos);
}
