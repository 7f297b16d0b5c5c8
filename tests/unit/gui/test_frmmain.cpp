/*
 * Tests the main updater window without an instrument: its layout and menus as built, start-up
 * captions taken from the instrument name, command-line switches, stored settings, the quit guard,
 * progress, operator messages, keyboard handling and the desktop icon. SetUp empties QSettings and
 * deletes the application data folder. Start then shows a window whose boxes and sounds go through
 * RecordingBoxes and RecordingSounds into one shared events list, so tests can check their order.
 * Each message shown to the operator is counted through its " - ErrorOK Told User:: " line in the
 * error log. Boxes answer OK unless a test queues other answers.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

#include "app/Deployment.h"
#include "gui/SettingsStore.h"
#include "gui/TfrmMain.h"
#include "gui/TfrmWeb.h"
#include "gui/UpdaterIcon.h"
#include "log/OrvaLog.h"
#include "support/CountOf.h"
#include "support/FileText.h"
#include "unit/gui/GuiRecorders.h"

namespace fs = std::filesystem;

namespace {

// This path is under XDG_DATA_HOME, which gui_test_main sets to a temporary folder.
std::string DataFolder()
{
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Corvane/OrvaBSL";
}

std::string ErrorFile()
{
    return DataFolder() + "/Tallix Firmware Updater.errors.txt";
}

// Counts the log lines the window writes for each message it showed the operator; the file is
// removed in SetUp, so the count starts at zero.
size_t ToldUserLines()
{
    return CountOf(ReadFile(ErrorFile()), " - ErrorOK Told User:: ");
}

QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
}

}  // namespace

class FrmMainTest : public ::testing::Test {
protected:
    // Both steps together make sure no FindAllComms, CommPort or log text from one test reaches
    // the next.
    void SetUp() override
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
        store.clear();
        store.sync();
        std::error_code ignored;
        fs::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Corvane", ignored);
    }

    std::unique_ptr<TfrmMain> Start(const QStringList& switches = {})
    {
        auto window = std::make_unique<TfrmMain>(QStringList{"OrvaBSL_WinGUI"} + switches, &boxes, &sounds);
        window->show();
        return window;
    }

    std::vector<const BoxRequest*> Boxes() const
    {
        std::vector<const BoxRequest*> list;
        for (const OperatorEvent& e : events)
            if (e.type == OperatorEvent::Box) list.push_back(&e.box);
        return list;
    }

    std::vector<OperatorEvent> events;
    RecordingBoxes boxes{&events};
    RecordingSounds sounds{&events};
};

// The window is built but never shown, so start-up has not run yet and these are its design-time
// values.
TEST_F(FrmMainTest, DesignTimeWindowBeforeStartUp)
{
    TfrmMain window({"OrvaBSL_WinGUI"}, &boxes, &sounds);
    EXPECT_EQ(window.centralWidget()->size(), QSize(346, 262));
    // The minimum size equals the maximum size, so the window has a fixed size.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);

    EXPECT_EQ(window.userText2->text(), "Instrument x.yy");
    EXPECT_TRUE(window.userText2->font().bold());
    EXPECT_TRUE(window.userText2->wordWrap());
    EXPECT_EQ(window.Label1->text(), "Status:");
    EXPECT_EQ(window.cbCommPort->toolTip(), "Pick your comm port from this list.");
    EXPECT_FALSE(window.cbCommPort->isEditable());
    EXPECT_EQ(window.newSN->text(), "New Serial Number");
    EXPECT_EQ(window.newSNstr->maxLength(), 15);
    EXPECT_EQ(window.statusBar->minimum(), 0);
    EXPECT_EQ(window.statusBar->maximum(), 100);
    EXPECT_EQ(window.statusBar->value(), 0);
    EXPECT_EQ(window.btnStart->text(), "Start");
    EXPECT_EQ(window.btnClose->text(), "Close");
    EXPECT_EQ(window.DefaultButton(), window.btnStart);
    EXPECT_EQ(window.Image1->size(), QSize(48, 48));

    struct Item {
        QAction* action;
        const char* text;
        const char* shortcut;
        bool enabled;
        bool visible;
    };
    const Item items[] = {
        {window.OpenFirmwareFile1, "&Open Firmware File...", "Ctrl+O", false, true},
        {window.UpdateFirmware1, "&Update Firmware", "Ctrl+F", true, true},
        {window.DumpFirmwareImage1, "&Dump Firmware Image...", "Ctrl+Alt+D", false, false},
        {window.UpdateHistory1, "Update &History...", "", true, true},
        {window.Exit1, "&Exit", "Ctrl+Q", true, true},
        {window.VerboseErrorFile1, "&Verbose Error File", "", false, true},
        {window.ForceFindAllCommPorts1, "Force Find All &Comm Ports", "", true, true},
        {window.DontEraseData1, "&Don't Erase Data", "", false, false},
        {window.PromptforSerialNumber1, "&Replace Serial Number", "", false, false},
        {window.Help2, "&Help", "F1", true, true},
        {window.SendFeedback1, "Send &Feedback to Halvorn...", "", true, true},
        {window.CheckforUpdates1, "Check for &Newer Firmware Version", "", true, true},
        {window.About1, "&About...", "", true, true},
    };
    for (const Item& item : items) {
        EXPECT_EQ(item.action->text(), item.text);
        EXPECT_EQ(item.action->shortcut().toString(), item.shortcut) << item.text;
        EXPECT_EQ(item.action->isVisible(), item.visible) << item.text;
        // A hidden action always reports itself disabled.
        if (item.visible) {
            EXPECT_EQ(item.action->isEnabled(), item.enabled) << item.text;
        }
    }
    EXPECT_TRUE(window.VerboseErrorFile1->isChecked());
    EXPECT_FALSE(window.ForceFindAllCommPorts1->isChecked());
    EXPECT_EQ(window.File1->title(), "&File");
    EXPECT_EQ(window.Settings1->title(), "&Settings");
    EXPECT_EQ(window.Help1->title(), "&Help");

    struct Timer {
        QTimer* timer;
        int ms;
    };
    // All four timers have their interval set, but none is running before start-up.
    for (const Timer& t : {Timer{window.timerEraseWarn, 500}, Timer{window.timerStart, 100},
                           Timer{window.timerConstructorErrors, 100}, Timer{window.tWebCheck, 500}}) {
        EXPECT_EQ(t.timer->interval(), t.ms);
        EXPECT_FALSE(t.timer->isActive());
    }
}

// show() runs start-up, and start-up fills the captions from the instrument name.
TEST_F(FrmMainTest, StartUpBuildsCaptionsAndLabelsFromTheInstrumentName)
{
    auto window = Start();
    EXPECT_EQ(window->windowTitle(), "Tallix Firmware Updater");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tallix Updater");
    EXPECT_EQ(window->About1->text(), "&About Tallix Firmware Updater");
    EXPECT_EQ(window->userText1->text(), "This utility updates Tallix firmware to");
    EXPECT_EQ(window->commLabel->text(), "Connect to Tallix with Comm Port");
    EXPECT_EQ(window->lblConnect->text(), "Connect Tallix to computer comm port.");
    EXPECT_TRUE(window->lblConnect->font().bold());
    EXPECT_FALSE(window->statusText->isVisible());
    EXPECT_FALSE(window->newSN->isVisible());
    EXPECT_FALSE(window->newSNstr->isVisible());

    const UpdaterState& state = window->State();
    EXPECT_EQ(state.instrumentName, "Tallix");
    EXPECT_EQ(state.versionFinderPath, "/versionfinder/Tallix-C-Firmware.txt");
    EXPECT_EQ(state.appDataFolder, DataFolder());
    EXPECT_TRUE(fs::is_directory(DataFolder()));
    EXPECT_EQ(state.errorFilePath, ErrorFile());
    ASSERT_NE(window->Log(), nullptr);
    EXPECT_EQ(window->Log()->Path(), ErrorFile());
    EXPECT_EQ(window->Log()->GetLogLevel(), 30u);
    EXPECT_EQ(state.progress.step, 1);
    EXPECT_FLOAT_EQ(state.progress.share, 0.17481840f);
    EXPECT_EQ(state.updaterFirmwareVersion, 173u);
    EXPECT_TRUE(state.wantedPort.empty());
    EXPECT_FALSE(state.findAllComms);
    EXPECT_TRUE(state.verbose);
}

// eraseWarning true means start-up armed timerEraseWarn; false means it armed tWebCheck instead.
struct SwitchCase {
    QStringList switches;
    bool openEnabled;
    bool factoryItems;
    bool eraseWarning;  // else the version check is armed
};

class FrmMainSwitchTest : public FrmMainTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(FrmMainSwitchTest, MenusAndStartUpTimerFollowTheSwitches)
{
    const SwitchCase& c = GetParam();
    auto window = Start(c.switches);
    EXPECT_EQ(window->OpenFirmwareFile1->isEnabled(), c.openEnabled);
    EXPECT_EQ(window->PromptforSerialNumber1->isVisible(), c.factoryItems);
    EXPECT_EQ(window->DontEraseData1->isVisible(), c.factoryItems);
    EXPECT_EQ(window->PromptforSerialNumber1->isEnabled(), c.factoryItems);
    EXPECT_EQ(window->DontEraseData1->isEnabled(), c.factoryItems);
    EXPECT_FALSE(window->DumpFirmwareImage1->isVisible());
    EXPECT_EQ(window->State().factoryMode, c.factoryItems);
    EXPECT_EQ(window->State().firmwareFileMode, c.openEnabled);
    EXPECT_EQ(window->timerEraseWarn->isActive(), c.eraseWarning);
    EXPECT_EQ(window->tWebCheck->isActive(), !c.eraseWarning);
    EXPECT_FALSE(window->timerStart->isActive());
    EXPECT_FALSE(window->timerConstructorErrors->isActive());
    EXPECT_TRUE(Boxes().empty());
}

// Switches must match exactly: "-Factory" and "/factory" act like no switch at all. "-factory"
// also enables Open, and other arguments such as a port name or "-x" are ignored.
INSTANTIATE_TEST_SUITE_P(CommandLine, FrmMainSwitchTest,
                         ::testing::Values(SwitchCase{{}, false, false, true}, SwitchCase{{"-rep"}, true, false, false},
                                           SwitchCase{{"-factory"}, true, true, false},
                                           SwitchCase{{"-Factory"}, false, false, true},
                                           SwitchCase{{"/factory"}, false, false, true},
                                           SwitchCase{{"COM1", "-rep", "-x"}, true, false, false}));

TEST_F(FrmMainTest, EraseWarningIsShownThenTheVersionCheckIsArmed)
{
    auto window = Start();
    // The timer slot is called directly: it stops its own timer, plays the exclamation sound
    // before the box, and then arms the version check.
    window->timerEraseWarnTimer();
    EXPECT_FALSE(window->timerEraseWarn->isActive());
    EXPECT_TRUE(window->tWebCheck->isActive());
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "Data Erase Warning");
    EXPECT_EQ(shown[0]->icon, BoxIcon::Warning);
    EXPECT_EQ(shown[0]->text,
              "WARNING: The Tallix Firmware Updater will erase all measurement data\n stored in your Tallix.\n\n"
              " Please download any data you want to save before continuing.");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, OperatorEvent::Sound);
    EXPECT_EQ(events[0].beep, MessageBeep::Exclamation);

    // The version-check slot stops its own timer as well.
    window->tWebCheckTimer();
    EXPECT_FALSE(window->tWebCheck->isActive());
}

// The armed timer really fires the warning when the message loop runs.
TEST_F(FrmMainTest, ArmedEraseWarningTimerFiresOnce)
{
    auto window = Start();
    // This time the event loop runs the armed timer itself, and the wait allows up to 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes().empty(); }, 20000));
    EXPECT_EQ(Boxes()[0]->title, "Data Erase Warning");
    EXPECT_FALSE(window->timerEraseWarn->isActive());
    EXPECT_TRUE(window->tWebCheck->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->tWebCheck->isActive(); }, 20000));
    // After the version check ends there is still only the one warning box.
    EXPECT_EQ(Boxes().size(), 1u);
}

struct CloseCase {
    bool findAllComms;
    std::string portName;
};

class FrmMainCloseTest : public FrmMainTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FrmMainCloseTest, CloseStoresTheThreeValues)
{
    const CloseCase& c = GetParam();
    auto window = Start();
    // Triggering the checkable action toggles findAllComms on.
    if (c.findAllComms) window->ForceFindAllCommPorts1->trigger();
    EXPECT_EQ(window->State().findAllComms, c.findAllComms);
    // Setting portName directly stands for a port chosen in the list.
    window->State().portName = c.portName;
    window->btnClose->click();
    EXPECT_FALSE(window->isVisible());

    QSettings store = Store();
    ASSERT_TRUE(store.contains("FindAllComms"));
    ASSERT_TRUE(store.contains("VerboseLog"));
    ASSERT_TRUE(store.contains("CommPort"));
    EXPECT_EQ(store.value("FindAllComms").toString(), c.findAllComms ? "1" : "0");
    EXPECT_EQ(store.value("VerboseLog").toString(), "1");
    EXPECT_EQ(store.value("CommPort").toString().toStdString(), c.portName);
    // Stored as numbers, not as words.
    const std::string file = ReadFile(store.fileName().toStdString());
    EXPECT_NE(file.find(std::string("FindAllComms=") + (c.findAllComms ? "1" : "0")), std::string::npos) << file;
    EXPECT_NE(file.find("VerboseLog=1"), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Values, FrmMainCloseTest,
                         ::testing::Values(CloseCase{false, ""}, CloseCase{true, "/dev/ttyUSB0"},
                                           CloseCase{false, "/dev/ttyS1"}));

// On start-up a stored VerboseLog of 0 is ignored: verbose stays on and the log level stays 30.
// CommPort only fills wantedPort.
TEST_F(FrmMainTest, StoredValuesAreReadAndVerboseLogIsIgnored)
{
    {
        QSettings store = Store();
        store.setValue("FindAllComms", 1);
        store.setValue("VerboseLog", 0);
        store.setValue("CommPort", "/dev/ttyACM3");
        store.sync();
    }
    auto window = Start();
    EXPECT_TRUE(window->State().findAllComms);
    EXPECT_TRUE(window->ForceFindAllCommPorts1->isChecked());
    EXPECT_EQ(window->State().wantedPort, "/dev/ttyACM3");
    EXPECT_TRUE(window->State().verbose);
    EXPECT_TRUE(window->VerboseErrorFile1->isChecked());
    EXPECT_EQ(window->Log()->GetLogLevel(), 30u);

    // No port was chosen: the remembered one is replaced by an empty text.
    window->btnClose->click();
    QSettings store = Store();
    EXPECT_EQ(store.value("VerboseLog").toString(), "1");
    EXPECT_EQ(store.value("FindAllComms").toString(), "1");
    EXPECT_EQ(store.value("CommPort").toString(), "");
}

struct QuitCase {
    bool viaExitMenu;  // else the window's close box
    bool running;
};

class FrmMainQuitTest : public FrmMainTest, public ::testing::WithParamInterface<QuitCase> {};

// While a run is active, both the Exit item and the close box show one warning, keep the window
// open and keepGoing true, and write neither settings nor a log line. With no run active, the
// window closes and stores its settings.
TEST_P(FrmMainQuitTest, QuitGuardKeepsTheWindowOnlyWhileARunIsActive)
{
    const QuitCase& c = GetParam();
    auto window = Start();
    // Stopping this timer first means the guard's box is the only box recorded.
    window->timerEraseWarn->stop();
    window->State().updateRunning = c.running;
    if (c.viaExitMenu) {
        window->Exit1->trigger();
    } else {
        window->close();
    }

    const auto shown = Boxes();
    if (c.running) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->State().keepGoing);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->title, "Don't Quit Now!");
        EXPECT_EQ(shown[0]->icon, BoxIcon::Warning);
        EXPECT_EQ(shown[0]->buttons, BoxButtons::Ok);
        EXPECT_EQ(shown[0]->text,
                  "The Tallix Firmware Updater is updating your Tallix!\nThis process should NOT be interrupted.\n\n"
                  "Your Tallix may be unusable or have missing settings\n"
                  "until you complete the firmware update process.\n\n"
                  "Click OK to continue updating yourTallix.\n");
        EXPECT_FALSE(Store().contains("VerboseLog"));
        EXPECT_EQ(ToldUserLines(), 0u);
    } else {
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->State().keepGoing);
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(Store().contains("VerboseLog"));
    }
}

INSTANTIATE_TEST_SUITE_P(Triggers, FrmMainQuitTest,
                         ::testing::Values(QuitCase{true, true}, QuitCase{true, false}, QuitCase{false, true},
                                           QuitCase{false, false}));

// Even a quit-guard box that could not be shown does not end a run.
TEST_F(FrmMainTest, QuitGuardHoldsWhenItsBoxFails)
{
    auto window = Start();
    window->State().updateRunning = true;
    // The first attempt's box is NotShown and the second is answered Cancel; in both cases the
    // window stays open while the run is active.
    boxes.answers = {BoxAnswer::NotShown, BoxAnswer::Cancel};
    window->Exit1->trigger();
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Boxes().size(), 2u);

    window->State().updateRunning = false;
    // Once the run is over, close goes through.
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(FrmMainTest, WriteEventsMoveTheBarFromTwentyOne)
{
    auto window = Start();
    // Setting the accumulator and the bar to 21 makes the write events advance from 21.
    window->State().progress.accumulator = 21.0f;
    window->SetProgress(21);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        // Three 'W' events at offsets 0, 512 and 1024 of 202084 move the bar 21, 21, 22. Each call
        // returns true while keepGoing holds.
        EXPECT_TRUE(window->UpdateProgress(202084, static_cast<unsigned>(i * 512), 1, 'W'));
        seen.push_back(window->statusBar->value());
    }
    EXPECT_EQ(seen, (std::vector<int>{21, 21, 22}));

    // An 'X' event moves the bar one step to 23, and an unknown kind '?' leaves it where it is.
    window->UpdateProgress(0, 0, 1, 'X');
    EXPECT_EQ(window->statusBar->value(), 23);
    window->UpdateProgress(0, 0, 1, '?');
    EXPECT_EQ(window->statusBar->value(), 23);

    window->State().keepGoing = false;
    // With keepGoing cleared, UpdateProgress returns false, which is how a progress callback
    // learns that it should stop.
    EXPECT_FALSE(window->UpdateProgress(0, 0, 2, 'X'));

    // SetProgress keeps the value within 0..100: 130 becomes 100 and -4 becomes 0.
    window->SetProgress(130);
    EXPECT_EQ(window->Progress(), 100);
    window->SetProgress(-4);
    EXPECT_EQ(window->Progress(), 0);
}

struct KindCase {
    int kind;
    BoxIcon icon;
    MessageBeep beep;
};

class FrmMainTellUserTest : public FrmMainTest, public ::testing::WithParamInterface<KindCase> {};

// TellUser plays the sound first, then shows an OK box that stays on top, and writes its log line
// only after the box has closed. Kinds 0 to 3 pick an icon and a sound, and any other kind (4, 9)
// gives no icon with the exclamation sound.
TEST_P(FrmMainTellUserTest, SoundThenBoxThenOneLogLine)
{
    const KindCase& c = GetParam();
    auto window = Start();
    // 99 cannot be a real count, so it shows whether onPresent ran at all; the expected 0 proves
    // the log line is written after the box closes.
    size_t linesWhileOpen = 99;
    boxes.onPresent = [&](const BoxRequest&) { linesWhileOpen = ToldUserLines(); };
    window->TellUser("Something to say\nin two lines", "A Title", static_cast<std::uint8_t>(c.kind));

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, OperatorEvent::Sound);
    EXPECT_EQ(events[0].beep, c.beep);
    ASSERT_EQ(events[1].type, OperatorEvent::Box);
    EXPECT_EQ(events[1].box.icon, c.icon);
    EXPECT_EQ(events[1].box.title, "A Title");
    EXPECT_EQ(events[1].box.text, "Something to say\nin two lines");
    EXPECT_EQ(events[1].box.buttons, BoxButtons::Ok);
    EXPECT_TRUE(events[1].box.stayOnTop);

    EXPECT_EQ(linesWhileOpen, 0u);
    EXPECT_EQ(ToldUserLines(), 1u);
    EXPECT_NE(ReadFile(ErrorFile()).find(" - ErrorOK Told User:: Something to say\nin two lines\r\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FrmMainTellUserTest,
                         ::testing::Values(KindCase{0, BoxIcon::Warning, MessageBeep::Exclamation},
                                           KindCase{1, BoxIcon::Error, MessageBeep::Hand},
                                           KindCase{2, BoxIcon::Information, MessageBeep::Asterisk},
                                           KindCase{3, BoxIcon::Question, MessageBeep::Question},
                                           KindCase{4, BoxIcon::None, MessageBeep::Exclamation},
                                           KindCase{9, BoxIcon::None, MessageBeep::Exclamation}));

// AskOkCancel returns true only for OK; the queued answers give true and then false, and questions
// are not logged.
TEST_F(FrmMainTest, QuestionBoxAnswersAsToldAndIsNotLogged)
{
    auto window = Start();
    boxes.answers = {BoxAnswer::Ok, BoxAnswer::Cancel};
    EXPECT_TRUE(window->AskOkCancel("Go on?", "Newer Firmware"));
    EXPECT_FALSE(window->AskOkCancel("Go on?", "Newer Firmware"));
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->buttons, BoxButtons::OkCancel);
    EXPECT_EQ(shown[0]->icon, BoxIcon::Warning);
    EXPECT_EQ(ToldUserLines(), 0u);
}

// The help box is logged once, like any message shown to the operator.
TEST_F(FrmMainTest, HelpTextWarnsOfTheEraseAndIsLoggedOnce)
{
    auto window = Start();
    window->Help2->trigger();
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "Help");
    EXPECT_EQ(shown[0]->icon, BoxIcon::None);
    const std::string text = shown[0]->text.toStdString();
    EXPECT_EQ(text.rfind("The Tallix Firmware Updater replaces the firmware that operates your Tallix.\n", 0), 0u);
    EXPECT_NE(text.find("WARNING: Updating the firmware in your Tallix will erase any stored measurement data.\n"),
              std::string::npos);
    EXPECT_NE(text.find("stored in yourTallix that you want to save.\n\n"), std::string::npos);
    EXPECT_NE(text.find(SupportWebSite()), std::string::npos);
    EXPECT_EQ(ToldUserLines(), 1u);
}

TEST_F(FrmMainTest, AboutShowsTheEngineVersion)
{
    auto window = Start();
    window->About1->trigger();
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "About Tallix Firmware Updater");
    EXPECT_EQ(shown[0]->icon, BoxIcon::Application);
    ASSERT_GE(events.size(), 2u);
    // The asterisk sound is the event just before the About box.
    EXPECT_EQ(events[events.size() - 2].beep, MessageBeep::Asterisk);
    EXPECT_TRUE(shown[0]->text.startsWith("OrvaBSL Engine version 1.16.0.79")) << shown[0]->text.toStdString();
    EXPECT_TRUE(shown[0]->text.contains("Copyright"));
    EXPECT_EQ(ToldUserLines(), 1u);
}

// The serial-number and don't-erase items are shown only with -factory.
TEST_F(FrmMainTest, ReplaceSerialNumberShowsAndFocusesTheField)
{
    auto window = Start({"-factory"});
    window->activateWindow();
    window->PromptforSerialNumber1->trigger();
    EXPECT_TRUE(window->State().replaceSerialNumber);
    EXPECT_TRUE(window->PromptforSerialNumber1->isChecked());
    EXPECT_TRUE(window->newSN->isVisible());
    EXPECT_TRUE(window->newSNstr->isVisible());
    EXPECT_EQ(window->focusWidget(), window->newSNstr);

    // newSNstr holds at most 15 characters, so of the 19 typed only the first 15 remain.
    QTest::keyClicks(window->newSNstr, "TX12345678901234567");
    EXPECT_EQ(window->newSNstr->text(), "TX1234567890123");

    window->PromptforSerialNumber1->trigger();
    EXPECT_FALSE(window->State().replaceSerialNumber);
    EXPECT_FALSE(window->newSN->isVisible());
    EXPECT_FALSE(window->newSNstr->isVisible());
    // Hiding the field keeps what was typed in it.
    EXPECT_EQ(window->newSNstr->text(), "TX1234567890123");

    window->DontEraseData1->trigger();
    EXPECT_TRUE(window->State().dontEraseData);
    window->DontEraseData1->trigger();
    EXPECT_FALSE(window->State().dontEraseData);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FrmMainTest, EnterPressesStartAndEscPressesClose)
{
    // A port in the list, so that Start can be pressed; nothing answers on it.
    const std::string port = std::string(std::getenv("XDG_DATA_HOME")) + "/ttyEnter";
    std::ofstream(port).put('\n');
    ::setenv("ORVABSL_EXTRA_PORTS", port.c_str(), 1);
    auto window = Start();
    ::unsetenv("ORVABSL_EXTRA_PORTS");
    ASSERT_EQ(window->State().portName, port);
    window->timerEraseWarn->stop();
    // Return in the port list presses the default button, Start. That disables Start, Close and
    // Update and arms timerStart.
    QTest::keyClick(window->cbCommPort, Qt::Key_Return);
    EXPECT_FALSE(window->btnStart->isEnabled());
    EXPECT_FALSE(window->btnClose->isEnabled());
    EXPECT_FALSE(window->UpdateFirmware1->isEnabled());
    EXPECT_TRUE(window->timerStart->isActive());

    // Calling the slot directly runs the update to its end, then enables the controls again.
    window->timerStartTimer();
    EXPECT_FALSE(window->timerStart->isActive());
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_TRUE(window->btnClose->isEnabled());
    EXPECT_TRUE(window->UpdateFirmware1->isEnabled());

    // The run found nothing on the port, and said so.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0]->title.toStdString(), "Connection Error");

    // Esc presses Close, and closing writes CommPort to the store.
    QTest::keyClick(window->cbCommPort, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Store().contains("CommPort"));
}

TEST_F(FrmMainTest, StatusLineAndPostUpdateNotices)
{
    auto window = Start({"-rep"});
    window->ShowStatus("Erasing firmware memory...");
    EXPECT_TRUE(window->statusText->isVisible());
    EXPECT_EQ(window->statusText->text(), "Erasing firmware memory...");
    window->HideStatus();
    EXPECT_FALSE(window->statusText->isVisible());

    // Notice 14 shows no box, while notice 9 shows the calibration warning that ends with the
    // literature address.
    window->ShowPostUpdateNotice(14);
    EXPECT_TRUE(Boxes().empty());
    window->ShowPostUpdateNotice(9);
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "Please Calibrate Your Zadozadaz");
    EXPECT_EQ(shown[0]->icon, BoxIcon::Warning);
    EXPECT_TRUE(shown[0]->text.endsWith(QString::fromStdString(SupportLiteratureAddress())));
    EXPECT_EQ(ToldUserLines(), 1u);
}

TEST_F(FrmMainTest, FeedbackFormIsASeparateHiddenWindow)
{
    auto window = Start();
    // The form has the main window as its parent, yet it is a top-level window of its own and
    // stays hidden until it is asked for.
    TfrmWeb web(window.get());
    window->SetWebForm(&web);
    EXPECT_EQ(web.windowTitle(), "Send Feedback to Halvorn");
    EXPECT_TRUE(web.isWindow());
    EXPECT_FALSE(web.isVisible());
    EXPECT_EQ(window->WebForm(), &web);
}

// Tab goes down the window as it is laid out: the port list, the new serial
// number when it is shown, Start, Close.
TEST_F(FrmMainTest, TabFollowsTheLayout)
{
    const std::string port = std::string(std::getenv("XDG_DATA_HOME")) + "/ttyTab";
    std::ofstream(port).put('\n');
    ::setenv("ORVABSL_EXTRA_PORTS", port.c_str(), 1);
    auto window = Start({"-factory"});
    ::unsetenv("ORVABSL_EXTRA_PORTS");
    // With -factory, start-up arms tWebCheck rather than the erase warning; stopping it keeps a
    // check from running during the key presses.
    window->tWebCheck->stop();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Focus starts on the port list, followed by three Tabs; with the serial field hidden, focus
    // wraps from Close back to the port list.
    auto order = [&] {
        std::vector<QWidget*> seen;
        window->cbCommPort->setFocus(Qt::TabFocusReason);
        seen.push_back(QApplication::focusWidget());
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        return seen;
    };
    EXPECT_EQ(order(),
              (std::vector<QWidget*>{window->cbCommPort, window->btnStart, window->btnClose, window->cbCommPort}));
    window->PromptforSerialNumber1->trigger();
    EXPECT_EQ(order(),
              (std::vector<QWidget*>{window->cbCommPort, window->newSNstr, window->btnStart, window->btnClose}));
}

// Esc in the open port list closes the list, not the window.
TEST_F(FrmMainTest, EscInTheOpenPortListClosesTheListOnly)
{
    auto window = Start();
    window->timerEraseWarn->stop();
    window->tWebCheck->stop();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->cbCommPort->setFocus(Qt::OtherFocusReason);
    window->cbCommPort->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // While the popup is open there may be no focus widget, so the key then goes to the popup
    // itself.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : popup;
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    // Close writes CommPort, so an absent key shows that the window was never closed.
    EXPECT_FALSE(Store().contains("CommPort"));  // the window did not close
}

// Every menu item can be reached from the keyboard: a mnemonic of its own
// within its menu, kept by the About item when start-up renames it.
TEST_F(FrmMainTest, EveryMenuItemHasAMnemonic)
{
    auto window = Start({"-factory"});
    window->timerEraseWarn->stop();
    window->tWebCheck->stop();
    EXPECT_EQ(window->About1->text(), "&About Tallix Firmware Updater");
    for (QMenu* menu : {window->File1, window->Settings1, window->Help1}) {
        std::vector<QChar> letters;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            const QString text = action->text();
            // The letter after the first '&' is the mnemonic. It is lowercased, so letters that
            // differ only in case count as the same.
            const qsizetype amp = text.indexOf('&');
            ASSERT_GE(amp, 0) << text.toStdString();
            ASSERT_LT(amp + 1, text.size()) << text.toStdString();
            const QChar letter = text.at(amp + 1).toLower();
            EXPECT_TRUE(letter.isLetterOrNumber()) << text.toStdString();
            EXPECT_EQ(std::count(letters.begin(), letters.end(), letter), 0) << text.toStdString();
            letters.push_back(letter);
        }
    }
}

// The desktop knows the window by its packaged desktop entry, and the
// window and its About box show the packaged icon (drawn alike when the
// icon is not installed).
TEST_F(FrmMainTest, TheDesktopEntryAndTheIconAreThePackagedOnes)
{
    // This sets the desktop file name that the desktop uses to match the window to its entry.
    SetUpDesktopIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), kDesktopEntryName);
    // ORVA_PACKAGING_DIR comes from the build; the entry must name the same icon as the entry name
    // and start the GUI program.
    const std::string entry = ReadFile(std::string(ORVA_PACKAGING_DIR) + "/" + kDesktopEntryName + ".desktop");
    ASSERT_FALSE(entry.empty());
    EXPECT_NE(entry.find("\nIcon=" + std::string(kDesktopEntryName) + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=OrvaBSL_WinGUI"), std::string::npos);
    EXPECT_TRUE(fs::exists(std::string(ORVA_PACKAGING_DIR) + "/" + kDesktopEntryName + ".svg"));

    auto window = Start();
    window->timerEraseWarn->stop();
    window->tWebCheck->stop();
    // The window icon, the 48x48 Image1 pixmap and the application icon must all draw the same as
    // UpdaterWindowIcon.
    const QIcon icon = UpdaterWindowIcon();
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->windowIcon().pixmap(48, 48).toImage(), icon.pixmap(48, 48).toImage());
    EXPECT_EQ(window->Image1->pixmap().toImage(), icon.pixmap(48, 48).toImage());
    EXPECT_EQ(QApplication::windowIcon().pixmap(48, 48).toImage(), icon.pixmap(48, 48).toImage());
}
