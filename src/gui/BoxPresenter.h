#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

// The icon of a message box.
// Application: the icon of the owner's window (the updater's own icon).
enum class BoxIcon { None, Warning, Error, Information, Question, Application };

// YesNo: Yes is the default button (the online services' questions).
// OkCancelDefaultCancel: OK and Cancel with Cancel the default button.
enum class BoxButtons { Ok, OkCancel, YesNo, OkCancelDefaultCancel };

// What the operator answered. NotShown when the box could not be shown.
enum class BoxAnswer { Ok, Cancel, Yes, No, NotShown };

// One modal message box: OK (or Yes) is the default button unless the
// buttons say otherwise.
struct BoxRequest {
    QString title;
    QString text;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    bool stayOnTop = false;  // kept above other windows
};

// The dialog type of a TellUser kind: 0 warning, 1 error, 2 information,
// 3 confirmation, anything else no icon.
BoxIcon IconForKind(std::uint8_t kind);

// Shows the main window's message boxes. The window owns a QtBoxPresenter;
// tests hand it one that records the boxes and answers as told.
class BoxPresenter {
public:
    virtual ~BoxPresenter() = default;
    // Shows the box modally, centred on owner, and returns the answer.
    virtual BoxAnswer Present(QWidget* owner, const BoxRequest& request) = 0;
    // Shows a box with OK alone and returns at once, without a loop of its
    // own: what an update run must not wait for. closed (may be empty) runs
    // once the operator has closed the box.
    virtual void PresentModeless(QWidget* owner, const BoxRequest& request, std::function<void()> closed) = 0;
};

class QtBoxPresenter : public BoxPresenter {
public:
    BoxAnswer Present(QWidget* owner, const BoxRequest& request) override;
    void PresentModeless(QWidget* owner, const BoxRequest& request, std::function<void()> closed) override;
};
