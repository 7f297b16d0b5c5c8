#pragma once

// The update history: one row for every update run, in an SQLite database
// (history.sqlite in the updater's data folder), so that a service bench can
// show later which instrument got which firmware, when, and how it went.
//
// The row is written when a run starts and completed when it ends; a run
// whose updater was killed leaves its row "running", which readers show as
// unfinished once its process is gone, and which the next run on the same
// instrument settles: completed when that run succeeded or found the
// instrument running the firmware already, else abandoned.
//
// Several processes write at once (the children of an update of several
// ports, the window, a watch): the database is in WAL mode with a busy
// time-out, and every write is one immediate transaction. A database that
// cannot be opened or is corrupt never stops an update: the object is then
// closed, Warning() says why, and every write is a no-op.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The history's result code: the database cannot be opened, is damaged, or
// a read or write failed (Warning() says which and why).
inline constexpr int kHistoryUnavailable = -160;

// The outcome words of a row.
namespace history_outcome {
inline constexpr const char* kRunning = "running";        // the run has not ended (or its writer died)
inline constexpr const char* kUnfinished = "unfinished";  // as read: running, and its process is gone
inline constexpr const char* kOk = "ok";
// The new firmware is in, but the settings are not all back.
inline constexpr const char* kSettingsNotRestored = "settings-not-restored";
inline constexpr const char* kCurrent = "current";        // it ran the firmware already and was left alone
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kCompleted = "completed";    // unfinished, then finished by a later run
inline constexpr const char* kAbandoned = "abandoned";    // unfinished, and a later run did not finish it
// As read: the run ended, but the database could not take its end then; the
// end waits beside the database and the next run that opens it writes it.
inline constexpr const char* kEndNotRecorded = "end not recorded";
}  // namespace history_outcome

// One run as a row. Empty texts and empty optionals are NULL in the table.
struct HistoryRun {
    std::int64_t id = 0;
    std::string startedUtc;      // "2026-03-09T13:05:07Z"
    std::string endedUtc;        // empty while running
    std::string frontEnd;        // "window" or "cli"
    std::string updaterVersion;  // "1.16.0.79"
    std::string port;            // "/dev/ttyUSB0"
    std::string adapterSerial;   // the USB adapter's serial number, where the system knows it
    std::string kindCode;        // "TX"
    std::string instrumentName;  // "Tallix"
    std::string serialNumber;
    std::string oldVersion;      // "1.70"
    std::string newVersion;
    std::string outcome = history_outcome::kRunning;
    std::optional<int> resultCode;
    std::string explanation;
    std::optional<double> seconds;
    std::string settingsArchive;  // the archive copy of the settings saved by the run
    std::optional<int> restoreChecked;  // settings compared after a verified restore
    std::optional<int> restoreMatched;  // of them, those that came back equal
    int pid = 0;                 // the writing process
    std::string host;            // and its machine
    std::int64_t settledBy = 0;  // the later run that completed or abandoned this one
};

// Which rows Runs returns.
struct HistoryFilter {
    std::string serialNumber;  // empty: every instrument
    std::string sinceDate;     // "YYYY-MM-DD" (UTC): runs started on or after it; empty: all
};

class UpdateHistory {
public:
    // The schema version this build writes. Older databases are migrated
    // forward when opened; a newer one is read and written as far as it
    // is understood (its extra columns are left alone).
    static constexpr int kSchemaVersion = 2;
    static constexpr const char* kFileName = "history.sqlite";
    // How long a writer waits for another's transaction.
    static constexpr int kBusyTimeoutMs = 15000;
    // How many such waits the end of a run is worth.
    static constexpr int kEndAttempts = 4;

    UpdateHistory() = default;
    ~UpdateHistory();
    UpdateHistory(const UpdateHistory&) = delete;
    UpdateHistory& operator=(const UpdateHistory&) = delete;

    // Opens the database at path, creating it (mode 0600) and its schema
    // when missing and migrating an older schema. A symbolic link at path is
    // refused, never followed. False (closed, with Warning()) when it cannot
    // be had or is damaged.
    bool Open(const std::string& path);
    // Opens an existing database for reading only: nothing is created or
    // written, so that a reader without write access to the file or its
    // folder sees its rows. A link is refused here too; a database of an
    // older schema is opened with Open (it must be brought forward first).
    bool OpenForReading(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // How long this connection waits for another's transaction (from the
    // next open on; kBusyTimeoutMs unless set).
    void SetBusyTimeout(int ms) { busyTimeoutMs_ = ms; }
    // Why the database is not usable, or why the last write failed; empty
    // when all went well.
    const std::string& Warning() const { return warning_; }

    // Writes the row of a run that starts (its start time, pid and host are
    // filled in when empty) and returns its id; 0 when it could not be
    // written (see Warning()).
    std::int64_t Begin(const HistoryRun& run);
    // Brings a running row up to date with what the run has learnt so far
    // (the instrument, its serial number and versions, the archive copy).
    bool Update(std::int64_t id, const HistoryRun& run);
    // Completes the row with the run's end (the end time is filled in when
    // empty), then settles the earlier unfinished rows of the same
    // instrument (same serial number; or, for rows without one, the same
    // port) whose writers are gone. Another writer's lock is waited for
    // kEndAttempts times; when the end still cannot be written it is kept
    // in a file beside the database (reserved when the run began, so that a
    // full disk has room for it), the row reads "end not recorded", and the
    // next writer that opens the database writes it. False then.
    bool End(std::int64_t id, const HistoryRun& run);

    // The rows, newest first; running rows whose process is gone on this
    // machine read as "unfinished".
    std::vector<HistoryRun> Runs(const HistoryFilter& filter = {});
    // One row by id; nullopt when there is none.
    std::optional<HistoryRun> Run(std::int64_t id);

    // The schema version of the open database (PRAGMA user_version).
    int SchemaVersion();
    // A number that changes whenever another connection (another process,
    // another object) has committed a change since the last call; -1 when
    // closed. A reader polls it to show new rows as runs end.
    long long DataVersion();

    // The database file in a folder: folder + "/" + kFileName.
    static std::string PathIn(const std::string& folder);
    // The present time in UTC as the rows hold it.
    static std::string UtcNow();

private:
    bool Fail(const char* what);
    bool Execute(const char* sql);
    bool Migrate();
    bool WriteRow(std::int64_t id, const HistoryRun& run, bool ending);
    void Settle(std::int64_t id, const HistoryRun& run);
    bool WriteEnd(std::int64_t id, const HistoryRun& run, bool* busy);
    void ApplyPendingEnds();
    void ShowPendingEnd(HistoryRun& run) const;

    sqlite3* db_ = nullptr;
    int busyTimeoutMs_ = kBusyTimeoutMs;
    std::string path_;
    std::string warning_;
};

// Whether the process that wrote a running row is still there (on this
// machine; a row of another machine is taken to be alive).
bool HistoryWriterAlive(const HistoryRun& run);
