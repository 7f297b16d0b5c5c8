/*
 * A test fixture that builds the main window with the in-process simulated reader behind its port
 * list and a virtual clock, so that tests can drive whole updates from the window. The constructor
 * clears the stored settings and the application data folder and makes a temporary folder for this
 * test. OfferPorts must run before Start, because the window reads ORVABSL_EXTRA_PORTS when it
 * builds its port list. Sounds and boxes from the window all go into the shared events_ list, and
 * the destructor detaches every offered port and deletes the folder.
 */
#pragma once

// The window with the in-process simulated reader behind its port list,
// under a virtual clock: the fixture of the tests that run whole updates
// from the window.
#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "SimInstrument.h"
#include "SimSerialPort.h"
#include "gui/SettingsStore.h"
#include "gui/TfrmMain.h"
#include "serial/Timing.h"
#include "unit/gui/GuiRecorders.h"
#include "unit/gui/GuiTestPorts.h"

namespace {

// Opens the same native user-scope store that the window itself reads and writes, so a test can
// clear it or inspect what was saved.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
}

}  // namespace

class FrmMainRunTest : public ::testing::Test {
protected:
    FrmMainRunTest()
    {
        QSettings store = Store();
        store.clear();
        store.sync();
        folder_ = std::filesystem::temp_directory_path() /
                  ("orva-gui-run-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
        std::filesystem::create_directories(folder_);
        std::error_code ignored;
        // XDG_DATA_HOME is expected to be set, because gui_test_main points it at a temporary
        // folder; removing this subtree gives every run a fresh data folder and error log.
        std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Corvane", ignored);
    }
    ~FrmMainRunTest() override
    {
        ::unsetenv("ORVABSL_EXTRA_PORTS");
        // Detaches every port this fixture attached, so that GuiTestPorts, which is shared by all
        // tests, does not keep a path that points at this fixture's sim_.
        for (const std::string& port : ports_)
            GuiTestPorts().Attach(port, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Ports in the list: one path each, listed in ORVABSL_EXTRA_PORTS, with
    // the simulated reader behind the first.
    void OfferPorts(int count)
    {
        std::string list;
        for (int i = 0; i < count; ++i) {
            const std::string path = (folder_ / ("port" + std::to_string(i))).string();
            // Writes one byte so that the path exists as a file, which lets the port list offer
            // it.
            std::ofstream(path).put('\n');
            ports_.push_back(path);
            // Only port0 reaches the simulated reader; any further port has nothing behind it.
            GuiTestPorts().Attach(path, i == 0 ? &sim_ : nullptr);
            list += (i ? ":" : "") + path;
        }
        ::setenv("ORVABSL_EXTRA_PORTS", list.c_str(), 1);
    }

    std::unique_ptr<TfrmMain> Start(const QStringList& switches = {})
    {
        auto window = std::make_unique<TfrmMain>(QStringList{"OrvaBSL_WinGUI"} + switches, &boxes_, &sounds_);
        window->show();
        // Stops the erase-warning and version-check timers, so that no start-up box or web check
        // mixes with the run's own boxes in events_.
        window->timerEraseWarn->stop();
        window->tWebCheck->stop();
        return window;
    }

    // Waits (at most about 20 s) until the window's run has ended.
    static bool WaitForRunEnd(TfrmMain& window)
    {
        // The wait keeps processing events, so the run can go on under it; a LastRunResult of 0
        // means the run has not ended yet.
        return QTest::qWaitFor([&] { return window.LastRunResult() != 0; }, 20000);
    }

    std::vector<std::string> BoxTitles() const
    {
        std::vector<std::string> titles;
        for (const OperatorEvent& e : events_)
            if (e.type == OperatorEvent::Box) titles.push_back(e.box.title.toStdString());
        return titles;
    }

    static inline int counter_ = 0;
    std::filesystem::path folder_;
    std::vector<std::string> ports_;
    // clock_ is declared before useClock_, so it is built first and destroyed last; the recorders
    // come after events_ for the same reason.
    VirtualClock clock_{10000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
    std::vector<OperatorEvent> events_;
    RecordingBoxes boxes_{&events_};
    RecordingSounds sounds_{&events_};
};
