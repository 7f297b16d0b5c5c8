// The update run's row in the update history, written by the recorder the
// front ends hand to the run: what a healthy run and a failed one leave, the
// row kept up to date while the run is in the loader, and a history that
// cannot be had, which only warns.
#include <optional>

#include "UpdateRunTestSupport.h"
#include "app/HistoryRecorder.h"
#include "history/UpdateHistory.h"

namespace {

class HistoryRecorderRun : public UpdateRunTest {
protected:
    HistoryRecorderRun() { recorder_ = &history_; }

    std::vector<HistoryRun> Rows()
    {
        UpdateHistory history;
        EXPECT_TRUE(history.Open(UpdateHistory::PathIn(folder_.string()))) << history.Warning();
        return history.Runs();
    }

    std::vector<std::string> warnings_;
    HistoryRecorder history_{kHistoryFrontEndWindow, state_, protocol_, log_.get(),
                             [this](const std::string& warning) { warnings_.push_back(warning); }};
};

TEST_F(HistoryRecorderRun, AHealthyRunLeavesAnOkRowWithTheInstrumentAndBothVersions)
{
    ASSERT_EQ(Perform(), 1);
    EXPECT_TRUE(warnings_.empty());
    const std::vector<HistoryRun> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const HistoryRun& row = rows[0];
    EXPECT_EQ(row.id, history_.RowId());
    EXPECT_EQ(row.outcome, "ok");
    EXPECT_EQ(row.frontEnd, "window");
    EXPECT_EQ(row.port, "ttyS0");
    EXPECT_EQ(row.kindCode, "TX");
    EXPECT_EQ(row.instrumentName, "Tallix");
    EXPECT_EQ(row.serialNumber, "TX-555");
    EXPECT_EQ(row.oldVersion, "1.70");
    EXPECT_EQ(row.newVersion, "1.73");
    EXPECT_EQ(row.resultCode, 1);
    EXPECT_EQ(row.explanation, "updated");
    ASSERT_TRUE(row.seconds);
    EXPECT_GE(*row.seconds, 0.0);
    EXPECT_FALSE(row.endedUtc.empty());
    // The archive copy of the settings the run saved.
    ASSERT_FALSE(row.settingsArchive.empty());
    EXPECT_EQ(row.settingsArchive, protocol_.LastArchivePath());
    EXPECT_TRUE(std::filesystem::exists(row.settingsArchive));
    // The verified restore's figures: every setting the reader keeps came
    // back as written.
    ASSERT_TRUE(row.restoreChecked);
    EXPECT_GT(*row.restoreChecked, 0);
    EXPECT_EQ(row.restoreMatched, row.restoreChecked);
}

// An instrument left alone because it runs the firmware already: "current",
// told apart from an update.
TEST_F(HistoryRecorderRun, AnInstrumentLeftAloneLeavesACurrentRow)
{
    sim_.Config().versionNumber = 173;
    state_.leaveCurrentAlone = true;
    ASSERT_EQ(Perform(), kRunAlreadyCurrent);
    const std::vector<HistoryRun> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "current");
    EXPECT_EQ(rows[0].oldVersion, "1.73");
    EXPECT_EQ(rows[0].newVersion, "1.73");
    EXPECT_EQ(rows[0].resultCode, kRunAlreadyCurrent);
    EXPECT_EQ(rows[0].explanation, "already up to date: left alone");
}

TEST_F(HistoryRecorderRun, TheRowKnowsTheInstrumentWhileTheRunIsInTheLoader)
{
    std::optional<HistoryRun> during;
    op_.onStatus = [&](const std::string& text) {
        if (text != "Uploading new firmware code...") return;
        UpdateHistory reader;
        if (reader.Open(UpdateHistory::PathIn(folder_.string()))) during = reader.Run(history_.RowId());
    };
    ASSERT_EQ(Perform(), 1);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->outcome, "running");
    EXPECT_EQ(during->serialNumber, "TX-555");
    EXPECT_EQ(during->oldVersion, "1.70");
    EXPECT_TRUE(during->newVersion.empty());
    EXPECT_FALSE(during->settingsArchive.empty());
}

TEST_F(HistoryRecorderRun, AFailedRunLeavesItsCodeAndExplanation)
{
    sim_.Config().loader.pullCableAfter = 300;
    const int rc = Perform();
    ASSERT_LT(rc, 0);
    const std::vector<HistoryRun> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "failed");
    EXPECT_EQ(rows[0].resultCode, rc);
    EXPECT_FALSE(rows[0].explanation.empty());
    EXPECT_EQ(rows[0].serialNumber, "TX-555");
    EXPECT_EQ(rows[0].oldVersion, "1.70");
    EXPECT_TRUE(rows[0].newVersion.empty());
}

TEST_F(HistoryRecorderRun, AStoppedRunSaysWhereItLeftTheInstrument)
{
    op_.onStatus = [this](const std::string& text) {
        if (text == "Uploading new firmware code...") stop_.Request();
    };
    const int rc = Perform();
    ASSERT_EQ(rc, kRunStopped);
    const std::vector<HistoryRun> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "stopped");
    EXPECT_EQ(rows[0].explanation.rfind("stopped in the loader", 0), 0u) << rows[0].explanation;
}

TEST_F(HistoryRecorderRun, ACorruptHistoryWarnsOnceAndTheUpdatesGoOn)
{
    std::ofstream(UpdateHistory::PathIn(folder_.string())) << std::string(2048, 'x');
    ASSERT_EQ(Perform(), 1);
    ASSERT_EQ(Perform(), 1);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("history.sqlite"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[0].find("the update goes on without it"), std::string::npos) << warnings_[0];
    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
}

}  // namespace
