// What the window lets the operator do while an update run is active: the
// run is never held by a box it did not ask for itself, nothing that could
// change the firmware image under the transfer can be chosen, and the
// progress bar only moves forward.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SimLoader.h"
#include "gui/TfrmWeb.h"
#include "support/CountOf.h"
#include "support/FileText.h"
#include "support/LocalHttpServer.h"
#include "unit/gui/GuiRunFixture.h"

namespace {

const std::string kDocumentPath = "/versionfinder/Tallix-C-Firmware.txt";

// Runs the event loop until done() holds or about 10 s have passed.
bool PumpUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace

class FrmMainDuringRunTest : public FrmMainRunTest {
protected:
    FrmMainDuringRunTest()
    {
        sim_.Config().versionNumber = 170;
        sim_.Config().loader.restartMs = 300;
    }

    unsigned Frames() { return sim_.Model<SimLoaderModel>().framesTaken; }
    unsigned WriteFrames() { return sim_.Model<SimLoaderModel>().framesOfLetter[static_cast<int>('W')]; }

    // Runs action once, from the window's message loop, when the transfer
    // has sent its fifth block of the image: what an operator does while
    // the bar moves.
    void DuringTheTransfer(std::function<void()> action)
    {
        sim_.trace = [this, action = std::move(action), done = false](const std::string&) mutable {
            if (done || WriteFrames() < 5) return;
            done = true;
            QTimer::singleShot(0, action);
        };
    }

    // Starts the run with Start and waits for its end.
    int Run(TfrmMain& window)
    {
        window.btnStart->click();
        EXPECT_TRUE(WaitForRunEnd(window));
        sim_.trace = nullptr;
        return window.LastRunResult();
    }

    const OperatorEvent& LastBox() const
    {
        for (auto e = events_.rbegin(); e != events_.rend(); ++e)
            if (e->type == OperatorEvent::Box) return *e;
        static const OperatorEvent none{OperatorEvent::Sound, MessageBeep::Exclamation, {}, false};
        return none;
    }

    size_t ShownBoxes() const
    {
        size_t n = 0;
        for (const OperatorEvent& e : events_)
            if (e.type == OperatorEvent::Box) ++n;
        return n;
    }

    RecordingFileDialogs dialogs_;
};

// The firmware file, the dump and the feedback form cannot be opened while
// the transfer reads the image: opening a file then would free the image
// under the transfer.
TEST_F(FrmMainDuringRunTest, TheFileItemsAndTheFeedbackFormAreLockedForTheWholeRun)
{
    OfferPorts(1);
    auto window = Start({"-factory"});
    window->SetFileDialogs(&dialogs_);
    ASSERT_TRUE(window->OpenFirmwareFile1->isEnabled());
    ASSERT_TRUE(window->SendFeedback1->isEnabled());
    ASSERT_TRUE(window->DumpFirmwareImageKey->isEnabled());

    struct Seen {
        bool open, feedback, dumpKey, update;
    } seen{true, true, true, true};
    DuringTheTransfer([&] {
        seen = {window->OpenFirmwareFile1->isEnabled(), window->SendFeedback1->isEnabled(),
                window->DumpFirmwareImageKey->isEnabled(), window->UpdateFirmware1->isEnabled()};
        // The operator chooses them all the same.
        window->OpenFirmwareFile1->trigger();
        window->DumpFirmwareImage1->trigger();
        window->SendFeedback1->trigger();
    });
    ASSERT_EQ(Run(*window), 1);
    EXPECT_FALSE(seen.open);
    EXPECT_FALSE(seen.feedback);
    EXPECT_FALSE(seen.dumpKey);
    EXPECT_FALSE(seen.update);
    EXPECT_TRUE(dialogs_.seen.empty());
    EXPECT_EQ(ShownBoxes(), 0u);

    // Everything is back once the run is over.
    EXPECT_TRUE(window->OpenFirmwareFile1->isEnabled());
    EXPECT_TRUE(window->SendFeedback1->isEnabled());
    EXPECT_TRUE(window->DumpFirmwareImageKey->isEnabled());
}

// Help, About and the quit guard during the transfer: their boxes open
// without a loop of their own, so the frames go on while they are open.
struct OutsideBoxCase {
    const char* title;
    std::function<void(TfrmMain&)> open;
    bool logged;  // told through TellUser: logged once the box is closed
};

class FrmMainOutsideBoxTest : public FrmMainDuringRunTest, public ::testing::WithParamInterface<OutsideBoxCase> {};

TEST_P(FrmMainOutsideBoxTest, TheBoxStaysOpenWhileTheFramesGoOn)
{
    const OutsideBoxCase& c = GetParam();
    OfferPorts(1);
    auto window = Start();
    unsigned framesAtOpen = 0;
    unsigned framesAtClose = 0;
    // A box with a loop of its own: the operator reads it until the run
    // ends, which it cannot while the box holds it.
    boxes_.onPresent = [&](const BoxRequest& request) {
        if (request.title != c.title) return;
        framesAtOpen = Frames();
        PumpUntil([&] { return window->LastRunResult() != 0; });
        framesAtClose = Frames();
    };
    boxes_.onPresentModeless = [&](const BoxRequest&) { framesAtOpen = Frames(); };
    DuringTheTransfer([&] { c.open(*window); });
    ASSERT_EQ(Run(*window), 1);
    ASSERT_EQ(BoxTitles(), std::vector<std::string>{c.title});
    EXPECT_TRUE(LastBox().modeless);
    EXPECT_TRUE(window->isVisible());

    // The operator closes the box only now; a text told through TellUser
    // is logged then.
    auto toldLines = [&] { return CountOf(ReadFile(window->State().errorFilePath), " - ErrorOK Told User:: "); };
    EXPECT_EQ(toldLines(), 0u);
    EXPECT_EQ(boxes_.ModelessOpen(), 1u);
    if (framesAtClose == 0) framesAtClose = Frames();
    boxes_.CloseModeless();
    EXPECT_GT(framesAtClose, framesAtOpen);
    EXPECT_EQ(toldLines(), c.logged ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Boxes, FrmMainOutsideBoxTest,
                         ::testing::Values(OutsideBoxCase{"Help", [](TfrmMain& w) { w.Help2->trigger(); }, true},
                                           OutsideBoxCase{"About Tallix Firmware Updater",
                                                          [](TfrmMain& w) { w.About1->trigger(); }, true},
                                           OutsideBoxCase{"Don't Quit Now!", [](TfrmMain& w) { w.close(); }, false}),
                         [](const ::testing::TestParamInfo<OutsideBoxCase>& info) {
                             std::string name;
                             for (const char* c = info.param.title; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// The automatic version check answers during the transfer: its box waits
// until the run has ended, and the frames go on meanwhile.
TEST_F(FrmMainDuringRunTest, AVersionAnswerDuringTheTransferWaitsForTheEndOfTheRun)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.Running());
    server.Route(kDocumentPath, {200, "1.74 http://downloads.example/Tallix-1-74.exe", {}});
    ::setenv("ORVABSL_VERSION_SERVICE", server.Base().c_str(), 1);
    OfferPorts(1);
    auto window = Start();
    RecordingBrowser browser;
    auto* web = new TfrmWeb(window.get(), &boxes_, &sounds_, &dialogs_, &browser);
    window->SetWebForm(web);
    int found = -1;
    QObject::connect(web, &TfrmWeb::versionChecked, web, [&found](int version) { found = version; });

    unsigned framesWhenAnswered = 0;
    bool answered = false;
    size_t boxesWhenAnswered = 99;
    DuringTheTransfer([&] {
        window->tWebCheckTimer();
        // The answer comes in while the bar moves.
        answered = PumpUntil([&] { return web->VersionAnswerHeld() || ShownBoxes() > 0; });
        boxesWhenAnswered = ShownBoxes();
        framesWhenAnswered = Frames();
    });
    boxes_.answers = {BoxAnswer::No};
    ASSERT_EQ(Run(*window), 1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(boxesWhenAnswered, 0u);
    EXPECT_GT(Frames(), framesWhenAnswered);
    EXPECT_EQ(ShownBoxes(), 0u);  // nothing yet: the run's end is still on the stack

    ASSERT_TRUE(PumpUntil([&] { return found >= 0; }));
    EXPECT_EQ(found, 174);
    EXPECT_EQ(BoxTitles(), std::vector<std::string>{"New Version Available"});
    EXPECT_FALSE(LastBox().modeless);
    EXPECT_TRUE(browser.opened.empty());
    ::unsetenv("ORVABSL_VERSION_SERVICE");
}

// The erase's events stop where the upload starts: through a whole run the
// bar never goes back.
TEST_F(FrmMainDuringRunTest, TheBarNeverGoesBackThroughAWholeRun)
{
    OfferPorts(1);
    auto window = Start();
    std::vector<int> positions;
    QObject::connect(window->statusBar, &QProgressBar::valueChanged, window.get(),
                     [&positions](int value) { positions.push_back(value); });
    ASSERT_EQ(Run(*window), 1);
    ASSERT_FALSE(positions.empty());
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i], positions[i - 1]) << "step " << i << ":" << ::testing::PrintToString(positions);
    // The positions the run is specified to show are all there.
    for (int wanted : {2, 4, 6, 8, 21, 92, 94, 96, 98, 100})
        EXPECT_NE(std::find(positions.begin(), positions.end(), wanted), positions.end()) << wanted;
    EXPECT_EQ(positions.back(), 100);
}

// With a replacement serial number the field has the focus; once the run
// has hidden it, Enter closes the window and starts nothing.
TEST_F(FrmMainDuringRunTest, EnterAfterAFactoryRunWithANewSerialNumberCloses)
{
    sim_.Config().settings = {{"sn", "TX-555"}};
    OfferPorts(1);
    auto window = Start({"-factory"});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->PromptforSerialNumber1->trigger();
    ASSERT_EQ(QApplication::focusWidget(), window->newSNstr);
    QTest::keyClicks(window->newSNstr, "TX-900");
    QTest::keyClick(window->newSNstr, Qt::Key_Return);
    EXPECT_TRUE(window->timerStart->isActive());
    ASSERT_TRUE(WaitForRunEnd(*window));
    ASSERT_EQ(window->LastRunResult(), 1);
    ASSERT_FALSE(window->newSNstr->isVisible());

    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus, window->btnClose);
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_FALSE(window->timerStart->isActive());
    window->timerStart->stop();
    EXPECT_FALSE(window->isVisible());
}
