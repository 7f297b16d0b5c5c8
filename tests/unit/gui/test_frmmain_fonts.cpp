// The window at the operator's desktop font: every text fits its control
// after a whole run, the window grows with the font from its designed size,
// and a long port name is shortened in the list rather than widening it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <string>

#include "unit/gui/GuiRunFixture.h"

namespace {

// Whether the label's whole text fits the room the layout gave it, measured
// with the label's own font: on one line, or word-wrapped when it wraps.
::testing::AssertionResult TextFits(const QLabel* label)
{
    const QString text = label->text();
    const int margin = label->margin();
    const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics metrics = label->fontMetrics();
    QSize needed;
    if (label->wordWrap()) {
        // Centring is left out, as the label does when it measures itself:
        // halving a height would round it up.
        const Qt::Alignment alignment = label->alignment() & ~(Qt::AlignVCenter | Qt::AlignHCenter);
        needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap | alignment, text).size();
    } else {
        needed = QSize(metrics.horizontalAdvance(text), metrics.height());
    }
    if (needed.width() <= room.width() && needed.height() <= room.height()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << label->objectName().toStdString() << " \"" << text.toStdString()
                                         << "\" needs " << needed.width() << " x " << needed.height() << ", has "
                                         << room.width() << " x " << room.height();
}

}  // namespace

// Sets the application font to the point size of the test for its lifetime.
class FrmMainFontTest : public FrmMainRunTest, public ::testing::WithParamInterface<int> {
protected:
    FrmMainFontTest() : previous_(QApplication::font())
    {
        QFont font = previous_;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
    }
    ~FrmMainFontTest() override { QApplication::setFont(previous_); }

    QFont previous_;
};

TEST_P(FrmMainFontTest, EveryTextFitsAfterARunOf123Seconds)
{
    sim_.Config().versionNumber = 170;
    sim_.Config().loader.restartMs = 300;
    OfferPorts(1);
    auto window = Start();

    // The run's clock: it starts as the port is first opened, and the run
    // ends 123.5 s later, as the port closes after the data erase.
    bool started = false;
    bool erased = false;
    std::uint32_t start = 0;
    sim_.trace = [&](const std::string& line) {
        if (!started && line == "host opened the port") {
            started = true;
            start = clock_.NowMs();
        }
        if (line.rfind("host sent \"yes", 0) == 0) erased = true;
        if (erased && line == "host closed the port") {
            const std::uint32_t end = start + 123500;
            if (clock_.NowMs() < end) clock_.Advance(end - clock_.NowMs());
        }
    };
    window->btnStart->click();
    ASSERT_TRUE(WaitForRunEnd(*window));
    sim_.trace = nullptr;
    ASSERT_EQ(window->LastRunResult(), 1);
    ASSERT_EQ(window->statusText->text().toStdString(), "Successfully updated firmware in 123 seconds.");
    QCoreApplication::processEvents();

    int checked = 0;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        EXPECT_TRUE(TextFits(label)) << GetParam() << " pt";
        ++checked;
    }
    EXPECT_EQ(checked, 6);  // userText1, userText2, lblConnect, commLabel, Label1, statusText
    for (const QPushButton* button : {window->btnStart, window->btnClose}) {
        EXPECT_GE(button->width(), button->minimumSizeHint().width());
        EXPECT_GE(button->height(), button->minimumSizeHint().height());
    }
    // Never smaller than designed.
    EXPECT_GE(window->centralWidget()->width(), 346);
    EXPECT_GE(window->centralWidget()->height(), 262);
    if (GetParam() == 11) {
        EXPECT_LE(window->frameGeometry().width(), 1024);
        EXPECT_LE(window->frameGeometry().height(), 768);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, FrmMainFontTest, ::testing::Values(9, 11, 14),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "pt"; });

// A port name longer than the list: shortened in the middle, the list keeps
// its width, and the whole name is the tooltip.
TEST_F(FrmMainRunTest, ALongPortNameIsShortenedInTheMiddle)
{
    OfferPorts(1);
    auto window = Start();
    const int width = window->width();
    const std::string longName = (folder_ / "usb-Corvane_Tallix_Adapter_TX4711-if00").string();
    std::ofstream(longName).put('\n');
    ports_.push_back(longName);
    GuiTestPorts().Attach(longName, nullptr);
    ::setenv("ORVABSL_EXTRA_PORTS", (ports_[0] + ":" + longName).c_str(), 1);
    window->cbCommPortDropDown();
    window->cbCommPort->hidePopup();
    window->cbCommPort->setCurrentIndex(1);
    window->cbCommPortChange(1);
    QCoreApplication::processEvents();

    const QString whole = window->cbCommPort->currentText();
    ASSERT_EQ(whole.toStdString(), window->PortTableEntry(1).label);
    ASSERT_EQ(whole.left(20).toStdString(), longName.substr(0, 20));
    const QString shown = window->cbCommPort->ShownText();
    EXPECT_NE(shown, whole);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(whole.left(3))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(whole.right(3))) << shown.toStdString();
    EXPECT_LT(window->cbCommPort->fontMetrics().horizontalAdvance(shown), window->cbCommPort->width());
    EXPECT_EQ(window->width(), width);
    EXPECT_TRUE(window->cbCommPort->toolTip().startsWith(whole)) << window->cbCommPort->toolTip().toStdString();
    EXPECT_TRUE(window->cbCommPort->toolTip().endsWith("Pick your comm port from this list."));
    EXPECT_EQ(window->cbCommPort->itemData(1, Qt::ToolTipRole).toString(), whole);

    // A short name is shown whole, under the plain hint.
    window->cbCommPort->addItem("ttyS0");
    window->cbCommPort->setCurrentIndex(2);
    EXPECT_EQ(window->cbCommPort->ShownText(), "ttyS0");
    EXPECT_EQ(window->cbCommPort->toolTip(), "Pick your comm port from this list.");
}
