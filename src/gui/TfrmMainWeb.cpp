// The main window's firmware file functions (firmware-file mode), the
// version check and the feedback form.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/AppPaths.h"
#include "app/Feedback.h"
#include "app/FirmwareFile.h"
#include "app/Startup.h"
#include "gui/FileDialogs.h"
#include "gui/TfrmMain.h"
#include "gui/TfrmWeb.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

FileDialogs& DialogsOf(std::unique_ptr<FileDialogs>& own, FileDialogs* given)
{
    if (given) return *given;
    if (!own) own = std::make_unique<QtFileDialogs>();
    return *own;
}

}  // namespace

OrvaBSLHost& TfrmMain::LoaderHost()
{
    if (!bslHost_) bslHost_ = std::make_unique<OrvaBSLHost>(log_.get());
    return *bslHost_;
}

// ---------------------------------------------------------------------------
// File menu

void TfrmMain::OpenFirmwareFile1Click()
{
    // Never while a run transfers the image that a new file would replace.
    if (runLocked_) return;
    FileDialogRequest request;
    request.title = "Please select a firmware file";
    request.filter = "Firmware File (*.txt);;Any File (*)";  // "*.*" would leave out names without a dot
    request.defaultSuffix = "txt";
    request.startFolder = QDir::currentPath();
    const QString path = DialogsOf(ownFileDialogs_, fileDialogs_).OpenFile(this, request);
    if (path.isEmpty()) return;

    OrvaBSLHost& host = LoaderHost();
    if (OpenFirmwareFile(host, state_, path.toStdString(), Caption(), *this) < 0) return;

    // The labels follow the file; the caption, the application title and
    // the About item keep the build's name.
    const std::string& name = state_.instrumentName;
    userText2->setText(QString::fromLocal8Bit(host.Title()));
    userText1->setText(Q(UpdatesFirmwareText(name)));
    commLabel->setText(Q(CommLabelText(name)));
    lblConnect->setText(Q(ConnectInstructionText(name)));
    btnStart->setEnabled(true);
    UpdateFirmware1->setEnabled(true);
}

void TfrmMain::DumpFirmwareImage1Click()
{
    if (runLocked_) return;
    FileDialogRequest request;
    request.title = "Save Firmware Image";
    request.defaultSuffix = "txt";
    const QString path = DialogsOf(ownFileDialogs_, fileDialogs_).SaveFile(this, request);
    if (path.isEmpty()) return;
    DumpFirmwareImage(LoaderHost(), path.toStdString(), *this);
}

// ---------------------------------------------------------------------------
// Version check

void TfrmMain::tWebCheckTimer()
{
    tWebCheck->stop();
    StartVersionCheck(false);
}

void TfrmMain::CheckforUpdates1Click()
{
    StartVersionCheck(true);
}

void TfrmMain::StartVersionCheck(bool manual)
{
    if (!web_) return;
    // The updater of the firmware in hand: a file opened for another kind
    // renames it, while the window caption keeps the build's name.
    web_->QueryVersionService(state_.updaterFirmwareVersion, state_.versionFinderPath, !manual,
                              WindowCaption(state_.instrumentName));
}

// ---------------------------------------------------------------------------
// Feedback

void TfrmMain::SendFeedback1Click()
{
    if (!web_ || runLocked_) return;
    web_->SetFormInfo(MainWindowFormInfo(Caption(), userText2->text().toStdString(), state_.errorFilePath));
    PrepareLogForFeedback(log_.get(), Caption());
    web_->ShowFeedback();
}
