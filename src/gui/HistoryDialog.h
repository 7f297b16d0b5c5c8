#pragma once

// File > "Update History...": the update runs of the update history in a
// sortable, read-only table, filtered by serial number, exported as CSV.
// Runs that end while the dialog is open (in the window, in orvabsl, in a
// watch) appear in it: the database is asked every second whether anyone
// has written since.

#include <QAbstractTableModel>
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "history/UpdateHistory.h"

class FileDialogs;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

// The rows of the history as a Qt table: one row a run, newest first,
// read-only. Sorting goes by the values themselves (a number column as a
// number), through Qt::UserRole; every cell's whole text is its tooltip, as
// a narrow column shortens it.
class HistoryTableModel : public QAbstractTableModel {
public:
    explicit HistoryTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    enum Column { Started, Port, Instrument, SerialNumber, OldVersion, NewVersion, Result, Seconds, Explanation, kColumns };

    void SetRuns(std::vector<HistoryRun> runs);
    const std::vector<HistoryRun>& Runs() const { return runs_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<HistoryRun> runs_;
};

class THistoryDialog : public QDialog {
public:
    // folder: where history.sqlite is; dialogs: the save dialog of the
    // export (not owned).
    THistoryDialog(const std::string& folder, FileDialogs* dialogs, QWidget* parent = nullptr);
    ~THistoryDialog() override;

    // Reads the rows again (the timer does when the database changed).
    void Reload();
    // Writes the rows shown (filtered, in the order shown) as CSV to path;
    // false (with the reason in the status line) when it cannot be written.
    bool ExportCsv(const QString& path);
    // Shares the table's width out among the columns: each as wide as its
    // text where there is room, else the text columns narrower (their text
    // shortened with "...") so that every column stays in view.
    void FitColumns();

    HistoryTableModel* model = nullptr;
    QSortFilterProxyModel* proxy = nullptr;
    QTableView* tvRuns = nullptr;
    QLineEdit* edSerialFilter = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* lblStatus = nullptr;
    QTimer* timerChanged = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ExportClick();
    void CheckChanged();
    void ShowCount();
    void SetStatus(const QString& text);
    // The size the dialog opens with: its table's text where the screen
    // has room for it, never more than the screen it opens on.
    void FitScreen();

    std::string path_;
    FileDialogs* dialogs_;
    std::unique_ptr<UpdateHistory> history_;
    long long dataVersion_ = -1;
    bool fitting_ = false;
};
