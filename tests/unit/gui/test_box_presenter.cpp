/*
 * Tests QtBoxPresenter with real QMessageBox widgets on the offscreen platform. A modal box runs
 * its own event loop inside Present, so PresentAndHandle polls every 10 ms for the active modal
 * widget, checks it once and presses a button, and that click lets Present return the answer. The
 * modeless case works the other way: it finds the box as a child of its owner, clicks OK and waits
 * for the box to delete itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "gui/BoxPresenter.h"

namespace {

// Runs check on the box once it is open; check closes it.
BoxAnswer PresentAndHandle(const BoxRequest& request, const std::function<void(QMessageBox*)>& check)
{
    // A shown owner gives the box a parent window to be modal to.
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    bool handled = false;
    QTimer poll;
    // The timer fires inside the box's modal loop; handled makes sure check runs only once, even
    // if the box is still up on the next tick.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || handled) return;
        handled = true;
        check(box);
    });
    poll.start(10);
    QtBoxPresenter presenter;
    const BoxAnswer answer = presenter.Present(&owner, request);
    // If no box ever became the active modal widget, check never ran and this fails.
    EXPECT_TRUE(handled);
    return answer;
}

}  // namespace

TEST(QtBoxPresenter, OkBoxShowsTextTitleAndIconAndStaysOnTop)
{
    BoxRequest request;
    request.title = "Connection Error";
    request.text = "Line one\nLine <b>two</b>";
    request.icon = BoxIcon::Error;
    request.stayOnTop = true;
    const BoxAnswer answer = PresentAndHandle(request, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Connection Error");
        EXPECT_EQ(box->text(), "Line one\nLine <b>two</b>");
        // The <b> tag must show as written, so the box has to use plain text and not rich text.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        // Clicking the default button ends the modal loop and lets Present return.
        box->defaultButton()->click();
    });
    EXPECT_EQ(answer, BoxAnswer::Ok);
}

TEST(QtBoxPresenter, QuestionAnswersCancelOrOk)
{
    BoxRequest request;
    request.title = "Newer Firmware";
    request.text = "Sure?";
    request.icon = BoxIcon::Warning;
    request.buttons = BoxButtons::OkCancel;
    for (QMessageBox::StandardButton pressed : {QMessageBox::Cancel, QMessageBox::Ok}) {
        const BoxAnswer answer = PresentAndHandle(request, [&](QMessageBox* box) {
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
            EXPECT_FALSE(box->windowFlags() & Qt::WindowStaysOnTopHint);
            box->button(pressed)->click();
        });
        EXPECT_EQ(answer, pressed == QMessageBox::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel);
    }
}

// A question whose OK costs the operator something: Cancel is the default
// button, so that Enter leaves things as they are.
TEST(QtBoxPresenter, AQuestionWithCancelTheDefaultAnswersCancelToEnter)
{
    BoxRequest request;
    request.title = "Same Firmware";
    request.text = "Update it again?";
    request.icon = BoxIcon::Warning;
    request.buttons = BoxButtons::OkCancelDefaultCancel;
    const BoxAnswer answer = PresentAndHandle(request, [](QMessageBox* box) {
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        // Return presses the default button, and here that is Cancel.
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(answer, BoxAnswer::Cancel);
}

// A modeless box returns at once, without a loop of its own, and tells when
// the operator has closed it; the application icon is the owner's.
TEST(QtBoxPresenter, ModelessBoxReturnsAtOnceAndReportsItsClosing)
{
    QWidget owner;
    owner.setWindowIcon(QIcon(QPixmap(16, 16)));
    owner.resize(200, 100);
    owner.show();
    BoxRequest request;
    request.title = "Help";
    request.text = "Read me";
    request.icon = BoxIcon::Application;
    int closed = 0;
    QtBoxPresenter presenter;
    presenter.PresentModeless(&owner, request, [&closed] { ++closed; });
    // Since there is no active modal widget, PresentModeless did not start a modal loop of its
    // own.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QMessageBox* box = owner.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->windowTitle(), "Help");
    EXPECT_EQ(box->text(), "Read me");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_FALSE(box->iconPixmap().isNull());
    EXPECT_EQ(closed, 0);
    // A QPointer turns null once the box is deleted, which is how the test sees the box delete
    // itself.
    const QPointer<QMessageBox> watched(box);
    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 5000));  // it deletes itself
    // The closed callback ran once, on the click, and not again when the box was deleted.
    EXPECT_EQ(closed, 1);
}
