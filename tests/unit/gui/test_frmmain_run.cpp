// The window's port list and a whole update run from its Start button,
// against the in-process simulated reader under a virtual clock.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SimInstrument.h"
#include "gui/HistoryDialog.h"
#include "gui/PortListWatcher.h"
#include "SimLogger.h"
#include "SimSerialPort.h"
#include "SimSettings.h"
#include "app/AppPaths.h"
#include "app/Startup.h"
#include "gui/SettingsStore.h"
#include "gui/TfrmMain.h"
#include "app/UpdateRun.h"
#include "history/UpdateHistory.h"
#include "serial/Timing.h"
#include "support/FileText.h"
#include "unit/gui/GuiRunFixture.h"

namespace fs = std::filesystem;

// With no port offered, the list still holds one line, the "No Comm Ports Found" text, so the
// combo box is never empty while PortCount() stays 0; that line is no port, so choosing it leaves
// Start off and sets no port name.
TEST_F(FrmMainRunTest, NoPortsLeaveStartDisabled)
{
    auto window = Start();
    EXPECT_EQ(window->PortCount(), 0u);
    ASSERT_EQ(window->cbCommPort->count(), 1);
    EXPECT_EQ(window->cbCommPort->itemText(0).toStdString(), "No Comm Ports Found");
    EXPECT_FALSE(window->btnStart->isEnabled());
    EXPECT_EQ(window->State().portName, "");
    // Choosing the line gives no port: Start stays as it was.
    window->cbCommPortChange(0);
    EXPECT_FALSE(window->btnStart->isEnabled());
    window->btnClose->click();
    // After Close, the stored CommPort reads as empty text, so the placeholder line's text is
    // never remembered as a port for the next start.
    EXPECT_EQ(Store().value("CommPort").toString().toStdString(), "");
}

// The stored CommPort names the second of three offered ports, so the window must find it by name
// rather than take the first: index 1 in its own table and in the combo box, with the run state's
// portName following it.
TEST_F(FrmMainRunTest, TheRememberedPortIsChosenWhereverItIs)
{
    OfferPorts(3);
    Store().setValue("CommPort", QString::fromStdString(ports_[1]));
    auto window = Start();
    ASSERT_EQ(window->PortCount(), 3u);
    EXPECT_EQ(window->SelectedPortIndex(), 1);
    EXPECT_EQ(window->cbCommPort->currentIndex(), 1);
    EXPECT_EQ(window->State().portName, ports_[1]);
    // Each entry shows the port path followed by " Communications Port", while the state keeps the
    // bare path.
    EXPECT_EQ(window->cbCommPort->itemText(0).toStdString(), ports_[0] + " Communications Port");
    EXPECT_TRUE(window->btnStart->isEnabled());
    // The version label describes the firmware the window carries and does not depend on the
    // chosen port.
    EXPECT_EQ(window->userText2->text().toStdString(), "Tallix 1.73 for hardware rev C");

    // Another choice, then a port goes away: the list is rebuilt on opening
    // and the choice kept by its place while the list is long enough.
    window->cbCommPortChange(2);
    EXPECT_EQ(window->State().portName, ports_[2]);
    fs::remove(ports_[1]);
    // Opening the list rebuilds it from the ports that exist now: ports_[1] was removed, so
    // ports_[0] and ports_[2] remain. The earlier index 2 no longer fits, so the box falls back to
    // index 0.
    window->cbCommPortDropDown();
    EXPECT_EQ(window->cbCommPort->count(), 2);
    EXPECT_EQ(window->cbCommPort->currentIndex(), 0);
    EXPECT_EQ(window->State().portName, ports_[2]);  // unchanged until one is chosen
    // Index 1 of the rebuilt list is ports_[2], so this choice gives the same port name as before
    // the rebuild.
    window->cbCommPortChange(1);
    EXPECT_EQ(window->State().portName, ports_[2]);
}

// The simulated reader starts at version number 170 with three stored settings; a whole run must
// leave it at 1.73 with exactly the same settings, while a close attempt made mid-run is refused
// with one "Don't Quit Now!" box.
TEST_F(FrmMainRunTest, StartRunsAWholeUpdateAndTheQuitGuardHoldsDuringIt)
{
    sim_.Config().versionNumber = 170;
    sim_.Config().settings = {{"sn", "TX-555"}, {"contr", "9"}, {"cal3", "XX1 1.0 2.0"}};
    sim_.Config().loader.restartMs = 300;
    // Snapshot of the reader's settings before the run; the comparison after it shows the run put
    // back every setting, the extra cal3 line included.
    const std::string before = SimDumpSettings(sim_);
    OfferPorts(1);
    auto window = Start();
    ASSERT_EQ(window->State().portName, ports_[0]);

    // The operator tries to close the window once the loader runs.
    bool triedToClose = false;
    // The simulator calls this for each line it traces, from inside the run; the triedToClose flag
    // makes the checks and the close attempt happen on the first "loader starts" only.
    sim_.trace = [&](const std::string& line) {
        if (line != "loader starts" || triedToClose) return;
        triedToClose = true;
        EXPECT_FALSE(window->btnStart->isEnabled());
        EXPECT_FALSE(window->btnClose->isEnabled());
        EXPECT_FALSE(window->UpdateFirmware1->isEnabled());
        EXPECT_FALSE(window->cbCommPort->isEnabled());
        EXPECT_EQ(window->lblConnect->text().toStdString(), "Do NOT disconnect Tallix until finished.");
        // The quit guard must refuse this close while the run is active; the window is checked to
        // be still visible afterwards.
        window->close();
    };

    window->btnStart->click();
    EXPECT_FALSE(window->btnStart->isEnabled());
    // Polls at most 100 times 20 ms, about 2 s of real time; LastRunResult() stays 0 while the run
    // has not ended.
    for (int i = 0; i < 100 && window->LastRunResult() == 0; ++i)
        QTest::qWait(20);
    // On failure the first box title, if any, is printed next to the result.
    ASSERT_EQ(window->LastRunResult(), 1) << (BoxTitles().empty() ? "" : BoxTitles()[0]);

    EXPECT_TRUE(triedToClose);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(BoxTitles(), std::vector<std::string>{"Don't Quit Now!"});
    EXPECT_EQ(window->statusText->text().toStdString().rfind("Successfully updated firmware in ", 0), 0u);
    EXPECT_EQ(window->statusBar->value(), 100);
    EXPECT_EQ(window->lblConnect->text().toStdString(), "You may disconnect your Tallix now.");
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_TRUE(window->btnClose->isEnabled());
    EXPECT_EQ(window->DefaultButton(), window->btnClose);
    EXPECT_TRUE(window->cbCommPort->isEnabled());
    EXPECT_FALSE(window->State().updateRunning);

    EXPECT_EQ(sim_.VersionText(), "TX 1.73");
    EXPECT_EQ(SimDumpSettings(sim_), before);
    // No settings file is left in the app data folder once the run has put the settings back on
    // the reader.
    EXPECT_FALSE(fs::exists(SettingsFilePathFor(window->State().appDataFolder, "Tallix")));
    EXPECT_NE(ReadFile(window->State().errorFilePath).find("OrvaBSL Host: Finished updating device in "),
              std::string::npos);
    // The callback captures this test's locals by reference, so it is cleared before they go out
    // of scope.
    sim_.trace = nullptr;
}

// The window is built directly with the "-factory" switch; the Don't Erase Data and Prompt for
// Serial Number menu choices, with a typed serial number, must reach the reader during a run
// started from the Update Firmware menu item.
TEST_F(FrmMainRunTest, TheMenuChoicesFeedTheRun)
{
    sim_.Config().settings = {{"sn", "TX-555"}};
    sim_.Config().loader.restartMs = 300;
    OfferPorts(1);
    auto window = std::make_unique<TfrmMain>(QStringList{"OrvaBSL_WinGUI", "-factory"}, &boxes_, &sounds_);
    window->show();
    // Stopping the timer keeps the automatic version check out of the test.
    window->tWebCheck->stop();
    window->DontEraseData1->trigger();
    window->PromptforSerialNumber1->trigger();
    QTest::keyClicks(window->newSNstr, "TX-900");
    window->UpdateFirmware1->trigger();
    for (int i = 0; i < 100 && window->LastRunResult() == 0; ++i)
        QTest::qWait(20);
    ASSERT_EQ(window->LastRunResult(), 1);
    // The typed serial number replaces the reader's stored "sn" value.
    EXPECT_NE(SimDumpSettings(sim_).find("sn=TX-900\n"), std::string::npos);
    // The data were kept; the replacement is for one run only.
    EXPECT_EQ(sim_.Model<SimDataModel>().erases, 0);
    EXPECT_FALSE(window->PromptforSerialNumber1->isChecked());
    EXPECT_FALSE(window->newSNstr->isVisible());
    EXPECT_EQ(window->newSNstr->text().toStdString(), "");
}

// Start pressed again on a reader that runs the carried firmware now: the
// window asks first, with Cancel the default; Cancel leaves the reader and
// its data alone, OK flashes it again. No "Newer Firmware" question.
TEST_F(FrmMainRunTest, StartOnAReaderThatRunsTheFirmwareAsksBeforeFlashingItAgain)
{
    // Version number 170 makes the first press a real update to 1.73; every later press then finds
    // the reader already on the carried firmware.
    sim_.Config().versionNumber = 170;
    sim_.Config().settings = {{"sn", "TX-556"}};
    sim_.Config().loader.restartMs = 300;
    int loaderStarts = 0;
    // Counts loader starts, so the test can show that Cancel never starts the loader and OK starts
    // it exactly once.
    sim_.trace = [&](const std::string& line) {
        if (line == "loader starts") ++loaderStarts;
    };
    OfferPorts(1);
    auto window = Start();
    // Presses Start and waits up to 20000 ms until Start is enabled again and no update is
    // running; it returns false on timeout, which the ASSERTs turn into a failure.
    auto runOnce = [&] {
        window->btnStart->click();
        return QTest::qWaitFor([&] { return window->btnStart->isEnabled() && !window->State().updateRunning; }, 20000);
    };
    ASSERT_TRUE(runOnce());
    ASSERT_EQ(window->LastRunResult(), 1);
    ASSERT_EQ(sim_.VersionText(), "TX 1.73");
    // Baselines after the first run: later counts are compared with these rather than with fixed
    // numbers.
    const int erases = sim_.Model<SimDataModel>().erases;
    const int starts = loaderStarts;
    // The first press found an older firmware, so no question was asked.
    EXPECT_TRUE(BoxTitles().empty());

    // The recording box hands out queued answers in order; this one makes the Same Firmware
    // question come back as Cancel.
    boxes_.answers = {BoxAnswer::Cancel};
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(window->LastRunResult(), kRunAlreadyCurrent);
    ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Same Firmware"});
    // The question box is the last operator event recorded, as nothing follows Cancel.
    const BoxRequest& asked = events_.back().box;
    EXPECT_EQ(asked.text.toStdString(),
              "This Tallix already runs 1.73. Update it again? Its stored measurement data will be erased.");
    EXPECT_EQ(asked.buttons, BoxButtons::OkCancelDefaultCancel);
    EXPECT_EQ(loaderStarts, starts);
    EXPECT_EQ(sim_.Model<SimDataModel>().erases, erases);
    // The bar and the label keep the finished look of the earlier run.
    EXPECT_EQ(window->statusBar->value(), 100);
    EXPECT_EQ(window->lblConnect->text().toStdString(), "You may disconnect your Tallix now.");

    // The history tells it apart from an update.
    UpdateHistory history;
    ASSERT_TRUE(history.Open(UpdateHistory::PathIn(window->State().appDataFolder)));
    const std::vector<HistoryRun> runs = history.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].outcome, "current");
    EXPECT_EQ(runs[0].oldVersion, "1.73");
    EXPECT_EQ(runs[0].newVersion, "1.73");
    EXPECT_EQ(runs[1].outcome, "ok");

    // Answered OK, the reader is flashed again and its data erased.
    events_.clear();
    boxes_.answers = {BoxAnswer::Ok};
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(window->LastRunResult(), 1);
    EXPECT_EQ(BoxTitles(), std::vector<std::string>{"Same Firmware"});
    EXPECT_EQ(loaderStarts, starts + 1);
    EXPECT_EQ(sim_.Model<SimDataModel>().erases, erases + 1);
    sim_.trace = nullptr;
}

// Factory mode updates whatever it finds, without the question.
TEST_F(FrmMainRunTest, FactoryModeFlashesAReaderThatRunsTheFirmwareWithoutAsking)
{
    // Version number 173 already matches the carried firmware, which outside factory mode raises
    // the Same Firmware question.
    sim_.Config().versionNumber = 173;
    sim_.Config().settings = {{"sn", "TX-557"}};
    sim_.Config().loader.restartMs = 300;
    OfferPorts(1);
    auto window = Start({"-factory"});
    window->btnStart->click();
    ASSERT_TRUE(WaitForRunEnd(*window));
    EXPECT_EQ(window->LastRunResult(), 1);
    EXPECT_TRUE(BoxTitles().empty());
    // The reader is flashed and its data erased once, with no box at all.
    EXPECT_EQ(sim_.Model<SimDataModel>().erases, 1);
}

// Codes -60 and -101 each have their own text; any other code, for example -7, gets the general
// text with the code shown as "[Error: -7]". Each text names the caption passed in.
TEST(ConstructorErrorText, EachResultHasItsText)
{
    const std::string caption = "Tallix Firmware Updater";
    EXPECT_EQ(ConstructorErrorText(-60, caption),
              "The Tallix Firmware Updater ran out of memory while allocating internal buffers.\n\nPlease restart this "
              "application and try again.");
    EXPECT_EQ(ConstructorErrorText(-101, caption),
              "The internal firware file for this Tallix Firmware Updater is corrupt.\n\nPlease restart this application "
              "and try again.");
    EXPECT_EQ(ConstructorErrorText(-7, caption),
              "The Tallix Firmware Updater got an unexpected error starting up.\n[Error: -7]\n\nPlease restart this "
              "application and try again.");
}

// With the history dialog open before the run, a run started from Start must show up in its table
// without reopening the dialog.
TEST_F(FrmMainRunTest, AnUpdateFromStartAppearsInTheOpenUpdateHistory)
{
    sim_.Config().versionNumber = 170;
    sim_.Config().settings = {{"sn", "TX-555"}, {"contr", "9"}};
    sim_.Config().loader.restartMs = 300;
    OfferPorts(1);
    auto window = Start();
    window->UpdateHistory1->trigger();
    ASSERT_NE(window->historyDialog, nullptr);
    EXPECT_TRUE(window->historyDialog->isVisible());
    // Zero rows before the run, so the one row at the end is this run's.
    EXPECT_EQ(window->historyDialog->model->rowCount(), 0);

    window->btnStart->click();
    for (int i = 0; i < 100 && window->LastRunResult() == 0; ++i) QTest::qWait(20);
    ASSERT_EQ(window->LastRunResult(), 1);
    // The row is there from the run's start, and shows its end once written.
    auto ended = [&] {
        const auto& runs = window->historyDialog->model->Runs();
        return !runs.empty() && runs[0].outcome != "running";
    };
    // Waits up to 200 times 25 ms, about 5 s.
    for (int i = 0; i < 200 && !ended(); ++i) QTest::qWait(25);
    ASSERT_EQ(window->historyDialog->model->rowCount(), 1);
    const HistoryRun& run = window->historyDialog->model->Runs()[0];
    EXPECT_EQ(run.frontEnd, "window");
    EXPECT_EQ(run.serialNumber, "TX-555");
    EXPECT_EQ(run.oldVersion, "1.70");
    EXPECT_EQ(run.newVersion, "1.73");
    EXPECT_EQ(run.outcome, "ok");
    EXPECT_EQ(run.port, ports_[0]);
}

// The watcher's Changed() is called directly after each change to the colon-separated
// ORVABSL_EXTRA_PORTS list, and the chosen port must be found again by name each time.
TEST_F(FrmMainRunTest, AnAdapterPluggedOrUnpluggedRefreshesTheListKeepingTheChosenPort)
{
    OfferPorts(3);
    auto window = Start();
    ASSERT_NE(window->portWatcher, nullptr);
    window->cbCommPortChange(2);
    ASSERT_EQ(window->State().portName, ports_[2]);

    // An adapter comes before it in the list: the choice follows its port.
    const std::string added = (folder_ / "port-added").string();
    // A file is made for the new port, as for the offered ones, before it is named in the
    // variable.
    std::ofstream(added).put('\n');
    ::setenv("ORVABSL_EXTRA_PORTS", (added + ":" + ports_[0] + ":" + ports_[1] + ":" + ports_[2]).c_str(), 1);
    // The order is now added, ports_[0], ports_[1], ports_[2]: the chosen ports_[2] moves from
    // index 2 to index 3.
    window->portWatcher->Changed();
    ASSERT_EQ(window->PortCount(), 4u);
    EXPECT_EQ(window->State().portName, ports_[2]);
    EXPECT_EQ(window->cbCommPort->currentIndex(), 3);
    EXPECT_TRUE(window->btnStart->isEnabled());

    // Another one goes: still the same choice.
    ::setenv("ORVABSL_EXTRA_PORTS", (ports_[1] + ":" + ports_[2]).c_str(), 1);
    // Left are ports_[1] and ports_[2], so the chosen port is found at index 1.
    window->portWatcher->Changed();
    ASSERT_EQ(window->PortCount(), 2u);
    EXPECT_EQ(window->State().portName, ports_[2]);
    EXPECT_EQ(window->cbCommPort->currentIndex(), 1);

    // The chosen one goes: the first port is taken.
    ::setenv("ORVABSL_EXTRA_PORTS", ports_[1].c_str(), 1);
    // ports_[2] is gone, so the only remaining port, ports_[1], becomes the choice.
    window->portWatcher->Changed();
    EXPECT_EQ(window->State().portName, ports_[1]);
    ::unsetenv("ORVABSL_EXTRA_PORTS");
    // With the variable unset no port is listed and Start turns off.
    window->portWatcher->Changed();
    EXPECT_EQ(window->PortCount(), 0u);
    EXPECT_FALSE(window->btnStart->isEnabled());
}
