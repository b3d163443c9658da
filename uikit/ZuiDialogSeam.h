#pragma once
// The one road by which the kit (and the application) opens modal message boxes and file or
// folder choosers. By default they are Qt's own; a test installs handlers that answer instead of
// a user. An empty handler restores the default.

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

namespace zui {

struct MessageBoxRequest
{
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

enum class FileDialogKind { ExistingDirectory, OpenFile, SaveFile };

struct FileDialogRequest
{
    FileDialogKind kind = FileDialogKind::OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
    QFileDialog::Options options;
};

using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
// Returns the chosen path, or an empty text for a cancelled dialog.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;
// Returns the chosen existing files in the dialog's order, or none for a cancelled dialog.
using FilesDialogHandler = std::function<QStringList(const FileDialogRequest&)>;

void setMessageBoxHandler(MessageBoxHandler handler);
void setFileDialogHandler(FileDialogHandler handler);
void setFilesDialogHandler(FilesDialogHandler handler);

QMessageBox::StandardButton messageBox(const MessageBoxRequest& request);
QString fileDialog(const FileDialogRequest& request);
// A chooser of several existing files (the request's kind is not used); the filter is also the
// selected one.
QStringList filesDialog(const FileDialogRequest& request);

} // namespace zui
