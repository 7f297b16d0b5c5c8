#pragma once

// The update history's side of an update run: writes the run's row into the
// history database in the updater's data folder when the run starts, brings
// it up to date once the instrument's settings are saved and completes it
// when the run ends. A history that cannot be had is reported once through
// the warning callback, and the run goes on without it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/RunRecorder.h"
#include "history/UpdateHistory.h"

class Orva_protocol;
class OrvaLog;
struct UpdaterState;

// The front ends as the rows name them.
inline constexpr const char* kHistoryFrontEndWindow = "window";
inline constexpr const char* kHistoryFrontEndCli = "cli";

class HistoryRecorder : public RunRecorder {
public:
    using Warn = std::function<void(const std::string& warning)>;

    // The database is state.appDataFolder's history file, opened at the
    // first run; frontEnd is one of the names above.
    HistoryRecorder(std::string frontEnd, const UpdaterState& state, Orva_protocol& protocol, OrvaLog* log,
                    Warn warn);
    ~HistoryRecorder() override;

    void RunStarted(const UpdateRun& run) override;
    void SettingsSaved(const UpdateRun& run) override;
    void RunEnded(const UpdateRun& run, int result) override;

    // The row of the last run started (0: none written).
    std::int64_t RowId() const { return row_; }

private:
    HistoryRun Row(const UpdateRun& run) const;
    void Warning(const std::string& text);

    std::string frontEnd_;
    const UpdaterState& state_;
    Orva_protocol& protocol_;
    OrvaLog* log_;
    Warn warn_;
    std::unique_ptr<UpdateHistory> history_;
    bool warned_ = false;
    std::int64_t row_ = 0;
    std::string archiveBefore_;  // the protocol's last archive copy before this run
    std::string archive_;        // this run's
    std::chrono::steady_clock::time_point start_;
};



// The USB serial number of the adapter behind a port, where the system's
// device database knows it; empty otherwise.
std::string AdapterSerialNumber(const std::string& port);

// The explanation of an update run's result for the record: the run's own
// codes, or the failing step's code explained as the loader's (when the
// run had got to the loader) or the instrument protocol's.
std::string ExplainRunResult(const UpdateRun& run, int result);
