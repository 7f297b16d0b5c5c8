/*
 * Runs the feedback form and the online version check for the main window. The form checks that
 * the software service can be reached before it is shown. It reloads the operator's saved contact
 * entries on each programmatic show and saves them again before each send, then builds a multipart
 * body and uploads it with progress. While the main window's update run is active (SetRunActive),
 * each network answer is queued by AfterTheRun and replayed from the message loop once the run has
 * ended, and the Send and file buttons stay disabled. Message boxes, sounds, file dialogs and the
 * browser come from the objects passed in, or from desktop defaults that the form owns.
 */
#include "gui/TfrmWeb.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "app/ComputerInfo.h"
#include "app/Multipart.h"
#include "app/Operator.h"
#include "gui/FileDialogs.h"
#include "gui/SettingsStore.h"
#include "gui/SystemSound.h"
#include "net/HttpClient.h"
#include "net/OnlineServices.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Each read and write makes a fresh QSettings with the same organisation and application names, so
// FormShow reads what btnSendClick last wrote.
QSettings FeedbackStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                     kFeedbackSettingsApplication);
}

// The buddy makes the label's mnemonic move the focus to its control.
QLabel* LabelFor(const char* name, const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

bool DesktopWebBrowser::Open(const std::string& address)
{
    // Strict parsing rejects a malformed address, so false comes back without the browser being
    // asked to open anything.
    const QUrl url(Q(address), QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

// Each service left null is replaced by a default owned through a unique_ptr; services passed in
// are only pointed to.
TfrmWeb::TfrmWeb(QWidget* mainWindow, BoxPresenter* boxes, SoundPlayer* sounds, FileDialogs* dialogs,
                 WebBrowser* browser)
    : QWidget(mainWindow, Qt::Window),
      boxes_(boxes),
      sounds_(sounds),
      dialogs_(dialogs),
      browser_(browser),
      http_(std::make_unique<HttpClient>())
{
    if (!boxes_) {
        ownBoxes_ = std::make_unique<QtBoxPresenter>();
        boxes_ = ownBoxes_.get();
    }
    if (!sounds_) {
        ownSounds_ = std::make_unique<DesktopSoundPlayer>();
        sounds_ = ownSounds_.get();
    }
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtFileDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    if (!browser_) {
        ownBrowser_ = std::make_unique<DesktopWebBrowser>();
        browser_ = ownBrowser_.get();
    }

    setObjectName("frmWeb");
    setWindowTitle("Send Feedback to Halvorn");
    // A single border with only the system menu.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    BuildControls();
}

TfrmWeb::~TfrmWeb()
{
    // The client goes first: no answer may arrive at a half-destroyed form.
    http_.reset();
}

void TfrmWeb::BuildControls()
{
    edName = new QLineEdit(this);
    edName->setObjectName("edName");
    edName->setToolTip("Please enter your first and last name");
    lblName = LabelFor("lblName", "Name (required)", edName, this);

    edCompany = new QLineEdit(this);
    edCompany->setObjectName("edCompany");
    edCompany->setToolTip("Please enter the name of your company");
    lblCompany = LabelFor("lblCompany", "Company Name", edCompany, this);

    edEmail = new QLineEdit(this);
    edEmail->setObjectName("edEmail");
    edEmail->setToolTip("Please enter your email address");
    lblEmail = LabelFor("lblEmail", "Email Address", edEmail, this);

    edTelephone = new QLineEdit(this);
    edTelephone->setObjectName("edTelephone");
    edTelephone->setToolTip("Please enter your phone number including area and country codes");
    lblTelephone = LabelFor("lblTelephone", "Telephone (include area code)", edTelephone, this);

    cbRespondVia = new QComboBox(this);
    cbRespondVia->setObjectName("cbRespondVia");
    cbRespondVia->setEditable(false);
    // The order matters: btnSendClick sends the chosen index as respondVia, and FormShow selects
    // kRespondViaEmail by index.
    for (const char* item : kRespondViaItems)
        cbRespondVia->addItem(item);
    lblRespondVia = LabelFor("lblRespondVia", "Please respond via", cbRespondVia, this);

    cbFeedbackType = new QComboBox(this);
    cbFeedbackType->setObjectName("cbFeedbackType");
    cbFeedbackType->setEditable(false);
    for (const char* item : kFeedbackTypeItems)
        cbFeedbackType->addItem(item);
    lblFeedbackType = LabelFor("lblFeedbackType", "Type of feedback", cbFeedbackType, this);

    reDescription = new QTextEdit(this);
    reDescription->setObjectName("reDescription");
    reDescription->setAcceptRichText(false);
    reDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reDescription->setToolTip("Please enter your comments here");
    lblDescription = LabelFor("lblDescription", "Please describe the issue or bug", reDescription, this);

    chkErrorLog = new QCheckBox("Include error log files", this);
    chkErrorLog->setObjectName("chkErrorLog");
    // Hidden, yet its checked state still follows the feedback type through cbFeedbackTypeChange.
    chkErrorLog->hide();

    edSendFile = new QLineEdit(this);
    edSendFile->setObjectName("edSendFile");
    edSendFile->setReadOnly(true);
    lblSendFile = LabelFor("lblSendFile", "Send the following file (file size can be up to 6 MB):", edSendFile, this);
    btnSendFile = new QToolButton(this);
    btnSendFile->setObjectName("btnSendFile");
    btnSendFile->setText("...");
    btnSendFile->setAutoRaise(true);
    btnSendFile->setToolTip("Click this button to find the file you want to send.");

    edEmailTo = new QLineEdit(this);
    edEmailTo->setObjectName("edEmailTo");
    lblEmailTo = LabelFor("lblEmailTo", "Send the feedback to my Halvorn Group Representative's email address:",
                          edEmailTo, this);

    btnSend = new QPushButton("Send", this);
    btnSend->setObjectName("btnSend");
    btnSend->setDefault(true);
    btnSend->setAutoDefault(true);

    pbWeb = new QProgressBar(this);
    pbWeb->setObjectName("pbWeb");
    pbWeb->setTextVisible(false);
    // Keeping its size while hidden stops the Send button from jumping sideways whenever the bar
    // is shown or hidden.
    QSizePolicy keep = pbWeb->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    pbWeb->setSizePolicy(keep);
    pbWeb->hide();

    auto* grid = new QGridLayout;
    grid->addWidget(lblName, 0, 0);
    grid->addWidget(lblCompany, 0, 1);
    grid->addWidget(edName, 1, 0);
    grid->addWidget(edCompany, 1, 1);
    grid->addWidget(lblEmail, 2, 0);
    grid->addWidget(lblTelephone, 2, 1);
    grid->addWidget(edEmail, 3, 0);
    grid->addWidget(edTelephone, 3, 1);
    grid->addWidget(lblRespondVia, 4, 0);
    grid->addWidget(lblFeedbackType, 4, 1);
    grid->addWidget(cbRespondVia, 5, 0);
    grid->addWidget(cbFeedbackType, 5, 1);

    auto* sendFile = new QHBoxLayout;
    sendFile->addWidget(edSendFile, 1);
    sendFile->addWidget(btnSendFile);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(pbWeb, 1);
    bottom->addWidget(btnSend);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addWidget(lblDescription);
    column->addWidget(reDescription, 1);
    column->addWidget(chkErrorLog);
    column->addWidget(lblSendFile);
    column->addLayout(sendFile);
    column->addWidget(lblEmailTo);
    column->addWidget(edEmailTo);
    column->addLayout(bottom);
    resize(480, 520);

    connect(btnSend, &QPushButton::clicked, this, &TfrmWeb::btnSendClick);
    connect(btnSendFile, &QToolButton::clicked, this, &TfrmWeb::btnSendFileClick);
    // Each new feedback type relabels the description and sets the error-log box.
    connect(cbFeedbackType, &QComboBox::currentIndexChanged, this, &TfrmWeb::cbFeedbackTypeChange);
    connect(reDescription, &QTextEdit::textChanged, this, &TfrmWeb::LimitDescription);
}

void TfrmWeb::LimitDescription()
{
    const QString text = reDescription->toPlainText();
    // The count is in QString units. A paste that passes kDescriptionMax is cut back to its first
    // kDescriptionMax units.
    if (text.size() <= kDescriptionMax) return;
    // The blocker stops setPlainText from firing textChanged again and re-entering this handler.
    const QSignalBlocker blocker(reDescription);
    reDescription->setPlainText(text.left(kDescriptionMax));
    // setPlainText puts the cursor back at the start, so it is moved to the end, where typing was
    // going on.
    QTextCursor end = reDescription->textCursor();
    end.movePosition(QTextCursor::End);
    reDescription->setTextCursor(end);
}

int TfrmWeb::SetFormInfo(const WEB_FORM_INFO_TYPE& info)
{
    // The info is only stored, and always reports 1. It takes effect at the next FormShow and at
    // the next send.
    info_ = info;
    return 1;
}

// ---------------------------------------------------------------------------
// Showing and closing

void TfrmWeb::CentreOnOwner()
{
    // Centres the form's frame on the owner's frame. Without an owner the position is left as it
    // is.
    QWidget* owner = parentWidget();
    if (!owner) return;
    QRect frame = frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    move(frame.topLeft());
}

void TfrmWeb::ShowFeedback()
{
    // A send under way keeps the form as it is.
    if (sending_ && isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // A second request while the reachability check is pending does nothing, so repeated menu
    // clicks make only one request.
    if (reaching_) return;
    reaching_ = true;
    CheckSoftwareServiceReachable(*http_, [this](const WebReply& reply) {
        // During a run the answer waits in held_, so the form or the error box appears only after
        // the run has ended.
        AfterTheRun([this, reply] {
            reaching_ = false;
            if (!reply.ok) {
                ShowWebMessage(InternetAccessErrorText(reply.error), kInternetAccessErrorTitle, false, 1);
                emit feedbackReachabilityChecked(false);
                return;
            }
            CentreOnOwner();
            show();
            raise();
            activateWindow();
            emit feedbackReachabilityChecked(true);
        });
    });
}

void TfrmWeb::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored by the desktop keeps what was typed.
    if (!event->spontaneous() && !sending_) FormShow();
}

void TfrmWeb::FormShow()
{
    QSettings store = FeedbackStore();
    auto load = [&store](const char* key, QLineEdit* edit) {
        // A missing key clears the field rather than leaving text from an earlier showing.
        edit->setText(store.contains(key) ? store.value(key).toString() : QString());
    };
    load("Name", edName);
    load("Company", edCompany);
    load("Phone", edTelephone);
    load("Email", edEmail);
    savedRecipient_ = store.contains("EmailTo") ? S(store.value("EmailTo").toString()) : std::string();

    // Registered name and company from SetFormInfo take precedence over the stored entries.
    if (!info_.registeredName.empty()) edName->setText(Q(info_.registeredName));
    if (!info_.registeredCompany.empty()) edCompany->setText(Q(info_.registeredCompany));

    // Without a product name in the form info, the application name is used in the checkbox text.
    const std::string product = info_.product.empty() ? S(QApplication::applicationName()) : info_.product;
    chkErrorLog->setText(Q("Include " + product + " error log files"));

    edEmailTo->setText(Q(savedRecipient_));
    edSendFile->clear();
    sendFilePath_.clear();
    reDescription->clear();

    cbRespondVia->setCurrentIndex(kRespondViaEmail);
    {
        // Blocked and then called directly, so the handler runs exactly once, even when the index
        // was already 0 and no change signal would fire.
        const QSignalBlocker blocker(cbFeedbackType);
        cbFeedbackType->setCurrentIndex(0);
    }
    cbFeedbackTypeChange(0);

    pbWeb->hide();
    transferring_ = false;
}

void TfrmWeb::closeEvent(QCloseEvent* event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmWeb::FormClose()
{
    // Closing the form abandons an upload under way; its answer then ends
    // the send quietly, as the form is no longer shown.
    if (transferring_ && upload_) {
        abandoned_ = true;  // the form is on its way out: no box about it
        upload_->abort();
    }
}

// ---------------------------------------------------------------------------
// The form's controls

void TfrmWeb::cbFeedbackTypeChange(int index)
{
    const FeedbackType type = FeedbackTypeFor(index);
    feedbackTypeName_ = type.name;
    lblDescription->setText(Q(type.description));
    chkErrorLog->setChecked(type.errorLog);
}

void TfrmWeb::btnSendFileClick()
{
    // The file choice is refused during a run because the dialog has its own loop, which would
    // hold up the run.
    if (runActive_) return;
    // Cleared first, so a cancelled dialog leaves no file attached.
    edSendFile->clear();
    sendFilePath_.clear();
    FileDialogRequest request;
    request.title = "Send File with Feedback";
    request.filter = "Any File Type (*)";  // "*.*" would leave out names without a dot
    request.startFolder = Q(info_.startFolder);
    const QString path = dialogs_->OpenFile(this, request);
    if (path.isEmpty()) return;

    const std::string chosen = S(path);
    const std::string name = FileBaseName(chosen);
    std::uint64_t size = 0;
    // stat, not open: a FIFO chosen here must not hold the window up (the
    // send refuses what is not a regular file).
    struct stat info {};
    // A failed stat or an empty file leaves size at 0, which passes the check. A file above
    // kFeedbackFileMax gets the size error, and the field stays empty.
    if (::stat(chosen.c_str(), &info) == 0 && info.st_size > 0) size = static_cast<std::uint64_t>(info.st_size);
    if (size <= kFeedbackFileMax) {
        edSendFile->setText(Q(name));
        sendFilePath_ = chosen;
    } else {
        ShowWebMessage(FileSizeErrorText(name, size), kFileSizeErrorTitle, false, 1);
    }
}

void TfrmWeb::btnSendClick()
{
    if (sending_ || runActive_) return;
    FeedbackEntries entries;
    entries.name = S(edName->text());
    entries.company = S(edCompany->text());
    entries.email = S(edEmail->text());
    entries.telephone = S(edTelephone->text());
    entries.respondVia = cbRespondVia->currentIndex();
    entries.typeName = feedbackTypeName_;
    entries.description = S(reDescription->toPlainText());
    entries.emailTo = S(edEmailTo->text());
    entries.sendFile = sendFilePath_;

    const FeedbackProblem problem = CheckFeedbackEntries(entries);
    if (problem.focus != FeedbackFocus::None) {
        ShowWebMessage(problem.text, problem.title, false, 0);
        // Any focus other than Name, Telephone or EmailTo goes to the email field.
        QWidget* focus = problem.focus == FeedbackFocus::Name        ? static_cast<QWidget*>(edName)
                         : problem.focus == FeedbackFocus::Telephone ? edTelephone
                         : problem.focus == FeedbackFocus::EmailTo   ? edEmailTo
                                                                     : edEmail;
        focus->setFocus(Qt::OtherFocusReason);
        return;
    }

    // sending_, the disabled Send button and the wait cursor are undone together by EndSendLock.
    // Every path from here must reach it, or the cursor stays overridden.
    sending_ = true;
    UpdateButtons();
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // What the operator typed is kept before the send, so that it survives
    // a failed one.
    {
        QSettings store = FeedbackStore();
        store.setValue("Name", edName->text());
        store.setValue("Company", edCompany->text());
        store.setValue("Phone", edTelephone->text());
        store.setValue("Email", edEmail->text());
        store.setValue("EmailTo", edEmailTo->text());
        store.sync();
    }

    MultipartBody body;
    FeedbackBox fileProblem;
    // A body that cannot be built ends the send with kFeedbackFileNotAdded. FinishSend shows
    // nothing for that result; it only emits feedbackFinished.
    if (BuildFeedbackBody(info_, entries, InstallationPath(), OperatingSystemDescription(), &body, &fileProblem) !=
        kFeedbackSent) {
        ShowWebMessage(fileProblem.text, fileProblem.title, false, 1);
        FinishSend(kFeedbackFileNotAdded, {});
        return;
    }

    // Set before the request, so that FormClose can abort the upload from its very start.
    transferring_ = true;
    upload_ = PostFeedback(
        *http_, body,
        [this](int result, const std::string& error) {
            // The send's completion is deferred like every other answer while a run is active.
            AfterTheRun([this, result, error] { FinishSend(result, error); });
        },
        [this](qint64 sent, qint64 total) {
            // The first report with a known total starts the display. HTTPWorkBegin sets
            // uploadShown_, so this happens once per upload.
            if (!uploadShown_ && total > 0) HTTPWorkBegin(total);
            HTTPWork(sent);
        });
}

void TfrmWeb::EndSendLock()
{
    HTTPWorkEnd();
    upload_.clear();
    sending_ = false;
    UpdateButtons();
    QApplication::restoreOverrideCursor();
}

void TfrmWeb::FinishSend(int result, const std::string& lastError)
{
    // Read and cleared before EndSendLock, so a later send starts without the abandoned mark.
    const bool abandoned = abandoned_;
    abandoned_ = false;
    EndSendLock();
    if (result == kFeedbackSent) {
        // The form is hidden and the events are processed so that it is gone before the modal box.
        // The close that follows reaches FormClose with transferring_ already false, so nothing is
        // aborted.
        hide();
        QCoreApplication::processEvents();
        ShowWebMessage(FeedbackSentText(feedbackTypeName_), kFeedbackSentTitle, false, 2);
        close();
    } else if (result == kFeedbackSendError) {
        lastError_ = lastError;
        // lastError_ is kept even when no box is shown because the form was closed or abandoned.
        if (isVisible() && !abandoned) ShowWebMessage(FeedbackErrorText(feedbackTypeName_, lastError_), kFeedbackErrorTitle, false, 0);
    }
    // Emitted for every result, including a file that could not be added.
    emit feedbackFinished(result);
}

// ---------------------------------------------------------------------------
// Upload progress

void TfrmWeb::HTTPWorkBegin(qint64 total)
{
    uploadShown_ = true;
    // Small uploads keep the bar hidden, but its range is still set so that HTTPWork stays valid.
    if (total > kUploadProgressShown) pbWeb->show();
    // QProgressBar takes int. A total of 3000000000 bytes gives the range 0 to 2147483647, and
    // HTTPWork clamps the sent count to that maximum.
    pbWeb->setRange(0, static_cast<int>(std::min<qint64>(total, INT32_MAX)));
    transferring_ = true;
}

void TfrmWeb::HTTPWork(qint64 sent)
{
    pbWeb->setValue(static_cast<int>(std::min<qint64>(sent, pbWeb->maximum())));
}

void TfrmWeb::HTTPWorkEnd()
{
    pbWeb->hide();
    uploadShown_ = false;
    transferring_ = false;
}

// ---------------------------------------------------------------------------
// Version check

void TfrmWeb::QueryVersionService(std::uint32_t currentVersion, const std::string& path, bool silent,
                                  const std::string& appName)
{
    // A check that is not wanted answers versionChecked(0) at once, without a request.
    if (!VersionCheckWanted(currentVersion, path)) {
        emit versionChecked(0);
        return;
    }
    if (versionCheck_.running) {
        // One check at a time: the one under way answers the operator now.
        if (!silent) versionCheck_.silent = false;
        return;
    }
    // The check is marked running with no answer held; the version and name are kept for
    // FinishVersionAnswer.
    versionCheck_ = {true, silent, currentVersion, appName, false};
    RequestVersionDocument(*http_, path, [this](const WebReply& reply) {
        // answerHeld records that the reply is waiting for the run to end.
        if (runActive_) versionCheck_.answerHeld = true;
        AfterTheRun([this, reply] { FinishVersionAnswer(reply); });
    });
}

void TfrmWeb::FinishVersionAnswer(const WebReply& reply)
{
    // The copy keeps silent as a manual request may have changed it. running is cleared before
    // FinishVersionCheck, so a check started from its boxes is not refused.
    const VersionCheck check = versionCheck_;
    versionCheck_.running = false;
    versionCheck_.answerHeld = false;
    const VersionCheckOutcome outcome =
        FinishVersionCheck(reply, check.currentVersion, check.silent, check.appName, *this);
    // Negative outcomes are reported as 0.
    emit versionChecked(outcome.result > 0 ? outcome.result : 0);
}

// ---------------------------------------------------------------------------
// Update runs of the main window

void TfrmWeb::SetRunActive(bool active)
{
    runActive_ = active;
    UpdateButtons();
    // Handled from the message loop once the run's own call has returned,
    // never from inside it.
    if (!active && !held_.empty()) QTimer::singleShot(0, this, &TfrmWeb::ReleaseHeld);
}

void TfrmWeb::UpdateButtons()
{
    // Send stays disabled during a send or a run; the file button only during a run.
    btnSend->setEnabled(!sending_ && !runActive_);
    btnSendFile->setEnabled(!runActive_);
}

void TfrmWeb::AfterTheRun(std::function<void()> handle)
{
    if (runActive_) {
        held_.push_back(std::move(handle));
        return;
    }
    handle();
}

void TfrmWeb::ReleaseHeld()
{
    // A run started again meanwhile keeps them waiting.
    while (!runActive_ && !held_.empty()) {
        std::function<void()> handle = std::move(held_.front());
        held_.erase(held_.begin());
        handle();
    }
}

// ---------------------------------------------------------------------------
// Message box and browser

bool TfrmWeb::ShowWebMessage(const std::string& text, const std::string& title, bool askYesNo, int kind)
{
    // Kinds outside 0 to 255 fall to the beep for 255. The icon falls back to 255 outside 0 to 3,
    // so a kind of 5 keeps its own beep but gets the icon for 255.
    sounds_->Play(BeepForKind(static_cast<std::uint8_t>(kind < 0 || kind > 255 ? 255 : kind)));
    BoxRequest request;
    request.title = Q(title);
    request.text = Q(text);
    request.icon = IconForKind(static_cast<std::uint8_t>(kind < 0 || kind > 3 ? 255 : kind));
    request.buttons = askYesNo ? BoxButtons::YesNo : BoxButtons::Ok;
    request.stayOnTop = false;
    // The box is owned by the main window when there is one, so it stays over that window even
    // while the form is hidden.
    QWidget* owner = parentWidget() ? parentWidget() : this;
    // True only for a Yes answer, so a box with only an OK button always gives false.
    return boxes_->Present(owner, request) == BoxAnswer::Yes;
}

bool TfrmWeb::OpenWebAddress(const std::string& address)
{
    return browser_->Open(address);
}
