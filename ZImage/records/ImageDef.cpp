/*
 * Keeps the facts about one picture file and lends out its pixels through the shared ImageCache.
 * Lock and LockFullSize both run lockAt, which looks up the entry under the cache mutex, loads
 * without it, and takes it again to book the lock. The first successful lock also leaves a reduced
 * 8-bit preview in the record, and lockPreview gets its image by provoking such a lock. A caller
 * pairs a lock with one Unlock, by size and depth or by image pointer, after which the cache is
 * trimmed.
 */
#include "records/ImageDef.h"

#include "records/ImageCache.h"
#include "records/ImageLoadOptions.h"
#include "QuotedValue.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPixmap>

#include <mutex>

ImageDef::ImageDef() : QObject(nullptr)
{
    // With EXIF mode 1 or 2 in the loading options, hasExifValues is already true here, before a
    // file has been read.
    Reset();
}

ImageDef::ImageDef(const ImageDef& other) : QObject(nullptr), ZIImageDef()
{
    Reset();
    *this = other;
    // A copy locks the pixels of its own file: it takes the key with the path.
    cacheKey = other.cacheKey;
}

ImageDef::~ImageDef() = default;

ImageDef& ImageDef::operator=(const ImageDef& other)
{
    // Without this test Reset would wipe the source before its values are copied.
    if (this == &other)
        return *this;
    Reset();
    filePath = other.filePath;
    height = other.height;
    width = other.width;
    componentsPerPixel = other.componentsPerPixel;
    bitsPerComponent = other.bitsPerComponent;
    hasExifValues = other.hasExifValues;
    exifText = other.exifText;
    hasIccProfile = other.hasIccProfile;
    hasIptc = other.hasIptc;
    hasXmp = other.hasXmp;
    isRaw = other.isRaw;
    isHdr = other.isHdr;
    lensModel = other.lensModel;
    fisheyeRadius = other.fisheyeRadius;
    fisheyeCoffX = other.fisheyeCoffX;
    fisheyeCoffY = other.fisheyeCoffY;
    lensAux = other.lensAux;
    lensAuxInt = other.lensAuxInt;
    fisheyeCircleConfidence = other.fisheyeCircleConfidence;
    cameraIndex = other.cameraIndex;
    thumbnailImage = other.thumbnailImage;
    previewReady = other.previewReady;
    // The preview is owned through a unique_ptr, so the copy gets an image of its own and the two
    // records can be destroyed in either order.
    if (other.preview && !other.preview->isEmpty())
        preview = std::make_unique<ZImage>(*other.preview);
    info = other.info;
    return *this;
}

QString ImageDef::FileName() const
{
    return QFileInfo(filePath).fileName();
}

QString ImageDef::FolderPath() const
{
    return QFileInfo(filePath).path();
}

QPixmap* ImageDef::Thumbnail()
{
    // QPixmap is meant for the GUI thread, so the thumbnail stays a QImage until it is first asked
    // for. The record owns the pixmap: the pointer stays good until Reset or destruction.
    if (!thumbnailPixmap) {
        thumbnailPixmap = std::make_unique<QPixmap>(QPixmap::fromImage(thumbnailImage));
        thumbnailImage = QImage();
    }
    return thumbnailPixmap.get();
}

void ImageDef::Reset()
{
    filePath.clear();
    height = 0;
    width = 0;
    componentsPerPixel = 0;
    bitsPerComponent = 0;
    hasIccProfile = false;
    hasIptc = false;
    hasXmp = false;
    isRaw = false;
    isHdr = false;

    // Mode 1 sets the focal length and lens model, mode 2 also the three k values; otherwise info
    // is left as it is. ReadExif later overwrites focal35mm and hasExifValues.
    const ImageLoadSettings& settings = ImageLoadSettings::current();
    if (settings.exifMode == 1) {
        info.focal35mm = double(settings.exifDefaultFocal35mm);
        lensModel = settings.exifDefaultLensModel;
        hasExifValues = true;
    } else if (settings.exifMode == 2) {
        info.focal35mm = double(settings.exifForcedFocal35mm);
        info.k1 = double(settings.exifForcedK1);
        info.k2 = double(settings.exifForcedK2);
        info.k3 = double(settings.exifForcedK3);
        lensModel = settings.exifForcedLensModel;
        hasExifValues = true;
    } else {
        lensModel = 0;
        hasExifValues = false;
    }

    fisheyeRadius = 0.0;
    fisheyeCoffX = 0.0;
    fisheyeCoffY = 0.0;
    lensAux = 0.0;
    lensAuxInt = 0;
    thumbnailPixmap.reset();
    previewReady = false;
    preview.reset();
}

int ImageDef::previewFactor(int w, int h)
{
    const ImageLoadSettings& settings = ImageLoadSettings::current();
    const int maxW = settings.previewMaxWidth;
    const int maxH = settings.previewMaxHeight;
    int f = 1;
    // One side within its limit is enough to stop. With limits of 1000 x 1000, a 6000 x 4000
    // picture goes from 2 (3000 x 2000) to 4 (1500 x 1000) and ends there, because the height
    // fits.
    if (w <= maxW || h <= maxH)
        return f;
    do {
        f *= 2;
    } while (!(w / f <= maxW || h / f <= maxH || f == 32));
    return f;
}

ZImage* ImageDef::lockAt(int w, int h, bool fullDepth, const QString& location)
{
    ImageCache& cache = ImageCache::shared();
    // Tested before the cache is asked, so a picture whose file has disappeared throws even if its
    // pixels are still cached.
    if (!QFileInfo::exists(filePath))
        throw ZException(QCoreApplication::translate("QCoreApplication", "File \"%1\" is not found")
                             .arg(quotedValue(QFileInfo(filePath).absoluteFilePath())),
                         location);

    std::shared_ptr<ImageCacheEntry> entry;
    {
        // The mutex covers the lookup and not the load below, so other threads can use the cache
        // meanwhile. The shared_ptr keeps the entry alive even if the cache drops it during that
        // time.
        std::lock_guard<std::mutex> guard(cache.mutex);
        cache.nextUse();
        entry = cache.FindOrCreateEntry(*this);
    }

    ZImage* image = nullptr;
    try {
        image = entry->Lock(w, h, fullDepth);
    } catch (...) {
        // The mutex is not held at this point, so it has to be taken before the cache is touched;
        // the exception then goes on unchanged.
        std::lock_guard<std::mutex> guard(cache.mutex);
        cache.KeepLocked(cacheKey, entry);
        throw;
    }

    std::lock_guard<std::mutex> guard(cache.mutex);
    // Detached while this lock was taken: it stays until the lock is given back.
    cache.KeepLocked(cacheKey, entry);
    if (!image || image->isEmpty()) {
        // The caller gets no image and so has nothing to unlock; the lock taken above must be
        // given back here.
        cache.GiveBack(cacheKey, entry, w, h, fullDepth);
        throw ZException(QCoreApplication::translate("QCoreApplication", "File \"%1\" cannot be loaded")
                             .arg(quotedValue(QFileInfo(filePath).absoluteFilePath())),
                         QString());
    }
    cache.NoteLock(cacheKey, entry, image, w, h, fullDepth);
    // Runs while the mutex is still held, as SetPreviewFrom requires. Later locks skip it until
    // previewReady is cleared.
    if (!previewReady)
        SetPreviewFrom(*image);
    return image;
}

ZImage* ImageDef::Lock(int w, int h, bool fullDepth)
{
    return lockAt(w, h, fullDepth, QStringLiteral("Lock"));
}

ZImage* ImageDef::LockFullSize(bool fullDepth)
{
    return lockAt(Width(), Height(), fullDepth, QStringLiteral("LockFullSize"));
}

void ImageDef::Unlock(int w, int h, bool fullDepth)
{
    ImageCache& cache = ImageCache::shared();
    std::lock_guard<std::mutex> guard(cache.mutex);
    // The size and depth must be those passed to Lock, since they identify the lock.
    cache.UnlockItem(cacheKey, w, h, fullDepth);
    cache.Trim();
}

void ImageDef::Unlock(const ZImage* image)
{
    ImageCache& cache = ImageCache::shared();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.UnlockImage(image);
    cache.Trim();
}

void ImageDef::UnlockFullSize(bool fullDepth)
{
    // Matches LockFullSize only while width and height are what they were when the lock was taken.
    Unlock(Width(), Height(), fullDepth);
}

void ImageDef::SetPreviewFrom(const ZImage& image)
{
    if (!preview)
        preview = std::make_unique<ZImage>();
    // The factor comes from the image handed in, not from the file size, so a picture that was
    // locked small is reduced little or not at all.
    const int f = previewFactor(image.width(), image.height());
    image.resizeTo(*preview, image.width() / f, image.height() / f);
    // Resizing comes first, so the conversion to 8 bits handles just the reduced pixels.
    if (preview->bitsPerComponent() != 8) {
        auto converted = std::make_unique<ZImage>();
        preview->convertTo(*converted, preview->bitmapType(), 8);
        preview = std::move(converted);
    }
    previewReady = true;
}

ZImage* ImageDef::lockPreview()
{
    ImageCache& cache = ImageCache::shared();
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        // Read under the mutex because lockAt sets the flag while holding it.
        if (previewReady)
            return preview.get();
    }
    const int f = previewFactor(Width(), Height());
    // The lock is taken for its side effect: lockAt fills the preview. It is given back at once,
    // and the caller has nothing to unlock, as the record owns the preview.
    Unlock(Lock(Width() / f, Height() / f, true));
    return preview.get();
}

void ImageDef::uncache()
{
    ImageCache& cache = ImageCache::shared();
    std::lock_guard<std::mutex> guard(cache.mutex);
    // The entry itself stays in the cache, and a picture without one needs no work.
    if (ImageCacheEntry* entry = cache.FindEntry(cacheKey))
        entry->Purge();
}

bool ImageDef::IsCached(int w, int h, bool fullDepth)
{
    ImageCache& cache = ImageCache::shared();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.nextUse();
    ImageCacheEntry* entry = cache.FindEntry(cacheKey);
    return entry && entry->IsLoaded(w, h, fullDepth);
}

QString formatExifDump(const std::vector<zpic::ExifTextEntry>& entries)
{
    QString text = QStringLiteral(
        "(  Tag  ) ------------------------Value----------------------|-------------------Description-------------------\n");
    for (const zpic::ExifTextEntry& entry : entries) {
        const QString name = QString::fromUtf8(entry.name.c_str());
        QString value = QLatin1Char('"') + QString::fromUtf8(entry.value.c_str()) + QLatin1Char('"');
        // The maker-note LensID is shown as a fixed text in place of its value.
        if (entry.flag == zpic::ExifListMakerNote && name == QLatin1String("LensID"))
            value = QStringLiteral("\"Binary Value\"");
        // Flag in two decimal digits, tag in four hexadecimal ones: flag 2 with tag 0x010F starts
        // the line "(02_010f)". The texts are padded on the right to 50 characters.
        text += QStringLiteral("(%1_%2) %3 | %4")
                    .arg(entry.flag, 2, 10, QLatin1Char('0'))
                    .arg(entry.tag, 4, 16, QLatin1Char('0'))
                    .arg(value, -50)
                    .arg(QLatin1Char('"') + name + QLatin1Char('"'), -50);
        text += QLatin1Char('\n');
    }
    return text;
}

QString ImageDef::DumpExif() const
{
    zpic::LoadParams params;
    defaultLoadParams(params);
    params.flags |= zpic::LoadMetadata;
    zpic::Bitmap* bitmap = nullptr;
    zpic::FileInformation information;
    const int result = zpic::loadThumbnail(filePath.toUtf8().toStdString(), &bitmap, params, &information);
    // Freed before the result is looked at, so that both outcomes release it.
    zpic::freeFileInformation(information);
    if (result != zpic::Ok || !bitmap) {
        zpic::freeBitmap(bitmap);
        return QStringLiteral("ImageDef::DumpExif() Error\n");
    }
    zpic::ExifBlock* exif = zpic::bitmapGetExif(bitmap);
    zpic::freeBitmap(bitmap);
    if (!exif)
        return QStringLiteral("No Exif\n");
    const std::vector<zpic::ExifTextEntry> entries = zpic::exifTextList(exif);
    // The block is released separately from the bitmap, after its entries have been turned into
    // texts.
    zpic::freeExif(exif);
    return formatExifDump(entries);
}

qint64 ImageDef::MemorySize() const
{
    qint64 total = info.MemorySize() + textMemorySize(filePath) + textMemorySize(exifText) + textMemorySize(cacheKey);
    total += thumbnailImage.sizeInBytes();
    // Counted at 4 bytes per pixel: 160 x 120 gives 76800. Pixels held by the cache are not part
    // of the sum.
    if (thumbnailPixmap)
        total += 4 * qint64(thumbnailPixmap->width()) * thumbnailPixmap->height();
    if (preview && !preview->isEmpty())
        total += qint64(preview->bytesPerLine()) * preview->height();
    return total + 216;
}
