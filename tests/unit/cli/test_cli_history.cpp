// orvabsl history over a history database made here: the text in the
// terminal's width, CSV read back by a CSV reader, JSON, the filters, the
// export and the usage errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <vector>

#include "history/HistoryFormat.h"
#include "history/UpdateHistory.h"
#include "support/CommandRun.h"
#include "support/CsvReader.h"
#include "support/FileText.h"
#include "support/OtherUser.h"
#include "support/TempFolder.h"

namespace {

// Counts UTF-8 code points by skipping continuation bytes (top bits 10). For example, "1.70 →
// 1.73" is 13 bytes but 11 characters, because the arrow's three bytes count once.
std::size_t Characters(const std::string& text)
{
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Each test gets a fresh temporary folder holding a history database with three runs, and runs the
// executable with XDG_DATA_HOME pointed into that folder.
class CliHistory : public ::testing::Test {
protected:
    // Three runs on three days, two of them for TX-20417. The failed one has an empty new version
    // and an explanation with quotes, a comma and a line break, so CSV quoting and line handling
    // are exercised. The local UpdateHistory goes out of scope before any test runs the
    // executable.
    CliHistory()
    {
        std::filesystem::create_directories(DataFolder());
        UpdateHistory history;
        EXPECT_TRUE(history.Open(UpdateHistory::PathIn(DataFolder()))) << history.Warning();
        Add(history, "2026-03-01T08:00:00Z", "TX-20417", "1.70", "1.73", "ok", 1, "updated", 49.2);
        Add(history, "2026-03-02T09:30:00Z", "TX-20418", "1.70", "", "failed", -21,
            "nothing answered, \"twice\",\nthen the cable was pulled", 12.0);
        Add(history, "2026-03-03T10:15:00Z", "TX-20417", "1.73", "1.73", "ok", 1, "updated", 47.9);
    }

    // The tests rely on this being folder_/"data" plus the sub-path the program appends to
    // XDG_DATA_HOME; if the two differ, the executable reads another place and finds no runs.
    std::string DataFolder() const { return folder_ / "data/Corvane/OrvaBSL"; }

    // Records a run in two steps: Begin stores the fields known at the start and returns the row
    // id, then End adds the outcome. An ASSERT failing here returns only from Add, not from the
    // calling test.
    static void Add(UpdateHistory& history, const char* started, const char* sn, const char* oldVersion,
                    const char* newVersion, const char* outcome, int code, const char* explanation, double seconds)
    {
        HistoryRun run;
        run.startedUtc = started;
        run.frontEnd = "cli";
        run.updaterVersion = "1.16.0.79";
        run.port = "/dev/ttyUSB1";
        run.kindCode = "TX";
        run.instrumentName = "Tallix";
        run.serialNumber = sn;
        run.oldVersion = oldVersion;
        const std::int64_t id = history.Begin(run);
        ASSERT_GT(id, 0) << history.Warning();
        run.newVersion = newVersion;
        run.outcome = outcome;
        run.resultCode = code;
        run.explanation = explanation;
        run.seconds = seconds;
        // The end time equals the start time, so the shown duration comes only from seconds.
        run.endedUtc = started;
        ASSERT_TRUE(history.End(id, run)) << history.Warning();
    }

    // env goes before XDG_DATA_HOME, so it can set a variable such as COLUMNS=72 or prefix a
    // command such as "timeout 120 env". err_ is overwritten on every call, so it always holds the
    // last run's stderr.
    CommandRun Run(const std::string& arguments, const std::string& env = "")
    {
        const CommandRun run = RunShell(env + " XDG_DATA_HOME='" + (folder_ / "data") + "' '" + ORVABSL_EXE +
                                        "' history " + arguments + " 2>'" + (folder_ / "err.txt") + "'");
        err_ = ReadFile(folder_ / "err.txt");
        return run;
    }

    TempFolder folder_{"orva-cli-history-"};
    std::string err_;
};

TEST_F(CliHistory, TextIsOneLineARunNewestFirstInTheTerminalsWidth)
{
    // At 200 columns no line is cut. These full lines are what the narrow runs are compared
    // against.
    const CommandRun wide = Run("", "COLUMNS=200");
    ASSERT_EQ(wide.status, 0) << err_;
    const std::vector<std::string> lines = Lines(wide.out);
    ASSERT_EQ(lines.size(), 4u) << wide.out;
    EXPECT_EQ(lines[0].rfind("started (UTC)", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("2026-03-03 10:15:00  /dev/ttyUSB1  Tallix  ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("TX-20417"), std::string::npos);
    EXPECT_NE(lines[1].find("1.73 → 1.73"), std::string::npos);
    EXPECT_NE(lines[2].find("TX-20418"), std::string::npos);
    EXPECT_NE(lines[2].find("1.70 → -"), std::string::npos);
    EXPECT_NE(lines[2].find("failed (error -21)"), std::string::npos);
    // The explanation's line break does not break the line.
    EXPECT_NE(lines[2].find("nothing answered"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("49 s"), std::string::npos) << lines[3];

    // At each narrower width, every line must fit in that many characters and be a prefix of its
    // wide line. Cutting therefore only drops the end of a line and never rearranges columns.
    for (const int width : {40, 72}) {
        const CommandRun narrow = Run("", "COLUMNS=" + std::to_string(width));
        const std::vector<std::string> cut = Lines(narrow.out);
        ASSERT_EQ(cut.size(), 4u) << narrow.out;
        for (std::size_t i = 0; i < cut.size(); ++i) {
            EXPECT_LE(Characters(cut[i]), static_cast<std::size_t>(width)) << cut[i];
            EXPECT_EQ(lines[i].rfind(cut[i], 0), 0u) << "a cut line is the start of the whole one: " << cut[i];
        }
    }
}

TEST_F(CliHistory, CsvReadsBackAsTheRowsWithItsHeader)
{
    const CommandRun run = Run("--csv");
    ASSERT_EQ(run.status, 0) << err_;
    bool ok = false;
    // The first record is the header, then the runs newest first: record 1 is 3 March, record 2
    // the failed run, and record 3 the 1 March run.
    const auto records = ReadCsv(run.out, &ok);
    EXPECT_TRUE(ok) << run.out;
    ASSERT_EQ(records.size(), 4u) << run.out;
    EXPECT_EQ(records[0], HistoryColumnKeys());
    const auto& keys = HistoryColumnKeys();
    // Looks a cell up by column name, so the test does not depend on column order. An unknown key
    // yields "?", so a renamed column fails the comparison instead of throwing.
    auto at = [&](std::size_t record, const std::string& key) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return records[record].at(i);
        return std::string("?");
    };
    EXPECT_EQ(at(1, "started_utc"), "2026-03-03T10:15:00Z");
    EXPECT_EQ(at(2, "serial_number"), "TX-20418");
    EXPECT_EQ(at(2, "explanation"), "nothing answered, \"twice\",\nthen the cable was pulled");
    EXPECT_EQ(at(2, "result"), "failed");
    EXPECT_EQ(at(2, "result_code"), "-21");
    EXPECT_EQ(at(2, "new_version"), "");
    EXPECT_EQ(at(3, "seconds"), "49.2");

    // --export writes the same into a file.
    const std::string file = folder_ / "bench.csv";
    const CommandRun exported = Run("--export '" + file + "'");
    ASSERT_EQ(exported.status, 0) << err_;
    // The export prints a count line and writes exactly what --csv printed to the pipe.
    EXPECT_EQ(exported.out, "Exported 3 update runs to " + file + ".\n");
    EXPECT_EQ(ReadFile(file), run.out);
}

TEST_F(CliHistory, JsonIsAnObjectARunWithTheCsvsFieldsInTheCommandsVocabulary)
{
    // The serial-number filter leaves the two TX-20417 runs, one JSON object per line.
    const CommandRun run = Run("--json --sn TX-20417");
    ASSERT_EQ(run.status, 0) << err_;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    std::vector<std::string> started;
    for (const std::string& line : lines) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << line;
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
        // The CSV's columns, in the words every --json output uses: the kind
        // by number and "name", a version by number and its text.
        std::vector<std::string> expected;
        for (const std::string& key : HistoryColumnKeys()) expected.push_back(key == "instrument" ? "name" : key);
        expected.push_back("old_version_text");
        expected.push_back("new_version_text");
        // nlohmann::json's default object keeps its keys sorted, so iterating an object gives
        // sorted keys and the expected list is sorted to match.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(object["kind"], 14);
        EXPECT_EQ(object["name"], "Tallix");
        EXPECT_TRUE(object["old_version"].is_number_integer()) << line;
        EXPECT_EQ(object["old_version_text"].get<std::string>().rfind("TX ", 0), 0u) << line;
        EXPECT_EQ(object["serial_number"], "TX-20417");
        EXPECT_TRUE(object["id"].is_number_integer());
        EXPECT_EQ(object["result_code"], 1);
        EXPECT_TRUE(object["seconds"].is_number());
        EXPECT_TRUE(object["adapter_serial"].is_null());
        started.push_back(object["started_utc"]);
    }
    EXPECT_EQ(started, (std::vector<std::string>{"2026-03-03T10:15:00Z", "2026-03-01T08:00:00Z"}));

    // Keeps the 2 March and 3 March runs, so a run on the given day itself counts.
    const CommandRun since = Run("--json --since 2026-03-02");
    EXPECT_EQ(Lines(since.out).size(), 2u) << since.out;
}

TEST_F(CliHistory, BadOptionsAreUsageErrorsAndADamagedDatabaseAnError)
{
    // Each case must exit 2 with history's usage on stderr: a date without zero padding, month 13,
    // two output formats, --sn without a value, and --json with --export.
    for (const char* arguments : {"--since 2026-3-1", "--since 2026-13-01", "--json --csv", "--sn", "--json --export x.csv"}) {
        const CommandRun run = Run(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(err_.find("usage: orvabsl history"), std::string::npos) << arguments << "\n" << err_;
    }
    // Replaces the database with bytes that are not a database. SQLite's write-ahead log and
    // shared-memory files are removed too, so nothing in them is combined with the damaged file.
    WriteFile(UpdateHistory::PathIn(DataFolder()), std::string(4096, 'x'));
    ::unlink((UpdateHistory::PathIn(DataFolder()) + "-wal").c_str());
    ::unlink((UpdateHistory::PathIn(DataFolder()) + "-shm").c_str());
    const CommandRun damaged = Run("");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(err_.rfind("orvabsl: error -160: the update history ", 0), 0u) << err_;
}

// A serial number an instrument chose to be hostile: it clears the screen,
// writes the clipboard (OSC 52), sends a C1 CSI (U+009B) and turns the rest
// of the line around (U+202E).
const std::string kHostileSn = "\x1b[2J\x1b]52;c;YQ==\a\xc2\x9b" "1A\xe2\x80\xae" "Z";

// Fails if the ESC byte, BEL, or the UTF-8 encodings of U+009B or U+202E reach the output raw.
void ExpectNoRawControls(const std::string& text, const std::string& what)
{
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.find('\a'), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << what << ": " << text;
}

TEST_F(CliHistory, InstrumentTextReachesTheTerminalEscapedAndASpreadsheetAsText)
{
    {
        UpdateHistory history;
        ASSERT_TRUE(history.Open(UpdateHistory::PathIn(DataFolder()))) << history.Warning();
        Add(history, "2026-03-04T08:00:00Z", kHostileSn.c_str(), "1.70", "1.73", "ok", 1, "updated", 40.0);
        Add(history, "2026-03-05T08:00:00Z", "=HYPERLINK(\"http://x/\",\"ok\")", "1.70", "1.73", "ok", 1, "updated",
            40.0);
    }
    const std::string escaped = "\\x1B[2J\\x1B]52;c;YQ==\\x07\\u009B1A\\u202EZ";

    // The text view, as info shows an instrument's text.
    const CommandRun text = Run("", "COLUMNS=400");
    ASSERT_EQ(text.status, 0) << err_;
    ExpectNoRawControls(text.out, "history");
    EXPECT_NE(text.out.find(escaped), std::string::npos) << text.out;

    // CSV on a terminal is escaped too; to a pipe it is the data as it is.
    const CommandRun terminal = RunShell("XDG_DATA_HOME='" + (folder_ / "data") + "' script -qec \"'" + ORVABSL_EXE +
                                         "' history --csv\" /dev/null");
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    ExpectNoRawControls(terminal.out, "history --csv on a terminal");
    EXPECT_NE(terminal.out.find(escaped), std::string::npos) << terminal.out;
    const CommandRun piped = Run("--csv");
    ASSERT_EQ(piped.status, 0) << err_;
    // To a pipe the raw serial number must be present byte for byte.
    EXPECT_NE(piped.out.find(kHostileSn), std::string::npos);

    // A formula is text in every CSV: --csv and --export.
    const std::string neutral = "\"'=HYPERLINK(\"\"http://x/\"\",\"\"ok\"\")\"";
    EXPECT_NE(piped.out.find("," + neutral + ","), std::string::npos) << piped.out;
    const std::string file = folder_ / "bench.csv";
    ASSERT_EQ(Run("--export '" + file + "'").status, 0) << err_;
    EXPECT_NE(ReadFile(file).find("," + neutral + ","), std::string::npos);
}

TEST_F(CliHistory, ExportNeverWritesThroughANameSomeoneCouldHavePlanted)
{
    // A link where a fixed temporary name would be, and a FIFO where another
    // would be: the export writes neither, and does not wait on the FIFO.
    const std::string victim = folder_ / "victim.txt";
    WriteFile(victim, "precious");
    const std::string out = folder_ / "out.csv";
    // Plants a link at the name out.csv.partial, pointing at the victim. After the export the
    // victim must be unchanged and out.csv a regular file, not a link.
    ASSERT_EQ(::symlink(victim.c_str(), (out + ".partial").c_str()), 0);
    const CommandRun run = Run("--export '" + out + "'");
    ASSERT_EQ(run.status, 0) << err_;
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat info {};
    ASSERT_EQ(::lstat(out.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFile(out).rfind("id,started_utc,", 0), 0u);

    const std::string other = folder_ / "other.csv";
    ASSERT_EQ(::mkfifo((other + ".partial").c_str(), 0600), 0);
    // The guard only ends a hang; it is never reached when all is well.
    const CommandRun fifo = Run("--export '" + other + "'", "timeout 120 env");
    EXPECT_EQ(fifo.status, 0) << err_;
    EXPECT_EQ(ReadFile(other).rfind("id,started_utc,", 0), 0u);
    // No temporary file is left beside it.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        names.insert(entry.path().filename().string());
    // Only the test's own files, the two outputs and the two planted names may remain, so any
    // other temporary file left behind makes the sets differ.
    EXPECT_EQ(names, (std::set<std::string>{"data", "err.txt", "victim.txt", "out.csv", "out.csv.partial", "other.csv",
                                            "other.csv.partial"}));
}

TEST_F(CliHistory, AVersionTextNoVersionCanBeIsNullInJson)
{
    {
        UpdateHistory history;
        ASSERT_TRUE(history.Open(UpdateHistory::PathIn(DataFolder()))) << history.Warning();
        // Neither "1e308" nor "1.73x" can be read as a version, so both numeric version fields
        // must come out as null instead of a number.
        Add(history, "2026-03-04T08:00:00Z", "TX-1E308", "1e308", "1.73x", "ok", 1, "updated", 40.0);
    }
    const CommandRun run = Run("--json --sn TX-1E308");
    ASSERT_EQ(run.status, 0) << err_;
    const nlohmann::json object = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << run.out;
    EXPECT_TRUE(object["old_version"].is_null()) << run.out;
    EXPECT_TRUE(object["new_version"].is_null()) << run.out;
}

TEST_F(CliHistory, AReaderWithoutWriteAccessReadsTheHistory)
{
    // The folders and the database readable by all, writable by their owner
    // only: another user reads the rows without writing anything.
    for (const std::string& path : {folder_.Path().string(), folder_ / "data", folder_ / "data/Corvane", DataFolder()})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    const std::string database = UpdateHistory::PathIn(DataFolder());
    ASSERT_EQ(::chmod(database.c_str(), 0644), 0);
    const std::string command = "XDG_DATA_HOME='" + (folder_ / "data") + "' '" + ORVABSL_EXE + "' history --json 2>/dev/null";
    bool ok = false;
    // Returns false when no other user is available, and the test is then skipped. ok receives the
    // lambda's result, which needs status 0 and one JSON line for each of the three runs.
    const bool another = RunAsAnotherUser(
        [&]() {
            const CommandRun run = RunShell(command);
            if (run.status != 0 || Lines(run.out).size() != 3u) {
                std::fprintf(stderr, "%s\n", run.out.c_str());
                return false;
            }
            return true;
        },
        &ok);
    if (!another) GTEST_SKIP() << "no other user to read as";
    EXPECT_TRUE(ok);
}

// Without a database the command reports no runs, exits 0 and creates no file, checked at the path
// where the fixture's database would be.
TEST(CliHistoryEmpty, NoDatabaseYetIsNoRunsAndCreatesNone)
{
    TempFolder folder("orva-cli-history-empty-");
    const CommandRun run = RunShell("XDG_DATA_HOME='" + (folder / "data") + "' '" + ORVABSL_EXE + "' history");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No update runs recorded.\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "data/Corvane/OrvaBSL/history.sqlite"));
}

}  // namespace
