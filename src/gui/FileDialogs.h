#pragma once

#include <QString>

class QWidget;

// One file dialog: its title, its filter in Qt's form ("Name (*.txt);;Any
// (*)"; empty for none), the suffix added to a name typed without one,
// and the folder it starts in.
struct FileDialogRequest {
    QString title;
    QString filter;
    QString defaultSuffix;  // without the dot
    QString startFolder;
};

// The open and save dialogs of the window and the feedback form. The window
// owns a QtFileDialogs; tests hand in one that answers as told.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file's full path; empty when the operator cancelled. The
    // open dialog takes only a file that exists.
    virtual QString OpenFile(QWidget* owner, const FileDialogRequest& request) = 0;
    virtual QString SaveFile(QWidget* owner, const FileDialogRequest& request) = 0;
};

class QtFileDialogs : public FileDialogs {
public:
    QString OpenFile(QWidget* owner, const FileDialogRequest& request) override;
    QString SaveFile(QWidget* owner, const FileDialogRequest& request) override;
};
