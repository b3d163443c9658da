/*
 * Routes each modal box or chooser either to an installed handler or to Qt's own dialog. There is
 * one process-wide handler slot for message boxes, one for single-path choosers and one for
 * multi-file choosers. The setters overwrite a slot, and the opening functions test it on every
 * call, so a change takes effect from the next dialog.
 */
#include "ZuiDialogSeam.h"

namespace zui {

namespace {

MessageBoxHandler& messageBoxHandler()
{
    // Built on first use, so a setter called while other static objects are still being
    // constructed already finds a valid slot.
    static MessageBoxHandler handler;
    return handler;
}

FileDialogHandler& fileDialogHandler()
{
    static FileDialogHandler handler;
    return handler;
}

FilesDialogHandler& filesDialogHandler()
{
    static FilesDialogHandler handler;
    return handler;
}

} // namespace

void setMessageBoxHandler(MessageBoxHandler handler)
{
    messageBoxHandler() = std::move(handler);
}

void setFileDialogHandler(FileDialogHandler handler)
{
    fileDialogHandler() = std::move(handler);
}

void setFilesDialogHandler(FilesDialogHandler handler)
{
    filesDialogHandler() = std::move(handler);
}

QMessageBox::StandardButton messageBox(const MessageBoxRequest& r)
{
    if (messageBoxHandler())
        return messageBoxHandler()(r);
    QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
    if (r.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(r.defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

QString fileDialog(const FileDialogRequest& r)
{
    // One handler serves all three kinds, so it has to read the request's kind to tell a folder
    // from a file.
    if (fileDialogHandler())
        return fileDialogHandler()(r);
    switch (r.kind) {
    case FileDialogKind::ExistingDirectory:
        return QFileDialog::getExistingDirectory(r.parent, r.caption, r.directory, r.options);
    case FileDialogKind::OpenFile:
        return QFileDialog::getOpenFileName(r.parent, r.caption, r.directory, r.filter, nullptr, r.options);
    case FileDialogKind::SaveFile:
        return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter, nullptr, r.options);
    }
    // Reached only by a kind outside the enumeration; the empty text reads as a cancelled dialog.
    return QString();
}

QStringList filesDialog(const FileDialogRequest& r)
{
    if (filesDialogHandler())
        return filesDialogHandler()(r);
    // Qt writes the filter the user ends on into this local copy, which leaves the request
    // untouched.
    QString selected = r.filter;
    return QFileDialog::getOpenFileNames(r.parent, r.caption, r.directory, r.filter, &selected, r.options);
}

} // namespace zui
