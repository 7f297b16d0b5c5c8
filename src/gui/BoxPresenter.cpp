/*
 * Turns a toolkit-neutral BoxRequest into a configured QMessageBox. IconForKind maps a message
 * kind to a BoxIcon, ToQtIcon maps that to Qt's icon, and Configure applies the title, plain text,
 * icon, buttons, stay-on-top flag and label width. Present runs a stack-allocated box modally and
 * maps the clicked standard button back to a BoxAnswer. PresentModeless creates a heap box that
 * deletes itself when closed, and always gives it OK alone, whatever buttons the request named.
 */
#include "gui/BoxPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "app/Operator.h"

BoxIcon IconForKind(std::uint8_t kind)
{
    switch (kind) {
        case kMessageWarning:
            return BoxIcon::Warning;
        case kMessageError:
            return BoxIcon::Error;
        case kMessageInformation:
            return BoxIcon::Information;
        case kMessageConfirmation:
            return BoxIcon::Question;
        default:
            return BoxIcon::None;
    }
}

namespace {

QMessageBox::Icon ToQtIcon(BoxIcon icon)
{
    // None and Application both end in NoIcon here; for Application, Configure then sets the
    // owner's window icon as a pixmap.
    switch (icon) {
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::None:
        case BoxIcon::Application:
            break;
    }
    return QMessageBox::NoIcon;
}

// Texts are broken into lines by their authors: let the box grow wide enough
// for the longest line, up to five eighths of the screen, before the toolkit
// wraps lines on its own.
void FitTextWidth(QMessageBox& box, const QString& text)
{
    // The label is found by its object name; when no such child exists the box keeps the toolkit's
    // own width.
    QLabel* label = box.findChild<QLabel*>("qt_msgbox_label");
    if (!label) return;
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    const QScreen* screen = box.screen();
    // A 1920-pixel-wide available screen gives a limit of 1920 * 5 / 8 = 1200; with no screen the
    // limit is 800.
    const int limit = screen ? screen->availableGeometry().width() * 5 / 8 : 800;
    // This sets a minimum width only, 4 pixels above the widest line: a widest line of 500 asks
    // for 504, and one of 1500 on that screen is held to 1200.
    label->setMinimumWidth(std::min(widest + 4, limit));
}

void Configure(QMessageBox& box, const BoxRequest& request)
{
    box.setWindowTitle(request.title);
    // Plain text keeps characters such as '<' as typed instead of reading them as rich-text
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    box.setIcon(ToQtIcon(request.icon));
    // setIconPixmap after setIcon replaces the empty icon with the owner's window icon, or the
    // application's icon when there is no owner, scaled to the style's message-box icon size.
    if (request.icon == BoxIcon::Application) {
        const QWidget* owner = box.parentWidget();
        const QIcon icon = owner ? owner->windowIcon() : QApplication::windowIcon();
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        box.setIconPixmap(icon.pixmap(side, side));
    }
    // Each branch binds Escape to the negative button where there is one, so closing with Esc
    // answers No or Cancel.
    if (request.buttons == BoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else if (request.buttons == BoxButtons::OkCancel || request.buttons == BoxButtons::OkCancelDefaultCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        // With OkCancelDefaultCancel, pressing Enter chooses Cancel.
        box.setDefaultButton(request.buttons == BoxButtons::OkCancel ? QMessageBox::Ok : QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    if (request.stayOnTop) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Runs last, once the text and icon are in place.
    FitTextWidth(box, request.text);
}

}  // namespace

void QtBoxPresenter::PresentModeless(QWidget* owner, const BoxRequest& request, std::function<void()> closed)
{
    // Owned by owner until the operator closes it; it then deletes itself.
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // The request is copied with its buttons forced to Ok, because no caller waits for an answer
    // from a modeless box.
    BoxRequest okOnly = request;
    okOnly.buttons = BoxButtons::Ok;
    Configure(*box, okOnly);
    // With box as the context object, the connection is dropped when the box is deleted; closed
    // runs whatever result the box finished with.
    QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) {
        if (closed) closed();
    });
    // raise after show brings the new box above the owner's other windows.
    box->show();
    box->raise();
}

BoxAnswer QtBoxPresenter::Present(QWidget* owner, const BoxRequest& request)
{
    QMessageBox box(owner);
    Configure(box, request);
    // exec returns the standard button that was clicked; any other value maps to NotShown.
    const int answer = box.exec();
    if (answer == QMessageBox::Ok) return BoxAnswer::Ok;
    if (answer == QMessageBox::Cancel) return BoxAnswer::Cancel;
    if (answer == QMessageBox::Yes) return BoxAnswer::Yes;
    if (answer == QMessageBox::No) return BoxAnswer::No;
    return BoxAnswer::NotShown;
}
