/*
 * Exercises OrvaLog, a file logger whose LogMessage appends "date - tag: message\r\n" when the
 * level does not exceed the threshold, and returns the bytes written or 0. The LogTest fixture
 * gives each test its own empty temporary folder and log path, and removes them afterwards. The
 * tests cover the date format, threshold checks, lost lines reported through the write-failure
 * handler, GetLogSize and TrimLog, and refusal of planted links, FIFOs and leftover temporary
 * files. They also cover the echo that shows written lines to a front end. Time comes from the
 * real clock unless SetTimeSource supplies a function returning a time_t.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "log/OrvaLog.h"
#include "support/FileText.h"
#include "support/OtherUser.h"

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name so concurrent runs and separate
    // tests do not share files; removing it first clears anything left by an earlier run that
    // crashed.
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("orvalog-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "Tallix Firmware Updater.errors.txt";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path path_;
};

// 1 March 2019, 9:05:03 local time.
std::time_t FixedMorning()
{
    // tm_mon counts from 0, so 2 is March; tm_isdst of -1 lets mktime decide whether daylight time
    // applies, so the local clock still reads 9:05:03.
    std::tm t{};
    t.tm_year = 2019 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::vector<std::string> FolderEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST_F(LogTest, LineFormatIsDateTagMessageCrLf)
{
    OrvaLog log(path_.c_str(), 30);
    log.SetTimeSource(&FixedMorning);
    // Level 1 is under threshold 30, so the line is written; the return value is the byte count,
    // here the length of expected including the CRLF.
    const int n = log.LogMessage(1, "OrvaBSL", "BSLSendVectors %s", "successful");
    const std::string expected = "1 Mar 2019 9:05:03 - OrvaBSL: BSLSendVectors successful\r\n";
    EXPECT_EQ(ReadFile(path_), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));
}

TEST_F(LogTest, RealClockLineParsesAsDate)
{
    OrvaLog log(path_.c_str(), 30);
    log.LogMessage(10, "COM4", "value %d", 42);
    const std::string line = ReadFile(path_);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {};
    char rest[64] = {};
    // The line must split into day, three-letter month, year, time and the rest up to the CR;
    // seven conversions means every part was present.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %3s %d %d:%d:%d - %63[^\r]", &day, month, &year, &hour, &minute, &second,
                          rest),
              7);
    // A year of 2020 or later shows the real clock was used rather than a fixed time.
    EXPECT_GE(year, 2020);
    EXPECT_STREQ(rest, "COM4: value 42");
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST_F(LogTest, DateTextPadsMinutesAndSecondsOnly)
{
    std::tm t{};
    t.tm_year = 2019 - 1900;
    t.tm_mon = 7;
    t.tm_mday = 9;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 3;
    // tm_mon 7 is August; the day and hour keep a single digit while minutes and seconds get two.
    EXPECT_EQ(OrvaLog::FormatDate(t), "9 Aug 2019 7:05:03");
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(OrvaLog::FormatDate(t), "31 Dec 2019 23:59:59");
}

TEST_F(LogTest, ThresholdsFilterByLevel)
{
    struct Case {
        unsigned threshold, level;
        bool written;
    } cases[] = {{1, 30, false}, {30, 30, true}, {40, 30, true}, {0, 1, false}, {1, 1, true}, {10, 40, false}};
    for (const Case& c : cases) {
        // Removing the file first makes the exists check reflect this row only.
        fs::remove(path_);
        OrvaLog log(path_.c_str(), c.threshold);
        const int n = log.LogMessage(c.level, "T", "x");
        EXPECT_EQ(n > 0, c.written) << "threshold " << c.threshold << " level " << c.level;
        EXPECT_EQ(fs::exists(path_), c.written) << "threshold " << c.threshold << " level " << c.level;
    }
}

TEST_F(LogTest, InvalidThresholdsStoreOneOrAreRefused)
{
    // 5 is not an accepted threshold, so the constructor stores 1 and SetLogLevel rejects it and
    // keeps 40; 0 is accepted, and then even level 1 is not written.
    OrvaLog log(path_.c_str(), 5);
    EXPECT_EQ(log.GetLogLevel(), 1u);
    EXPECT_TRUE(log.SetLogLevel(40));
    EXPECT_EQ(log.GetLogLevel(), 40u);
    EXPECT_FALSE(log.SetLogLevel(5));
    EXPECT_EQ(log.GetLogLevel(), 40u);
    EXPECT_TRUE(log.SetLogLevel(0));
    EXPECT_EQ(log.LogMessage(1, "T", "nothing"), 0);
}

TEST_F(LogTest, ConstructionTouchesNoFileAndLinesAccumulate)
{
    // The earlier contents must survive both construction and later writes, because lines are
    // appended to the file.
    WriteFile(path_, "earlier run\r\n");
    {
        OrvaLog log(path_.c_str(), 30);
        EXPECT_EQ(ReadFile(path_), "earlier run\r\n");
        log.LogMessage(1, "A", "one");
    }
    OrvaLog again(path_.c_str(), 30);
    // A line feed inside the message is kept as given; only the trailing CRLF is added.
    again.LogMessage(1, "B", "two\nlines");
    const std::string text = ReadFile(path_);
    EXPECT_EQ(text.rfind("earlier run\r\n", 0), 0u);
    EXPECT_NE(text.find("A: one\r\n"), std::string::npos);
    EXPECT_NE(text.find("B: two\nlines\r\n"), std::string::npos);
}

TEST_F(LogTest, NullPathWritesErrorTxtInWorkingDirectory)
{
    const fs::path before = fs::current_path();
    // Changing to the test folder makes the default error.txt land there; the old directory is
    // restored before reading so later tests start where they expect.
    fs::current_path(dir_);
    OrvaLog log(nullptr, 30);
    log.LogMessage(1, "T", "here");
    fs::current_path(before);
    EXPECT_NE(ReadFile(dir_ / "error.txt").find("T: here\r\n"), std::string::npos);
}

TEST_F(LogTest, UnwritableFileLosesTheMessageQuietly)
{
    // The parent folder does not exist, so the write fails and LogMessage returns 0.
    OrvaLog log((dir_ / "missing-folder" / "log.txt").c_str(), 30);
    EXPECT_EQ(log.LogMessage(1, "T", "lost"), 0);
}

// The lost line is told to whoever listens, with the reason: a missing
// folder, a directory, a full disk (which shows only when the line is
// written out).
TEST_F(LogTest, ALineThatCannotBeWrittenIsToldWithItsReason)
{
    struct Case {
        fs::path path;
        int error;
    };
    // /dev/full accepts the open but fails the write with ENOSPC, which covers a failure that
    // shows only at write time; the other two rows fail at open.
    const Case cases[] = {
        {dir_ / "missing-folder" / "log.txt", ENOENT},
        {dir_, EISDIR},
        {"/dev/full", ENOSPC},
    };
    for (const Case& c : cases) {
        OrvaLog log(c.path.c_str(), 30);
        std::vector<std::pair<std::string, int>> told;
        log.SetWriteFailureHandler([&told](const std::string& path, int error) { told.emplace_back(path, error); });
        EXPECT_EQ(log.LogMessage(1, "T", "lost"), 0) << c.path;
        // Logging twice checks that each lost line is reported, not just the first, with the path
        // as given and its errno.
        EXPECT_EQ(log.LogMessage(1, "T", "lost again"), 0) << c.path;
        const std::pair<std::string, int> expected{c.path.string(), c.error};
        EXPECT_EQ(told, (std::vector<std::pair<std::string, int>>{expected, expected})) << c.path;
    }

    OrvaLog writable(path_.c_str(), 30);
    bool toldAny = false;
    writable.SetWriteFailureHandler([&toldAny](const std::string&, int) { toldAny = true; });
    EXPECT_GT(writable.LogMessage(1, "T", "kept"), 0);
    // A line dropped by the threshold is not a failure and must not reach the handler.
    EXPECT_EQ(writable.LogMessage(40, "T", "filtered out"), 0);
    EXPECT_FALSE(toldAny);
}

TEST_F(LogTest, GetLogSizeOnMissingEmptyAndFilledFiles)
{
    OrvaLog log(path_.c_str(), 30);
    // A missing file gives the negative errno rather than 0, so callers can tell it apart from an
    // empty log.
    EXPECT_EQ(log.GetLogSize(), -ENOENT);
    WriteFile(path_, "");
    EXPECT_EQ(log.GetLogSize(), 0);
    WriteFile(path_, std::string(1234, 'x'));
    EXPECT_EQ(log.GetLogSize(), 1234);
}

TEST_F(LogTest, TrimLeavesSmallFileAsItIs)
{
    // 9998 + 2 = 10000 bytes is below the 32768 limit, so the trim succeeds without changing the
    // text.
    const std::string text = std::string(9998, 'a') + "\r\n";
    WriteFile(path_, text);
    OrvaLog log(path_.c_str(), 30);
    EXPECT_TRUE(log.TrimLog(32768));
    EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(LogTest, TrimKeepsTailStartingAfterALineFeed)
{
    std::string text;
    // Lines are added until the text reaches 100000 bytes, so the trim must drop about two thirds
    // of it.
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of the log\r\n";
    WriteFile(path_, text);
    OrvaLog log(path_.c_str(), 30);
    EXPECT_TRUE(log.TrimLog(32768));
    const std::string kept = ReadFile(path_);
    // The kept tail fits the limit, falls less than one line short of it, starts right after a
    // line feed and leaves no .temp file behind.
    EXPECT_LE(kept.size(), 32768u);
    EXPECT_GT(kept.size(), 32000u);
    EXPECT_EQ(kept.rfind("line ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
    EXPECT_EQ(text[text.size() - kept.size() - 1], '\n');
    EXPECT_FALSE(fs::exists(path_.string() + ".temp"));
}

TEST_F(LogTest, TrimWithoutLineFeedInTailEmptiesTheFile)
{
    // The last 32768 bytes are all z, so no line starts inside the allowed tail and the trim
    // empties the file instead of keeping part of a line.
    WriteFile(path_, "head\n" + std::string(50000, 'z'));
    OrvaLog log(path_.c_str(), 30);
    EXPECT_TRUE(log.TrimLog(32768));
    EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(LogTest, TrimFailureLeavesLogUntouched)
{
    std::string text;
    for (int i = 0; text.size() < 40000; ++i) text += "line " + std::to_string(i) + " of the log\r\n";
    WriteFile(path_, text);
    // A file size limit below the kept tail makes writing the trimmed log
    // fail (EFBIG), as a full disk would.
    struct rlimit before {};
    // SIGXFSZ is ignored so that going over the 1000-byte limit makes the write fail with EFBIG
    // instead of ending the test process; the limit and the handler are both restored before any
    // check, so a failed check cannot leave them set for later tests.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    OrvaLog log(path_.c_str(), 30);
    const bool trimmed = log.TrimLog(32768);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);
    EXPECT_FALSE(trimmed);
    EXPECT_EQ(ReadFile(path_), text);
    // Only the log remains in the folder, so the failed trim removed its temporary file.
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{path_.filename().string()});
    OrvaLog missing((dir_ / "none.txt").c_str(), 30);
    // Trimming a file that does not exist reports failure.
    EXPECT_FALSE(missing.TrimLog(10));
}

// A file left under the old fixed temporary name is nobody's tail: it may
// have been planted, so it is never renamed over the log, and the log does
// not lose what it holds because of it.
TEST_F(LogTest, AFileUnderTheOldTemporaryNameIsNeverTakenAsTheLog)
{
    // The planted file must neither appear in the log nor be changed when a line is written.
    const fs::path temp = path_.string() + ".temp";
    WriteFile(temp, "planted lines\r\n");
    OrvaLog log(path_.c_str(), 30);
    log.LogMessage(1, "T", "after");
    const std::string text = ReadFile(path_);
    EXPECT_EQ(text.find("planted"), std::string::npos);
    EXPECT_NE(text.find("T: after\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(temp), "planted lines\r\n");
}

TEST_F(LogTest, AStaleFileBesideTheLogIsLeftAloneByATrim)
{
    const fs::path temp = path_.string() + ".temp";
    WriteFile(temp, "stale half-written tail");
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "entry " + std::to_string(i) + "\r\n";
    WriteFile(path_, text);
    OrvaLog log(path_.c_str(), 30);
    // With a 1000-byte limit the trim rewrites the log; the stale .temp must keep its text and
    // none of it may reach the log.
    EXPECT_TRUE(log.TrimLog(1000));
    const std::string kept = ReadFile(path_);
    EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
    EXPECT_EQ(kept.find("stale"), std::string::npos);
    EXPECT_EQ(ReadFile(temp), "stale half-written tail");
    // Nothing else is left behind.
    EXPECT_EQ(FolderEntries(dir_).size(), 2u);
}

// Another user of the machine plants a link where the trim used to write
// its temporary file, in a folder everybody may write to (as /tmp). The
// trim must not write through it, and the log stays a file of its own.
TEST_F(LogTest, ALinkPlantedByAnotherUserIsNeverWrittenThrough)
{
    // All permissions plus the sticky bit make the folder behave like /tmp: anyone may create
    // files, but only their owners may remove them.
    fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
    const fs::path victim = dir_ / "victim.txt";
    WriteFile(victim, "precious");
    const fs::path temp = path_.string() + ".temp";
    bool planted = false;
    // planted reports whether the link was made, and asOther reports whether a different user made
    // it; the owner is compared only in that second case.
    const bool asOther = RunAsAnotherUser(
        [&] { return ::symlink(victim.c_str(), temp.c_str()) == 0; }, &planted);
    ASSERT_TRUE(planted);
    if (asOther) {
        struct stat link {};
        ASSERT_EQ(::lstat(temp.c_str(), &link), 0);
        EXPECT_NE(link.st_uid, ::geteuid());
    }

    std::string text;
    for (int i = 0; text.size() < 40000; ++i) text += "line " + std::to_string(i) + "\r\n";
    WriteFile(path_, text);
    OrvaLog log(path_.c_str(), 30);
    // The trim must succeed without following the link: the victim keeps its text, the link stays
    // a link, and the log stays a regular file holding the tail.
    EXPECT_TRUE(log.TrimLog(32768));
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(temp));
    EXPECT_FALSE(fs::is_symlink(path_));
    const std::string kept = ReadFile(path_);
    EXPECT_GT(kept.size(), 30000u);
    EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
    // The trimmed log is the updater's own: readable by its user only.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The log the updater names itself is never a link: one found there was
// planted, and no line goes through it. A log the operator names may be one.
TEST_F(LogTest, ALinkAtTheLogsPathIsFollowedOnlyWhenAllowed)
{
    const fs::path victim = dir_ / "victim.txt";
    WriteFile(victim, "precious");
    // By default a link at the log's path is refused with ELOOP and its target stays unchanged;
    // after SetFollowLinks(true), the line goes through to the target.
    fs::create_symlink(victim, path_);
    OrvaLog log(path_.c_str(), 30);
    std::vector<int> told;
    log.SetWriteFailureHandler([&told](const std::string&, int error) { told.push_back(error); });
    EXPECT_EQ(log.LogMessage(1, "T", "through the link"), 0);
    EXPECT_EQ(told, std::vector<int>{ELOOP});
    EXPECT_EQ(ReadFile(victim), "precious");

    OrvaLog chosen(path_.c_str(), 30);
    chosen.SetFollowLinks(true);
    EXPECT_GT(chosen.LogMessage(1, "T", "wanted"), 0);
    EXPECT_NE(ReadFile(victim).find("T: wanted\r\n"), std::string::npos);
}

// A FIFO at the log's path is refused at once, even with a reader on it
// (where opening it would not block): the log is never a pipe.
TEST_F(LogTest, AFifoAtTheLogsPathIsRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // With a reader already open, opening the FIFO for writing would not block, so the refusal
    // must come from the logger rejecting the FIFO rather than from a stalled open.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OrvaLog log(path_.c_str(), 30);
    std::vector<int> told;
    log.SetWriteFailureHandler([&told](const std::string&, int error) { told.push_back(error); });
    EXPECT_EQ(log.LogMessage(1, "T", "into the pipe"), 0);
    // The refusal is reported as EINVAL, and GetLogSize and TrimLog also fail on the FIFO.
    EXPECT_EQ(told, std::vector<int>{EINVAL});
    EXPECT_LT(log.GetLogSize(), 0);
    EXPECT_FALSE(log.TrimLog(10));
    char buffer[64];
    // The reader gets no data: read returns 0 or fails with EAGAIN.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);
}

TEST_F(LogTest, ALongMessageIsWrittenWhole)
{
    OrvaLog log(path_.c_str(), 30);
    const std::string message(5000, 'm');
    // The message alone is 5000 characters, so a return above 5000 together with the full text in
    // the file shows the whole line went out.
    EXPECT_GT(log.LogMessage(1, "T", "%s!", message.c_str()), 5000);
    EXPECT_NE(ReadFile(path_).find(message + "!\r\n"), std::string::npos);
}

// A front end shows the lines up to a level besides the file (orvabsl -v):
// each as the file has it, without its line end; a line the file does not
// take is not shown either.
TEST_F(LogTest, TheEchoShowsTheLinesUpToItsLevelAsTheFileHasThem)
{
    OrvaLog log(path_.c_str(), 30);
    log.SetTimeSource(FixedMorning);
    std::vector<std::string> shown;
    // With the echo at 10 and the file at 30, levels 1 and 10 are shown, level 30 is only written,
    // and level 40 is neither shown nor written.
    log.SetEcho(10, [&shown](const std::string& line) { shown.push_back(line); });
    log.LogMessage(1, "tag", "error %d", 1);
    log.LogMessage(10, "tag", "milestone");
    log.LogMessage(30, "tag", "verbose");
    log.LogMessage(40, "tag", "trace");
    // The expected date is formatted from the same fixed time through localtime_r; the tm is
    // static so the returned pointer stays valid after the lambda ends.
    const std::string date = OrvaLog::FormatDate(*[] {
        static std::tm local{};
        const std::time_t t = FixedMorning();
        localtime_r(&t, &local);
        return &local;
    }());
    EXPECT_EQ(shown, (std::vector<std::string>{date + " - tag: error 1", date + " - tag: milestone"}));
    // Each file line is the shown line followed by CRLF.
    EXPECT_EQ(ReadFile(path_),
              date + " - tag: error 1\r\n" + date + " - tag: milestone\r\n" + date + " - tag: verbose\r\n");

    // At the file's own threshold every line written is shown; none after
    // the echo is taken away.
    log.SetEcho(30, [&shown](const std::string& line) { shown.push_back(line); });
    // With the echo at 30 the verbose line is shown; the trace line is not, because the file does
    // not take it either.
    log.LogMessage(30, "tag", "verbose");
    log.LogMessage(40, "tag", "trace");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown.back(), date + " - tag: verbose");
    // A null callback removes the echo, so later lines are no longer shown.
    log.SetEcho(30, nullptr);
    log.LogMessage(1, "tag", "unseen");
    EXPECT_EQ(shown.size(), 3u);
}
