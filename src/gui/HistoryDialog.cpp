#include "gui/HistoryDialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <sys/stat.h>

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
    return Text(utc);
}

}  // namespace

void HistoryTableModel::SetRuns(std::vector<HistoryRun> runs)
{
    beginResetModel();
    runs_ = std::move(runs);
    endResetModel();
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(runs_.size());
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

Qt::ItemFlags HistoryTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    static const char* const kHeads[kColumns] = {"Started (UTC)", "Port", "Instrument", "Serial Number", "Old",
                                                 "New", "Result", "Seconds", "Explanation"};
    return section >= 0 && section < kColumns ? QVariant(kHeads[section]) : QVariant();
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(runs_.size())) return {};
    if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
    const HistoryRun& run = runs_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case Started: return role == Qt::UserRole ? Text(run.startedUtc) : StartedText(run.startedUtc);
        case Port: return Text(run.port);
        case Instrument: return Text(run.instrumentName);
        case SerialNumber: return Text(run.serialNumber);
        case OldVersion: return Text(run.oldVersion);
        case NewVersion: return Text(run.newVersion);
        case Result:
            if (run.resultCode && *run.resultCode < 0)
                return Text(run.outcome + " (error " + std::to_string(*run.resultCode) + ")");
            return Text(run.outcome);
        case Seconds:
            if (!run.seconds) return role == Qt::UserRole ? QVariant(-1.0) : QVariant();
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
    resize(900, 420);

    model = new HistoryTableModel(this);
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setSortRole(Qt::UserRole);
    proxy->setFilterKeyColumn(HistoryTableModel::SerialNumber);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    edSerialFilter = new QLineEdit(this);
    edSerialFilter->setObjectName("edSerialFilter");
    edSerialFilter->setPlaceholderText("Serial number");
    edSerialFilter->setClearButtonEnabled(true);
    connect(edSerialFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        proxy->setFilterFixedString(text);
        ShowCount();
    });

    tvRuns = new QTableView(this);
    tvRuns->setObjectName("tvRuns");
    tvRuns->setModel(proxy);
    tvRuns->setSortingEnabled(true);
    tvRuns->sortByColumn(HistoryTableModel::Started, Qt::DescendingOrder);
    tvRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvRuns->verticalHeader()->setVisible(false);
    tvRuns->horizontalHeader()->setStretchLastSection(true);

    btnExport = new QPushButton("Export CSV...", this);
    btnExport->setObjectName("btnExport");
    connect(btnExport, &QPushButton::clicked, this, &THistoryDialog::ExportClick);
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");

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
    Reload();
    timerChanged->start();
}

THistoryDialog::~THistoryDialog() = default;

void THistoryDialog::Reload()
{
    // Reading never creates the database: none yet is no runs yet.
    struct stat info {};
    if (!history_ && ::stat(path_.c_str(), &info) == 0) {
        history_ = std::make_unique<UpdateHistory>();
        if (!history_->OpenForReading(path_)) {
            lblStatus->setText(Text(history_->Warning()));
            history_.reset();
            return;
        }
    }
    if (!history_) {
        model->SetRuns({});
        ShowCount();
        return;
    }
    dataVersion_ = history_->DataVersion();
    model->SetRuns(history_->Runs());
    ShowCount();
}

void THistoryDialog::CheckChanged()
{
    if (!history_ || history_->DataVersion() != dataVersion_) Reload();
}

void THistoryDialog::ShowCount()
{
    const int shown = proxy->rowCount();
    const int all = model->rowCount();
    lblStatus->setText(shown == all ? QString("%1 update runs").arg(all)
                                    : QString("%1 of %2 update runs").arg(shown).arg(all));
}

bool THistoryDialog::ExportCsv(const QString& path)
{
    std::vector<HistoryRun> shown;
    for (int row = 0; row < proxy->rowCount(); ++row)
        shown.push_back(model->Runs()[static_cast<std::size_t>(proxy->mapToSource(proxy->index(row, 0)).row())]);
    const std::string csv = HistoryCsv(shown);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) || !file.commit()) {
        lblStatus->setText("Could not write " + path + ": " + file.errorString());
        return false;
    }
    lblStatus->setText(QString("Exported %1 update runs to %2").arg(shown.size()).arg(path));
    return true;
}

void THistoryDialog::ExportClick()
{
    if (!dialogs_) return;
    const QString path = dialogs_->SaveFile(this, {"Export Update History", "CSV files (*.csv);;All files (*)", "csv", ""});
    if (!path.isEmpty()) ExportCsv(path);
}
