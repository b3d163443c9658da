#pragma once
// What the program hands to the desktop to open (a file in its default program, a folder in the
// file manager, an address in the browser): when the desktop has no program for it, the user is
// told in a box, with the path or address, so that they can open it themselves.

#include "ZDesktopServices.h"

#include <QString>

class QWidget;

namespace zui {

// The failure to give a desktop request for `what` (a file's or folder's path, or an address):
// a warning box over `parent` (the active window when it is gone or none is given) that names
// `what`, after `lead` when one is given, and says that no program on this system opens it.
ZDesktopServices::Failure tellNoProgram(const QString& what, QWidget* parent = nullptr, const QString& lead = QString());

} // namespace zui
