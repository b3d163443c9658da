#pragma once
// The QML image provider "hdpi": "image://hdpi/UI:name.png" gives the picture at the screen's
// pixel density.

#include <QQuickImageProvider>

class QMLHighDpiProvider : public QQuickImageProvider
{
public:
    QMLHighDpiProvider();

    // The requested size is ignored and the size out-parameter left as it is.
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};
