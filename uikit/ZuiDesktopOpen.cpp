/*
 * Packs a path or address into a callback that, once run, fills a message-box request and passes
 * it to messageBox, so an installed handler can answer instead of a user.
 */
#include "ZuiDesktopOpen.h"

#include "ZuiDialogSeam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace zui {

ZDesktopServices::Failure tellNoProgram(const QString& what, QWidget* parent, const QString& lead)
{
    // The callback may run after the parent widget is destroyed; the guarded pointer then reads
    // null and the active window takes its place.
    QPointer<QWidget> guarded(parent);
    return [what, guarded, lead] {
        MessageBoxRequest request;
        request.parent = guarded ? guarded.data() : QApplication::activeWindow();
        request.icon = QMessageBox::Warning;
        request.title = QCoreApplication::translate("ZuiDesktopOpen", "Open");
        QString text;
        if (!lead.isEmpty())
            text = lead + QLatin1Char('\n');
        text += what + QStringLiteral("\n\n")
            + QCoreApplication::translate("ZuiDesktopOpen", "No program on this system opens it: open it yourself.");
        request.text = text;
        request.buttons = QMessageBox::Ok;
        messageBox(request);
    };
}

} // namespace zui
