#include "history/UpdateHistory.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// The schema, one step a version: a database of version n gets the steps
// after n, in one transaction. A step is never changed once released; a
// new column or table is a new step.
const char* const kSchemaSteps[] = {
    // 1: the runs.
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started_utc TEXT NOT NULL,"
    " ended_utc TEXT,"
    " front_end TEXT NOT NULL,"
    " updater_version TEXT NOT NULL,"
    " port TEXT,"
    " kind_code TEXT,"
    " instrument_name TEXT,"
    " serial_number TEXT,"
    " old_version TEXT,"
    " new_version TEXT,"
    " outcome TEXT NOT NULL,"
    " result_code INTEGER,"
    " explanation TEXT,"
    " seconds REAL,"
    " settings_archive TEXT,"
    " pid INTEGER,"
    " host TEXT);"
    "CREATE INDEX runs_by_start ON runs(started_utc);",
    // 2: the adapter's serial number, the figures of a verified restore,
    // and which later run settled an unfinished one.
    "ALTER TABLE runs ADD COLUMN adapter_serial TEXT;"
    "ALTER TABLE runs ADD COLUMN restore_checked INTEGER;"
    "ALTER TABLE runs ADD COLUMN restore_matched INTEGER;"
    "ALTER TABLE runs ADD COLUMN settled_by INTEGER;"
    "CREATE INDEX runs_by_serial ON runs(serial_number);",
};
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == UpdateHistory::kSchemaVersion);

constexpr const char* kColumns =
    "id, started_utc, ended_utc, front_end, updater_version, port, adapter_serial, kind_code, instrument_name,"
    " serial_number, old_version, new_version, outcome, result_code, explanation, seconds, settings_archive,"
    " restore_checked, restore_matched, pid, host, settled_by";

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* Get() const { return stmt_; }

    // Text parameters: empty is NULL.
    void Text(int index, const std::string& text)
    {
        if (text.empty())
            sqlite3_bind_null(stmt_, index);
        else
            sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Int(int index, std::optional<int> value)
    {
        if (value)
            sqlite3_bind_int(stmt_, index, *value);
        else
            sqlite3_bind_null(stmt_, index);
    }
    void Int64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void Real(int index, std::optional<double> value)
    {
        if (value)
            sqlite3_bind_double(stmt_, index, *value);
        else
            sqlite3_bind_null(stmt_, index);
    }

    std::string ColumnText(int column) const
    {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    std::optional<int> ColumnInt(int column) const
    {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int(stmt_, column);
    }
    std::optional<double> ColumnReal(int column) const
    {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(stmt_, column);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

HistoryRun ReadRow(const Statement& s)
{
    HistoryRun run;
    run.id = sqlite3_column_int64(s.Get(), 0);
    run.startedUtc = s.ColumnText(1);
    run.endedUtc = s.ColumnText(2);
    run.frontEnd = s.ColumnText(3);
    run.updaterVersion = s.ColumnText(4);
    run.port = s.ColumnText(5);
    run.adapterSerial = s.ColumnText(6);
    run.kindCode = s.ColumnText(7);
    run.instrumentName = s.ColumnText(8);
    run.serialNumber = s.ColumnText(9);
    run.oldVersion = s.ColumnText(10);
    run.newVersion = s.ColumnText(11);
    run.outcome = s.ColumnText(12);
    run.resultCode = s.ColumnInt(13);
    run.explanation = s.ColumnText(14);
    run.seconds = s.ColumnReal(15);
    run.settingsArchive = s.ColumnText(16);
    run.restoreChecked = s.ColumnInt(17);
    run.restoreMatched = s.ColumnInt(18);
    run.pid = s.ColumnInt(19).value_or(0);
    run.host = s.ColumnText(20);
    run.settledBy = sqlite3_column_int64(s.Get(), 21);
    if (run.outcome == history_outcome::kRunning && !HistoryWriterAlive(run)) run.outcome = history_outcome::kUnfinished;
    return run;
}

// Commits on Commit(), rolls back otherwise.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db)
    {
        // Immediate: the write lock is taken (or waited for) now, so that
        // two writers never both read and then both fail to upgrade.
        began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction()
    {
        if (began_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Began() const { return began_; }
    bool Commit()
    {
        done_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return done_;
    }

private:
    sqlite3* db_;
    bool began_ = false;
    bool done_ = false;
};

}  // namespace

bool HistoryWriterAlive(const HistoryRun& run)
{
    if (run.pid <= 0) return false;
    if (!run.host.empty() && run.host != HostName()) return true;
    return ::kill(run.pid, 0) == 0 || errno == EPERM;
}

UpdateHistory::~UpdateHistory()
{
    Close();
}

std::string UpdateHistory::PathIn(const std::string& folder)
{
    if (!folder.empty() && folder.back() == '/') return folder + kFileName;
    return folder + "/" + kFileName;
}

std::string UpdateHistory::UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void UpdateHistory::Close()
{
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool UpdateHistory::Fail(const char* what)
{
    warning_ = "the update history " + path_ + " " + what;
    if (db_) {
        warning_ += ": ";
        warning_ += sqlite3_errmsg(db_);
    }
    return false;
}

bool UpdateHistory::Execute(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

// The one-text answer of a pragma. Another process opening the same new
// database at the same moment holds its locks while it sets it up, and the
// busy handler does not cover every lock these pragmas take (switching to
// WAL, reading the schema the other is writing): they are tried again for
// as long as the busy time-out, rather than failing the open. Empty when
// the pragma fails for another reason.
std::string PragmaText(sqlite3* db, const char* sql)
{
    constexpr int kPauseMs = 10;
    for (int waited = 0;; waited += kPauseMs) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        std::string text;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const unsigned char* value = sqlite3_column_text(stmt, 0);
                text = value ? reinterpret_cast<const char*>(value) : "";
            }
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_ROW) return text;
        const int primary = rc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || waited >= UpdateHistory::kBusyTimeoutMs) return {};
        ::usleep(kPauseMs * 1000);
    }
}

}  // namespace

bool UpdateHistory::Open(const std::string& path)
{
    Close();
    path_ = path;
    warning_.clear();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Fail("cannot be opened");
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL: readers never wait for the writer, and the writers of parallel
    // runs queue on the busy time-out rather than failing.
    if (PragmaText(db_, "PRAGMA journal_mode=WAL") != "wal") {
        Fail("cannot be used");
        Close();
        return false;
    }
    Execute("PRAGMA synchronous=NORMAL");
    // A damaged file is found now rather than in the middle of a run.
    if (PragmaText(db_, "PRAGMA quick_check(1)") != "ok") {
        Fail("is damaged");
        Close();
        return false;
    }
    if (!Migrate()) {
        Close();
        return false;
    }
    return true;
}

int UpdateHistory::SchemaVersion()
{
    if (!db_) return -1;
    Statement s(db_, "PRAGMA user_version");
    if (!s.Ok() || sqlite3_step(s.Get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int(s.Get(), 0);
}

long long UpdateHistory::DataVersion()
{
    if (!db_) return -1;
    Statement s(db_, "PRAGMA data_version");
    if (!s.Ok() || sqlite3_step(s.Get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(s.Get(), 0);
}

bool UpdateHistory::Migrate()
{
    // Two processes may open a new database at once: the version is read
    // again under the write lock, so the steps run once.
    if (SchemaVersion() >= kSchemaVersion) return true;
    Transaction transaction(db_);
    if (!transaction.Began()) return Fail("cannot be locked");
    const int version = SchemaVersion();
    if (version < 0) return Fail("cannot be read");
    for (int step = version; step < kSchemaVersion; ++step)
        if (!Execute(kSchemaSteps[step])) return Fail("cannot be brought to the present schema");
    const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (version < kSchemaVersion && !Execute(setVersion.c_str())) return Fail("cannot be brought to the present schema");
    if (!transaction.Commit()) return Fail("cannot be brought to the present schema");
    return true;
}

std::int64_t UpdateHistory::Begin(const HistoryRun& given)
{
    if (!db_) return 0;
    HistoryRun run = given;
    if (run.startedUtc.empty()) run.startedUtc = UtcNow();
    if (run.pid == 0) run.pid = static_cast<int>(::getpid());
    if (run.host.empty()) run.host = HostName();
    run.outcome = history_outcome::kRunning;
    Transaction transaction(db_);
    if (!transaction.Began()) return Fail("cannot be locked"), 0;
    Statement s(db_,
                "INSERT INTO runs (started_utc, front_end, updater_version, outcome, pid, host) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!s.Ok()) return Fail("cannot be written"), 0;
    s.Text(1, run.startedUtc);
    s.Text(2, run.frontEnd.empty() ? std::string("cli") : run.frontEnd);
    s.Text(3, run.updaterVersion.empty() ? std::string("?") : run.updaterVersion);
    s.Text(4, run.outcome);
    s.Int(5, run.pid);
    s.Text(6, run.host);
    if (sqlite3_step(s.Get()) != SQLITE_DONE) return Fail("cannot be written"), 0;
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    if (!WriteRow(id, run, false) || !transaction.Commit()) return Fail("cannot be written"), 0;
    return id;
}

bool UpdateHistory::WriteRow(std::int64_t id, const HistoryRun& run, bool ending)
{
    Statement s(db_,
                "UPDATE runs SET port=?2, adapter_serial=?3, kind_code=?4, instrument_name=?5, serial_number=?6,"
                " old_version=?7, new_version=?8, settings_archive=?9, restore_checked=?10, restore_matched=?11,"
                " outcome=?12, result_code=?13, explanation=?14, seconds=?15, ended_utc=?16 WHERE id=?1");
    if (!s.Ok()) return false;
    s.Int64(1, id);
    s.Text(2, run.port);
    s.Text(3, run.adapterSerial);
    s.Text(4, run.kindCode);
    s.Text(5, run.instrumentName);
    s.Text(6, run.serialNumber);
    s.Text(7, run.oldVersion);
    s.Text(8, run.newVersion);
    s.Text(9, run.settingsArchive);
    s.Int(10, run.restoreChecked);
    s.Int(11, run.restoreMatched);
    s.Text(12, ending ? run.outcome : std::string(history_outcome::kRunning));
    s.Int(13, ending ? run.resultCode : std::nullopt);
    s.Text(14, ending ? run.explanation : std::string());
    s.Real(15, ending ? run.seconds : std::nullopt);
    s.Text(16, ending ? (run.endedUtc.empty() ? UtcNow() : run.endedUtc) : std::string());
    return sqlite3_step(s.Get()) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool UpdateHistory::Update(std::int64_t id, const HistoryRun& run)
{
    if (!db_ || id <= 0) return false;
    Transaction transaction(db_);
    if (!transaction.Began()) return Fail("cannot be locked");
    if (!WriteRow(id, run, false) || !transaction.Commit()) return Fail("cannot be written");
    return true;
}

bool UpdateHistory::End(std::int64_t id, const HistoryRun& run)
{
    if (!db_ || id <= 0) return false;
    Transaction transaction(db_);
    if (!transaction.Began()) return Fail("cannot be locked");
    if (!WriteRow(id, run, true)) return Fail("cannot be written");
    Settle(id, run);
    if (!transaction.Commit()) return Fail("cannot be written");
    return true;
}

void UpdateHistory::Settle(std::int64_t id, const HistoryRun& run)
{
    if (run.serialNumber.empty() && run.port.empty()) return;
    // Earlier rows only: a later one belongs to a run that started after
    // this one and is none of its business.
    Statement s(db_, run.serialNumber.empty()
                         ? "SELECT id, pid, host FROM runs WHERE outcome='running' AND id<?1 AND serial_number IS "
                           "NULL AND port=?3"
                         : "SELECT id, pid, host FROM runs WHERE outcome='running' AND id<?1 AND (serial_number=?2 OR "
                           "(serial_number IS NULL AND port=?3))");
    if (!s.Ok()) return;
    s.Int64(1, id);
    if (!run.serialNumber.empty()) s.Text(2, run.serialNumber);
    s.Text(3, run.port);
    std::vector<std::int64_t> settled;
    while (sqlite3_step(s.Get()) == SQLITE_ROW) {
        HistoryRun left;
        left.pid = s.ColumnInt(1).value_or(0);
        left.host = s.ColumnText(2);
        if (!HistoryWriterAlive(left)) settled.push_back(sqlite3_column_int64(s.Get(), 0));
    }
    const bool current = run.outcome == history_outcome::kCurrent;
    const bool finished = run.outcome == history_outcome::kOk || current;
    const std::string by = "the updater ended before the run; run " + std::to_string(id);
    for (const std::int64_t left : settled) {
        Statement u(db_, "UPDATE runs SET outcome=?2, explanation=?3, settled_by=?4 WHERE id=?1");
        if (!u.Ok()) return;
        u.Int64(1, left);
        u.Text(2, finished ? history_outcome::kCompleted : history_outcome::kAbandoned);
        u.Text(3, current    ? by + " found the instrument running the firmware already"
                  : finished ? by + " finished the update"
                             : by + " did not finish it");
        u.Int64(4, id);
        sqlite3_step(u.Get());
    }
}

std::vector<HistoryRun> UpdateHistory::Runs(const HistoryFilter& filter)
{
    std::vector<HistoryRun> runs;
    if (!db_) return runs;
    const std::string sql = std::string("SELECT ") + kColumns +
                            " FROM runs WHERE (?1 IS NULL OR serial_number=?1) AND (?2 IS NULL OR started_utc>=?2)"
                            " ORDER BY started_utc DESC, id DESC";
    Statement s(db_, sql.c_str());
    if (!s.Ok()) {
        Fail("cannot be read");
        return runs;
    }
    s.Text(1, filter.serialNumber);
    s.Text(2, filter.sinceDate);
    while (sqlite3_step(s.Get()) == SQLITE_ROW) runs.push_back(ReadRow(s));
    return runs;
}

std::optional<HistoryRun> UpdateHistory::Run(std::int64_t id)
{
    if (!db_) return std::nullopt;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM runs WHERE id=?1";
    Statement s(db_, sql.c_str());
    if (!s.Ok()) return std::nullopt;
    s.Int64(1, id);
    if (sqlite3_step(s.Get()) != SQLITE_ROW) return std::nullopt;
    return ReadRow(s);
}
