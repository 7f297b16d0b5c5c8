#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Feedback.h"
#include "app/VersionCheck.h"
#include "gui/BoxPresenter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QToolButton;
class FileDialogs;
class HttpClient;
class SoundPlayer;

// The operator's web browser. The form owns a DesktopWebBrowser; tests hand
// in one that records the addresses instead.
class WebBrowser {
public:
    virtual ~WebBrowser() = default;
    // True when the desktop took the address.
    virtual bool Open(const std::string& address) = 0;
};

// Opens through QDesktopServices, never through a shell.
class DesktopWebBrowser : public WebBrowser {
public:
    bool Open(const std::string& address) override;
};

// The feedback form. Created at start-up beside the main window and shown,
// not modally, from Help > "Send Feedback to Halvorn...". It owns the HTTP
// client of both online services, so the version check is asked of it too.
//
// The requests never block: each one returns at once and its answer is
// handled when it arrives, while the window goes on dispatching messages.
class TfrmWeb : public QWidget, public WebDialogs {
    Q_OBJECT
public:
    // mainWindow: the window the form and its boxes are centred on; it owns
    // the form. boxes, sounds, dialogs, browser: null for the real ones; the
    // form does not take ownership of ones passed in.
    explicit TfrmWeb(QWidget* mainWindow = nullptr, BoxPresenter* boxes = nullptr, SoundPlayer* sounds = nullptr,
                     FileDialogs* dialogs = nullptr, WebBrowser* browser = nullptr);
    ~TfrmWeb() override;

    // Copies the nine texts the main window hands over. Returns 1.
    int SetFormInfo(const WEB_FORM_INFO_TYPE& info);
    const WEB_FORM_INFO_TYPE& FormInfo() const { return info_; }

    // Asks the software service for "/" and shows the form once it answers;
    // a failure gets the "Internet Access Error" box instead.
    void ShowFeedback();

    // Starts the version check: the version document at path on the version
    // service, compared with currentVersion. Returns at once; the operator is
    // told as the answer arrives and versionChecked reports the version
    // found (0 when the check did not take place or failed). A manual check
    // asked for while an automatic one is under way makes that one report
    // as a manual one.
    void QueryVersionService(std::uint32_t currentVersion, const std::string& path, bool silent,
                             const std::string& appName);
    bool VersionCheckRunning() const { return versionCheck_.running; }
    // The answer of a version check arrived during an update run and waits
    // for its end.
    bool VersionAnswerHeld() const { return versionCheck_.answerHeld; }

    // An update run of the main window is active: the run waits for the
    // instrument inside the window's message loop, so nothing here may open
    // a box with a loop of its own meanwhile. The answers that would (the
    // version check's, the reachability check's, the send's) are held and
    // handled, in the order they came, once the run has ended; the form's
    // buttons that open a box or a file dialog are disabled.
    void SetRunActive(bool active);
    bool RunActive() const { return runActive_; }

    // WebDialogs: the form's message box (nothing is logged) and the browser.
    bool ShowWebMessage(const std::string& text, const std::string& title, bool askYesNo, int kind) override;
    bool OpenWebAddress(const std::string& address) override;

    HttpClient& Http() { return *http_; }
    const std::string& FeedbackTypeName() const { return feedbackTypeName_; }
    const std::string& LastError() const { return lastError_; }
    const std::string& SavedRecipient() const { return savedRecipient_; }
    // The full path of the file chosen to send; empty for none.
    const std::string& SendFilePath() const { return sendFilePath_; }
    bool Transferring() const { return transferring_; }
    bool Sending() const { return sending_; }

    // Controls.
    QLabel* lblName = nullptr;
    QLineEdit* edName = nullptr;
    QLabel* lblCompany = nullptr;
    QLineEdit* edCompany = nullptr;
    QLabel* lblEmail = nullptr;
    QLineEdit* edEmail = nullptr;
    QLabel* lblTelephone = nullptr;
    QLineEdit* edTelephone = nullptr;
    QLabel* lblRespondVia = nullptr;
    QComboBox* cbRespondVia = nullptr;
    QLabel* lblFeedbackType = nullptr;
    QComboBox* cbFeedbackType = nullptr;
    QLabel* lblDescription = nullptr;
    QTextEdit* reDescription = nullptr;
    QCheckBox* chkErrorLog = nullptr;
    QLabel* lblSendFile = nullptr;
    QLineEdit* edSendFile = nullptr;
    QToolButton* btnSendFile = nullptr;
    QLabel* lblEmailTo = nullptr;
    QLineEdit* edEmailTo = nullptr;
    QPushButton* btnSend = nullptr;
    QProgressBar* pbWeb = nullptr;

    // The most characters reDescription takes.
    static constexpr int kDescriptionMax = 2048;

signals:
    // A version check is over: the version found, or 0.
    void versionChecked(int version);
    // A send is over: kFeedbackSent, kFeedbackFileNotAdded or kFeedbackSendError.
    void feedbackFinished(int result);
    // The reachability check of ShowFeedback is over.
    void feedbackReachabilityChecked(bool reached);

public slots:
    void btnSendClick();
    void btnSendFileClick();
    void cbFeedbackTypeChange(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void FormShow();
    void FormClose();
    void LimitDescription();
    void CentreOnOwner();
    void FinishSend(int result, const std::string& lastError);
    void EndSendLock();
    void UpdateButtons();
    void FinishVersionAnswer(const WebReply& reply);
    // Runs handle now, or once the run has ended when one is active.
    void AfterTheRun(std::function<void()> handle);
    void ReleaseHeld();

    // The upload's progress.
    void HTTPWorkBegin(qint64 total);
    void HTTPWork(qint64 sent);
    void HTTPWorkEnd();

    std::unique_ptr<BoxPresenter> ownBoxes_;
    std::unique_ptr<SoundPlayer> ownSounds_;
    std::unique_ptr<FileDialogs> ownDialogs_;
    std::unique_ptr<WebBrowser> ownBrowser_;
    BoxPresenter* boxes_ = nullptr;
    SoundPlayer* sounds_ = nullptr;
    FileDialogs* dialogs_ = nullptr;
    WebBrowser* browser_ = nullptr;
    std::unique_ptr<HttpClient> http_;

    WEB_FORM_INFO_TYPE info_;
    std::string feedbackTypeName_ = "General Feedback";
    std::string lastError_;
    std::string savedRecipient_;
    std::string sendFilePath_;
    bool transferring_ = false;
    bool sending_ = false;
    bool reaching_ = false;
    bool uploadShown_ = false;
    bool abandoned_ = false;  // the form was closed during the upload
    QPointer<QNetworkReply> upload_;
    bool runActive_ = false;
    std::vector<std::function<void()>> held_;

    struct VersionCheck {
        bool running = false;
        bool silent = true;
        std::uint32_t currentVersion = 0;
        std::string appName;
        bool answerHeld = false;
    } versionCheck_;
};

// The per-user store of the feedback form: QSettings of organisation
// "Corvane Devices, Inc" and application "FeedbackForm", text values "Name",
// "Company", "Phone", "Email" and "EmailTo".
inline constexpr const char* kFeedbackSettingsApplication = "FeedbackForm";
