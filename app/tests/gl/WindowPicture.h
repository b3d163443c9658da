#pragma once

// A picture of a main window as its user sees it, without the screen: the widgets' own grab,
// with every Qt Quick scene embedded in the window (each lives in a native window of its own,
// which a widget grab leaves out) drawn over its place. A grab of the screen would also take
// whatever other windows the display shows at that moment.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QWidget>
#include <QWindow>

inline QImage windowPicture(QWidget* window)
{
    QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    picture.setDevicePixelRatio(1);
    QWindow* top = window->windowHandle();
    QPainter painter(&picture);
    for (QWindow* w : QGuiApplication::allWindows()) {
        auto* scene = qobject_cast<QQuickWindow*>(w);
        if (!scene || !scene->isExposed() || scene == top)
            continue;
        QWindow* up = scene->parent();
        while (up && up != top)
            up = up->parent();
        if (!up)
            continue;
        const QPoint at = window->mapFromGlobal(scene->mapToGlobal(QPoint(0, 0)));
        painter.drawImage(at, scene->grabWindow());
    }
    return picture;
}
