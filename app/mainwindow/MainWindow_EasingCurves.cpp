// Pictures of Qt's predefined easing curves, for the transition page's interpolation choices.

#include "mainwindow/MainWindow.h"

#include <QEasingCurve>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QVector>

// Saves one 128 by 128 PNG into the current directory for each curve type from Linear through
// OutInBounce; the number in the file name is the type's integer value.
void MainWindow::createEasingCurvePictures()
{
    for (int t = QEasingCurve::Linear; t <= QEasingCurve::OutInBounce; ++t) {
        const QEasingCurve curve(static_cast<QEasingCurve::Type>(t));
        QImage image(128, 128, QImage::Format_ARGB32);
        image.fill(QColor(190, 190, 190, 255));
        QVector<QPointF> points;
        points.reserve(72);
        for (int j = 0; j < 72; ++j) {
            const float progress = float(j) / 72.0f;
            // Image y grows downward, so value 0 lands at y 100 and value 1 at y 28: Linear at j =
            // 36 gives (64, 64).
            points << QPointF(j + 28.0, 100.0 - 72.0 * curve.valueForProgress(double(progress)));
        }
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawPolyline(points.constData(), points.size());
        }
        image.save(QStringLiteral("qeasingcurve_%1.png").arg(t));
    }
}
