// The Update History dialog over a history database made here: the runs in
// a sortable read-only table, the filter by serial number, the CSV export,
// and runs written elsewhere appearing while it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/FileDialogs.h"
#include "gui/HistoryDialog.h"
#include "history/HistoryFormat.h"
#include "support/CsvReader.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

// Answers each save request with the next queued path and records every title it was asked with.
// When the queue is empty it answers with an empty string, which the export test treats as a
// cancelled dialog. Open requests always answer empty.
class AnsweringFileDialogs : public FileDialogs {
public:
    QString OpenFile(QWidget*, const FileDialogRequest&) override { return {}; }
    // The title is recorded before the queue is checked, so a cancelled request still counts in
    // `asked`. Answers are taken in the order they were pushed.
    QString SaveFile(QWidget*, const FileDialogRequest& request) override
    {
        asked.push_back(request.title.toStdString());
        if (answers.empty()) return {};
        const QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<QString> answers;
    std::vector<std::string> asked;
};

// Writes one finished run the way an updater does. Begin stores the start fields and returns the
// row id, and End then adds the outcome. A failed ASSERT here returns only from this helper, not
// from the calling test.
void AddRun(UpdateHistory& history, const char* started, const char* sn, const char* outcome, int code, double seconds)
{
    HistoryRun run;
    run.startedUtc = started;
    run.frontEnd = "window";
    run.updaterVersion = "1.16.0.79";
    run.port = "/dev/ttyUSB0";
    run.kindCode = "TX";
    run.instrumentName = "Tallix";
    run.serialNumber = sn;
    run.oldVersion = "1.70";
    const std::int64_t id = history.Begin(run);
    ASSERT_GT(id, 0) << history.Warning();
    run.outcome = outcome;
    run.resultCode = code;
    // A negative code such as -21 leaves the new version empty and gives a failure explanation.
    // The dialog test later expects that empty NewVersion cell.
    run.newVersion = code >= 0 ? "1.73" : "";
    run.explanation = code >= 0 ? "updated" : "nothing answered on the port";
    run.seconds = seconds;
    ASSERT_TRUE(history.End(id, run));
}

class HistoryDialogTest : public ::testing::Test {
protected:
    // Three runs on three days, with serials TX-1, TX-2 and TX-12 and seconds 49, 7 and 112. TX-12
    // makes text order, number order and the "tx-1" filter each give a different result.
    HistoryDialogTest()
    {
        EXPECT_TRUE(history_.Open(UpdateHistory::PathIn(folder_.Path().string()))) << history_.Warning();
        AddRun(history_, "2026-03-01T08:00:00Z", "TX-1", "ok", 1, 49.0);
        AddRun(history_, "2026-03-02T09:00:00Z", "TX-2", "failed", -21, 7.0);
        AddRun(history_, "2026-03-03T10:00:00Z", "TX-12", "ok", 1, 112.0);
    }

    // The serial numbers in the order the table shows them.
    static std::vector<std::string> Shown(const THistoryDialog& dialog)
    {
        // Reads through the proxy, not the model, so the list follows the table's current sorting
        // and filtering.
        std::vector<std::string> serials;
        for (int row = 0; row < dialog.proxy->rowCount(); ++row)
            serials.push_back(
                dialog.proxy->index(row, HistoryTableModel::SerialNumber).data().toString().toStdString());
        return serials;
    }

    // Declared before history_, so the folder is made first and removed only after the history is
    // destroyed.
    TempFolder folder_{"orva-history-dialog-"};
    UpdateHistory history_;
    AnsweringFileDialogs dialogs_;
};

TEST_F(HistoryDialogTest, TheRunsAreShownNewestFirstReadOnlyAndSortable)
{
    THistoryDialog dialog(folder_.Path().string(), &dialogs_);
    EXPECT_EQ(dialog.windowTitle(), "Update History");
    // Newest start first: TX-12 started on 03-03, TX-2 on 03-02 and TX-1 on 03-01.
    EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"TX-12", "TX-2", "TX-1"}));
    const QModelIndex first = dialog.proxy->index(0, HistoryTableModel::Started);
    // The stored "2026-03-03T10:00:00Z" is shown with a space for the T and without the Z.
    EXPECT_EQ(first.data().toString(), "2026-03-03 10:00:00");
    EXPECT_FALSE(dialog.proxy->flags(first) & Qt::ItemIsEditable);
    // The Result cell joins the outcome with the code, so "failed" and -21 become "failed (error
    // -21)".
    EXPECT_EQ(dialog.proxy->index(1, HistoryTableModel::Result).data().toString(), "failed (error -21)");
    EXPECT_EQ(dialog.proxy->index(1, HistoryTableModel::NewVersion).data().toString(), "");
    EXPECT_EQ(dialog.model->headerData(HistoryTableModel::SerialNumber, Qt::Horizontal).toString(), "Serial Number");

    // The seconds sort as numbers (7 before 49 before 112), not as text.
    dialog.tvRuns->sortByColumn(HistoryTableModel::Seconds, Qt::AscendingOrder);
    // As text the seconds would order "112" < "49" < "7", giving TX-12, TX-1, TX-2. As numbers
    // they give TX-2, TX-1, TX-12.
    EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"TX-2", "TX-1", "TX-12"}));
    // Serials sort as text, so "TX-12" comes before "TX-2".
    dialog.tvRuns->sortByColumn(HistoryTableModel::SerialNumber, Qt::AscendingOrder);
    EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"TX-1", "TX-12", "TX-2"}));
}

TEST_F(HistoryDialogTest, TheFilterBySerialNumberAndTheExportOfWhatIsShown)
{
    THistoryDialog dialog(folder_.Path().string(), &dialogs_);
    // Lower-case "tx-1" matches TX-1 and TX-12 but not TX-2. The filtered rows keep their
    // newest-first order.
    QTest::keyClicks(dialog.edSerialFilter, "tx-1");
    EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"TX-12", "TX-1"}));

    const std::string file = folder_ / "bench.csv";
    dialogs_.answers.push_back(QString::fromStdString(file));
    dialog.btnExport->click();
    // Exactly one save dialog was asked for, with this title.
    ASSERT_EQ(dialogs_.asked, std::vector<std::string>{"Export Update History"});
    bool ok = false;
    const auto records = ReadCsv(ReadFile(file), &ok);
    EXPECT_TRUE(ok);
    // One header record plus only the two rows the filter shows. TX-2 is not exported.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], HistoryColumnKeys());
    // The exported row is compared with the database's own row for TX-12, with no start-date
    // filter.
    const auto runs = history_.Runs({"TX-12", ""});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(records[1], HistoryColumnValues(runs[0]));
    // Column 9 of the exported record holds the serial number.
    EXPECT_EQ(records[2][9], "TX-1");

    // Cancelled: nothing written.
    std::filesystem::remove(file);
    dialog.btnExport->click();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(HistoryDialogTest, ARunThatEndsElsewhereAppearsWhileTheDialogIsOpen)
{
    THistoryDialog dialog(folder_.Path().string(), &dialogs_);
    ASSERT_EQ(dialog.model->rowCount(), 3);
    // The dialog polls on a timer, which is how rows written by another connection reach it.
    EXPECT_TRUE(dialog.timerChanged->isActive());
    // Another writer, as orvabsl or a watch's child is.
    UpdateHistory other;
    ASSERT_TRUE(other.Open(UpdateHistory::PathIn(folder_.Path().string())));
    AddRun(other, "2026-03-04T11:00:00Z", "TX-4", "ok", 1, 50.0);
    // Waits at most 200 × 25 ms = 5 s, stopping as soon as the fourth row appears.
    for (int i = 0; i < 200 && dialog.model->rowCount() < 4; ++i) QTest::qWait(25);
    ASSERT_EQ(dialog.model->rowCount(), 4);
    // Its start on 03-04 is the newest, so it comes first.
    EXPECT_EQ(Shown(dialog).front(), "TX-4");
}

// The dialog on the screen it opens on, at the operator's font size: it
// fits the screen with its Close button, every column is in view, a run is
// one line and a shortened cell has its whole text as its tooltip. The
// test_gui_history_screen_* tests run it on a 1280 x 800 screen at 96 and
// at 144 DPI.
class HistoryDialogOnScreen : public HistoryDialogTest, public ::testing::WithParamInterface<int> {
protected:
    // Sets the application font to the parameter's point size and adds a fourth run whose port and
    // explanation are far longer than a column.
    HistoryDialogOnScreen() : previous_(QApplication::font())
    {
        QFont font = previous_;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
        // Runs with long texts, as a bench with USB adapters has them.
        HistoryRun run;
        run.startedUtc = "2026-03-05T12:00:00Z";
        run.frontEnd = "cli";
        run.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KJ3XQ-if00-port0";
        run.kindCode = "TX";
        run.instrumentName = "Tallix";
        run.serialNumber = "TX-20417-BENCH-7";
        run.oldVersion = "1.70";
        const std::int64_t id = history_.Begin(run);
        EXPECT_GT(id, 0);
        run.outcome = "failed";
        run.resultCode = -110;
        run.explanation = "the loader did not answer properly: the instrument was restarted into its loader, "
                          "which did not answer the password frame";
        run.seconds = 31.0;
        EXPECT_TRUE(history_.End(id, run));
    }
    // Restores the font so the tests that follow see the one they started with.
    ~HistoryDialogOnScreen() override { QApplication::setFont(previous_); }

    QFont previous_;
};

TEST_P(HistoryDialogOnScreen, FitsTheScreenWithEveryColumnInViewAndWholeTextsInTooltips)
{
    THistoryDialog dialog(folder_.Path().string(), &dialogs_);
    dialog.show();
    // Waits until the window is exposed so its geometry reflects the laid-out dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::processEvents();
    const QScreen* screen = dialog.screen();
    ASSERT_NE(screen, nullptr);
    // The available geometry leaves out the screen's panels.
    const QRect room = screen->availableGeometry();
    // At 144 DPI the screen's 1280 x 800 pixels are 853 x 533 of the
    // dialog's own (device pixel ratio 1.5).
    SCOPED_TRACE(std::to_string(GetParam()) + " pt on " + std::to_string(room.width()) + " x " +
                 std::to_string(room.height()) + " at device pixel ratio " + std::to_string(screen->devicePixelRatio()));
    const QRect frame = dialog.frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "the dialog is " << frame.width() << " x " << frame.height();
    // The Close button's rectangle in global coordinates, compared with the same screen area.
    const QRect close(dialog.btnClose->mapToGlobal(QPoint(0, 0)), dialog.btnClose->size());
    EXPECT_TRUE(room.contains(close));

    int columns = 0;
    // The column widths summed must fit the viewport, so no column is out of view to the side.
    for (int column = 0; column < dialog.model->columnCount(); ++column) columns += dialog.tvRuns->columnWidth(column);
    EXPECT_LE(columns, dialog.tvRuns->viewport()->width());
    EXPECT_FALSE(dialog.tvRuns->wordWrap());
    // Each run keeps at least one full text line of height without wrapping.
    EXPECT_GE(dialog.tvRuns->rowHeight(0), dialog.tvRuns->fontMetrics().height());
    std::vector<std::string> withoutTooltip;
    for (int row = 0; row < dialog.proxy->rowCount(); ++row)
        for (int column = 0; column < dialog.model->columnCount(); ++column) {
            const QModelIndex cell = dialog.proxy->index(row, column);
            // Every cell is checked, not only shortened ones: its tooltip must equal its display
            // text. The cells that differ are collected so a failure names them.
            if (cell.data(Qt::ToolTipRole).toString() != cell.data(Qt::DisplayRole).toString())
                withoutTooltip.push_back(cell.data(Qt::DisplayRole).toString().toStdString());
        }
    EXPECT_EQ(withoutTooltip, std::vector<std::string>{});

    // A long export path does not widen the dialog either.
    const std::string file = folder_ / std::string(120, 'x').append(".csv");
    ASSERT_TRUE(dialog.ExportCsv(QString::fromStdString(file)));
    QApplication::processEvents();
    EXPECT_TRUE(room.contains(dialog.frameGeometry())) << "after the export: " << dialog.frameGeometry().width();
    EXPECT_EQ(dialog.lblStatus->toolTip(), dialog.lblStatus->text());
}

// Range(9, 15) stops before 15, so the test runs at 9 through 14 pt: six instances.
INSTANTIATE_TEST_SUITE_P(PointSizes, HistoryDialogOnScreen, ::testing::Range(9, 15));

TEST(HistoryDialogEmpty, NoDatabaseYetShowsNoRunsAndMakesNone)
{
    TempFolder folder("orva-history-dialog-empty-");
    // With no dialogs given and no database file, the dialog shows zero runs, and opening it
    // creates no database file.
    THistoryDialog dialog(folder.Path().string(), nullptr);
    EXPECT_EQ(dialog.model->rowCount(), 0);
    EXPECT_EQ(dialog.lblStatus->text(), "0 update runs");
    EXPECT_FALSE(std::filesystem::exists(UpdateHistory::PathIn(folder.Path().string())));
}

}  // namespace
