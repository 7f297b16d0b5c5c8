#pragma once

// An update run against the in-process simulated reader on "ttyS0" under a
// virtual clock, with a recording operator, a log of its own and a settings
// folder of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RecordingOperator.h"
#include "SimInstrument.h"
#include "SimLogger.h"
#include "SimSerialPort.h"
#include "SimSettings.h"
#include "app/AppPaths.h"
#include "app/UpdateRun.h"
#include "app/UpdaterState.h"
#include "instrument/Orva_protocol.h"
#include "loader/OrvaBSLHost.h"
#include "serial/StopRequest.h"
#include "serial/Timing.h"
#include "support/FileText.h"
#include "support/TempLogFile.h"

// A message pump that keeps every wait it is asked for (the waits of
// PumpDelay from 170 ms on) and lets the virtual clock run through it.
class RecordingPump : public MessagePump {
public:
    explicit RecordingPump(VirtualClock* clock) : clock_(clock) {}
    void WaitForMessages(unsigned ms) override
    {
        waits.push_back(ms);
        clock_->Advance(ms);
        if (onWait) onWait(ms);
    }
    void DispatchMessages() override {}

    std::vector<unsigned> waits;
    std::function<void(unsigned)> onWait;

private:
    VirtualClock* clock_;
};

class UpdateRunTest : public ::testing::Test {
protected:
    static constexpr const char* kPort = "ttyS0";
    static constexpr const char* kPortLabel = "ttyS0 (Corvane USB Serial)";

    UpdateRunTest()
    {
        static int counter = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("orva-update-run-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);

        SimConfig& config = sim_.Config();
        config.versionNumber = 170;
        config.settings = {{"sn", "TX-555"}, {"i", "LAB3"}, {"contr", "9"}, {"cal3", "XX1 1.0 2.0"}};
        config.loader.restartMs = 300;
        simProvider_.Attach(kPort, &sim_);
        sim_.trace = [this](const std::string& line) { simTrace_.push_back(line); };

        state_.instrumentName = "Tallix";
        state_.portName = kPort;
        state_.portLabel = kPortLabel;
        state_.appDataFolder = folder_.string();
        op_.sharedCounters = &state_.progress;
    }
    ~UpdateRunTest() override { std::filesystem::remove_all(folder_); }

    int Perform()
    {
        UpdateRun run(op_, state_, protocol_, host_, log_.get());
        run.SetStopRequest(&stop_);
        run.SetRecorder(recorder_);
        const int rc = run.Perform();
        info_ = run.Info();
        foundVersion_ = run.FoundVersion();
        elapsed_ = run.ElapsedSeconds();
        stopped_ = run.Stopped();
        stage_ = run.Stage();
        stopText_ = run.StopExplanation();
        notBack_ = run.SettingsNotBack();
        notRestored_ = run.SettingsNotRestored();
        unread_ = run.UnreadNotCarried();
        return rc;
    }

public:
    // Another program holds the port.
    void HoldPort() { simProvider_.SetHeldElsewhere(kPort, true); }

protected:

    std::string SettingsPath() const { return SettingsFilePathFor(folder_.string(), "Tallix"); }
    bool SettingsFileThere() const { return std::filesystem::exists(SettingsPath()); }
    std::string Dump() { return SimDumpSettings(sim_); }
    int DataErases() { return sim_.Model<SimDataModel>().erases; }
    int ClockCommands() { return sim_.Model<SimClockModel>().commands; }

    // The commands of the instrument command language the host sent, in
    // order (the loader's frames left out).
    std::vector<std::string> CommandsSent() const
    {
        std::vector<std::string> sent;
        const std::string prefix = "host sent \"";
        for (const std::string& line : simTrace_)
            if (line.rfind(prefix, 0) == 0) sent.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        return sent;
    }
    int Sent(const std::string& command) const
    {
        int n = 0;
        for (const std::string& c : CommandsSent())
            if (c == command) ++n;
        return n;
    }

    // The boxes' titles, in order.
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        for (const RecordingOperator::Box& box : op_.boxes)
            titles.push_back(box.title);
        return titles;
    }

    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    RecordingPump pump_{&clock_};
    ScopedPump usePump_{&pump_};
    SimInstrument sim_;
    SimPortProvider simProvider_;
    ScopedSerialPortProvider useProvider_{&simProvider_};
    TempLogFile log_{"orva-update-run-test-", 30};
    std::filesystem::path folder_;
    RunRecorder* recorder_ = nullptr;  // the run's record keeper, when a test wants one
    std::vector<std::string> simTrace_;
    Orva_protocol protocol_{log_.get()};
    OrvaBSLHost host_{log_.get()};
    UpdaterState state_;
    RecordingOperator op_;
    StopRequest stop_;
    InstrumentInfo info_{};
    std::uint32_t elapsed_ = 0;
    std::uint32_t foundVersion_ = 0;
    bool stopped_ = false;
    RunStage stage_ = RunStage::Firmware;
    std::string stopText_;
    std::vector<std::string> notBack_;
    bool notRestored_ = false;
    std::vector<std::string> unread_;

    // Where the last run's stop left the instrument, as the run says it.
    const std::string& StopPointText() const { return stopText_; }
};
