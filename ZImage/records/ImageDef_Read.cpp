// Reading a picture record from its file without decoding its pixels, and the registry that
// shares one live record per path through the shared picture cache.

#include "records/ImageDef.h"

#include "camera/CameraDatabase.h"
#include "records/ImageCache.h"
#include "records/ImageLoadOptions.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace {

std::string utf8(const QString& path)
{
    // The picture library is called with narrow strings, so each path handed to it from here is
    // encoded as UTF-8.
    return path.toUtf8().toStdString();
}

// Compares the tail of the path without regard to case, so ".NEF" matches "a.nef". An ending given
// without its dot matches any name that ends in those letters.
bool endsWithAny(const QString& path, std::initializer_list<const char*> endings)
{
    for (const char* ending : endings) {
        if (path.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// Decides from the header alone whether the colour layout can be processed. The colour model and
// the description are both searched for Lab and CMYK, so either one is enough to mark the layout
// unusable. The channel count of 3 or 4 is not demanded of Photoshop files.
bool ImageDef::AcceptsLayout(const QString& path, const zpic::FileInformation& info)
{
    const QString description = QString::fromStdString(info.description);
    const int model = info.colorModel;
    const int components = info.components;
    const bool photoshop = endsWithAny(path, {"psd", "psb"});
    const bool unusable = model == zpic::ColorModelLab || description.contains(QLatin1String("LAB"), Qt::CaseInsensitive)
        || model == zpic::ColorModelCMYK || description.contains(QLatin1String("CMYK"), Qt::CaseInsensitive)
        || ((components != 3 && components != 4) && !photoshop) || description == QLatin1String("TIFF tiled");
    if (!unusable)
        return true;
    // Second chance for Photoshop files: a CMYK "a.psd" with 4 components is unusable by the test
    // above but accepted here, while the same layout in a JPEG is refused.
    if (photoshop && components > 2)
        return true;
    // Only a single-channel refusal adds a warning here; the other refusals are silent and get
    // their wording from layoutRefusal.
    if (components == 1)
        ImageDef::appendPictureWarning(QFileInfo(path).fileName()
                                       + QCoreApplication::translate("ImageDef", ": gray pictures are not supported.")
                                       + QLatin1Char('\n'));
    return false;
}

namespace {

// The thumbnail bounded by the preview limits, keeping its proportions.
void boundThumbnail(ZImage& thumbnail, int maxWidth, int maxHeight)
{
    // Only shrinks: a thumbnail already inside both limits is left as it is.
    const int w = thumbnail.width();
    const int h = thumbnail.height();
    if (w <= maxWidth && h <= maxHeight)
        return;
    // The smaller ratio wins so that both sides fit. For 160x120 within 100x100 the ratios are
    // 0.625 and 0.833, giving 100x75.
    const double scale = std::min(double(maxWidth) / w, double(maxHeight) / h);
    // A very flat picture would round to zero: 1000x2 within 100x100 scales to a height of 0.2,
    // which is raised to 1.
    const int bw = std::max(1, int(w * scale));
    const int bh = std::max(1, int(h * scale));
    ZImage bounded;
    thumbnail.resizeTo(bounded, bw, bh);
    thumbnail = bounded;
}

// Fills two reduced images from the one decoded thumbnail: a preview whose size is a whole
// fraction of the full picture, and a thumbnail centred on a canvas of exactly the preview limits.
// The thumbnail passed in may be replaced by its bounded version.
void makePreviewAndThumbnail(ImageDef& record, ZImage& thumbnail)
{
    const ImageLoadSettings& settings = ImageLoadSettings::current();
    const int tw = settings.previewMaxWidth;
    const int th = settings.previewMaxHeight;

    const int w = record.width;
    const int h = record.height;
    // Halves the divisor until one side reaches its limit or the divisor is 1. For 6000x4000 with
    // limits of 1000x1000, the sides at 32, 16 and 8 are 187x125, 375x250 and 750x500, so it stops
    // at 4 with a preview of 1500x1000.
    int f = 32;
    while (w / f < tw && h / f < th && f > 1)
        f /= 2;
    record.preview = std::make_unique<ZImage>();
    // Has to come before boundThumbnail, so that the preview is made from the thumbnail as it was
    // decoded and not from the shrunken one.
    thumbnail.resizeTo(*record.preview, std::max(1, w / f), std::max(1, h / f));

    boundThumbnail(thumbnail, tw, th);

    ZImage canvas(tw, th, thumbnail.bitmapType(), thumbnail.bitsPerComponent(), true);
    // Centres the thumbnail; 100x75 on a 100x100 canvas is placed at 0, 12.
    thumbnail.pasteInto(canvas, (tw - thumbnail.width()) / 2, (th - thumbnail.height()) / 2);
    canvas.toQImage(record.thumbnailImage);
}

// Picks the lens model from the known lens type. A negative type falls back on the focal length:
// 15 mm gives model 1, while 16 mm or more, or a focal length of 0, gives model 0. A type above 1
// leaves the model as it was.
void applyLensModel(ImageDef& record)
{
    const int t = ImageDef::lensTypeOf(record.info.maker, record.info.lensId);
    const float focal = float(record.info.focal35mm);
    if (t == 1 || (t < 0 && focal != 0.0f && focal < 16.0f))
        record.lensModel = 1;
    else if (t == 0 || t < 0)
        record.lensModel = 0;
}

// Applies the user's EXIF setting over what the file supplied. Mode 1 fills in defaults only where
// the file gave no values; mode 2 replaces the values in every case, including the k1 to k3
// coefficients that mode 1 leaves alone. Other modes change nothing.
void applyExifMode(ImageDef& record)
{
    const ImageLoadSettings& settings = ImageLoadSettings::current();
    if (settings.exifMode == 1) {
        if (!record.hasExifValues) {
            record.hasExifValues = true;
            record.info.cropFactor = 1.0;
            record.info.focal35mm = double(settings.exifDefaultFocal35mm);
            record.lensModel = settings.exifDefaultLensModel;
        }
    } else if (settings.exifMode == 2) {
        record.hasExifValues = true;
        record.info.cropFactor = 1.0;
        record.info.focal35mm = double(settings.exifForcedFocal35mm);
        record.info.k1 = double(settings.exifForcedK1);
        record.info.k2 = double(settings.exifForcedK2);
        record.info.k3 = double(settings.exifForcedK3);
        record.lensModel = settings.exifForcedLensModel;
    }
}

} // namespace

// Also marks the values as present, which keeps the defaults of EXIF mode 1 from replacing them if
// applyExifMode runs afterwards.
void ImageDef::SetInfo(const PictureInfo& value)
{
    info = value;
    hasExifValues = true;
}

namespace {

// One reason per thread, so reads running in parallel do not overwrite each other's;
// lastReadRefusal must therefore be asked on the thread that did the read.
thread_local QString readRefusal;

// Records why the file is refused; false, for the caller to return.
bool refuseRead(const QString& why)
{
    readRefusal = why;
    return false;
}

// Why the colour layout of a file's header cannot be processed.
QString layoutRefusal(const zpic::FileInformation& info)
{
    const QString description = QString::fromStdString(info.description);
    const auto tr = [](const char* text) { return QCoreApplication::translate("ImageDef", text); };
    if (info.colorModel == zpic::ColorModelLab || description.contains(QLatin1String("LAB"), Qt::CaseInsensitive))
        return tr("Lab pictures are not supported");
    if (info.colorModel == zpic::ColorModelCMYK || description.contains(QLatin1String("CMYK"), Qt::CaseInsensitive))
        return tr("CMYK pictures are not supported");
    if (description == QLatin1String("TIFF tiled"))
        return tr("tiled TIFF pictures are not supported");
    if (info.components == 1)
        return tr("gray pictures are not supported");
    return tr("pictures of %1 channels are not supported").arg(info.components);
}

} // namespace

QString ImageDef::lastReadRefusal()
{
    return readRefusal;
}

// Builds a new record that the caller owns; the cache is not touched. The checks run from cheap to
// costly: name, file, side file, header, layout, size, and only then the thumbnail. On failure it
// returns false, out stays null and the reason is kept for lastReadRefusal.
bool ImageDef::ReadInfo(const QString& path, ImageDef*& out, bool thumbnailMode)
{
    cameraDatabase().load();
    lensDatabase().load();
    out = nullptr;
    readRefusal.clear();
    // Only a file can be a picture: a folder opens like a file but gives a reader no picture
    // to find, and a name holding a NUL character would name the file before it.
    if (path.contains(QChar(0)))
        return refuseRead(QCoreApplication::translate("ImageDef", "the name holds a NUL character"));
    if (!QFileInfo(path).isFile())
        return refuseRead(QFileInfo::exists(path) ? QCoreApplication::translate("ImageDef", "it is not a file")
                                                  : QCoreApplication::translate("ImageDef", "the file does not exist"));
    const ImageLoadSettings& settings = ImageLoadSettings::current();
    if (settings.isSideFile(path))
        return refuseRead(QCoreApplication::translate("ImageDef", "it is a side file, not a picture"));

    zpic::LoadParams params;
    defaultLoadParams(params);
    params.flags |= zpic::LoadForceLayout | zpic::LoadMetadata | zpic::LoadFileInformation;
    params.colorModel = zpic::LayoutRGBA;

    const std::string file = utf8(path);
    zpic::FileInformation information;
    const int headerResult = zpic::getFileInformation(file, &information);
    if (headerResult != zpic::Ok) {
        const QString why = pictureFailureReason(headerResult);
        zpic::freeFileInformation(information);
        return refuseRead(why);
    }
    // A refused layout is known from the header: nothing is decoded for it.
    if (!AcceptsLayout(path, information)) {
        // The reason is worked out before the header information is freed, because it reads the
        // description held there.
        const QString why = layoutRefusal(information);
        zpic::freeFileInformation(information);
        return refuseRead(why);
    }
    // So is a picture whose pixels could never be held, where its thumbnail would be decoded:
    // nothing of it is read, not even its reduced thumbnail. (The information alone can still
    // be read: the picture's locks refuse it.)
    const QString tooLarge = thumbnailMode ? pictureSizeProblem(path, information.width, information.height,
                                                                information.components, information.bitsPerComponent)
                                           : QString();
    if (!tooLarge.isEmpty()) {
        appendPictureWarning(tooLarge + QLatin1Char('\n'));
        const QString why = pictureSizeReason(information.width, information.height, information.components,
                                              information.bitsPerComponent);
        zpic::freeFileInformation(information);
        return refuseRead(why);
    }
    ZImage thumbnail;
    if (thumbnailMode) {
        zpic::Bitmap* bitmap = nullptr;
        zpic::FileInformation thumbInformation;
        const int result = zpic::loadThumbnail(file, &bitmap, params, &thumbInformation);
        zpic::freeFileInformation(thumbInformation);
        // A result of Ok without a bitmap counts as a failure too, and is reported as a bad
        // bitmap.
        if (result != zpic::Ok || !bitmap) {
            const QString why = pictureFailureReason(result != zpic::Ok ? result : int(zpic::ErrBadBitmap));
            zpic::freeBitmap(bitmap);
            zpic::freeFileInformation(information);
            return refuseRead(why);
        }
        thumbnail.bitmap = bitmap;
        thumbnail.owned = true;
    }
    auto record = std::make_unique<ImageDef>();
    record->filePath = path;
    record->width = information.width;
    record->height = information.height;
    record->componentsPerPixel = information.components;
    record->bitsPerComponent = information.bitsPerComponent;
    // Made by the same function that lookUp uses for its search key, so a registered record is
    // found again under its path.
    record->cacheKey = ImageCache::keyOf(path);

    // The blocks come with the thumbnail, or are read on their own without the pixels.
    zpic::PictureBlocks* ownBlocks = nullptr;
    const zpic::PictureBlocks* blocks = nullptr;
    if (thumbnailMode) {
        makePreviewAndThumbnail(*record, thumbnail);
        // These blocks belong to the thumbnail's bitmap and are only borrowed, so the thumbnail
        // has to outlive their use below.
        blocks = zpic::bitmapBlocks(thumbnail.bitmap);
    } else if (zpic::loadPictureBlocks(file, &ownBlocks) == zpic::Ok) {
        blocks = ownBlocks;
    }
    // Frees the separately read blocks on return; in thumbnail mode it holds null. If no blocks
    // could be read the record is still returned, just without metadata.
    std::unique_ptr<zpic::PictureBlocks> ownedBlocks(ownBlocks);
    if (blocks) {
        record->hasIccProfile = blocks->icc != nullptr;
        record->hasIptc = blocks->iptc != nullptr;
        record->hasXmp = blocks->xmp != nullptr;
        if (blocks->icc)
            record->metadata.setIccProfile(blocks->icc);
        if (blocks->iptc)
            record->metadata.setIptc(blocks->iptc);
        if (blocks->xmp)
            record->metadata.setXmp(blocks->xmp);
    }

    record->isRaw = endsWithAny(path, {".ARW", ".CRW", ".CR2", ".RAF", ".NEF", ".DNG", ".SRF", ".SR2", ".ORF", ".MRW",
                                       ".PEF", ".MEF", ".MOS"});
    record->isHdr = endsWithAny(path, {".HDR", ".EXR"});

    if (blocks && blocks->exif) {
        record->metadata.setExif(blocks->exif);
        // The EXIF values have to be read before applyLensModel, which works from the maker, lens
        // id and focal length they supply.
        const std::vector<zpic::ExifTextEntry> list = zpic::exifTextList(blocks->exif);
        ReadExif(*record, &list, blocks->exif);
        if (record->hasExifValues)
            applyLensModel(*record);
    }
    // Runs last, and also for files without EXIF, so that forced settings win over the values and
    // the lens model taken from the file.
    applyExifMode(*record);
    zpic::freeFileInformation(information);
    out = record.release();
    return true;
}

// Reads the file again into this same object, so pointers to the record stay valid. The read comes
// first: if it fails, the record is left unchanged.
bool ImageDef::refresh()
{
    ImageDef* fresh = nullptr;
    if (!ReadInfo(filePath, fresh, true))
        return false;
    std::unique_ptr<ImageDef> owned(fresh);
    uncache();
    // The lens model and the fisheye circle may have been adjusted since the first read, so they
    // are saved before the assignment overwrites them and put back after it.
    const int keptModel = lensModel;
    const double keptRadius = fisheyeRadius;
    const double keptX = fisheyeCoffX;
    const double keptY = fisheyeCoffY;
    const double keptAux = lensAux;
    const quint32 keptAuxInt = lensAuxInt;
    const double keptConfidence = fisheyeCircleConfidence;
    *this = *fresh;
    // The blocks are the file's as well; a refresh must not keep those of the old file.
    metadata.assign(fresh->metadata);
    lensModel = keptModel;
    fisheyeRadius = keptRadius;
    fisheyeCoffX = keptX;
    fisheyeCoffY = keptY;
    lensAux = keptAux;
    lensAuxInt = keptAuxInt;
    // The circle stays whole: a circle set by hand keeps its confidence with its centre and radius.
    fisheyeCircleConfidence = keptConfidence;
    ImageCache& cache = ImageCache::shared();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.Detach(fresh->cacheKey);
    return true;
}

// Returns the shared record without counting a hold, so the pointer does not keep the record
// alive; use hold for that.
bool ImageDef::fromPath(const QString& path, ImageDef*& out, bool thumbnailMode)
{
    return lookUp(path, out, thumbnailMode, false);
}

// Each successful call adds one hold, which the returned pointer gives back through giveBack when
// its last copy goes. On failure it returns null, and lastReadRefusal has the reason.
std::shared_ptr<ImageDef> ImageDef::hold(const QString& path, bool thumbnailMode)
{
    ImageDef* record = nullptr;
    if (!lookUp(path, record, thumbnailMode, true) || !record)
        return nullptr;
    return std::shared_ptr<ImageDef>(record, &ImageDef::giveBack);
}

// The last hold deletes the record: with two holds the first call leaves 1 and returns, the second
// reaches 0, detaches and deletes. Counting and detaching share one lock with lookUp, so no thread
// can pick up the record between them.
void ImageDef::giveBack(ImageDef* record)
{
    {
        ImageCache& cache = ImageCache::shared();
        std::lock_guard<std::mutex> guard(cache.mutex);
        if (--record->m_holds > 0)
            return;
        cache.Detach(record->cacheKey);
    }
    delete record;
}

// Looks in the cache first and reads the file only on a miss. The thumbnail mode matters only for
// that read: a record already registered is returned as it is.
bool ImageDef::lookUp(const QString& path, ImageDef*& out, bool thumbnailMode, bool takeHold)
{
    ImageCache& cache = ImageCache::shared();
    const QString key = ImageCache::keyOf(path);
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        const ImageCacheEntry* entry = cache.FindEntry(key);
        out = entry ? entry->picture.data() : nullptr;
        // Counted under the same lock as the search; otherwise the last holder could delete the
        // record before this hold is taken.
        if (out && takeHold)
            ++out->m_holds;
    }
    // A hit never reaches ReadInfo, so an older refusal on this thread has to be cleared here.
    readRefusal.clear();
    if (out)
        return true;
    ImageDef* record = nullptr;
    // The file is read without the lock, so a slow read does not block other threads. Two threads
    // may therefore read the same path at once, which is why the entry is searched again below.
    if (!ReadInfo(path, record, thumbnailMode))
        return false;
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        // Counted before the record is registered, so that it already has its holder when other
        // threads can find it.
        if (takeHold)
            ++record->m_holds;
        ImageCacheEntry* entry = cache.FindEntry(record->cacheKey);
        if (entry && entry->picture.isNull() && !entry->Matches(*record)) {
            // The entry of a record that died, made for a file that has changed since: its
            // pixels are not this file's.
            cache.Detach(record->cacheKey);
            entry = nullptr;
        }
        if (!entry)
            cache.FindOrCreateEntry(*record);
        else if (entry->picture.isNull())
            entry->picture = record;  // the entry of a record that died: its pixels stay shared
        // Otherwise another thread registered its record first; this one stays private.
    }
    out = record;
    return true;
}

// Only asks the cache: it never reads the file and adds no hold.
ImageDef* ImageDef::FindRegistered(const QString& path)
{
    return ImageCache::shared().FindPicture(path);
}

// Deletes the record whatever its hold count. It must not be given one that a pointer from hold
// still owns, because giveBack would later run on the deleted record.
void ImageDef::Release(ImageDef* record)
{
    if (!record)
        return;
    {
        ImageCache& cache = ImageCache::shared();
        std::lock_guard<std::mutex> guard(cache.mutex);
        cache.Detach(record->cacheKey);
    }
    delete record;
}

void ImageDef::ReleasePath(const QString& path)
{
    // A path without a registered record yields null, which Release ignores.
    Release(FindRegistered(path));
}

// Judges by existence and extension alone, without opening the file, so a true result does not
// promise that ReadInfo will accept it.
bool ImageDef::IsPictureFile(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return false;
    // Only the last suffix counts, in lower case: "a.b.TIF" is tested as ".tif".
    const QString extension = QLatin1Char('.') + file.suffix().toLower();
    if (extension == QLatin1String(".mos"))
        return true;
    return zpic::hasGoodExtension(extension.toLocal8Bit().constData());
}
