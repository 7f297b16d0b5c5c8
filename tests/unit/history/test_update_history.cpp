// The update history over real database files: rows written at the start
// and completed at the end, unfinished rows settled by the next run on the
// instrument, the forward migration of an older schema, a corrupt or
// unopenable file, and two processes writing at once.
#include <gtest/gtest.h>

#include <set>
#include <sqlite3.h>
#include <string>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "history/UpdateHistory.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

HistoryRun Started(const std::string& sn, const std::string& port = "/dev/ttyUSB0")
{
    HistoryRun run;
    run.frontEnd = "cli";
    run.updaterVersion = "1.16.0.79";
    run.port = port;
    run.kindCode = "TX";
    run.instrumentName = "Tallix";
    run.serialNumber = sn;
    run.oldVersion = "1.70";
    return run;
}

HistoryRun Ended(HistoryRun run, const char* outcome, int code)
{
    run.outcome = outcome;
    run.resultCode = code;
    run.newVersion = code >= 0 ? "1.73" : "";
    run.explanation = code >= 0 ? "updated" : "nothing answered on the port";
    run.seconds = 49.25;
    return run;
}

// The pid of a process that has ended (and been reaped): a writer that died.
int GonePid()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<int>(pid);
}

// Raw SQL on a database file, as an older release or another tool leaves it.
void RawSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

class HistoryTest : public ::testing::Test {
protected:
    std::string Path() const { return UpdateHistory::PathIn(folder_.Path().string()); }
    TempFolder folder_{"orva-history-"};
};

TEST_F(HistoryTest, ARunIsWrittenAtItsStartAndCompletedAtItsEnd)
{
    UpdateHistory history;
    ASSERT_TRUE(history.Open(Path())) << history.Warning();
    EXPECT_EQ(history.SchemaVersion(), UpdateHistory::kSchemaVersion);

    HistoryRun start = Started("TX-20417");
    start.adapterSerial = "FT5XK2QA";
    const std::int64_t id = history.Begin(start);
    ASSERT_GT(id, 0) << history.Warning();

    // Read by another connection while the run goes on: it is there, running.
    {
        UpdateHistory reader;
        ASSERT_TRUE(reader.Open(Path()));
        const auto row = reader.Run(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->outcome, "running");
        EXPECT_EQ(row->serialNumber, "TX-20417");
        EXPECT_EQ(row->adapterSerial, "FT5XK2QA");
        EXPECT_EQ(row->pid, static_cast<int>(::getpid()));
        EXPECT_TRUE(row->endedUtc.empty());
        EXPECT_FALSE(row->resultCode);
        ASSERT_EQ(row->startedUtc.size(), 20u) << row->startedUtc;
        EXPECT_EQ(row->startedUtc[10], 'T');
        EXPECT_EQ(row->startedUtc.back(), 'Z');
    }

    HistoryRun end = Ended(start, history_outcome::kOk, 1);
    end.settingsArchive = "/data/archive/TX-TX-20417-20260309T130507Z.settings.txt";
    end.restoreChecked = 12;
    end.restoreMatched = 12;
    ASSERT_TRUE(history.End(id, end)) << history.Warning();
    const auto row = history.Run(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, "ok");
    EXPECT_EQ(row->frontEnd, "cli");
    EXPECT_EQ(row->updaterVersion, "1.16.0.79");
    EXPECT_EQ(row->port, "/dev/ttyUSB0");
    EXPECT_EQ(row->kindCode, "TX");
    EXPECT_EQ(row->instrumentName, "Tallix");
    EXPECT_EQ(row->oldVersion, "1.70");
    EXPECT_EQ(row->newVersion, "1.73");
    EXPECT_EQ(row->resultCode, 1);
    EXPECT_EQ(row->explanation, "updated");
    EXPECT_EQ(row->seconds, 49.25);
    EXPECT_EQ(row->settingsArchive, end.settingsArchive);
    EXPECT_EQ(row->restoreChecked, 12);
    EXPECT_EQ(row->restoreMatched, 12);
    EXPECT_FALSE(row->endedUtc.empty());
    EXPECT_GE(row->endedUtc, row->startedUtc);
}

TEST_F(HistoryTest, RowsComeNewestFirstAndAreFilteredBySerialNumberAndStartDate)
{
    UpdateHistory history;
    ASSERT_TRUE(history.Open(Path()));
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"TX-1", "2026-03-01T08:00:00Z"}, {"TX-2", "2026-03-02T09:30:00Z"},
        {"TX-1", "2026-03-03T23:59:59Z"}, {"TX-3", "2026-03-04T00:00:00Z"}};
    for (const auto& [sn, when] : runs) {
        HistoryRun run = Started(sn);
        run.startedUtc = when;
        const std::int64_t id = history.Begin(run);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(history.End(id, Ended(run, history_outcome::kOk, 1)));
    }
    auto started = [](const std::vector<HistoryRun>& rows) {
        std::vector<std::string> out;
        for (const HistoryRun& row : rows) out.push_back(row.serialNumber + "@" + row.startedUtc.substr(0, 10));
        return out;
    };
    EXPECT_EQ(started(history.Runs()),
              (std::vector<std::string>{"TX-3@2026-03-04", "TX-1@2026-03-03", "TX-2@2026-03-02", "TX-1@2026-03-01"}));
    EXPECT_EQ(started(history.Runs({"TX-1", ""})),
              (std::vector<std::string>{"TX-1@2026-03-03", "TX-1@2026-03-01"}));
    EXPECT_EQ(started(history.Runs({"", "2026-03-03"})),
              (std::vector<std::string>{"TX-3@2026-03-04", "TX-1@2026-03-03"}));
    EXPECT_EQ(started(history.Runs({"TX-2", "2026-03-03"})), std::vector<std::string>{});
}

// A run whose updater died leaves its row running; it reads as unfinished,
// and the next run on the same instrument settles it by its own outcome.
TEST_F(HistoryTest, AnUnfinishedRowIsSettledByTheNextRunOnThatInstrument)
{
    struct Case {
        const char* nextOutcome;
        int nextCode;
        const char* settled;
    };
    // A run that finds the instrument running the firmware already leaves
    // nothing to finish.
    for (const Case& c : {Case{history_outcome::kOk, 1, "completed"}, Case{history_outcome::kFailed, -21, "abandoned"},
                          Case{history_outcome::kCurrent, 2, "completed"}}) {
        SCOPED_TRACE(c.settled);
        TempFolder folder("orva-history-unfinished-");
        UpdateHistory history;
        ASSERT_TRUE(history.Open(UpdateHistory::PathIn(folder.Path().string())));

        HistoryRun killed = Started("TX-20417");
        killed.pid = GonePid();
        const std::int64_t killedId = history.Begin(killed);
        // Another instrument's unfinished row and one without a serial
        // number on another port are none of the next run's business.
        HistoryRun other = Started("TX-99999", "/dev/ttyUSB1");
        other.pid = killed.pid;
        const std::int64_t otherId = history.Begin(other);
        HistoryRun early = Started("", "/dev/ttyUSB0");
        early.pid = killed.pid;
        const std::int64_t earlyId = history.Begin(early);
        HistoryRun elsewhere = Started("", "/dev/ttyUSB2");
        elsewhere.pid = killed.pid;
        const std::int64_t elsewhereId = history.Begin(elsewhere);
        ASSERT_GT(killedId, 0);
        EXPECT_EQ(history.Run(killedId)->outcome, "unfinished");

        const std::int64_t next = history.Begin(Started("TX-20417"));
        EXPECT_EQ(history.Run(next)->outcome, "running");  // this process lives
        ASSERT_TRUE(history.End(next, Ended(Started("TX-20417"), c.nextOutcome, c.nextCode)));

        for (const std::int64_t id : {killedId, earlyId}) {
            const auto row = history.Run(id);
            EXPECT_EQ(row->outcome, c.settled) << id;
            EXPECT_EQ(row->settledBy, next);
            EXPECT_NE(row->explanation.find("run " + std::to_string(next)), std::string::npos) << row->explanation;
        }
        EXPECT_EQ(history.Run(otherId)->outcome, "unfinished");
        EXPECT_EQ(history.Run(elsewhereId)->outcome, "unfinished");
        EXPECT_EQ(history.Run(otherId)->settledBy, 0);
    }
}

TEST_F(HistoryTest, ARowOfARunningWriterIsNotSettled)
{
    UpdateHistory history;
    ASSERT_TRUE(history.Open(Path()));
    // This process's own earlier row: its writer is alive (the window runs
    // one update after another, and a child of the watch may still run).
    const std::int64_t first = history.Begin(Started("TX-20417"));
    const std::int64_t second = history.Begin(Started("TX-20417"));
    ASSERT_TRUE(history.End(second, Ended(Started("TX-20417"), history_outcome::kOk, 1)));
    EXPECT_EQ(history.Run(first)->outcome, "running");
}

TEST_F(HistoryTest, AnOlderSchemaIsMigratedForwardKeepingItsRows)
{
    // A database as the first release of the history wrote it: version 1,
    // without the adapter's serial number and the restore figures.
    RawSql(Path(),
           "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, started_utc TEXT NOT NULL, ended_utc TEXT,"
           " front_end TEXT NOT NULL, updater_version TEXT NOT NULL, port TEXT, kind_code TEXT, instrument_name TEXT,"
           " serial_number TEXT, old_version TEXT, new_version TEXT, outcome TEXT NOT NULL, result_code INTEGER,"
           " explanation TEXT, seconds REAL, settings_archive TEXT, pid INTEGER, host TEXT);"
           "CREATE INDEX runs_by_start ON runs(started_utc);"
           "INSERT INTO runs (started_utc, ended_utc, front_end, updater_version, port, kind_code, instrument_name,"
           " serial_number, old_version, new_version, outcome, result_code, explanation, seconds)"
           " VALUES ('2025-11-20T10:00:00Z', '2025-11-20T10:00:50Z', 'window', '1.15.0.70', '/dev/ttyUSB0', 'TX',"
           " 'Tallix', 'TX-104522', '1.62', '1.70', 'ok', 1, 'updated', 50.0);"
           "PRAGMA user_version=1;");

    UpdateHistory history;
    ASSERT_TRUE(history.Open(Path())) << history.Warning();
    EXPECT_EQ(history.SchemaVersion(), 2);
    const std::vector<HistoryRun> rows = history.Runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serialNumber, "TX-104522");
    EXPECT_EQ(rows[0].oldVersion, "1.62");
    EXPECT_EQ(rows[0].outcome, "ok");
    EXPECT_TRUE(rows[0].adapterSerial.empty());
    EXPECT_FALSE(rows[0].restoreChecked);

    // The new columns are written from now on; opening again changes nothing.
    HistoryRun run = Started("TX-104522");
    run.adapterSerial = "FT5XK2QA";
    const std::int64_t id = history.Begin(run);
    ASSERT_GT(id, 0) << history.Warning();
    history.Close();
    ASSERT_TRUE(history.Open(Path()));
    EXPECT_EQ(history.Runs().size(), 2u);
    EXPECT_EQ(history.Run(id)->adapterSerial, "FT5XK2QA");
}

// A file that is not a database, or a place no database can be made, makes
// a warning; every write is then a no-op, which the run goes on without.
TEST_F(HistoryTest, ACorruptOrUnopenableDatabaseOnlyWarns)
{
    struct Case {
        const char* name;
        std::string path;
        const char* warning;
    };
    WriteFile(folder_ / "garbage.sqlite", std::string(4096, 'x'));
    // A database whose first page survived but the rest was overwritten.
    {
        UpdateHistory history;
        ASSERT_TRUE(history.Open(folder_ / "torn.sqlite"));
        for (int i = 0; i < 50; ++i) history.Begin(Started("TX-" + std::to_string(i)));
    }
    std::string torn = ReadFile(folder_ / "torn.sqlite");
    ASSERT_GT(torn.size(), 1024u);
    for (std::size_t i = 100; i < torn.size(); ++i) torn[i] = static_cast<char>(i * 7);
    ::unlink((folder_ / "torn.sqlite-wal").c_str());
    ::unlink((folder_ / "torn.sqlite-shm").c_str());
    WriteFile(folder_ / "torn.sqlite", torn);

    for (const Case& c : {Case{"garbage", folder_ / "garbage.sqlite", "file is not a database"},
                          Case{"torn", folder_ / "torn.sqlite", ""},
                          Case{"missing folder", folder_ / "no/such/folder/history.sqlite", "cannot be opened"},
                          Case{"a directory", folder_.Path().string(), ""}}) {
        SCOPED_TRACE(c.name);
        UpdateHistory history;
        EXPECT_FALSE(history.Open(c.path));
        EXPECT_FALSE(history.IsOpen());
        EXPECT_NE(history.Warning().find("the update history " + c.path), std::string::npos) << history.Warning();
        EXPECT_NE(history.Warning().find(c.warning), std::string::npos) << history.Warning();
        EXPECT_EQ(history.Begin(Started("TX-1")), 0);
        EXPECT_FALSE(history.End(1, Ended(Started("TX-1"), history_outcome::kOk, 1)));
        EXPECT_TRUE(history.Runs().empty());
    }
}

TEST_F(HistoryTest, TheDatabaseIsNeverOpenedThroughALinkAndOnlyItsOwnerMayReadIt)
{
    // A dangling link planted where the database would be: the history is
    // not had, and the file it points at is never made.
    std::filesystem::create_directories(folder_ / "elsewhere");
    const std::string planted = folder_ / "elsewhere/planted.db";
    ASSERT_EQ(::symlink(planted.c_str(), Path().c_str()), 0);
    {
        UpdateHistory history;
        EXPECT_FALSE(history.Open(Path()));
        EXPECT_NE(history.Warning().find("symbolic link"), std::string::npos) << history.Warning();
        EXPECT_FALSE(history.OpenForReading(Path()));
        EXPECT_EQ(history.Begin(Started("TX-1")), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(planted));

    // Made anew, it is the owner's alone, whatever the umask lets through.
    ASSERT_EQ(::unlink(Path().c_str()), 0);
    const mode_t umask = ::umask(0022);
    {
        UpdateHistory history;
        ASSERT_TRUE(history.Open(Path())) << history.Warning();
        ASSERT_GT(history.Begin(Started("TX-1")), 0) << history.Warning();
        for (const std::string& file : {Path(), Path() + "-wal"}) {
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }
    }
    ::umask(umask);
    UpdateHistory reader;
    ASSERT_TRUE(reader.OpenForReading(Path())) << reader.Warning();
    EXPECT_EQ(reader.Runs().size(), 1u);
}

// Another process holds the database as a run ends: the end waits beside
// it, the row says so, and the next writer puts it in; a later run of the
// same instrument never takes it for an abandoned one.
TEST_F(HistoryTest, AnEndTheDatabaseCannotTakeIsKeptAndNeverSettledAsAbandoned)
{
    UpdateHistory history;
    history.SetBusyTimeout(20);
    ASSERT_TRUE(history.Open(Path())) << history.Warning();
    HistoryRun start = Started("TX-7");
    start.pid = GonePid();  // read back as a run whose process has ended
    const std::int64_t id = history.Begin(start);
    ASSERT_GT(id, 0) << history.Warning();

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(history.End(id, Ended(start, history_outcome::kOk, 1)));
    EXPECT_NE(history.Warning().find("until a later run can write it"), std::string::npos) << history.Warning();
    {
        UpdateHistory reader;
        ASSERT_TRUE(reader.OpenForReading(Path())) << reader.Warning();
        const auto row = reader.Run(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->outcome, "end not recorded");
        EXPECT_EQ(row->newVersion, "1.73");
        EXPECT_NE(row->explanation.find("ended \"ok\""), std::string::npos) << row->explanation;
    }
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);

    // The next writer writes the end; a failed run of the same instrument
    // after it leaves the row as it was.
    UpdateHistory next;
    ASSERT_TRUE(next.Open(Path())) << next.Warning();
    const auto written = next.Run(id);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->outcome, "ok");
    EXPECT_EQ(written->resultCode, 1);
    const std::int64_t later = next.Begin(Started("TX-7"));
    ASSERT_GT(later, 0);
    ASSERT_TRUE(next.End(later, Ended(Started("TX-7"), history_outcome::kFailed, -20)));
    EXPECT_EQ(next.Run(id)->outcome, "ok");
    EXPECT_FALSE(std::filesystem::exists(Path() + ".end-" + std::to_string(id)));
    EXPECT_FALSE(std::filesystem::exists(Path() + ".end-" + std::to_string(later)));
}

// Two processes write at once (the children of an update of several ports):
// the busy time-out queues them, and no row is lost.
TEST_F(HistoryTest, TwoWritersInTwoProcessesLoseNoRow)
{
    constexpr int kRunsEach = 150;
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            UpdateHistory history;
            if (!history.Open(Path())) ::_exit(2);
            for (int i = 0; i < kRunsEach; ++i) {
                HistoryRun run = Started("W" + std::to_string(w) + "-" + std::to_string(i));
                const std::int64_t id = history.Begin(run);
                if (id <= 0 || !history.End(id, Ended(run, history_outcome::kOk, 1))) ::_exit(3);
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    UpdateHistory history;
    ASSERT_TRUE(history.Open(Path()));
    const std::vector<HistoryRun> rows = history.Runs();
    EXPECT_EQ(rows.size(), 2u * kRunsEach);
    std::set<std::string> serials;
    for (const HistoryRun& row : rows) {
        EXPECT_EQ(row.outcome, "ok") << row.serialNumber;
        serials.insert(row.serialNumber);
    }
    EXPECT_EQ(serials.size(), 2u * kRunsEach);
}

}  // namespace
