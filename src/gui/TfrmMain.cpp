#include "gui/TfrmMain.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/AppPaths.h"
#include "app/Notices.h"
#include "app/Startup.h"
#include "app/UpdateRun.h"
#include "gui/FileDialogs.h"
#include "gui/HistoryDialog.h"
#include "gui/PortListWatcher.h"
#include "app/HistoryRecorder.h"
#include "gui/SettingsStore.h"
#include "gui/SystemSound.h"
#include "gui/TfrmWeb.h"
#include "gui/UpdaterIcon.h"
#include "instrument/InstrumentKind.h"
#include "instrument/Orva_protocol.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaLog.h"
#include "orva_version.h"

namespace {

// The client area of the window, below the menu bar.
constexpr int kClientWidth = 346;
constexpr int kClientHeight = 262;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

void MakeBold(QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

// Keeps the place of a control that starts hidden, so that showing it later
// does not move its neighbours.
void KeepPlaceWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

bool KindWarnsErase()
{
    return KindRow(kBuildKind).warnsErase != 0;
}

}  // namespace

CommPortBox::CommPortBox(QWidget* parent) : QComboBox(parent)
{
    // The list does not grow with its names; they are shortened instead.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(20);
    view()->setTextElideMode(Qt::ElideMiddle);
    connect(this, &QComboBox::currentIndexChanged, this, &CommPortBox::UpdateToolTip);
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int i = first; i <= last; ++i)
            setItemData(i, itemText(i), Qt::ToolTipRole);
    });
}

void CommPortBox::showPopup()
{
    emit dropDown();
    QComboBox::showPopup();
}

void CommPortBox::SetHint(const QString& hint)
{
    hint_ = hint;
    UpdateToolTip();
}

QRect CommPortBox::TextRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString CommPortBox::ShownText() const
{
    // A few pixels less than the field: the style draws the text inset.
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, std::max(0, TextRect().width() - 4));
}

void CommPortBox::UpdateToolTip()
{
    const QString shown = ShownText();
    setToolTip(shown == currentText() ? hint_ : currentText() + "\n" + hint_);
}

void CommPortBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    UpdateToolTip();
}

void CommPortBox::paintEvent(QPaintEvent*)
{
    // As QComboBox paints itself, with the text shortened to the field.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

TfrmMain::TfrmMain(const QStringList& arguments, BoxPresenter* boxes, SoundPlayer* sounds, QWidget* parent)
    : QMainWindow(parent), arguments_(arguments), boxes_(boxes), sounds_(sounds)
{
    if (!boxes_) {
        ownBoxes_ = std::make_unique<QtBoxPresenter>();
        boxes_ = ownBoxes_.get();
    }
    if (!sounds_) {
        ownSounds_ = std::make_unique<DesktopSoundPlayer>();
        sounds_ = ownSounds_.get();
    }

    setObjectName("frmMain");
    // A fixed single border with the system menu and the close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(UpdaterWindowIcon());
    setWindowTitle("Firmware Updater");

    BuildControls();
    BuildMenus();
    BuildTimers();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    FitToContents();
    centralWidget()->installEventFilter(this);
    adjustSize();
    CentreOnScreen();
}

TfrmMain::~TfrmMain() = default;

// The firmware file functions, the version check and the feedback form are
// in TfrmMainWeb.cpp.

void TfrmMain::BuildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName("clientArea");
    setCentralWidget(client);

    Image1 = new QLabel(client);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(48, 48);
    Image1->setPixmap(UpdaterWindowIcon().pixmap(48, 48));

    userText1 = new QLabel("This utility updates instrument firmware to", client);
    userText1->setObjectName("userText1");

    userText2 = new QLabel("Instrument x.yy", client);
    userText2->setObjectName("userText2");
    MakeBold(userText2);
    userText2->setWordWrap(true);
    userText2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The two texts that change during a run wrap rather than widen the
    // window.
    lblConnect = new QLabel("Connect instrument to computer comm port.", client);
    lblConnect->setObjectName("lblConnect");
    MakeBold(lblConnect);
    lblConnect->setWordWrap(true);

    commLabel = new QLabel("Use computer comm port:", client);
    commLabel->setObjectName("commLabel");

    cbCommPort = new CommPortBox(client);
    cbCommPort->setObjectName("cbCommPort");
    cbCommPort->setEditable(false);
    MakeBold(cbCommPort);
    cbCommPort->SetHint("Pick your comm port from this list.");
    commLabel->setBuddy(cbCommPort);

    newSN = new QLabel("New Serial Number", client);
    newSN->setObjectName("newSN");
    newSNstr = new QLineEdit(client);
    newSNstr->setObjectName("newSNstr");
    newSNstr->setMaxLength(15);
    newSN->setBuddy(newSNstr);
    KeepPlaceWhenHidden(newSN);
    KeepPlaceWhenHidden(newSNstr);
    newSN->hide();
    newSNstr->hide();

    Label1 = new QLabel("Status:", client);
    Label1->setObjectName("Label1");
    MakeBold(Label1);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusText = new QLabel(client);
    statusText->setObjectName("statusText");
    statusText->setWordWrap(true);
    statusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    KeepPlaceWhenHidden(statusText);
    statusText->hide();

    statusBar = new QProgressBar(client);
    statusBar->setObjectName("statusBar");
    statusBar->setRange(0, 100);
    statusBar->setValue(0);
    statusBar->setTextVisible(false);

    btnStart = new QPushButton("Start", client);
    btnStart->setObjectName("btnStart");
    btnClose = new QPushButton("Close", client);
    btnClose->setObjectName("btnClose");
    for (QPushButton* button : {btnStart, btnClose}) {
        button->setAutoDefault(true);  // Enter presses the button that has the focus
        button->setMinimumWidth(80);
    }
    SetDefaultButton(btnStart);

    // Layout: icon and firmware title at the top, the port in the middle,
    // the status of a run below it and the buttons at the bottom.
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(userText1);
    titles->addWidget(userText2);
    titles->addStretch(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addLayout(titles, 1);

    auto* serial = new QHBoxLayout;
    serial->addWidget(newSN);
    serial->addWidget(newSNstr, 1);

    auto* status = new QHBoxLayout;
    status->addWidget(Label1, 0, Qt::AlignTop);
    status->addWidget(statusText, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnStart);
    buttons->addWidget(btnClose);

    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    column->addLayout(top);
    column->addSpacing(4);
    column->addWidget(lblConnect);
    column->addSpacing(6);
    column->addWidget(commLabel);
    column->addWidget(cbCommPort);
    column->addSpacing(2);
    column->addLayout(serial);
    column->addStretch(1);
    column->addLayout(status);
    column->addWidget(statusBar);
    column->addSpacing(8);
    column->addLayout(buttons);

    // Tab goes down the window as it is laid out.
    setTabOrder(cbCommPort, newSNstr);
    setTabOrder(newSNstr, btnStart);
    setTabOrder(btnStart, btnClose);

    connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
    connect(cbCommPort, &CommPortBox::dropDown, this, &TfrmMain::cbCommPortDropDown);
    connect(cbCommPort, &QComboBox::activated, this, &TfrmMain::cbCommPortChange);
}

void TfrmMain::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);

    auto item = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& shortcut,
                       void (TfrmMain::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        if (handler) connect(action, &QAction::triggered, this, handler);
        return action;
    };

    File1 = bar->addMenu("&File");
    File1->setObjectName("File1");
    OpenFirmwareFile1 = item(File1, "OpenFirmwareFile1", "&Open Firmware File...", QKeySequence(Qt::CTRL | Qt::Key_O),
                             &TfrmMain::OpenFirmwareFile1Click);
    OpenFirmwareFile1->setEnabled(false);
    UpdateFirmware1 =
        item(File1, "UpdateFirmware1", "&Update Firmware", QKeySequence(Qt::CTRL | Qt::Key_F), &TfrmMain::StartUpdate);
    DumpFirmwareImage1 = item(File1, "DumpFirmwareImage1", "&Dump Firmware Image...",
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D), &TfrmMain::DumpFirmwareImage1Click);
    DumpFirmwareImage1->setVisible(false);
    UpdateHistory1 = item(File1, "UpdateHistory1", "Update &History...", QKeySequence(), &TfrmMain::UpdateHistory1Click);
    DumpFirmwareImageKey = new QShortcut(DumpFirmwareImage1->shortcut(), this);
    DumpFirmwareImageKey->setObjectName("DumpFirmwareImageKey");
    connect(DumpFirmwareImageKey, &QShortcut::activated, this, &TfrmMain::DumpFirmwareImage1Click);
    File1->addSeparator();
    Exit1 = item(File1, "Exit1", "&Exit", QKeySequence(Qt::CTRL | Qt::Key_Q), &TfrmMain::ConfirmQuit);

    Settings1 = bar->addMenu("&Settings");
    Settings1->setObjectName("Settings1");
    VerboseErrorFile1 = item(Settings1, "VerboseErrorFile1", "&Verbose Error File", QKeySequence(), nullptr);
    VerboseErrorFile1->setCheckable(true);
    VerboseErrorFile1->setChecked(true);
    VerboseErrorFile1->setEnabled(false);
    ForceFindAllCommPorts1 = item(Settings1, "ForceFindAllCommPorts1", "Force Find All &Comm Ports", QKeySequence(),
                                  &TfrmMain::ForceFindAllCommPorts1Click);
    ForceFindAllCommPorts1->setCheckable(true);
    DontEraseData1 =
        item(Settings1, "DontEraseData1", "&Don't Erase Data", QKeySequence(), &TfrmMain::DontEraseData1Click);
    DontEraseData1->setCheckable(true);
    DontEraseData1->setVisible(false);
    PromptforSerialNumber1 = item(Settings1, "PromptforSerialNumber1", "&Replace Serial Number", QKeySequence(),
                                  &TfrmMain::PromptforSerialNumber1Click);
    PromptforSerialNumber1->setCheckable(true);
    PromptforSerialNumber1->setVisible(false);

    Help1 = bar->addMenu("&Help");
    Help1->setObjectName("Help1");
    Help2 = item(Help1, "Help2", "&Help", QKeySequence(Qt::Key_F1), &TfrmMain::Help2Click);
    SendFeedback1 =
        item(Help1, "SendFeedback1", "Send &Feedback to Halvorn...", QKeySequence(), &TfrmMain::SendFeedback1Click);
    CheckforUpdates1 = item(Help1, "CheckforUpdates1", "Check for &Newer Firmware Version", QKeySequence(),
                            &TfrmMain::CheckforUpdates1Click);
    Help1->addSeparator();
    About1 = item(Help1, "About1", "&About...", QKeySequence(), &TfrmMain::About1Click);
}

void TfrmMain::BuildTimers()
{
    auto timer = [this](const char* name, int ms, void (TfrmMain::*handler)()) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(ms);
        connect(t, &QTimer::timeout, this, handler);
        return t;
    };
    timerEraseWarn = timer("timerEraseWarn", 500, &TfrmMain::timerEraseWarnTimer);
    timerStart = timer("timerStart", 100, &TfrmMain::timerStartTimer);
    timerConstructorErrors = timer("timerConstructorErrors", 100, &TfrmMain::timerConstructorErrorsTimer);
    tWebCheck = timer("tWebCheck", 500, &TfrmMain::tWebCheckTimer);
}

void TfrmMain::FitToContents()
{
    QWidget* client = centralWidget();
    QLayout* column = client ? client->layout() : nullptr;
    if (!column || fitting_) return;
    fitting_ = true;
    // Room for the firmware title's two lines and for one status line, so
    // that the window does not jump when a run shows its first status.
    userText2->setMinimumHeight(2 * userText2->fontMetrics().lineSpacing());
    statusText->setMinimumHeight(statusText->fontMetrics().lineSpacing());
    column->invalidate();
    const int width = std::max(kClientWidth, column->minimumSize().width());
    int height = column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    height = std::max({kClientHeight, height, column->minimumSize().height()});
    client->setFixedSize(width, height);
    fitting_ = false;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // A text or the font changed: the client area is sized to it again
    // before its layout places the controls.
    if (watched == centralWidget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange))
        FitToContents();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::CentreOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

std::string TfrmMain::Caption() const
{
    // The caption keeps the build's name when a firmware file for another
    // kind renames InstrumentName.
    return windowTitle().toStdString();
}

void TfrmMain::SetDefaultButton(QPushButton* button)
{
    if (defaultButton_) defaultButton_->setDefault(false);
    defaultButton_ = button;
    if (defaultButton_) defaultButton_->setDefault(true);
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (startedUp_) return;
    startedUp_ = true;
    FormShow();
}

void TfrmMain::FormShow()
{
    // The version document this build asks the version service for.
    state_.versionFinderPath = kBuildVersionFinderPath;

    // The instrument's name and the captions built from it.
    state_.instrumentName = KindDisplayName(kBuildKind);
    setWindowTitle(Q(WindowCaption(state_.instrumentName)));
    QCoreApplication::setApplicationName(Q(ApplicationTitle(state_.instrumentName)));
    // The item keeps its mnemonic under its new caption.
    About1->setText("&" + Q(AboutItemCaption(state_.instrumentName)));

    // ReadCommandLine: factory mode and firmware-file mode.
    std::vector<std::string> switches;
    for (qsizetype i = 1; i < arguments_.size(); ++i)
        switches.push_back(arguments_[i].toStdString());
    const CommandLineModes modes = ReadCommandLine(switches);
    state_.factoryMode = modes.factoryMode;
    state_.firmwareFileMode = modes.firmwareFileMode;
    // Start on a reader that runs this firmware already asks before it
    // erases the reader for nothing.
    state_.askBeforeReinstall = true;
    if (state_.firmwareFileMode) OpenFirmwareFile1->setEnabled(true);
    if (state_.factoryMode) {
        PromptforSerialNumber1->setVisible(true);
        DontEraseData1->setVisible(true);
    }

    // ReadStoredSettings. The log is always verbose, whatever was stored.
    const StoredSettings stored = ReadStoredSettings();
    state_.findAllComms = stored.findAllComms;
    ForceFindAllCommPorts1->setChecked(state_.findAllComms);
    state_.verbose = true;
    VerboseErrorFile1->setChecked(true);
    state_.wantedPort = stored.hasCommPort ? stored.commPort : std::string();

    // AppDataFolder, the error file in it, and the log (OrvaLog).
    state_.appDataFolder = AppDataFolder();
    state_.errorFilePath = ErrorFilePathFor(state_.appDataFolder, Caption());
    log_ = std::make_unique<OrvaLog>(state_.errorFilePath.c_str(), state_.verbose ? 30u : 1u);

    // The protocol objects, the port list and the firmware title.
    CreateStartupObjects();

    // The window's texts built from the instrument's name.
    userText1->setText(Q(UpdatesFirmwareText(state_.instrumentName)));
    commLabel->setText(Q(CommLabelText(state_.instrumentName)));
    lblConnect->setText(Q(ConnectInstructionText(state_.instrumentName)));

    // The progress bar's share for the built-in image.
    state_.progress.step = 1;
    state_.progress.share = kBuiltInProgressShare;
    state_.updaterFirmwareVersion = kBuiltInFirmwareVersion;

    // Exactly one timer: timerEraseWarn (the data-erase warning) or tWebCheck (the version check).
    if (ChooseStartupTimer(KindWarnsErase(), state_) == StartupTimer::EraseWarning) {
        timerEraseWarn->start();
    } else {
        tWebCheck->start();
    }
}

void TfrmMain::CreateStartupObjects()
{
    protocol_ = std::make_unique<Orva_protocol>(log_.get());
    bslHost_ = std::make_unique<OrvaBSLHost>(log_.get());
    portEnumeration_ = std::make_unique<OrvaSerial>(log_.get());

    // The remembered port is looked for by name; without it (or when it is
    // gone) the first port is taken.
    portCount_ = FillPortList();
    selectedPortIndex_ = 0;
    if (!state_.wantedPort.empty()) {
        for (unsigned i = 0; i < portCount_; ++i) {
            if (state_.wantedPort == portTable_[i].portName) {
                selectedPortIndex_ = static_cast<int>(i);
                break;
            }
        }
    }
    cbCommPort->setCurrentIndex(selectedPortIndex_);
    if (portCount_ > 0) {
        TakePort(selectedPortIndex_);
    } else {
        TakePort(-1);
        btnStart->setEnabled(false);
    }

    portWatcher = new PortListWatcher([this] { PortsChanged(); }, this);

    userText2->setText(QString::fromUtf8(bslHost_->Title()));
    if (bslHost_->Status() < 0) timerConstructorErrors->start();
}

unsigned TfrmMain::FillPortList()
{
    cbCommPort->clear();
    unsigned count = kPortTableSize;
    const int result = portEnumeration_->CommPortEnum(portTable_, &count, state_.findAllComms);
    if (result <= 0) count = 0;
    for (unsigned i = 0; i < count; ++i)
        cbCommPort->addItem(QString::fromUtf8(portTable_[i].label));
    if (count == 0) cbCommPort->addItem("No Comm Ports Found");
    return count;
}

void TfrmMain::TakePort(int index)
{
    if (index < 0 || static_cast<unsigned>(index) >= portCount_) {
        state_.portName.clear();
        state_.portLabel.clear();
        return;
    }
    state_.portName = portTable_[index].portName;
    state_.portLabel = portTable_[index].label;
}

void TfrmMain::FormClose()
{
    WriteStoredSettings(state_.findAllComms, state_.verbose, state_.portName);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // The close box, the system menu and Alt+F4 pass the quit guard; the
    // Close button, File > "&Exit" and start-up errors have decided already.
    if (!closeApproved_ && !QuitGuardAllowsClose()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfrmMain::CloseWithoutGuard()
{
    closeApproved_ = true;
    close();
    closeApproved_ = false;
}

bool TfrmMain::QuitGuardAllowsClose()
{
    if (state_.updateRunning) {
        // Refused whatever becomes of the box: ending the updater now could
        // leave the instrument without working firmware. The box is
        // modeless, so the run goes on while the operator reads it.
        sounds_->Play(MessageBeep::Exclamation);
        BoxRequest request;
        request.title = Q(kQuitGuardTitle);
        request.text = Q(QuitGuardText(state_.instrumentName));
        request.icon = BoxIcon::Warning;
        request.buttons = BoxButtons::Ok;
        boxes_->PresentModeless(this, request, {});
        return false;
    }
    state_.keepGoing = false;
    return true;
}

void TfrmMain::ConfirmQuit()
{
    if (QuitGuardAllowsClose()) CloseWithoutGuard();
}

void TfrmMain::btnCloseClick()
{
    CloseWithoutGuard();
}

void TfrmMain::keyPressEvent(QKeyEvent* event)
{
    // Keys that no control took: Enter presses the default button, Esc the
    // Close button.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (defaultButton_ && defaultButton_->isEnabled() && defaultButton_->isVisible()) {
                defaultButton_->click();
                return;
            }
            break;
        case Qt::Key_Escape:
            if (btnClose->isEnabled() && btnClose->isVisible()) {
                btnClose->click();
                return;
            }
            break;
        default:
            break;
    }
    QMainWindow::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Operator

BoxAnswer TfrmMain::ShowSystemBox(const std::string& message, const std::string& title, BoxButtons buttons)
{
    sounds_->Play(MessageBeep::Exclamation);
    BoxRequest request;
    request.title = Q(title);
    request.text = Q(message);
    request.icon = BoxIcon::Warning;
    request.buttons = buttons;
    return boxes_->Present(this, request);
}

void TfrmMain::TellUser(const std::string& message, const std::string& title, std::uint8_t kind)
{
    sounds_->Play(BeepForKind(kind));
    BoxRequest request;
    request.title = Q(title);
    request.text = Q(message);
    request.icon = applicationIconBox_ ? BoxIcon::Application : IconForKind(kind);
    request.buttons = BoxButtons::Ok;
    request.stayOnTop = true;
    if (modelessBoxes_) {
        // Logged, like any told text, once the operator has closed it.
        OrvaLog* log = log_.get();
        boxes_->PresentModeless(this, request, [log, message] { LogToldUser(log, message); });
        return;
    }
    boxes_->Present(this, request);
    LogToldUser(log_.get(), message);
}

bool TfrmMain::AskOkCancel(const std::string& message, const std::string& title)
{
    return ShowSystemBox(message, title, BoxButtons::OkCancel) == BoxAnswer::Ok;
}

bool TfrmMain::ConfirmUnfinishedRestore(const std::string& message, const std::string& title, const std::string&)
{
    // The question shows the serial number and name the file holds: the
    // operator, who knows the instrument in hand, answers it.
    return AskOkCancelDefaultCancel(message, title);
}

bool TfrmMain::AskAcceptUnread(const std::string& message, const std::string& title)
{
    return AskOkCancelDefaultCancel(message, title);
}

bool TfrmMain::AskOkCancelDefaultCancel(const std::string& message, const std::string& title)
{
    return ShowSystemBox(message, title, BoxButtons::OkCancelDefaultCancel) == BoxAnswer::Ok;
}

void TfrmMain::ShowStatus(const std::string& text)
{
    statusText->setText(Q(text));
    statusText->show();
    statusText->repaint();
    PumpMessages();
}

void TfrmMain::HideStatus()
{
    statusText->hide();
}

void TfrmMain::SetProgress(int position)
{
    statusBar->setValue(position < 0 ? 0 : (position > 100 ? 100 : position));
}

int TfrmMain::Progress() const
{
    return statusBar->value();
}

bool TfrmMain::UpdateProgress(unsigned /*total*/, unsigned /*done*/, int /*phase*/, char event)
{
    SetProgress(NextProgressPosition(state_.progress, Progress(), event));
    repaint();
    PumpMessages();
    return state_.keepGoing;
}

void TfrmMain::PlayBeep(MessageBeep beep)
{
    sounds_->Play(beep);
}

void TfrmMain::PumpMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TfrmMain::ShowPostUpdateNotice(int kind)
{
    ::ShowPostUpdateNotice(*this, kind);
}

void TfrmMain::RunStarting()
{
    cbCommPort->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TfrmMain::SetConnectText(const std::string& text)
{
    lblConnect->setText(Q(text));
}

void TfrmMain::RunFinished()
{
    btnStart->setEnabled(true);
    btnStart->setDefault(false);
    btnClose->setEnabled(true);
    SetDefaultButton(btnClose);  // Enter now closes the window
    UpdateFirmware1->setEnabled(true);
    // The focus too: hiding the serial-number field below would otherwise
    // hand it on to Start, which Enter would then press.
    btnClose->setFocus(Qt::OtherFocusReason);
    // The replacement serial number is for one run only.
    PromptforSerialNumber1->setChecked(false);
    newSNstr->hide();
    newSN->hide();
    newSNstr->clear();
    cbCommPort->setEnabled(true);
    QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------
// Update run

void TfrmMain::btnStartClick()
{
    StartUpdate();
}

void TfrmMain::StartUpdate()
{
    // Locked until the run is over; the run starts from timerStart so that
    // the click returns and the window repaints first.
    btnStart->setEnabled(false);
    btnClose->setEnabled(false);
    UpdateFirmware1->setEnabled(false);
    LockForRun(true);
    timerStart->start();
}

void TfrmMain::timerStartTimer()
{
    timerStart->stop();
    LockForRun(true);
    state_.newSerialNumber = newSNstr->text().toStdString();
    stop_.Clear();
    {
        UpdateRun run(*this, state_, *protocol_, *bslHost_, log_.get());
        run.SetStopRequest(&stop_);
        // The run's row in the update history; one that cannot be had is
        // told once, and the update goes on.
        static bool historyWarned = false;
        HistoryRecorder history(kHistoryFrontEndWindow, state_, *protocol_, log_.get(),
                                [this](const std::string& warning) {
                                    if (historyWarned) return;
                                    historyWarned = true;
                                    TellUser("The update history cannot be written:\n" + warning + ".", "Update History",
                                             kMessageWarning);
                                });
        run.SetRecorder(&history);
        lastRunResult_ = run.Perform();
    }
    LockForRun(false);
}

void TfrmMain::LockForRun(bool locked)
{
    runLocked_ = locked;
    OpenFirmwareFile1->setEnabled(!locked && state_.firmwareFileMode);
    DumpFirmwareImage1->setEnabled(!locked);
    DumpFirmwareImageKey->setEnabled(!locked);
    SendFeedback1->setEnabled(!locked);
    // Its export opens a file dialog: not while a run waits under it.
    UpdateHistory1->setEnabled(!locked);
    if (web_) web_->SetRunActive(locked);
    if (locked) return;
    std::vector<QTimer*> due;
    due.swap(timersDue_);
    for (QTimer* timer : due)
        timer->start();
}

bool TfrmMain::HoldUntilRunEnds(QTimer* timer)
{
    if (!runLocked_) return false;
    if (std::find(timersDue_.begin(), timersDue_.end(), timer) == timersDue_.end()) timersDue_.push_back(timer);
    return true;
}

// ---------------------------------------------------------------------------
// Timers of start-up

void TfrmMain::timerEraseWarnTimer()
{
    timerEraseWarn->stop();
    if (HoldUntilRunEnds(timerEraseWarn)) return;
    ShowEraseWarning(*this, state_.instrumentName);
    tWebCheck->start();
}

void TfrmMain::timerConstructorErrorsTimer()
{
    timerConstructorErrors->stop();
    if (HoldUntilRunEnds(timerConstructorErrors)) return;
    const int result = bslHost_ ? bslHost_->Status() : 0;
    TellUser(ConstructorErrorText(result, Caption()), kLaunchErrorTitle, kMessageError);
    if (log_) log_->LogMessage(1, "OrvaBSL frmMain", "HostBSL class got an constructor error (%d)", result);
    CloseWithoutGuard();
}

// ---------------------------------------------------------------------------
// Port list

void TfrmMain::cbCommPortDropDown()
{
    // Refilled on every opening: a port may have come or gone. The choice
    // is kept by its place in the list; PortName stays until one is chosen.
    portCount_ = FillPortList();
    if (portCount_ > 0) {
        if (cbCommPort->count() > selectedPortIndex_)
            cbCommPort->setCurrentIndex(selectedPortIndex_);
        else
            cbCommPort->setCurrentIndex(0);
    }
}

void TfrmMain::PortsChanged()
{
    // Locked while a run uses the port; the list is refilled when opened.
    if (!portEnumeration_ || state_.updateRunning) return;
    const std::string chosen = state_.portName;
    portCount_ = FillPortList();
    int index = 0;
    for (unsigned i = 0; i < portCount_; ++i)
        if (chosen == portTable_[i].portName) index = static_cast<int>(i);
    selectedPortIndex_ = index;
    cbCommPort->setCurrentIndex(index);
    TakePort(portCount_ > 0 ? index : -1);
    btnStart->setEnabled(!state_.portName.empty());
}

void TfrmMain::UpdateHistory1Click()
{
    if (!historyDialog) historyDialog = new THistoryDialog(state_.appDataFolder, fileDialogs_, this);
    historyDialog->Reload();
    historyDialog->show();
    historyDialog->raise();
}

void TfrmMain::cbCommPortChange(int index)
{
    selectedPortIndex_ = index < 0 ? 0 : index;
    TakePort(selectedPortIndex_);
    if (!state_.portName.empty()) btnStart->setEnabled(true);
}

// ---------------------------------------------------------------------------
// Menus

void TfrmMain::Help2Click()
{
    ShowBesideTheRun([this] { ShowHelp(*this, state_.instrumentName, KindWarnsErase()); });
}

void TfrmMain::About1Click()
{
    // The About box shows the updater's own icon in place of the
    // information sign.
    applicationIconBox_ = true;
    ShowBesideTheRun([this] { ShowAbout(*this, state_.instrumentName, ORVABSL_FILE_VERSION); });
    applicationIconBox_ = false;
}

void TfrmMain::ForceFindAllCommPorts1Click()
{
    state_.findAllComms = ForceFindAllCommPorts1->isChecked();
}

void TfrmMain::PromptforSerialNumber1Click()
{
    state_.replaceSerialNumber = PromptforSerialNumber1->isChecked();
    newSNstr->setVisible(state_.replaceSerialNumber);
    newSN->setVisible(state_.replaceSerialNumber);
    if (state_.replaceSerialNumber) newSNstr->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::DontEraseData1Click()
{
    state_.dontEraseData = DontEraseData1->isChecked();
}
