// Exchanging pictures with Qt: 32-bit QImages hold a pixel as the word 0xAARRGGBB, that is
// the bytes B, G, R, A in memory on the little-endian processors the system runs on, where a
// ZImage holds R, G, B, A.

#include "ZImage.h"

#include "ZImageErrors.h"

#include <QImage>
#include <QPixmap>

using namespace zimg;

ZImage::ZImage(const QImage& image)
{
    fromQImage(image);
}

void ZImage::fromQImage(const QImage& image)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        failCopy(invalidParameter(), 1646);
    const int w = image.width();
    const int h = image.height();
    allocate(w, h, RGBA, 8, false, nullptr, 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* q = image.constScanLine(y);
        uint8_t* p = line(y);
        for (int x = 0; x < w; ++x) {
            p[4 * x + 0] = q[4 * x + 2];
            p[4 * x + 1] = q[4 * x + 1];
            p[4 * x + 2] = q[4 * x + 0];
            p[4 * x + 3] = q[4 * x + 3];
        }
    }
}

void ZImage::toQImage(QImage& destination) const
{
    if (!bitmap)
        return;
    // Refuse what convertTo would refuse before the destination is replaced.
    if (!isStandardLayout(bitmap->type))
        failCopy(invalidBitmap(), 38);
    if (!isStandardBits(bitmap->bitsPerComponent))
        failCopy(invalidBitmap(), 53);

    destination = QImage(bitmap->width, bitmap->height, QImage::Format_ARGB32);
    if (destination.isNull())
        return;
    // Wrap the QImage's buffer: it has the requested geometry, so convertTo keeps the wrapper
    // and writes straight into it.
    ZImage wrapper(destination.width(), destination.height(), RGBA, 8, false, destination.bits(),
                   int(destination.bytesPerLine()));
    convertTo(wrapper, RGBA, 8);
    const int w = destination.width();
    for (int y = 0; y < destination.height(); ++y) {
        uint8_t* p = wrapper.line(y);
        for (int x = 0; x < w; ++x)
            std::swap(p[4 * x + 0], p[4 * x + 2]);
    }
}

void ZImage::toQPixmap(QPixmap& destination) const
{
    QImage image;
    toQImage(image);
    destination = QPixmap::fromImage(image);
}
