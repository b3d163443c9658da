#include "ZuiDesktopOpen.h"

#include "ZuiDialogSeam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

namespace zui {

bool reportDesktopOpen(bool opened, const QString& what, QWidget* parent, const QString& lead)
{
    if (opened)
        return true;
    MessageBoxRequest request;
    request.parent = parent ? parent : QApplication::activeWindow();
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
    return false;
}

} // namespace zui
