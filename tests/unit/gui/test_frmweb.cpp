// The feedback form, the version check and the firmware file functions of
// the window, offscreen, against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/Deployment.h"
#include "app/FirmwareFile.h"
#include "gui/FileDialogs.h"
#include "gui/SettingsStore.h"
#include "gui/TfrmMain.h"
#include "gui/TfrmWeb.h"
#include "loader/OrvaBSLHost.h"
#include "support/FileText.h"
#include "support/LocalHttpServer.h"
#include "unit/gui/GuiRecorders.h"

namespace fs = std::filesystem;

namespace {

const std::string kDocumentPath = "/versionfinder/Tallix-C-Firmware.txt";
// Path the form posts to; SetUp routes it to a page containing "Script Completed", which the form
// takes as a successful send.
const std::string kScriptPath = "/php-bin/app_feedback.php";

// Runs the event loop until done() holds (at most 30 s).
bool WaitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// The native settings in which the form keeps the operator's entries; SetUp clears them so one
// test's entries never prefill another test's form.
QSettings FeedbackStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                     kFeedbackSettingsApplication);
}

// Whether the filter entry whose name starts with name offers the file
// called file in folder, matched as the file dialogs match it.
bool FilterOffers(const QString& filter, const QString& name, const std::string& folder, const QString& file)
{
    for (const QString& entry : filter.split(";;")) {
        if (!entry.startsWith(name)) continue;
        const qsizetype open = entry.indexOf('(');
        const qsizetype close = entry.lastIndexOf(')');
        if (open < 0 || close < open) return false;
        const QStringList patterns = entry.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
        return QDir(QString::fromStdString(folder)).entryList(patterns, QDir::Files).contains(file);
    }
    return false;
}

// An address on a port the server helper reports as unused, so connecting is refused and the tests
// see "Connection refused".
std::string Unreachable()
{
    return "http://127.0.0.1:" + std::to_string(LocalHttpServer::UnusedPort());
}

}  // namespace

// Each test gets a fresh local HTTP server serving as both the version and the software service,
// recorders for boxes, sounds, file dialogs and the browser, and a temporary folder.
class FrmWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Running());
        // The form requests "/" to check that the service answers before it shows.
        server.Route("/", {200, "<html>home</html>", {}});
        server.Route(kScriptPath, {200, "<html>Script Completed</html>", {}});
        ::setenv("ORVABSL_VERSION_SERVICE", server.Base().c_str(), 1);
        ::setenv("ORVABSL_SOFTWARE_SERVICE", server.Base().c_str(), 1);
        // The cleared store is synced so the window never reads entries from an earlier test.
        QSettings store = FeedbackStore();
        store.clear();
        store.sync();
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; TearDown
        // removes the folder with all it holds.
        char pattern[] = "/tmp/orva-frmweb-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        ::unsetenv("ORVABSL_VERSION_SERVICE");
        ::unsetenv("ORVABSL_SOFTWARE_SERVICE");
        fs::remove_all(dir);
    }

    // The window and its feedback form as the program entry makes them; the
    // automatic version check is held back unless a test runs it.
    void Start(const QStringList& switches = {})
    {
        // The window gets the program name followed by any switches; the form is made with the
        // window as parent, which owns it.
        window = std::make_unique<TfrmMain>(QStringList{"OrvaBSL_WinGUI"} + switches, &boxes, &sounds);
        web = new TfrmWeb(window.get(), &boxes, &sounds, &dialogs, &browser);
        window->SetWebForm(web);
        window->SetFileDialogs(&dialogs);
        window->show();
        // Both timers are stopped so no automatic version check or erase warning adds to a test's
        // recorded events.
        window->tWebCheck->stop();
        window->timerEraseWarn->stop();
        events.clear();
    }

    // The pointers point into events, so they become invalid once events is cleared or grows;
    // tests call this again after each action.
    std::vector<const BoxRequest*> Boxes() const
    {
        std::vector<const BoxRequest*> list;
        for (const OperatorEvent& e : events)
            if (e.type == OperatorEvent::Box) list.push_back(&e.box);
        return list;
    }

    // Opens the form through the menu item and waits until it shows.
    void OpenForm()
    {
        // reached is set by the reachability signal whatever its answer; the visibility check then
        // tells a reachable service from an unreachable one.
        bool reached = false;
        QObject::connect(web, &TfrmWeb::feedbackReachabilityChecked, web, [&reached] { reached = true; });
        window->SendFeedback1->trigger();
        ASSERT_TRUE(WaitUntil([&] { return reached; }));
        ASSERT_TRUE(web->isVisible());
    }

    // Presses Send and waits for the end of the send; the result.
    int Send()
    {
        // 99 stands for no answer yet: the form reports 1 for a completed send and -1000 for a
        // failed one.
        int result = 99;
        const auto connection =
            QObject::connect(web, &TfrmWeb::feedbackFinished, web, [&result](int r) { result = r; });
        web->btnSend->click();
        WaitUntil([&] { return result != 99; });
        QObject::disconnect(connection);
        return result;
    }

    // Runs a version check through the window and waits for its end.
    int Check(bool manual)
    {
        // -1 stands for no answer yet, as the form reports 0 when a check fails. A manual check
        // goes through the menu item; an automatic one calls the timer's slot directly, since
        // Start stopped the timer.
        int found = -1;
        const auto connection =
            QObject::connect(web, &TfrmWeb::versionChecked, web, [&found](int version) { found = version; });
        if (manual) {
            window->CheckforUpdates1->trigger();
        } else {
            window->tWebCheckTimer();
        }
        WaitUntil([&] { return found >= 0; });
        QObject::disconnect(connection);
        return found;
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    LocalHttpServer server;
    fs::path dir;
    std::vector<OperatorEvent> events;
    RecordingBoxes boxes{&events};
    RecordingSounds sounds{&events};
    RecordingFileDialogs dialogs;
    RecordingBrowser browser;
    std::unique_ptr<TfrmMain> window;
    // The window deletes the form, so the fixture never does.
    TfrmWeb* web = nullptr;  // owned by the window
};

// A form with no parent window shows its fixed texts: the title, labels, tooltips and both choice
// lists in order, with the error log box and the progress bar hidden.
TEST_F(FrmWebTest, TheFormsControls)
{
    TfrmWeb form(nullptr, &boxes, &sounds, &dialogs, &browser);
    EXPECT_EQ(form.windowTitle(), "Send Feedback to Halvorn");
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.edName->toolTip(), "Please enter your first and last name");
    EXPECT_EQ(form.lblName->text(), "Name (required)");
    EXPECT_EQ(form.edCompany->toolTip(), "Please enter the name of your company");
    EXPECT_EQ(form.lblCompany->text(), "Company Name");
    EXPECT_EQ(form.edEmail->toolTip(), "Please enter your email address");
    EXPECT_EQ(form.lblEmail->text(), "Email Address");
    EXPECT_EQ(form.edTelephone->toolTip(), "Please enter your phone number including area and country codes");
    EXPECT_EQ(form.lblTelephone->text(), "Telephone (include area code)");
    const QStringList respond = {"No response necessary", "Email", "Telephone (morning is best)",
                                 "Telephone (mid day is best)", "Telephone (afternoon is best)"};
    ASSERT_EQ(form.cbRespondVia->count(), respond.size());
    for (int i = 0; i < respond.size(); ++i)
        EXPECT_EQ(form.cbRespondVia->itemText(i), respond[i]);
    EXPECT_FALSE(form.cbRespondVia->isEditable());
    EXPECT_EQ(form.lblRespondVia->text(), "Please respond via");
    const QStringList types = {"General Feedback", "Feature Suggestion", "Bug Report", "Other"};
    ASSERT_EQ(form.cbFeedbackType->count(), types.size());
    for (int i = 0; i < types.size(); ++i)
        EXPECT_EQ(form.cbFeedbackType->itemText(i), types[i]);
    EXPECT_EQ(form.lblFeedbackType->text(), "Type of feedback");
    EXPECT_EQ(form.lblDescription->text(), "Please describe the issue or bug");
    EXPECT_EQ(form.reDescription->toolTip(), "Please enter your comments here");
    EXPECT_EQ(form.chkErrorLog->text(), "Include error log files");
    EXPECT_TRUE(form.chkErrorLog->isHidden());
    EXPECT_TRUE(form.edSendFile->isReadOnly());
    EXPECT_EQ(form.lblSendFile->text(), "Send the following file (file size can be up to 6 MB):");
    EXPECT_EQ(form.btnSendFile->toolTip(), "Click this button to find the file you want to send.");
    EXPECT_EQ(form.lblEmailTo->text(), "Send the feedback to my Halvorn Group Representative's email address:");
    EXPECT_EQ(form.btnSend->text(), "Send");
    EXPECT_TRUE(form.btnSend->isDefault());
    EXPECT_TRUE(form.pbWeb->isHidden());

    // The description takes at most 2048 characters.
    form.reDescription->setPlainText(QString(3000, 'x'));
    // The 3000 characters set are cut to the 2048 the description takes.
    EXPECT_EQ(form.reDescription->toPlainText().size(), 2048);
    // SetFormInfo accepts even a default-constructed info and returns 1.
    EXPECT_EQ(form.SetFormInfo(WEB_FORM_INFO_TYPE{}), 1);
}

TEST_F(FrmWebTest, AnUnreachableServiceShowsTheAccessErrorAndNoForm)
{
    Start();
    ::setenv("ORVABSL_SOFTWARE_SERVICE", Unreachable().c_str(), 1);
    // reached starts true, so only a signal carrying false can pass the check below.
    bool reached = true;
    bool checked = false;
    QObject::connect(web, &TfrmWeb::feedbackReachabilityChecked, web, [&](bool r) {
        reached = r;
        checked = true;
    });
    window->SendFeedback1->trigger();
    ASSERT_TRUE(WaitUntil([&] { return checked; }));
    EXPECT_FALSE(reached);
    // An unreachable service leaves the form unshown and raises one error box whose text ends with
    // the network error.
    EXPECT_FALSE(web->isVisible());
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "Internet Access Error");
    EXPECT_EQ(shown[0]->text.toStdString(),
              "Error connecting to Halvorn Group's customer feedback internet service.\n\n"
              "This feature requires your computer to be connected to the internet\n"
              "and be able to contact Halvorn Group's Web Site (" +
                  PublicWebSiteHost() +
                  ").\n\nPlease make a connection to the internet and try again.\n\nError: Connection refused");
    EXPECT_EQ(shown[0]->icon, BoxIcon::Error);
    EXPECT_EQ(shown[0]->buttons, BoxButtons::Ok);
    EXPECT_FALSE(shown[0]->stayOnTop);
    // A Hand beep is recorded first, before the box.
    EXPECT_EQ(events[0].type, OperatorEvent::Sound);
    EXPECT_EQ(events[0].beep, MessageBeep::Hand);
    // Unlike TellUser, the form's boxes are not logged.
    EXPECT_EQ(ReadFile(window->State().errorFilePath).find("Error connecting"), std::string::npos);
}

TEST_F(FrmWebTest, ShowingTheFormStartsFromTheStoredEntries)
{
    {
        // The inner block destroys this QSettings before the window starts, and QSettings writes
        // its values out when destroyed.
        QSettings store = FeedbackStore();
        store.setValue("Name", "Ada Field");
        store.setValue("Company", "Lab");
        store.setValue("Phone", "555");
        store.setValue("Email", "ada@lab.example");
        store.setValue("EmailTo", "rep@dealer.example");
    }
    Start();
    OpenForm();
    // The first request is the reachability check on "/".
    EXPECT_EQ(server.Requests().at(0).target, "/");
    EXPECT_EQ(web->edName->text(), "Ada Field");
    EXPECT_EQ(web->edCompany->text(), "Lab");
    EXPECT_EQ(web->edTelephone->text(), "555");
    EXPECT_EQ(web->edEmail->text(), "ada@lab.example");
    EXPECT_EQ(web->edEmailTo->text(), "rep@dealer.example");
    // The respond choice opens at index 1, "Email", and the feedback type at "General Feedback".
    EXPECT_EQ(web->cbRespondVia->currentIndex(), 1);
    EXPECT_EQ(web->cbFeedbackType->currentIndex(), 0);
    EXPECT_EQ(web->lblDescription->text(), "Please describe the feedback below");
    EXPECT_EQ(web->chkErrorLog->text(), "Include Tallix Firmware Updater error log files");
    EXPECT_FALSE(web->chkErrorLog->isChecked());
    EXPECT_TRUE(web->edSendFile->text().isEmpty());
    EXPECT_TRUE(web->reDescription->toPlainText().isEmpty());

    // What the window handed over.
    const WEB_FORM_INFO_TYPE& info = web->FormInfo();
    // The window hands the form its product name, its version text, the default recipient and its
    // error log as first attachment.
    EXPECT_EQ(info.product, "Tallix Firmware Updater");
    EXPECT_EQ(info.version, window->userText2->text().toStdString());
    EXPECT_EQ(info.defaultRecipient, SupportEmail());
    EXPECT_EQ(info.attachment1, window->State().errorFilePath);

    // Index 2 is "Bug Report": it changes the description prompt and ticks the error log box.
    web->cbFeedbackType->setCurrentIndex(2);
    EXPECT_EQ(web->FeedbackTypeName(), "Bug Report");
    EXPECT_EQ(web->lblDescription->text(), "Please describe the bug or issue below");
    EXPECT_TRUE(web->chkErrorLog->isChecked());
}

// Four invalid forms, each failing a different check, must each raise one warning box, put the
// focus on the field to correct, keep Send enabled, and post nothing.
TEST_F(FrmWebTest, TheFourChecksInOrderMoveTheFocusAndSendNothing)
{
    Start();
    OpenForm();
    struct Case {
        const char* name;
        const char* email;
        const char* phone;
        const char* emailTo;
        const char* title;
        QWidget* focus;
    };
    // Row by row: an empty name; neither email nor phone; a recipient "rep" that is no email
    // address; an email with a space while the recipient is empty. The expected focus follows the
    // field at fault: name, telephone, recipient, email.
    const Case cases[] = {
        {"", "a b", "", "rep", "Missing Information", web->edName},
        {"Ada", "", "", "rep", "Missing Information", web->edTelephone},
        {"Ada", "a b", "", "rep", "Bad Email Address", web->edEmailTo},
        {"Ada", "ada @lab.example", "", "", "Bad Email Address", web->edEmail},
    };
    for (const Case& c : cases) {
        events.clear();
        web->edName->setText(c.name);
        web->edEmail->setText(c.email);
        web->edTelephone->setText(c.phone);
        web->edEmailTo->setText(c.emailTo);
        web->btnSend->click();
        const auto shown = Boxes();
        ASSERT_EQ(shown.size(), 1u) << c.title;
        EXPECT_EQ(shown[0]->title, c.title);
        EXPECT_EQ(shown[0]->icon, BoxIcon::Warning);
        EXPECT_EQ(web->focusWidget(), c.focus) << c.name << "/" << c.email;
        EXPECT_TRUE(web->btnSend->isEnabled());
    }
    // Only the reachability request reached the server.
    EXPECT_EQ(server.Requests().size(), 1u);  // only the reachability check
    // A failed check stores none of the entries.
    EXPECT_FALSE(FeedbackStore().contains("Name"));
}

// The error log is written before the form opens, so it goes out as an attachment.
TEST_F(FrmWebTest, ASendPostsEverythingInOrderAndClosesTheForm)
{
    Start();
    WriteFile(window->State().errorFilePath, "1 Mar 2019 9:05:03 - OrvaBSL: hello\r\n");
    OpenForm();
    WriteFile(Path("photo.png"), "PNGDATA");
    // The file dialog recorder hands out queued answers in order; with this one the dialog returns
    // photo.png.
    dialogs.answers = {QString::fromStdString(Path("photo.png"))};
    web->btnSendFile->click();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].request.title, "Send File with Feedback");
    EXPECT_EQ(dialogs.seen[0].request.filter, "Any File Type (*)");
    EXPECT_EQ(dialogs.seen[0].request.startFolder.toStdString(), web->FormInfo().startFolder);
    // The field shows only the file name, not its folder.
    EXPECT_EQ(web->edSendFile->text(), "photo.png");

    web->edName->setText("Ada Field");
    web->edEmail->setText("ada@lab.example");
    web->cbRespondVia->setCurrentIndex(3);
    web->cbFeedbackType->setCurrentIndex(1);
    web->reDescription->setPlainText("Please add a beep.");
    EXPECT_EQ(Send(), 1);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, kScriptPath);
    EXPECT_EQ(requests[1].Header("Accept"), "text/html, */*");
    const auto parts = ParseMultipart(requests[1].Header("Content-Type"), requests[1].body);
    // 15 parts: the 13 named fields in kFeedbackFieldNames order, then the error log and the
    // chosen file.
    ASSERT_EQ(parts.size(), 15u);
    const auto& names = kFeedbackFieldNames;
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(parts[i].name, names[i]);
    // With no recipient entered, the first field carries the support address.
    EXPECT_EQ(parts[0].content, SupportEmail());
    // The subject joins the product name and the chosen feedback type.
    EXPECT_EQ(parts[1].content, "Tallix Firmware Updater Feature Suggestion");
    // Respond index 3 is "Telephone (mid day is best)".
    EXPECT_EQ(parts[6].content, "Telephone (mid day is best)");
    EXPECT_EQ(parts[9].content, "Tallix Firmware Updater version " + window->userText2->text().toStdString());
    EXPECT_EQ(parts[10].content, QCoreApplication::applicationFilePath().toStdString());
    EXPECT_EQ(parts[12].content, "Please add a beep.");
    EXPECT_EQ(parts[13].name, "Tallix Firmware Updater.errors.txt");
    EXPECT_EQ(parts[13].content, ReadFile(window->State().errorFilePath));
    EXPECT_EQ(parts[14].name, "photo.png");
    // Sent as image/png although its bytes are plain text.
    EXPECT_EQ(parts[14].contentType, "image/png");
    EXPECT_EQ(parts[14].content, "PNGDATA");

    const auto shown = Boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back()->title, "Feedback Successfully Sent");
    EXPECT_EQ(shown.back()->text, "Thank you for submitting your Feature Suggestion.");
    EXPECT_EQ(shown.back()->icon, BoxIcon::Information);
    EXPECT_FALSE(web->isVisible());
    // After a successful send the entries are stored, the empty recipient included.
    EXPECT_EQ(FeedbackStore().value("Name").toString(), "Ada Field");
    EXPECT_EQ(FeedbackStore().value("EmailTo").toString(), "");
}

// An answer without "Script Completed" counts as a failed send, result -1000: the form stays open
// with its entries and Send enabled.
TEST_F(FrmWebTest, AnAnswerWithoutScriptCompletedKeepsTheFormAndTheEntries)
{
    server.Route(kScriptPath, {200, "<html>mail failed</html>", {}});
    Start();
    OpenForm();
    web->edName->setText("Ada Field");
    web->edTelephone->setText("555");
    web->edEmailTo->setText("rep@dealer.example");
    web->reDescription->setPlainText("text");
    EXPECT_EQ(Send(), -1000);
    const auto shown = Boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back()->title, "Error Sending Feedback");
    EXPECT_EQ(shown.back()->text,
              "There was an error trying to send your General Feedback to Halvorn Group.\n\nPlease try again.");
    EXPECT_EQ(shown.back()->icon, BoxIcon::Warning);
    EXPECT_TRUE(web->isVisible());
    EXPECT_EQ(web->edName->text(), "Ada Field");
    EXPECT_EQ(web->reDescription->toPlainText(), "text");
    EXPECT_TRUE(web->btnSend->isEnabled());
    // Stored before the send, so they survive it.
    EXPECT_EQ(FeedbackStore().value("Name").toString(), "Ada Field");
    EXPECT_EQ(FeedbackStore().value("Phone").toString(), "555");
    EXPECT_EQ(FeedbackStore().value("EmailTo").toString(), "rep@dealer.example");
    // The entered recipient takes the place of the support address as the first field.
    const auto parts = ParseMultipart(server.Requests().at(1).Header("Content-Type"), server.Requests().at(1).body);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].content, "rep@dealer.example");
}

// A file of 7340032 bytes, 7 × 1024 × 1024, is accepted; 7340033 bytes gives the size error and
// clears the chosen file.
TEST_F(FrmWebTest, AFileOfSevenMebibytesIsTakenOneByteMoreIsNot)
{
    Start();
    OpenForm();
    const std::string file = Path("big.bin");
    // resize_file sets the size without writing any content.
    WriteFile(file, "");
    fs::resize_file(file, 7340032);
    dialogs.answers = {QString::fromStdString(file)};
    web->btnSendFile->click();
    EXPECT_EQ(web->edSendFile->text(), "big.bin");
    EXPECT_EQ(web->SendFilePath(), file);
    EXPECT_TRUE(Boxes().empty());

    // One byte over the limit; the box reports the size as 7.0 MB.
    fs::resize_file(file, 7340033);
    dialogs.answers = {QString::fromStdString(file)};
    web->btnSendFile->click();
    EXPECT_TRUE(web->edSendFile->text().isEmpty());
    EXPECT_TRUE(web->SendFilePath().empty());
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "File Size Error");
    EXPECT_EQ(shown[0]->text,
              "The file \"big.bin\" is too big.\n\nThe maximun file size you can send with your "
              "feedback\nis 8 megabytes (this file is 7.0 MB).\n\nPlease choose a different file to "
              "send.");
    EXPECT_EQ(shown[0]->icon, BoxIcon::Error);
}

// The server takes the upload and never answers, so only closing the form can end the send.
TEST_F(FrmWebTest, ClosingTheFormAbandonsALargeUpload)
{
    server.Route(kScriptPath, {200, "", {}, true});  // takes the upload and never answers
    Start();
    OpenForm();
    const std::string file = Path("big.bin");
    // 3 MiB of data makes the body pass 2 MiB, above which the form shows its progress bar.
    WriteFile(file, std::string(3 * 1024 * 1024, 'z'));
    dialogs.answers = {QString::fromStdString(file)};
    web->btnSendFile->click();
    web->edName->setText("Ada");
    web->edEmail->setText("ada@lab.example");

    int result = 99;
    QObject::connect(web, &TfrmWeb::feedbackFinished, web, [&result](int r) { result = r; });
    web->btnSend->click();
    // The server may hold the whole body before the client has been told of
    // the last bytes sent: wait for both.
    ASSERT_TRUE(WaitUntil([&] {
        // Both the server holding the second request and the bar reaching its maximum must be
        // seen; either may come first.
        return server.Requests().size() == 2 && web->pbWeb->maximum() > 0 &&
               web->pbWeb->value() == web->pbWeb->maximum();
    }));
    // The whole body is out: the progress of an upload above 2 MiB shows.
    EXPECT_TRUE(web->Transferring());
    EXPECT_TRUE(web->pbWeb->isVisible());
    // The maximum counts the whole body, the file's 3 MiB plus the other parts, so it is above 3
    // MiB.
    EXPECT_GT(web->pbWeb->maximum(), 3 * 1024 * 1024);
    EXPECT_EQ(web->pbWeb->value(), web->pbWeb->maximum());
    EXPECT_FALSE(web->btnSend->isEnabled());

    events.clear();
    // Closing the form abandons the upload: the send ends as failed, -1000, with no box, and the
    // busy state, Send button and override cursor are back to normal.
    web->close();
    ASSERT_TRUE(WaitUntil([&] { return result != 99; }));
    EXPECT_EQ(result, -1000);
    EXPECT_TRUE(Boxes().empty());  // the form is gone: nothing to report on it
    EXPECT_FALSE(web->Transferring());
    EXPECT_TRUE(web->btnSend->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A manual check finding 1.74 asks with Yes/No and an Asterisk beep; answered Yes, the address
// from the document is opened in the browser recorder.
TEST_F(FrmWebTest, ManualCheckOffersTheDownloadAndOpensItOnYes)
{
    server.Route(kDocumentPath, {200, "1.74 http://downloads.example/Tallix-1-74.exe", {}});
    Start();
    boxes.answers = {BoxAnswer::Yes};
    // "1.74" in the document becomes 174.
    EXPECT_EQ(Check(true), 174);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, kDocumentPath);
    EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
    // The check sends fixed Accept and User-Agent headers, checked as the server receives them.
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "New Version Available");
    EXPECT_EQ(shown[0]->buttons, BoxButtons::YesNo);
    EXPECT_EQ(shown[0]->icon, BoxIcon::Information);
    EXPECT_EQ(events[0].beep, MessageBeep::Asterisk);
    EXPECT_EQ(browser.opened, std::vector<std::string>{"http://downloads.example/Tallix-1-74.exe"});
}

// Documents whose address part is no web address: the offer is still shown and answered Yes, then
// a warning box follows and the browser recorder stays empty.
TEST_F(FrmWebTest, AddressesThatAreNoWebAddressesAreNeverOpened)
{
    Start();
    for (const char* document : {"1.80 http:file:///etc/passwd", "1.80 http:javascript:alert(1)"}) {
        server.Route(kDocumentPath, {200, document, {}});
        events.clear();
        boxes.answers = {BoxAnswer::Yes};
        // The automatic check reports 180 from "1.80"; the offer is the first box, the launch
        // error the second.
        EXPECT_EQ(Check(false), 180);
        const auto shown = Boxes();
        ASSERT_EQ(shown.size(), 2u) << document;
        EXPECT_EQ(shown[1]->title, "Web Browser Launch Error");
        EXPECT_EQ(shown[1]->icon, BoxIcon::Warning);
    }
    EXPECT_TRUE(browser.opened.empty());
}

// A check that fails reports 0; the automatic check stays silent while the manual one shows an
// error box.
TEST_F(FrmWebTest, FailuresAreReportedInTheManualCheckOnly)
{
    Start();
    ::setenv("ORVABSL_VERSION_SERVICE", Unreachable().c_str(), 1);
    EXPECT_EQ(Check(false), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Check(true), 0);
    auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "Version Check Error");
    EXPECT_NE(shown[0]->text.indexOf("\n\nError: Connection refused"), -1) << shown[0]->text.toStdString();
    EXPECT_EQ(shown[0]->icon, BoxIcon::Error);

    ::setenv("ORVABSL_VERSION_SERVICE", server.Base().c_str(), 1);
    // A document without an address counts as a failure too; the manual check's box carries
    // "[error -1002]".
    server.Route(kDocumentPath, {200, "1.74 no address", {}});
    events.clear();
    EXPECT_EQ(Check(false), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Check(true), 0);
    shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0]->text.indexOf("[error -1002]"), -1);
}

// The fixture file is copied under a new name, and the window takes its version, 1.74, from that
// name; the "-rep" switch enables the Open Firmware File item.
TEST_F(FrmWebTest, FirmwareFileOfTheReaderRelabelsTheWindow)
{
    const std::string fixture = ReadFile(std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt");
    ASSERT_FALSE(fixture.empty());
    WriteFile(Path("TX-1-74.txt"), fixture);
    Start({"-rep"});
    ASSERT_TRUE(window->OpenFirmwareFile1->isEnabled());
    dialogs.answers = {QString::fromStdString(Path("TX-1-74.txt"))};
    window->OpenFirmwareFile1->trigger();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_FALSE(dialogs.seen[0].save);
    EXPECT_EQ(dialogs.seen[0].request.title, "Please select a firmware file");
    EXPECT_EQ(dialogs.seen[0].request.filter, "Firmware File (*.txt);;Any File (*)");
    EXPECT_EQ(dialogs.seen[0].request.defaultSuffix, "txt");
    // The open dialog starts in the current folder.
    EXPECT_EQ(dialogs.seen[0].request.startFolder, QDir::currentPath());

    EXPECT_EQ(window->userText2->text(), "TX-1.74");
    EXPECT_EQ(window->userText1->text(), "This utility updates Tallix firmware to");
    EXPECT_EQ(window->commLabel->text(), "Connect to Tallix with Comm Port");
    EXPECT_EQ(window->lblConnect->text(), "Connect Tallix to computer comm port.");
    EXPECT_EQ(window->State().updaterFirmwareVersion, 174u);
    // The settings file path follows the instrument name.
    EXPECT_EQ(window->State().settingsFilePath, window->State().appDataFolder + "/Tallix.settings.txt");
    EXPECT_EQ(FirmwareKind(window->LoaderHost()), TALLIX);
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_TRUE(window->UpdateFirmware1->isEnabled());
    // A file that opens well gives an Asterisk beep and no box.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, OperatorEvent::Sound);
    EXPECT_EQ(events[0].beep, MessageBeep::Asterisk);

    // A newer version on the service is now compared with 1.74.
    server.Route(kDocumentPath, {200, "1.74 http://downloads.example/a.exe", {}});
    // The service's 1.74 now equals the opened file's version, so the manual check says the
    // updater is current.
    events.clear();
    EXPECT_EQ(Check(true), 174);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0]->text, "You are using the latest version of Tallix Firmware Updater.");
}

// A file named with another kind's prefix relabels the texts for that kind, while the window
// title, the About item and the application name stay as they were.
TEST_F(FrmWebTest, AnotherKindsFileRelabelsButTheCaptionStays)
{
    const std::string fixture = ReadFile(std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt");
    WriteFile(Path("CR-2-05.txt"), fixture);
    Start({"-factory"});
    dialogs.answers = {QString::fromStdString(Path("CR-2-05.txt"))};
    window->OpenFirmwareFile1->trigger();
    EXPECT_EQ(window->userText1->text(), "This utility updates Caloret firmware to");
    EXPECT_EQ(window->lblConnect->text(), "Connect Caloret to computer comm port.");
    EXPECT_EQ(window->State().instrumentName, "Caloret");
    EXPECT_EQ(window->State().settingsFilePath, window->State().appDataFolder + "/Caloret.settings.txt");
    EXPECT_EQ(window->windowTitle(), "Tallix Firmware Updater");
    EXPECT_EQ(window->About1->text(), "&About Tallix Firmware Updater");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tallix Updater");

    // A file whose name carries no version: neither check asks anything.
    WriteFile(Path("firmware.txt"), fixture);
    // With no version in the name, the instrument falls back to the default kind and the version
    // to 0; then neither check contacts the service and both report 0.
    dialogs.answers = {QString::fromStdString(Path("firmware.txt"))};
    window->OpenFirmwareFile1->trigger();
    EXPECT_EQ(window->State().instrumentName, "Tallix");
    EXPECT_EQ(window->State().updaterFirmwareVersion, 0u);
    server.Route(kDocumentPath, {200, "1.74 http://downloads.example/a.exe", {}});
    events.clear();
    EXPECT_EQ(Check(true), 0);
    EXPECT_EQ(Check(false), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FrmWebTest, ABadFileKeepsTheEarlierImageAndADumpToAMissingFolderIsReported)
{
    const std::string fixture = ReadFile(std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt");
    WriteFile(Path("TX-1-74.txt"), fixture);
    WriteFile(Path("TX-1-99.txt"), "@2600\n00 01\n");  // no vectors, no end mark
    Start({"-rep"});
    // Both file answers are queued; each trigger consumes one.
    dialogs.answers = {QString::fromStdString(Path("TX-1-74.txt")), QString::fromStdString(Path("TX-1-99.txt"))};
    window->OpenFirmwareFile1->trigger();
    events.clear();
    window->OpenFirmwareFile1->trigger();
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title, "File Error");
    EXPECT_EQ(shown[0]->text,
              "The file \"TX-1-99.txt\" is not a valid firmware file.\nPlease choose a new firmware file to open.");
    EXPECT_EQ(shown[0]->icon, BoxIcon::Error);
    // After the invalid file, the labels, the version and the loader's title still belong to the
    // 1.74 file.
    EXPECT_EQ(window->userText2->text(), "TX-1.74");
    EXPECT_EQ(window->State().updaterFirmwareVersion, 174u);
    EXPECT_STREQ(window->LoaderHost().Title(), "TX-1.74");

    // Cancelling changes nothing.
    events.clear();
    // The answer queue is empty now, so both dialogs come back with no file.
    window->OpenFirmwareFile1->trigger();
    window->DumpFirmwareImage1->trigger();
    EXPECT_TRUE(events.empty());

    // A path in a folder that does not exist makes the dump fail, reported with code -2.
    dialogs.answers = {QString::fromStdString(Path("no-such-folder/dump.txt"))};
    window->DumpFirmwareImage1->trigger();
    ASSERT_EQ(dialogs.seen.back().request.title, "Save Firmware Image");
    EXPECT_TRUE(dialogs.seen.back().save);
    EXPECT_EQ(dialogs.seen.back().request.defaultSuffix, "txt");
    EXPECT_TRUE(dialogs.seen.back().request.filter.isEmpty());
    const auto dumped = Boxes();
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0]->title, "Error");
    EXPECT_EQ(dumped[0]->text, "Error saving firmware image: -2");
    EXPECT_EQ(dumped[0]->icon, BoxIcon::Warning);

    dialogs.answers = {QString::fromStdString(Path("dump.txt"))};
    events.clear();
    window->DumpFirmwareImage1->trigger();
    // A good path writes the image with no box or sound.
    EXPECT_TRUE(events.empty());
    // The image starts with the address line "@02600", written with five digits where the file
    // read had "@2600".
    EXPECT_EQ(ReadFile(Path("dump.txt")).rfind("@02600\n", 0), 0u);
}

// The hidden dump item has a key of its own: Ctrl+Alt+D opens the dialog.
TEST_F(FrmWebTest, CtrlAltDOpensTheDumpDialog)
{
    // The shortcut reaches only an active window, so the test waits for activation before the key
    // click.
    Start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_TRUE(dialogs.seen[0].save);
    EXPECT_EQ(dialogs.seen[0].request.title, "Save Firmware Image");
}

// "Any File" offers files without a dot in their name too, in the firmware
// dialog and in the feedback form's.
TEST_F(FrmWebTest, TheAnyFileFiltersOfferAFileWithoutAnExtension)
{
    // One file without a dot and one with an extension, in the folder the filters are checked
    // against.
    WriteFile(Path("firmware"), "@2600\n");
    WriteFile(Path("notes.log"), "notes\n");
    Start({"-rep"});
    window->OpenFirmwareFile1->trigger();
    // Called directly; with no queued answers both dialogs return nothing and only their requests
    // are kept.
    web->btnSendFileClick();
    ASSERT_EQ(dialogs.seen.size(), 2u);
    const QString firmwareFilter = dialogs.seen[0].request.filter;
    const QString feedbackFilter = dialogs.seen[1].request.filter;
    EXPECT_TRUE(FilterOffers(firmwareFilter, "Any File", dir.string(), "firmware")) << firmwareFilter.toStdString();
    EXPECT_TRUE(FilterOffers(firmwareFilter, "Any File", dir.string(), "notes.log"));
    // "Firmware File (*.txt)" does not offer "firmware", which has no extension.
    EXPECT_FALSE(FilterOffers(firmwareFilter, "Firmware File", dir.string(), "firmware"));
    EXPECT_TRUE(FilterOffers(feedbackFilter, "Any File Type", dir.string(), "firmware"))
        << feedbackFilter.toStdString();
    EXPECT_TRUE(FilterOffers(feedbackFilter, "Any File Type", dir.string(), "notes.log"));
}

// After a firmware file for another kind is opened, the version check
// speaks of that kind's updater.
TEST_F(FrmWebTest, TheVersionCheckNamesTheOpenedFirmwaresInstrument)
{
    // After a file of the other kind is opened, the manual check's question names that kind's
    // updater, while the window title stays.
    const std::string fixture = ReadFile(std::string(ORVA_FIXTURES_DIR) + "/TX-1-73.txt");
    WriteFile(Path("CR-2-05.txt"), fixture);
    Start({"-factory"});
    dialogs.answers = {QString::fromStdString(Path("CR-2-05.txt"))};
    window->OpenFirmwareFile1->trigger();
    ASSERT_EQ(window->State().instrumentName, "Caloret");
    server.Route(kDocumentPath, {200, "2.06 http://downloads.example/Caloret-2-06.exe", {}});
    events.clear();
    boxes.answers = {BoxAnswer::No};
    EXPECT_EQ(Check(true), 206);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0]->title, "New Version Available");
    // NewVersionQuestion builds the expected text from that updater name, the offered address and
    // true.
    EXPECT_EQ(Boxes()[0]->text.toStdString(),
              NewVersionQuestion("Caloret Firmware Updater", "http://downloads.example/Caloret-2-06.exe", true));
    EXPECT_EQ(window->windowTitle(), "Tallix Firmware Updater");
}

// While a run is active the open form opens no box or dialog: its buttons
// are off, and a version answer that comes meanwhile is shown after the run.
TEST_F(FrmWebTest, DuringARunTheFormOpensNothingAndAnswersWait)
{
    // The service offers 1.73, the version the window carries, which gives the "Version Finder"
    // box.
    server.Route(kDocumentPath, {200, "1.73 http://downloads.example/a.exe", {}});
    Start();
    OpenForm();
    events.clear();
    // With a run active both buttons turn off, and calling their slots directly opens no dialog.
    web->SetRunActive(true);
    EXPECT_FALSE(web->btnSend->isEnabled());
    EXPECT_FALSE(web->btnSendFile->isEnabled());
    web->btnSendFileClick();
    web->btnSendClick();
    EXPECT_TRUE(dialogs.seen.empty());

    int found = -1;
    QObject::connect(web, &TfrmWeb::versionChecked, web, [&found](int version) { found = version; });
    window->CheckforUpdates1->trigger();
    // The answer arrives but is held: no signal and no box yet.
    ASSERT_TRUE(WaitUntil([&] { return web->VersionAnswerHeld(); }));
    EXPECT_EQ(found, -1);
    EXPECT_TRUE(Boxes().empty());

    web->SetRunActive(false);
    // The held answer is not shown from inside SetRunActive(false) itself; it comes on a later
    // pass of the event loop.
    EXPECT_TRUE(Boxes().empty());  // not from inside the run's own call
    ASSERT_TRUE(WaitUntil([&] { return found >= 0; }));
    EXPECT_EQ(found, 173);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0]->title, "Version Finder");
    EXPECT_TRUE(web->btnSend->isEnabled());
    EXPECT_TRUE(web->btnSendFile->isEnabled());
}
