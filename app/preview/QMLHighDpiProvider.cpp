/*
 * Passes each requested id to highDpiPixmap, with fixed values for the other arguments.
 */
#include "preview/QMLHighDpiProvider.h"

#include "ZuiPixmaps.h"

QMLHighDpiProvider::QMLHighDpiProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
}

QPixmap QMLHighDpiProvider::requestPixmap(const QString& id, QSize*, const QSize&)
{
    return highDpiPixmap(id, 255, QSize());
}
