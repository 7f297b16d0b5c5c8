/*
 * Runs the built executable through a shell and checks its exit status and output for the version
 * line, help, an unknown command and a table of usage errors. The version test also ties the
 * printed version to the compiled-in file version constant.
 */
#include <gtest/gtest.h>

#include <string>

#include "orva_version.h"
#include "support/CommandRun.h"

namespace {

CommandRun RunCli(const std::string& args)
{
    // Only the path is single-quoted, so a build folder with spaces still works; the arguments
    // stay unquoted so the shell splits them into words.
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

// A usage error names the command and the option, shows the usage line and
// exits with status 2; a word typed with a control character is shown
// escaped.
TEST(Cli, UsageErrorsNameTheOptionAndExitTwo)
{
    struct Case {
        std::string args;
        std::string first;  // the first line of what it prints
    };
    const Case cases[] = {
        {"flash", "orvabsl: flash: option --port is required"},
        {"update -y", "orvabsl: update: option --port is required"},
        {"settings restore --file x", "orvabsl: settings restore: option --port is required"},
        {"logger-settings --mask 3", "orvabsl: logger-settings: option --port is required"},
        {"identify --port", "orvabsl: identify: option --port needs a value"},
        {"identify -y", "orvabsl: identify: unknown option -y"},
        {"ports stray", "orvabsl: ports: unexpected argument stray"},
        {"settings", "orvabsl: settings: say save, restore or list"},
        {"info $'--x\\033[2J'", "orvabsl: info: unknown option --x\\x1B[2J"},
    };
    for (const Case& c : cases) {
        // Uses bash -c instead of RunCli so bash expands the $'...' quoting in the last case into
        // a real escape byte, which the program must print back as \x1B.
        const CommandRun run = RunCommand(std::string("bash -c \"'") + ORVABSL_EXE + "' " + c.args + "\"");
        EXPECT_EQ(run.status, 2) << c.args;
        // Only the text before the first newline is compared, so each expected first line must be
        // complete.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find("\nusage: orvabsl "), std::string::npos) << run.out;
    }
}
