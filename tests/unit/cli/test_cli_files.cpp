// The files orvabsl is given: a FIFO, a device or a directory where a file
// belongs is refused instead of holding the command up, a log that cannot be
// written is reported once, and the image help says what the dump is.
#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "support/CommandRun.h"
#include "unit/serial/PtyPair.h"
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
        {"image --file " + fifo, "orvabsl: error -22: --file: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"image --file " + dir, "orvabsl: error -21: --file: \"" + dir + "\" is a directory, not a regular file\n"},
        {"image --dump " + fifo, "orvabsl: error -22: --dump: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"image --dump /dev/null", "orvabsl: error -22: --dump: \"/dev/null\" is a character device, not a regular file\n"},
        // The image is set up before any port is touched.
        {"flash --port ttyS0 --file " + fifo, "orvabsl: error -22: --file: \"" + fifo + "\" is a FIFO, not a regular file\n"},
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
    // The help is wrapped to the width: the words are looked for across
    // the line breaks.
    std::string words;
    for (const char c : run.out)
        if (!std::isspace(static_cast<unsigned char>(c)))
            words += c;
        else if (!words.empty() && words.back() != ' ')
            words += ' ';
    for (const char* piece : {"a record of the image held", "compact order", "no end mark",
                              "It is not a TI-Text file to load again"})
        EXPECT_NE(words.find(piece), std::string::npos) << piece << "\n" << run.out;
}

// A --log that another user could have planted as a link (in a folder
// everybody may write to, as /tmp) is refused: the command would append to
// whatever the link leads to.
TEST_F(CliFiles, ALogLinkInAFolderOthersMayWriteToIsRefused)
{
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path victim = dir_ / "victim.txt";
    WriteFile(victim, "precious");
    const fs::path link = shared / "log.txt";
    fs::create_symlink(victim, link);
    const CliRun run = Orvabsl("image --file " + Fixture() + " --log " + link.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvabsl: error -11: --log: \"" + link.string() + "\" is a symbolic link in " + shared.string() +
                           ", a folder other users may write to: anyone could have put it there; give the log's "
                           "own path\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(victim), "precious");

    // The operator's own link in their own folder is theirs to use.
    const fs::path own = dir_ / "own-link.txt";
    fs::create_symlink(victim, own);
    const CliRun fine = Orvabsl("image --file " + Fixture() + " --log " + own.string());
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_NE(ReadFile(victim).find("BSLLoadTIFile loaded file"), std::string::npos);
}

// Every path the updater reads or appends to is checked before it is opened:
// a FIFO there would block the command for ever.
TEST_F(CliFiles, AFifoGivenAsLogOrSettingsFileIsRefusedAtOnce)
{
    struct Case {
        std::string args;
        std::string err;
    };
    const std::string fifo = Fifo();
    const std::string dir = dir_.string();
    const std::string log = " --log " + dir + "/log.txt";
    const Case cases[] = {
        {"image --file " + Fixture() + " --log " + fifo,
         "orvabsl: error -11: --log: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"settings restore --port ttyS0 --file " + fifo + log,
         "orvabsl: error -22: --file: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"settings save --port ttyS0 --file " + fifo + log,
         "orvabsl: error -22: --file: \"" + fifo + "\" is a FIFO, not a regular file\n"},
        {"settings restore --port ttyS0 --file " + dir + log,
         "orvabsl: error -21: --file: \"" + dir + "\" is a directory, not a regular file\n"},
        {"settings restore --port ttyS0 --file /dev/zero" + log,
         "orvabsl: error -22: --file: \"/dev/zero\" is a character device, not a regular file\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = Orvabsl(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

TEST_F(CliFiles, ASettingsListSkipsWhatIsNotARegularFileInTheArchive)
{
    const fs::path archive = dir_ / "archive";
    fs::create_directory(archive);
    WriteFile(archive / "TX-TX-1-20260309T130507Z.settings.txt", "type=\"TX\"\r\nsn=\"TX-1\"\r\n");
    ASSERT_EQ(::mkfifo((archive / "TX-TX-2-20260309T130508Z.settings.txt").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", archive / "TX-TX-3-20260309T130509Z.settings.txt");
    fs::create_directory(archive / "TX-TX-4-20260309T130510Z.settings.txt");
    const CliRun run = Orvabsl("settings list --file " + dir_.string() + "/Tallix.settings.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "file\ttype\tserial number\ttime\n" + (archive / "TX-TX-1-20260309T130507Z.settings.txt").string() +
                           "\tTX\tTX-1\t20260309T130507Z\n");
}

// The replacement serial number goes into "set -sn": a carriage return in it
// would make the instrument run what follows as a second command. It is
// refused before any port is opened.
TEST_F(CliFiles, ANewSerialNumberWithAControlCharacterIsRefusedBeforeAnythingIsSent)
{
    const std::string smuggled = " --new-sn \"$(printf 'X\\rset -cal 9 Z')\"";
    const std::string tail =
        ": a value may not hold control characters, which would end the command sent to the instrument early";
    const CliRun restore =
        Orvabsl("settings restore --port ttyS0 --file " + Fixture() + smuggled + " --log " + dir_.string() + "/l");
    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(restore.err, "orvabsl: error -11: --new-sn holds a carriage return (character 2)" + tail + "\n");
    const CliRun update = Orvabsl("update --factory --port ttyS0" + smuggled + " --log " + dir_.string() + "/l");
    EXPECT_EQ(update.status, 2);
    EXPECT_EQ(update.err.rfind("orvabsl: update: --new-sn holds a carriage return (character 2)" + tail + "\n", 0),
              0u)
        << update.err;
    EXPECT_FALSE(fs::exists(dir_ / "l"));
}

// The terminal the command runs in is no instrument's port: nothing is
// written into it and its line settings stay as they were.
TEST_F(CliFiles, TheCommandsOwnTerminalIsRefusedAsAPort)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    termios cooked{};
    ASSERT_EQ(::tcgetattr(pty.Master(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &cooked), 0);
    const termios before = pty.Settings();
    const CliRun run = Orvabsl("info --port " + pty.SlavePath() + " --log " + dir_.string() + "/log.txt < " +
                               pty.SlavePath());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the port is the terminal this program runs in, not an instrument's serial port"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(pty.Receive(100), "");
    const termios after = pty.Settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}
