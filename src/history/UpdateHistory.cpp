#include "history/UpdateHistory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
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

// A run's end that the database could not take (another process held it
// past every wait, or the disk was full) waits in a file beside it until a
// later writer puts it in. The file is reserved when the run begins, so that
// a full disk still has room for it; a reserved file that holds no end
// belongs to a run whose updater died.
constexpr off_t kPendingEndBytes = 8192;
constexpr const char* kPendingEndHeader = "orvabsl history end 1\n";

std::string PendingEndPath(const std::string& database, std::int64_t id)
{
    return database + ".end-" + std::to_string(id);
}

std::string EscapeEndValue(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

std::string UnescapeEndValue(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == '0' ? '\0' : next;
    }
    return out;
}

std::string EncodeEnd(const HistoryRun& run)
{
    std::string text = kPendingEndHeader;
    auto line = [&](const char* key, const std::string& value) { text += std::string(key) + "=" + EscapeEndValue(value) + "\n"; };
    auto number = [&](const char* key, const std::optional<int>& value) {
        if (value) line(key, std::to_string(*value));
    };
    line("ended_utc", run.endedUtc);
    line("port", run.port);
    line("adapter_serial", run.adapterSerial);
    line("kind_code", run.kindCode);
    line("instrument_name", run.instrumentName);
    line("serial_number", run.serialNumber);
    line("old_version", run.oldVersion);
    line("new_version", run.newVersion);
    line("outcome", run.outcome);
    number("result_code", run.resultCode);
    line("explanation", run.explanation);
    if (run.seconds) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", *run.seconds);
        line("seconds", seconds);
    }
    line("settings_archive", run.settingsArchive);
    number("restore_checked", run.restoreChecked);
    number("restore_matched", run.restoreMatched);
    return text + ".\n";
}

// The end a pending file holds; nullopt when it holds none (only its
// reservation, or a write cut short).
std::optional<HistoryRun> ReadPendingEnd(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(kPendingEndBytes) * 4, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    text.resize(std::min(text.size(), text.find('\0')));
    const std::string header = kPendingEndHeader;
    if (text.compare(0, header.size(), header) != 0 || text.size() < 3 || text.compare(text.size() - 3, 3, "\n.\n") != 0)
        return std::nullopt;
    HistoryRun run;
    std::size_t start = header.size();
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = entry.substr(0, equals);
        const std::string value = UnescapeEndValue(entry.substr(equals + 1));
        auto number = [&]() { return std::optional<int>(std::atoi(value.c_str())); };
        if (key == "ended_utc") run.endedUtc = value;
        else if (key == "port") run.port = value;
        else if (key == "adapter_serial") run.adapterSerial = value;
        else if (key == "kind_code") run.kindCode = value;
        else if (key == "instrument_name") run.instrumentName = value;
        else if (key == "serial_number") run.serialNumber = value;
        else if (key == "old_version") run.oldVersion = value;
        else if (key == "new_version") run.newVersion = value;
        else if (key == "outcome") run.outcome = value;
        else if (key == "result_code") run.resultCode = number();
        else if (key == "explanation") run.explanation = value;
        else if (key == "seconds") run.seconds = std::atof(value.c_str());
        else if (key == "settings_archive") run.settingsArchive = value;
        else if (key == "restore_checked") run.restoreChecked = number();
        else if (key == "restore_matched") run.restoreMatched = number();
    }
    return run;
}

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
    // The file is made here, not by SQLite: only this user may read it
    // (0600), and a link in its place, planted to make the updater create or
    // write a file elsewhere, is refused rather than followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        warning_ = "the update history " + path + " cannot be opened: " +
                   (error == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(error)));
        return false;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        warning_ = "the update history " + path + " cannot be opened: it is not a regular file";
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        Fail("cannot be opened");
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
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
    ApplyPendingEnds();
    return true;
}

namespace {

// path as an SQLite URI's path: the characters a URI gives a meaning of
// its own escaped.
std::string UriPath(const std::string& path)
{
    std::string uri;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri;
}

}  // namespace

bool UpdateHistory::OpenForReading(const std::string& path)
{
    Close();
    path_ = path;
    warning_.clear();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        warning_ = "the update history " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        warning_ = "the update history " + path + " cannot be opened: " +
                   (S_ISLNK(info.st_mode) ? "it is a symbolic link" : "it is not a regular file");
        return false;
    }
    // Read only: a reader without write access to the file or its folder
    // (another user's history) can read it. Where the WAL's shared memory
    // cannot be had without writing, the file is read as it stands.
    auto readable = [this]() {
        Statement s(db_, "SELECT count(*) FROM runs");
        return s.Ok() && sqlite3_step(s.Get()) == SQLITE_ROW;
    };
    for (const bool asItStands : {false, true}) {
        const std::string name = asItStands ? "file:" + UriPath(path) + "?immutable=1" : path;
        const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                          (asItStands ? SQLITE_OPEN_URI : 0);
        if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db_, busyTimeoutMs_);
            if (readable()) {
                // A database of an older schema is brought forward by a
                // writer; read as it is, it lacks columns.
                if (SchemaVersion() >= kSchemaVersion) return true;
                Close();
                return Open(path);
            }
        }
        if (asItStands) Fail("cannot be read");
        Close();
    }
    return false;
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
    // Room for the end, should the database not take it.
    const int reserved =
        ::open(PendingEndPath(path_, id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (reserved >= 0) {
        ::posix_fallocate(reserved, 0, kPendingEndBytes);
        ::close(reserved);
    }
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

bool UpdateHistory::WriteEnd(std::int64_t id, const HistoryRun& run, bool* busy)
{
    *busy = false;
    Transaction transaction(db_);
    bool written = transaction.Began() && WriteRow(id, run, true);
    if (written) {
        Settle(id, run);
        written = transaction.Commit();
    }
    if (written) return true;
    const int code = sqlite3_errcode(db_);
    *busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    return Fail(transaction.Began() ? "cannot be written" : "cannot be locked");
}

bool UpdateHistory::End(std::int64_t id, const HistoryRun& run)
{
    if (!db_ || id <= 0) return false;
    // Another process may hold the database longer than one busy time-out:
    // the end of a run is worth a longer wait than its start.
    bool busy = false;
    for (int attempt = 0; attempt < kEndAttempts; ++attempt) {
        if (WriteEnd(id, run, &busy)) {
            ::unlink(PendingEndPath(path_, id).c_str());
            return true;
        }
        if (!busy) break;
    }
    // Kept beside the database for a later run to write: the row reads
    // "end not recorded" meanwhile, never unfinished or abandoned.
    HistoryRun ended = run;
    if (ended.endedUtc.empty()) ended.endedUtc = UtcNow();
    const std::string text = EncodeEnd(ended);
    const std::string pending = PendingEndPath(path_, id);
    int fd = ::open(pending.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info {};
    bool kept = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (kept) warning_ += "; the run's end is kept in " + pending + " until a later run can write it";
    return false;
}

void UpdateHistory::ApplyPendingEnds()
{
    Statement s(db_, "SELECT id, pid, host FROM runs WHERE outcome='running'");
    if (!s.Ok()) return;
    std::vector<std::pair<std::int64_t, HistoryRun>> ends;
    while (sqlite3_step(s.Get()) == SQLITE_ROW) {
        HistoryRun left;
        const std::int64_t id = sqlite3_column_int64(s.Get(), 0);
        left.pid = s.ColumnInt(1).value_or(0);
        left.host = s.ColumnText(2);
        if (HistoryWriterAlive(left)) continue;
        if (std::optional<HistoryRun> end = ReadPendingEnd(PendingEndPath(path_, id))) ends.emplace_back(id, *end);
    }
    for (const auto& [id, end] : ends) {
        Transaction transaction(db_);
        if (!transaction.Began() || !WriteRow(id, end, true)) return;
        Settle(id, end);
        if (!transaction.Commit()) return;
        ::unlink(PendingEndPath(path_, id).c_str());
    }
}

void UpdateHistory::ShowPendingEnd(HistoryRun& run) const
{
    if (run.outcome != history_outcome::kUnfinished) return;
    const std::optional<HistoryRun> end = ReadPendingEnd(PendingEndPath(path_, run.id));
    if (!end) return;
    run.outcome = history_outcome::kEndNotRecorded;
    run.endedUtc = end->endedUtc;
    run.newVersion = end->newVersion;
    run.resultCode = end->resultCode;
    run.seconds = end->seconds;
    run.explanation = "ended \"" + end->outcome + "\" (" + end->explanation +
                      "), but the history could not take its end then; the next run writes it";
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
    // A row whose end waits beside the database gets that end, not a guess.
    for (auto it = settled.begin(); it != settled.end();) {
        if (const std::optional<HistoryRun> end = ReadPendingEnd(PendingEndPath(path_, *it))) {
            if (WriteRow(*it, *end, true)) ::unlink(PendingEndPath(path_, *it).c_str());
            it = settled.erase(it);
        } else {
            ++it;
        }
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
        if (sqlite3_step(u.Get()) == SQLITE_DONE) ::unlink(PendingEndPath(path_, left).c_str());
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
    while (sqlite3_step(s.Get()) == SQLITE_ROW) {
        runs.push_back(ReadRow(s));
        ShowPendingEnd(runs.back());
    }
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
    HistoryRun run = ReadRow(s);
    ShowPendingEnd(run);
    return run;
}
