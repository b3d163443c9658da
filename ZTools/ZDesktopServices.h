#pragma once
// Hands files and folders to the desktop (default application, file manager).

#include <QObject>
#include <QString>

class ZDesktopServices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the file with the desktop's default application; false when the desktop refuses.
    Q_INVOKABLE static bool openFile(QString absoluteFilename);
    // Opens the folder holding the path's last component (the path itself when it ends in
    // "/"); false when nothing exists at the path or the desktop refuses.
    Q_INVOKABLE static bool openPathInExplorer(QString absolutePath);
};
