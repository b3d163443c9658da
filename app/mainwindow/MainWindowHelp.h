#pragma once
// Helpers of the window's Help, update, settings and wake-up slots.
//
// The slots run their modal dialogs through runMainWindowDialog: exec(), unless a runner is set.
// Tests set one to look at a dialog, keep a picture of it and answer it.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

using MainWindowDialogRunner = std::function<int(QDialog& dialog)>;

// An empty runner restores exec().
void setMainWindowDialogRunner(MainWindowDialogRunner runner);
int runMainWindowDialog(QDialog& dialog);

// The arguments of a second start's message: each was sent in double quotes, without separator,
// so the message is split at every double quote and the empty parts are dropped.
QStringList wakeUpArguments(const QString& message);
