/*
 * Shows the update history as a sortable, filterable table. HistoryTableModel holds the HistoryRun
 * rows and serves display text and, through Qt::UserRole, raw values to sort by. A
 * QSortFilterProxyModel sorts those rows and filters them on the serial-number column.
 * THistoryDialog builds the widgets, and Reload opens the database for reading only when its file
 * exists and copies the runs into the model. A one-second timer calls CheckChanged, which reloads
 * when the database's data version moves. FitScreen sizes the dialog once, FitColumns shares the
 * viewport width among the columns on every resize or font change, and ExportCsv writes the rows
 * as shown.
 */
#include "gui/HistoryDialog.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>
#include <vector>

#include "gui/FileDialogs.h"
#include "history/HistoryFormat.h"

namespace {

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

QString StartedText(const std::string& utc)
{
    // "2026-03-09T13:05:07Z" shown as "2026-03-09 13:05:07".
    if (utc.size() == 20) return Text(utc.substr(0, 10) + " " + utc.substr(11, 8));
    // Any text not 20 characters long is shown unchanged.
    return Text(utc);
}

// The width a column's cells ask for (QTableView hides the view's public
// sizeHintForColumn).
int ColumnTextWidth(const QAbstractItemView* view, int column)
{
    return view->sizeHintForColumn(column);
}

}  // namespace

void HistoryTableModel::SetRuns(std::vector<HistoryRun> runs)
{
    // Resetting the model makes the proxy and the view drop their cached rows, then sort and
    // filter the new ones again.
    beginResetModel();
    runs_ = std::move(runs);
    endResetModel();
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(runs_.size());
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

Qt::ItemFlags HistoryTableModel::flags(const QModelIndex& index) const
{
    // Without ItemIsEditable no cell can be edited, even if edit triggers were on.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    static const char* const kHeads[kColumns] = {"Started (UTC)", "Port", "Instrument", "Serial Number", "Old",
                                                 "New", "Result", "Seconds", "Explanation"};
    // A section outside the nine columns has no header text.
    return section >= 0 && section < kColumns ? QVariant(kHeads[section]) : QVariant();
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(runs_.size())) return {};
    // The tooltip is the whole text of a cell its column may shorten.
    if (role == Qt::ToolTipRole) return data(index, Qt::DisplayRole);
    if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
    const HistoryRun& run = runs_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        // The raw UTC text sorts chronologically as plain text, because every timestamp shares one
        // fixed-width, most-significant-first form.
        case Started: return role == Qt::UserRole ? Text(run.startedUtc) : StartedText(run.startedUtc);
        case Port: return Text(run.port);
        case Instrument: return Text(run.instrumentName);
        case SerialNumber: return Text(run.serialNumber);
        case OldVersion: return Text(run.oldVersion);
        case NewVersion: return Text(run.newVersion);
        case Result:
            // Only a negative code is shown: a code of -5 appends " (error -5)" to the outcome,
            // while a missing or non-negative code shows the outcome alone.
            if (run.resultCode && *run.resultCode < 0)
                return Text(run.outcome + " (error " + std::to_string(*run.resultCode) + ")");
            return Text(run.outcome);
        case Seconds:
            // A run with no duration sorts as -1.0, before every real duration when ascending, and
            // shows an empty cell.
            if (!run.seconds) return role == Qt::UserRole ? QVariant(-1.0) : QVariant();
            // Shown rounded to whole seconds, so 12.6 shows as "13"; sorting still uses the exact
            // value.
            return role == Qt::UserRole ? QVariant(*run.seconds) : QVariant(QString::number(*run.seconds, 'f', 0));
        case Explanation: return Text(run.explanation);
        default: return {};
    }
}

THistoryDialog::THistoryDialog(const std::string& folder, FileDialogs* dialogs, QWidget* parent)
    : QDialog(parent), path_(UpdateHistory::PathIn(folder)), dialogs_(dialogs)
{
    setObjectName("HistoryDialog");
    setWindowTitle("Update History");

    model = new HistoryTableModel(this);
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    // Sorting uses the UserRole values, so Seconds compares numbers rather than text.
    proxy->setSortRole(Qt::UserRole);
    proxy->setFilterKeyColumn(HistoryTableModel::SerialNumber);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    edSerialFilter = new QLineEdit(this);
    edSerialFilter->setObjectName("edSerialFilter");
    edSerialFilter->setPlaceholderText("Serial number");
    edSerialFilter->setClearButtonEnabled(true);
    connect(edSerialFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A case-insensitive substring match on the serial-number column; ShowCount then reports
        // how many rows remain.
        proxy->setFilterFixedString(text);
        ShowCount();
    });

    tvRuns = new QTableView(this);
    tvRuns->setObjectName("tvRuns");
    tvRuns->setModel(proxy);
    tvRuns->setSortingEnabled(true);
    // Newest run first.
    tvRuns->sortByColumn(HistoryTableModel::Started, Qt::DescendingOrder);
    tvRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvRuns->verticalHeader()->setVisible(false);
    // One line a run: a long text is shortened in its column, not wrapped.
    tvRuns->setWordWrap(false);
    tvRuns->setTextElideMode(Qt::ElideRight);
    tvRuns->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tvRuns->horizontalHeader()->setStretchLastSection(true);
    tvRuns->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    // Watching the viewport lets eventFilter refit the columns whenever the table's visible width
    // changes.
    tvRuns->viewport()->installEventFilter(this);

    btnExport = new QPushButton("Export CSV...", this);
    btnExport->setObjectName("btnExport");
    connect(btnExport, &QPushButton::clicked, this, &THistoryDialog::ExportClick);
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    // A long export path must not widen the dialog: the label takes the
    // room left beside the buttons, the whole text is its tooltip.
    lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel("Serial number:", this));
    filterRow->addWidget(edSerialFilter, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblStatus, 1);
    buttons->addWidget(btnExport);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(tvRuns, 1);
    layout->addLayout(buttons);

    timerChanged = new QTimer(this);
    timerChanged->setInterval(1000);
    connect(timerChanged, &QTimer::timeout, this, &THistoryDialog::CheckChanged);
    // Loads the rows before FitScreen, so the dialog is sized from the loaded text; the timer
    // starts only after both.
    Reload();
    FitScreen();
    timerChanged->start();
}

THistoryDialog::~THistoryDialog() = default;

void THistoryDialog::Reload()
{
    // Reading never creates the database: none yet is no runs yet.
    struct stat info {};
    // stat checks only that the file exists, so a missing database stays missing; once opened,
    // history_ is kept and reused by later reloads.
    if (!history_ && ::stat(path_.c_str(), &info) == 0) {
        history_ = std::make_unique<UpdateHistory>();
        // On failure the warning goes to the status line and history_ is cleared, so the next
        // timer tick tries again.
        if (!history_->OpenForReading(path_)) {
            SetStatus(Text(history_->Warning()));
            history_.reset();
            return;
        }
    }
    if (!history_) {
        model->SetRuns({});
        ShowCount();
        return;
    }
    // The version is stored before the runs are read; CheckChanged compares against it.
    dataVersion_ = history_->DataVersion();
    model->SetRuns(history_->Runs());
    ShowCount();
    FitColumns();
}

void THistoryDialog::FitScreen()
{
    // 900 x 420 (or the table's text, where wider) on a screen with room for
    // it; else nine tenths of the screen, which leaves room for the frame.
    const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen();
    if (!shown) shown = QGuiApplication::primaryScreen();
    const QRect room = shown ? shown->availableGeometry() : QRect(0, 0, 900, 420);
    const QHeaderView* header = tvRuns->horizontalHeader();
    // The width the table's text needs: both frame edges, the vertical scroll bar, each column's
    // wanted width, and the layout margins.
    int text = 2 * tvRuns->frameWidth() + tvRuns->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < model->columnCount(); ++column)
        text += std::max(header->sectionSizeHint(column), ColumnTextWidth(tvRuns, column));
    const QMargins margins = layout()->contentsMargins();
    text += margins.left() + margins.right();
    // With 1300 pixels of text on a 1920-wide screen the width is min(1300, 1728) = 1300; with 700
    // it is raised to 900; on a 1280-wide screen it never exceeds 1152.
    const int width = std::min(std::max(900, text), room.width() * 9 / 10);
    const int height = std::min(std::max(420, sizeHint().height()), room.height() * 9 / 10);
    // Never smaller than the layout's minimum size.
    resize(std::max(width, minimumSizeHint().width()), std::max(height, minimumSizeHint().height()));
    FitColumns();
}

void THistoryDialog::FitColumns()
{
    // fitting_ makes any call that arrives while a fit is under way return at once.
    if (fitting_) return;
    fitting_ = true;
    QHeaderView* header = tvRuns->horizontalHeader();
    // Rows as tall as the font's line.
    tvRuns->verticalHeader()->setDefaultSectionSize(tvRuns->fontMetrics().height() + 8);
    const int columns = model->columnCount();
    std::vector<int> want(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column)
        want[static_cast<std::size_t>(column)] =
            std::max(header->sectionSizeHint(column), ColumnTextWidth(tvRuns, column));
    // The start, the versions and the seconds keep their width while they
    // can; the texts (port, instrument, serial number, result,
    // explanation) share what is left in proportion to their own.
    auto isText = [](int column) {
        return column == HistoryTableModel::Port || column == HistoryTableModel::Instrument ||
               column == HistoryTableModel::SerialNumber || column == HistoryTableModel::Result ||
               column == HistoryTableModel::Explanation;
    };
    const int room = tvRuns->viewport()->width();
    int fixed = 0;
    int texts = 0;
    for (int column = 0; column < columns; ++column)
        (isText(column) ? texts : fixed) += want[static_cast<std::size_t>(column)];
    // Columns shrink only when their wanted widths exceed the viewport and the viewport has a
    // width; before it is laid out it may be 0.
    if (fixed + texts > room && room > 0) {
        // Each column that gives up room keeps at least the header's least
        // width; what is over is shared in proportion to what each wants
        // beyond it. When even the fixed columns do not fit, every column
        // gives up room so.
        const int least = header->minimumSectionSize();
        int textColumns = 0;
        for (int column = 0; column < columns; ++column) textColumns += isText(column) ? 1 : 0;
        // all is true when even the fixed columns plus the least width of each text column do not
        // fit, and then every column shares the shrinking.
        const bool all = fixed + least * textColumns > room;
        auto gives = [&](int column) { return all || isText(column); };
        int over = room - (all ? 0 : fixed);
        long long beyond = 0;
        for (int column = 0; column < columns; ++column)
            if (gives(column)) {
                over -= least;
                beyond += std::max(0, want[static_cast<std::size_t>(column)] - least);
            }
        // For example, with room 800, fixed 400, least 30 and text columns wanting 200, 100, 150,
        // 250 and 100: over = 800 - 400 - 5 * 30 = 250 and beyond = 650, so the 200 column gets 30
        // + 170 * 250 / 650 = 95.
        over = std::max(0, over);
        for (int column = 0; column < columns; ++column) {
            if (!gives(column)) continue;
            int& width = want[static_cast<std::size_t>(column)];
            const int more = std::max(0, width - least);
            // The product is taken in long long so that more * over cannot overflow int; integer
            // division keeps the shares' total at or below over.
            width = least + static_cast<int>(beyond > 0 ? more * static_cast<long long>(over) / beyond : 0);
        }
    }
    // Since the last section stretches, any width left over goes to Explanation.
    for (int column = 0; column < columns; ++column) header->resizeSection(column, want[static_cast<std::size_t>(column)]);
    fitting_ = false;
}

bool THistoryDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tvRuns->viewport() && event->type() == QEvent::Resize) FitColumns();
    return QDialog::eventFilter(watched, event);
}

void THistoryDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A new font changes both the row height and the width of every text, so the columns are
    // refitted.
    if (event->type() == QEvent::FontChange) FitColumns();
}

void THistoryDialog::SetStatus(const QString& text)
{
    lblStatus->setText(text);
    // The label may be clipped, so the full text is kept as its tooltip.
    lblStatus->setToolTip(text);
}

void THistoryDialog::CheckChanged()
{
    // With no database open, every tick reloads, so a database created while the dialog is open is
    // picked up.
    if (!history_ || history_->DataVersion() != dataVersion_) Reload();
}

void THistoryDialog::ShowCount()
{
    const int shown = proxy->rowCount();
    const int all = model->rowCount();
    // For example, "12 of 40 update runs" while a filter hides 28 rows.
    SetStatus(shown == all ? QString("%1 update runs").arg(all)
                                    : QString("%1 of %2 update runs").arg(shown).arg(all));
}

bool THistoryDialog::ExportCsv(const QString& path)
{
    std::vector<HistoryRun> shown;
    for (int row = 0; row < proxy->rowCount(); ++row)
        shown.push_back(model->Runs()[static_cast<std::size_t>(proxy->mapToSource(proxy->index(row, 0)).row())]);
    const std::string csv = HistoryCsv(shown);
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit; a failed open, short write or failed commit
    // leaves any earlier file as it was and reports the error.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) || !file.commit()) {
        SetStatus("Could not write " + path + ": " + file.errorString());
        return false;
    }
    SetStatus(QString("Exported %1 update runs to %2").arg(shown.size()).arg(path));
    return true;
}

void THistoryDialog::ExportClick()
{
    // Without a FileDialogs the button does nothing.
    if (!dialogs_) return;
    const QString path = dialogs_->SaveFile(this, {"Export Update History", "CSV files (*.csv);;All files (*)", "csv", ""});
    // A cancelled dialog returns an empty path, and nothing is written.
    if (!path.isEmpty()) ExportCsv(path);
}
