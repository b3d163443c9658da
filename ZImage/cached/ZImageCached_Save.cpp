// Cached pictures to and from picture files, band by band: the band writers and readers pull and
// push one line at a time, so a picture larger than memory is never held whole.

#include "cached/ZImageCached.h"
#include "records/ImageDef.h"

#include "records/PictureMetadata.h"
#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"
#include "ZImageVirtual.h"
#include "ZImageVirtualLayer.h"

#include <cstring>

namespace {

// EXIF tags of the picture's position inside a larger whole.
constexpr uint16_t kExifXPosition = 286;
constexpr uint16_t kExifYPosition = 287;

// Hands line y of the picture to the band writer, without alpha when the save drops it.
int provideLine(int y, int width, uint8_t* line, const zpic::Bitmap* header, void* user)
{
    ZImageCached& image = *static_cast<ZImageCached*>(user);
    const int sample = image.bitsPerComponent / 8;
    // Bytes of one output pixel: without alpha 3 for 8-bit samples and 6 for 16-bit ones. A header
    // with another pixel size is refused below, since the copy would no longer fit the writer's
    // line.
    const int written = image.dropAlpha ? 3 * sample : image.bytesPerPixel;
    if (y < 0 || y >= image.height || width != image.width || !line || (header && header->bytesPerPixel != written))
        zimg::fail(zimg::invalidParameter(), "ZImageCached", __LINE__);
    ZCachedLineLock source(image, y, false, "ZImageCached", __LINE__);
    const uint8_t* p = source.data();
    if (image.dropAlpha) {
        // Three samples of every four are copied and the fourth is stepped over: with 16-bit
        // samples, pixel 2 is read at byte 16 and written at byte 12.
        const int in = 4 * sample;
        for (int x = 0; x < width; ++x)
            std::memcpy(line + std::size_t(x) * written, p + std::size_t(x) * in, std::size_t(written));
    } else {
        std::memcpy(line, p, std::size_t(width) * image.bytesPerPixel);
    }
    return 0;
}

// The picture placed in a larger transparent window, for provideWindowLine.
struct PlacedPicture
{
    ZImageCached* image;
    int windowWidth;
    int windowHeight;
    int x;
    int y;
};

// Hands line y of the window: zeros, with the picture's line y - top at its column.
int provideWindowLine(int y, int width, uint8_t* line, const zpic::Bitmap* header, void* user)
{
    const PlacedPicture& placed = *static_cast<const PlacedPicture*>(user);
    ZImageCached& image = *placed.image;
    const int sample = image.bitsPerComponent / 8;
    const int written = image.dropAlpha ? 3 * sample : image.bytesPerPixel;
    if (y < 0 || y >= placed.windowHeight || width != placed.windowWidth || !line
        || (header && header->bytesPerPixel != written))
        zimg::fail(zimg::invalidParameter(), "ZImageCached", __LINE__);
    // Clearing the whole line first covers the margins left and right of the picture as well as
    // the lines above and below it.
    std::memset(line, 0, std::size_t(width) * std::size_t(written));
    const int r = y - placed.y;
    if (r < 0 || r >= image.height)
        return 0;
    // The picture's own width is passed, as provideLine refuses any other. SaveInWindow has
    // checked that the picture fits, so the shifted copy ends inside the window line.
    return provideLine(r, image.width, line + std::size_t(placed.x) * std::size_t(written), header, &image);
}

// Stores line y decoded by the band reader.
int receiveLine(int y, int width, const uint8_t* line, const zpic::Bitmap* header, void* user)
{
    ZImageCached& image = *static_cast<ZImageCached*>(user);
    // The picture was allocated from the sizes given to Load. A file that decodes to another width
    // or pixel size is refused here, before the copy could run past the cached line.
    if (y < 0 || y >= image.height || width != image.width || !line || !header
        || header->bytesPerPixel != image.bytesPerPixel)
        zimg::fail(zimg::invalidBitmap(), "ZImageCached", __LINE__);
    ZCachedLineLock target(image, y, true, "ZImageCached", __LINE__);
    std::memcpy(target.data(), line, std::size_t(width) * image.bytesPerPixel);
    // Unlocked by hand, so that the progress object is not called while the line is still locked.
    target.unlock();
    if (image.progress)
        image.progress->step(1);
    return 0;
}

// The metadata to write: a copy of the caller's, with the position tags when there is an offset.
void prepareMetadata(ZImageVirtual& writer, PictureMetadata& local, int offsetX, int offsetY)
{
    // A non-zero offset needs a writer that is already allocated, and the caller must pass local
    // to setMetadata only afterwards, or the position tags would be missing from it.
    if (offsetX == 0 && offsetY == 0)
        return;
    if (!writer.bitmap)
        throw ZException(zimg::invalidBitmap(), zimg::location("ZImageVirtual", 53));
    writer.bitmap->xOffset = offsetX;
    writer.bitmap->yOffset = offsetY;
    // Metadata without an EXIF block is no error: the position is then carried by the bitmap's
    // offsets alone. An offset of 120 is stored as the rational 120/1.
    if (zpic::ExifBlock* exif = local.exif()) {
        if (!zpic::setExifRational(exif, zpic::ExifDirImage, kExifXPosition, uint32_t(offsetX), 1)
            || !zpic::setExifRational(exif, zpic::ExifDirImage, kExifYPosition, uint32_t(offsetY), 1))
            throw ZException(zimg::notEnoughMemory(), zimg::location("ZImageCached", __LINE__));
    }
}

} // namespace

void ZImageCached::Save(const QString& path, const QString& format, int level, bool drop, int offsetX, int offsetY,
                        int resolution, const PictureMetadata& metadata)
{
    ZImageVirtual writer;
    int writtenLayout = layout;
    // Only layout 32 has a fourth sample to drop; for other layouts the request has no effect. The
    // member is set anew for each save because provideLine reads it, and a value left from an
    // earlier save would give the wrong pixel size.
    dropAlpha = drop && layout == 32;
    if (dropAlpha)
        writtenLayout = 16;
    writer.allocate(width, height, writtenLayout, bitsPerComponent, resolution);
    PictureMetadata local(metadata);
    prepareMetadata(writer, local, offsetX, offsetY);
    writer.setMetadata(local);
    writer.save(path, format, &provideLine, this, level);
}

void ZImageCached::SaveInWindow(const QString& path, const QString& format, int level, bool drop, int resolution,
                                const PictureMetadata& metadata, const QSize& window, const QPoint& area)
{
    // The sums are made in 64 bits, so a huge offset cannot wrap around and pass.
    // provideWindowLine relies on this check and does not repeat it for the columns.
    if (area.x() < 0 || area.y() < 0 || qint64(area.x()) + width > window.width()
        || qint64(area.y()) + height > window.height())
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    ZImageVirtual writer;
    dropAlpha = drop && layout == 32;
    writer.allocate(window.width(), window.height(), dropAlpha ? 16 : layout, bitsPerComponent, resolution);
    writer.setMetadata(metadata);
    // Lives on the stack and is handed over by address, so the callback may use it only until this
    // method returns.
    PlacedPicture placed{this, window.width(), window.height(), area.x(), area.y()};
    writer.save(path, format, &provideWindowLine, &placed, level);
}

void ZImageCached::SaveLayer(ZImageVirtualLayer& file, const QString& name, bool drop, int offsetX, int offsetY,
                             int resolution, const PictureMetadata& metadata)
{
    dropAlpha = drop && layout == 32;
    ZImageVirtual writer;
    writer.allocate(width, height, dropAlpha ? 16 : layout, bitsPerComponent, resolution);
    if (!writer.bitmap)
        throw ZException(zimg::invalidBitmap(), zimg::location("ZImageVirtual", 52));
    if (!zpic::bitmapSetName(writer.bitmap, name.toLocal8Bit().constData()))
        throw ZException(zimg::notEnoughMemory(), zimg::location("ZImageCached", __LINE__));
    PictureMetadata local(metadata);
    prepareMetadata(writer, local, offsetX, offsetY);
    writer.setMetadata(local);
    file.addPicture(&writer, &provideLine, this);
}

// Delegating first makes the object complete before Load runs, so its destructor still runs when
// Load throws.
ZImageCached::ZImageCached(const ImageDef& picture) : ZImageCached()
{
    Load(picture);
}

void ZImageCached::Load(const ImageDef& picture)
{
    Load(picture.FilePath(), picture.Width(), picture.Height(), picture.ComponentsPerPixel(), picture.BitsPerComponent());
}

void ZImageCached::Load(const QString& path, int w, int h, int channels, int bits)
{
    Release();
    // Any channel count other than 1 or 3 becomes layout 32. Allocate and the reader get the same
    // value, because receiveLine insists on equal pixel sizes.
    const int fileLayout = channels == 1 ? 2 : channels == 3 ? 16 : 32;
    Allocate(w, h, fileLayout, bits);
    ZImageVirtual reader;
    reader.load(path, &receiveLine, this, fileLayout);
}
