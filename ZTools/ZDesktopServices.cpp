#include "ZDesktopServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

bool ZDesktopServices::openFile(QString absoluteFilename)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(absoluteFilename));
}

bool ZDesktopServices::openPathInExplorer(QString absolutePath)
{
    const QFileInfo info(absolutePath);
    if (!info.exists())
        return false;
    // For "/a/b/" the containing folder is "/a/b", for "/a/b" it is "/a".
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}
