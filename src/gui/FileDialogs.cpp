/*
 * Runs one QFileDialog for opening or saving, set up from a FileDialogRequest, and returns the
 * first selected path, or an empty string when the dialog is cancelled.
 */
#include "gui/FileDialogs.h"

#include <QFileDialog>

namespace {

QString Run(QWidget* owner, const FileDialogRequest& request, bool save)
{
    QFileDialog dialog(owner, request.title, request.startFolder, request.filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // ExistingFile makes the open dialog accept only a file that exists, while AnyFile lets the
    // save dialog name a new one.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace

QString QtFileDialogs::OpenFile(QWidget* owner, const FileDialogRequest& request)
{
    return Run(owner, request, false);
}

QString QtFileDialogs::SaveFile(QWidget* owner, const FileDialogRequest& request)
{
    return Run(owner, request, true);
}
