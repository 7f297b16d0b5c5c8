// The files orvabsl is given: a FIFO, a device or a directory where a file
// belongs is refused instead of holding the command up, a log that cannot be
// written is reported once, and the image help says what the dump is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CommandRun.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

class CliFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orva-cli-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(::mkfifo(Fifo().c_str(), 0644), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs orvabsl with its per-user data folder inside the test's folder.
    // A command that waits on a FIFO is ended after 20 s (status 124).
    CliRun Orvabsl(const std::string& args)
    {
        const fs::path err = dir_ / "stderr.txt";
        const CommandRun run = RunShell("XDG_DATA_HOME='" + dir_.string() + "/data' timeout 20 '" + ORVABSL_EXE +
                                        "' " + args + " 2>'" + err.string() + "'");
        return CliRun{run.status, run.out, ReadFile(err)};
    }
    std::string Fifo() const { return (dir_ / "fifo").string(); }
    std::string Fixture() const { return std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt"; }

    fs::path dir_;
};

}  // namespace

TEST_F(CliFiles, AFileArgumentThatIsNoRegularFileIsRefused)
{
    struct Case {
        std::string args;
        std::string err;
    };
    const std::string fifo = Fifo();
    const std::string dir = dir_.string();
    const Case cases[] = {
        {"image --file " + fifo, "error -11: --file: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"image --file " + dir, "error -11: --file: \"" + dir + "\" is a directory, not a regular file\n"},
        {"image --dump " + fifo, "error -11: --dump: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"image --dump /dev/null", "error -11: --dump: \"/dev/null\" is a character device, not a regular file\n"},
        // The image is set up before any port is touched.
        {"flash --port ttyS0 --file " + fifo, "error -11: --file: \"" + fifo + "\" is a FIFO, not a regular file\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = Orvabsl(c.args + " --log " + dir + "/log.txt");
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
    // A dump to a file that does not exist yet is fine.
    const CliRun fresh = Orvabsl("image --dump " + dir + "/new.txt --log " + dir + "/log.txt");
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(ReadFile(dir_ / "new.txt").rfind("@02600\n", 0), 0u);
}

TEST_F(CliFiles, ALogThatCannotBeWrittenIsReportedOnceAndTheCommandGoesOn)
{
    struct Case {
        std::string log;
        std::string reason;
    };
    const Case cases[] = {
        {dir_.string() + "/no/such/folder/log.txt", "No such file or directory"},
        {dir_.string(), "Is a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        // Loading the file and writing the dump log a line each.
        const CliRun run =
            Orvabsl("image --file " + Fixture() + " --dump " + dir_.string() + "/dump.txt --log " + c.log);
        EXPECT_EQ(run.status, 0) << c.log << "\n" << run.err;
        EXPECT_EQ(run.err, "warning: cannot write the log " + c.log + ": " + c.reason + "\n") << c.log;
        EXPECT_NE(run.out.find("title: TX-1.73\n"), std::string::npos) << c.log;
    }
    const CliRun fine = Orvabsl("image --file " + Fixture() + " --log " + dir_.string() + "/log.txt");
    EXPECT_EQ(fine.err, "");
}

TEST_F(CliFiles, TheImageHelpSaysTheDumpIsARecordNotAFileToLoad)
{
    const CliRun run = Orvabsl("image --help");
    EXPECT_EQ(run.status, 0);
    for (const char* piece : {"a record of the image held", "compact order", "no end mark",
                              "It is not a\n                  TI-Text file to load again"})
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
}
