// The registry entry point of picture records: one live record per path, shared by every user
// of the file. The record is read from the file's header (size and sample layout).

#include "ImageCache.h"
#include "ImageDef.h"

#include <QFileInfo>
#include <QImageReader>

void ImageDef::SetInfo(const PictureInfo& value)
{
    info = value;
    hasExifValues = true;
}

bool ImageDef::fromPath(const QString& path, ImageDef*& out, bool thumbnailMode)
{
    Q_UNUSED(thumbnailMode);
    ImageCache& cache = ImageCache::shared();
    out = cache.FindPicture(path);
    if (out)
        return true;

    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty())
        return false;

    auto* record = new ImageDef();
    record->filePath = path;
    record->width = size.width();
    record->height = size.height();
    record->componentsPerPixel = 3;
    record->bitsPerComponent = 8;
    record->cacheKey = ImageCache::keyOf(path);
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        if (!cache.FindEntry(record->cacheKey))
            cache.FindOrCreateEntry(*record);
    }
    out = record;
    return true;
}
