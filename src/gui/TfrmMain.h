#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "app/Operator.h"
#include "app/UpdaterState.h"
#include "gui/BoxPresenter.h"
#include "serial/OrvaSerial.h"
#include "serial/StopRequest.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTimer;
class PortListWatcher;
class THistoryDialog;
class FileDialogs;
class OrvaBSLHost;
class OrvaLog;
class Orva_protocol;
class SoundPlayer;
class TfrmWeb;

// The port list: a drop-down list that reports each opening before it
// drops down, so that the list can be refilled first. A port name longer
// than the list is shown shortened in the middle, and the whole name is
// its tooltip, above the hint.
class CommPortBox : public QComboBox {
    Q_OBJECT
public:
    explicit CommPortBox(QWidget* parent = nullptr);
    void showPopup() override;
    // The hint shown as the tooltip (with the whole name when shortened).
    void SetHint(const QString& hint);
    // The chosen entry as the list shows it: shortened to fit when needed.
    QString ShownText() const;

signals:
    void dropDown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect TextRect() const;
    void UpdateToolTip();
    QString hint_;
};

// The updater's single window. It owns the updater's state and the
// diagnostic log, faces the operator for the update run (Operator) and
// saves the operator's choices when it closes.
//
// The controls, menu items and timers carry the names the rest of the
// updater refers to them by.
class TfrmMain : public QMainWindow, public Operator {
    Q_OBJECT
public:
    // arguments: the whole command line, the program's own name first.
    // boxes, sounds: null for the real message boxes and desktop sounds;
    // the window does not take ownership of ones passed in.
    explicit TfrmMain(const QStringList& arguments, BoxPresenter* boxes = nullptr, SoundPlayer* sounds = nullptr,
                      QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The feedback form, made by the program entry after the window.
    void SetWebForm(TfrmWeb* web) { web_ = web; }
    TfrmWeb* WebForm() const { return web_; }

    UpdaterState& State() { return state_; }
    const UpdaterState& State() const { return state_; }
    OrvaLog* Log() const { return log_.get(); }
    // The window caption: the build's InstrumentName + " Firmware Updater"
    // (a firmware file opened later does not change it).
    std::string Caption() const;

    // The open and save dialogs (null for the real ones; not owned).
    void SetFileDialogs(FileDialogs* dialogs) { fileDialogs_ = dialogs; }
    // The loader host with the firmware image an update programs.
    OrvaBSLHost& LoaderHost();
    // Runs the version check of the feedback form: silent unless manual.
    void StartVersionCheck(bool manual);

    // The button that Enter presses when no button has the focus.
    void SetDefaultButton(QPushButton* button);
    QPushButton* DefaultButton() const { return defaultButton_; }

    // Operator.
    void TellUser(const std::string& message, const std::string& title, std::uint8_t kind) override;
    bool AskOkCancel(const std::string& message, const std::string& title) override;
    bool ConfirmUnfinishedRestore(const std::string& message, const std::string& title,
                                  const std::string& fileSerial) override;
    bool AskAcceptUnread(const std::string& message, const std::string& title) override;
    bool AskOkCancelDefaultCancel(const std::string& message, const std::string& title) override;
    void ShowStatus(const std::string& text) override;
    void HideStatus() override;
    void SetProgress(int position) override;
    int Progress() const override;
    bool UpdateProgress(unsigned total, unsigned done, int phase, char event) override;
    void PlayBeep(MessageBeep beep) override;
    void PumpMessages() override;

    void RunStarting() override;
    void SetConnectText(const std::string& text) override;
    void RunFinished() override;

    // The calibration notice after an update of kinds 7, 8 and 9.
    void ShowPostUpdateNotice(int kind);

    // The long-lived objects of start-up (null before the window is first
    // shown) and the port list.
    static constexpr unsigned kPortTableSize = 16;
    Orva_protocol* Protocol() const { return protocol_.get(); }
    OrvaBSLHost* Host() const { return bslHost_.get(); }
    unsigned PortCount() const { return portCount_; }
    const CommPortEntry& PortTableEntry(unsigned index) const { return portTable_[index]; }
    int SelectedPortIndex() const { return selectedPortIndex_; }
    // The result of the last update run (0 before the first).
    int LastRunResult() const { return lastRunResult_; }
    // Refills the port list after an adapter came or went, keeping the
    // chosen port when it is still there (the port list watcher calls it).
    void PortsChanged();
    PortListWatcher* portWatcher = nullptr;
    THistoryDialog* historyDialog = nullptr;  // made at its first opening

    // Controls.
    QLabel* Image1 = nullptr;
    QLabel* userText1 = nullptr;
    QLabel* userText2 = nullptr;
    QLabel* lblConnect = nullptr;
    QLabel* commLabel = nullptr;
    CommPortBox* cbCommPort = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* statusText = nullptr;
    QProgressBar* statusBar = nullptr;
    QLabel* newSN = nullptr;
    QLineEdit* newSNstr = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnStart = nullptr;

    // Menus.
    QMenu* File1 = nullptr;
    QMenu* Settings1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* OpenFirmwareFile1 = nullptr;
    QAction* UpdateFirmware1 = nullptr;
    QAction* DumpFirmwareImage1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* UpdateHistory1 = nullptr;
    QAction* VerboseErrorFile1 = nullptr;
    QAction* ForceFindAllCommPorts1 = nullptr;
    QAction* DontEraseData1 = nullptr;
    QAction* PromptforSerialNumber1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* SendFeedback1 = nullptr;
    QAction* CheckforUpdates1 = nullptr;
    QAction* About1 = nullptr;
    // Ctrl+Alt+D of the hidden "&Dump Firmware Image...": an action that is
    // never shown takes no shortcut, so the window listens for it itself.
    QShortcut* DumpFirmwareImageKey = nullptr;

    // Timers; each handler first stops its own timer, so each fires once
    // per start.
    QTimer* timerEraseWarn = nullptr;          // 500 ms
    QTimer* timerStart = nullptr;              // 100 ms
    QTimer* timerConstructorErrors = nullptr;  // 100 ms
    QTimer* tWebCheck = nullptr;               // 500 ms

public slots:
    void btnStartClick();
    void btnCloseClick();
    void StartUpdate();
    void ConfirmQuit();

    void OpenFirmwareFile1Click();
    void DumpFirmwareImage1Click();
    void Help2Click();
    void About1Click();
    void ForceFindAllCommPorts1Click();
    void PromptforSerialNumber1Click();
    void DontEraseData1Click();
    void SendFeedback1Click();
    void UpdateHistory1Click();
    void CheckforUpdates1Click();

    void cbCommPortDropDown();
    void cbCommPortChange(int index);

    void timerEraseWarnTimer();
    void timerStartTimer();
    void timerConstructorErrorsTimer();
    void tWebCheckTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void BuildTimers();
    void CentreOnScreen();
    // Sizes the client area to its texts at the current font: never below
    // its designed 346 x 262, wider for the texts that stay on one line,
    // and as high as the word-wrapped ones need at that width.
    void FitToContents();

    // Start-up, once, when the window is first shown.
    void FormShow();
    // The protocol objects, the port list and the firmware title.
    void CreateStartupObjects();
    // Saves the settings; runs for every close that is carried out.
    void FormClose();

    // The quit guard: false, after telling the operator, while a run is
    // active; otherwise stops any transfer and allows the close.
    bool QuitGuardAllowsClose();
    // Closes the window without asking the quit guard again.
    void CloseWithoutGuard();

    BoxAnswer ShowSystemBox(const std::string& message, const std::string& title, BoxButtons buttons);

    // From Start until the run has ended the run's waits dispatch the
    // window's messages, so whatever the operator chooses meanwhile runs on
    // top of the run's call: nothing may then open a box or dialog with a
    // loop of its own (it would hold the run until closed), nor change the
    // firmware image under the transfer. Locking disables the file items,
    // the dump key and the feedback form, and holds the feedback form's
    // answers; unlocking gives them back and fires again the start-up
    // timers that came due meanwhile.
    void LockForRun(bool locked);
    // True, after noting the timer, when a run is active: its handler then
    // fires again once the run has ended.
    bool HoldUntilRunEnds(QTimer* timer);
    // Shows a TellUser box of a menu function: modeless while a run is
    // active, so that the run goes on while it is open.
    template <class Show>
    void ShowBesideTheRun(Show show)
    {
        modelessBoxes_ = runLocked_;
        show();
        modelessBoxes_ = false;
    }

    // Fills PortTable from CommPortEnum: the number of ports found (0 when
    // it fails), their labels in the list, or "No Comm Ports Found".
    unsigned FillPortList();
    // PortName and its label from entry index of PortTable (empty when none).
    void TakePort(int index);

    QStringList arguments_;
    std::unique_ptr<BoxPresenter> ownBoxes_;
    std::unique_ptr<SoundPlayer> ownSounds_;
    BoxPresenter* boxes_ = nullptr;
    SoundPlayer* sounds_ = nullptr;
    TfrmWeb* web_ = nullptr;
    std::unique_ptr<FileDialogs> ownFileDialogs_;
    FileDialogs* fileDialogs_ = nullptr;
    std::unique_ptr<OrvaBSLHost> bslHost_;

    UpdaterState state_;
    std::unique_ptr<OrvaLog> log_;
    QPushButton* defaultButton_ = nullptr;
    bool startedUp_ = false;
    bool closeApproved_ = false;
    bool runLocked_ = false;
    bool fitting_ = false;
    bool modelessBoxes_ = false;
    bool applicationIconBox_ = false;
    std::vector<QTimer*> timersDue_;

    // Start-up objects: made once, when the window is first shown, and kept
    // for the life of the process.
    std::unique_ptr<Orva_protocol> protocol_;
    std::unique_ptr<OrvaSerial> portEnumeration_;  // never opened: lists the ports
    CommPortEntry portTable_[kPortTableSize] = {};
    unsigned portCount_ = 0;
    int selectedPortIndex_ = 0;
    // The window's own stop request for a run: the quit guard refuses to
    // close during one, so nothing raises it today; the run and the loader
    // host look at it all the same.
    StopRequest stop_;
    int lastRunResult_ = 0;
};
