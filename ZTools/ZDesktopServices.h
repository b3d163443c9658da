#pragma once
// Hands files, folders and addresses to the desktop (default application, file manager, browser).

#include <QObject>
#include <QString>

#include <functional>

class QUrl;

class ZDesktopServices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Runs when the desktop has no program for what it was handed: at once when the desktop
    // refuses the request, later (in the main thread) when its opener ran and gave up.
    using Failure = std::function<void()>;

    // Opens the file with the desktop's default application; false when the desktop refuses.
    Q_INVOKABLE static bool openFile(QString absoluteFilename);
    static bool openFile(const QString& absoluteFilename, Failure failed);
    // Opens the folder holding the path's last component (the path itself when it ends in
    // "/"); false when nothing exists at the path or the desktop refuses.
    Q_INVOKABLE static bool openPathInExplorer(QString absolutePath);
    static bool openPathInExplorer(const QString& absolutePath, Failure failed);
    // Opens the address (a local file's URL, a web page); false when the desktop refuses.
    static bool openUrl(const QUrl& url, Failure failed);

    // Makes the program's own opener the desktop's for local files and web pages: outside a
    // sandbox it runs the desktop's "xdg-open" itself and watches how it ends, so that an opener
    // that finds no program is reported through the request's failure instead of only on the
    // standard error; without "xdg-open" the platform's own way is used. A handler installed
    // later (QDesktopServices::setUrlHandler) takes precedence. Main thread only.
    static void installOpener();
    static void removeOpener();
};
