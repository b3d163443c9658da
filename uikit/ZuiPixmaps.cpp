/*
 * Loads an icon file as a pixmap, then fades and scales it as asked. All size arithmetic goes
 * through the pixmap's device-pixel ratio: logical size times ratio gives pixels, and pixels
 * divided by ratio give logical size.
 */
#include "ZuiPixmaps.h"

#include <QIcon>
#include <QPainter>

#include <cmath>

namespace {

// Halves go towards positive infinity: 12.5 gives 13 and -2.5 gives -2.
int roundHalfUp(double v)
{
    return int(std::floor(v + 0.5));
}

} // namespace

QPixmap highDpiPixmap(const QString& path, int alpha, const QSize& logicalSize)
{
    const QIcon icon(path);
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    if (sizes.isEmpty())
        return QPixmap();
    QPixmap pixmap = icon.pixmap(sizes.first(), QIcon::Normal, QIcon::Off);
    // Fading comes before scaling because it cuts the ratio to its whole part, and highDpiScaled
    // multiplies by the ratio it finds.
    if (alpha != 255)
        pixmapWithOpacity(pixmap, alpha);
    if (logicalSize.width() > 0 && logicalSize.height() > 0)
        pixmap = highDpiScaled(pixmap, logicalSize);
    return pixmap;
}

void pixmapWithOpacity(QPixmap& pixmap, int alpha)
{
    const qreal ratio = pixmap.devicePixelRatio();
    // At ratio 1 the rectangle below counts real pixels, so the picture is copied one to one.
    pixmap.setDevicePixelRatio(1.0);
    QPixmap faded(pixmap.size());
    faded.fill(Qt::transparent);
    {
        // The inner block ends the painter before the faded pixmap is changed and handed over.
        QPainter painter(&faded);
        painter.setOpacity(float(alpha) / 255.0f);
        painter.drawPixmap(faded.rect(), pixmap);
    }
    // A ratio below 1 has no whole part to keep: such a pixmap is left at 1.
    faded.setDevicePixelRatio(qMax(1, int(ratio)));
    pixmap = faded;
}

QPixmap highDpiScaled(const QPixmap& pixmap, const QSize& logicalSize)
{
    const qreal ratio = pixmap.devicePixelRatio();
    return pixmap.scaled(roundHalfUp(logicalSize.width() * ratio), roundHalfUp(logicalSize.height() * ratio),
                         Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QRect highDpiRect(const QPixmap& pixmap)
{
    // A pixmap 25 pixels wide at ratio 2 is 12.5 wide logically, rounded to 13.
    const qreal ratio = pixmap.devicePixelRatio();
    return QRect(0, 0, roundHalfUp(pixmap.width() / ratio), roundHalfUp(pixmap.height() / ratio));
}
