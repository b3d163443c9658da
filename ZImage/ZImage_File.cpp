// Picture files of the image record: load, save, memory encoding and cache files.

#include "ZImage.h"

#include "records/ImageLoadOptions.h"
#include "ZFileSystem.h"
#include "ZImageErrors.h"
#include "ZImageLibrary.h"
#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <QFile>
#include <QString>

using namespace zimg;

namespace {

std::string utf8(const QString& path)
{
    return path.toUtf8().toStdString();
}

// Each factor is widened before multiplying, because the product can pass the int range: 50000 x
// 30000 pixels at 4 bytes each give 6,000,000,000.
qint64 imageBytes(const zpic::Bitmap& b)
{
    return qint64(b.width) * qint64(b.height) * qint64(b.bytesPerPixel);
}

// Puts other blocks on a bitmap for the length of one save and gives the bitmap its own
// blocks back afterwards, also when the save throws.
class BlocksForSave
{
public:
    // Takes ownership of blocks, which may be null. The initialiser reads the bitmap's own pointer
    // before the body overwrites it; in any other order the original blocks could not be put back.
    BlocksForSave(zpic::Bitmap* bitmap, zpic::BitmapMetadata* blocks) : m_bitmap(bitmap), m_own(bitmap->metadata)
    {
        m_bitmap->metadata = blocks;
    }
    // Deletes what the bitmap holds at this moment, so blocks filled in after construction go too,
    // then restores the original pointer.
    ~BlocksForSave()
    {
        delete m_bitmap->metadata;
        m_bitmap->metadata = m_own;
    }
    // A copy would delete the same blocks a second time.
    BlocksForSave(const BlocksForSave&) = delete;
    BlocksForSave& operator=(const BlocksForSave&) = delete;

private:
    zpic::Bitmap* m_bitmap;
    zpic::BitmapMetadata* m_own;
};

// A deep copy of the bitmap's blocks (empty when it has none).
zpic::PictureBlocks* copyOfBlocks(const zpic::Bitmap* bitmap)
{
    zpic::PictureBlocks* copy = new zpic::PictureBlocks;
    const zpic::PictureBlocks* own = zpic::bitmapBlocks(bitmap);
    // A bitmap without blocks still yields an empty set rather than null, so save can put the
    // source picture's blocks into it unchecked.
    if (!own)
        return copy;
    copy->exif = zpic::copyExif(own->exif);
    copy->iptc = zpic::copyIptc(own->iptc);
    copy->icc = zpic::copyByteBlock(own->icc);
    copy->xmp = zpic::copyByteBlock(own->xmp);
    // A null copy means failure only where the original had that block. The partial set is deleted
    // before the throw, as nothing else holds it yet.
    if ((own->exif && !copy->exif) || (own->iptc && !copy->iptc) || (own->icc && !copy->icc)
        || (own->xmp && !copy->xmp)) {
        delete copy;
        failImage(notEnoughMemory(), 390);
    }
    return copy;
}

// Throws, before anything is decoded, when the header of the file declares a picture whose pixels
// exceed what the process may hold for one picture.
void refuseTooLarge(const QString& path, bool keepDepth, const QString& where)
{
    zpic::FileInformation header;
    // An unreadable header raises nothing here: the problem text stays empty, and the load that
    // follows is left to report the error.
    const bool known = zpic::getFileInformation(utf8(path), &header) == zpic::Ok;
    // Without keepDepth the size is judged at 8 bits per component, whatever depth the header
    // gives.
    const QString problem = known ? pictureSizeProblem(path, header.width, header.height, header.components,
                                                       keepDepth ? header.bitsPerComponent : 8)
                                  : QString();
    zpic::freeFileInformation(header);
    if (!problem.isEmpty())
        throw ZException(problem, where);
}

} // namespace

// The current picture is released first, so a later failure leaves the image empty instead of
// holding the old one.
void ZImage::load(const QString& path, int layout, bool thumbnail)
{
    release();
    zpic::LoadParams params;
    defaultLoadParams(params);
    params.flags |= 0x8610;
    params.colorModel = uint16_t(layout);
    ensureFileExists(path, QStringLiteral("Read"));
    if (!thumbnail)
        refuseTooLarge(path, true, location("ZImage", 348));
    zpic::FileInformation info;
    zpic::Bitmap* loaded = nullptr;
    const int result = thumbnail ? zpic::loadThumbnail(utf8(path), &loaded, params, &info)
                                 : zpic::loadBitmap(utf8(path), &loaded, params, &info);
    if (result == zpic::Ok) {
        bitmap = loaded;
        owned = true;
    }
    // Must come before throwGflError, which leaves the function when the load failed.
    zpic::freeFileInformation(info);
    throwGflError(result, path, location("ZImage", 348));
}

// All checks and the save parameters come first. Then a separate set of blocks is attached to the
// bitmap, changed from the source picture and written with the pixels, so the image's own metadata
// is the same after the save as before.
void ZImage::save(const QString& path, const QString& format, int level, const QString& sourcePath)
{
    if (!bitmap)
        failImage(invalidBitmap(), 358);
    if (!isStandardBits(bitmap->bitsPerComponent))
        failImage(invalidBitmap(), 359);
    if (path.isEmpty())
        failImage(invalidParameter(), 360);
    if (format.isEmpty())
        failImage(invalidParameter(), 361);

    const QString name = mapFormatName(format);
    zpic::SaveParams params = saveParamsFor(name, level);

    // The blocks written: the image's own, with those of the source picture in their place.
    zpic::PictureBlocks* blocks = copyOfBlocks(bitmap);
    // From here the guard owns the blocks: the throws below, such as the one for an unreadable
    // source picture, also free them and restore the bitmap.
    BlocksForSave attached(bitmap, blocks);
    if (!sourcePath.isEmpty()) {
        zpic::PictureBlocks* source = nullptr;
        throwGflError(zpic::loadPictureBlocks(utf8(sourcePath), &source), sourcePath, location("ZImage", 386));
        if (source) {
            // Each block the source has is moved: the one in place is freed, the pointer taken
            // over, and the source's pointer nulled so that the set deleted below no longer refers
            // to it. A block the source lacks keeps the image's own version.
            if (source->icc) {
                zpic::freeIccProfile(blocks->icc);
                blocks->icc = source->icc;
                source->icc = nullptr;
                params.flags |= zpic::SaveIccProfile;
            }
            if (source->iptc) {
                zpic::freeIptc(blocks->iptc);
                blocks->iptc = source->iptc;
                source->iptc = nullptr;
            }
            if (source->exif) {
                zpic::freeExif(blocks->exif);
                blocks->exif = source->exif;
                source->exif = nullptr;
            }
            if (source->xmp) {
                zpic::freeXmp(blocks->xmp);
                blocks->xmp = source->xmp;
                source->xmp = nullptr;
            }
            delete source;
        }
    }

    const int result = zpic::saveBitmap(utf8(path), bitmap, params);
    if (result != zpic::Ok) {
        // If ensureWritable finds a cause in the path or in the room needed for the raw pixels,
        // its error takes the place of the general one below.
        ensureWritable(path, imageBytes(*bitmap), location("ZImage", 415));
        throwGflError(result, path, location("ZImage", 416));
    }
}

void ZImage::loadFromMemory(const uint8_t* data, int size)
{
    release();
    zpic::LoadParams params;
    zpic::getDefaultLoadParams(params);
    zpic::Bitmap* loaded = nullptr;
    // A negative int turned into size_t would be a huge length, so zero and negative sizes become
    // an error without a call to the library.
    const int result = size > 0 ? zpic::loadBitmapFromMemory(data, std::size_t(size), &loaded, params, nullptr)
                                : int(zpic::ErrBadParameters);
    if (result == zpic::Ok) {
        bitmap = loaded;
        owned = true;
    }
    throwGflError(result, QString(), location("ZImage", 452));
}

// Both outputs are cleared before the checks, so a rejected call leaves null and 0. On success the
// caller receives a buffer allocated by the picture library.
void ZImage::saveToMemory(uint8_t*& data, unsigned& size, const QString& format, int level) const
{
    data = nullptr;
    size = 0;
    if (!bitmap)
        failImage(invalidBitmap(), 421);
    if (!isStandardBits(bitmap->bitsPerComponent))
        failImage(invalidBitmap(), 422);
    if (format.isEmpty())
        failImage(invalidParameter(), 423);
    const zpic::SaveParams params = saveParamsFor(mapFormatName(format), level);
    std::size_t bytes = 0;
    int result = zpic::saveBitmapIntoMemory(&data, &bytes, bitmap, params);
    // The caller's size is an unsigned int, in which 4,294,967,296 bytes would read as 0. Such a
    // result is freed and reported as lack of memory.
    if (result == zpic::Ok && bytes > 0xFFFFFFFFu) {
        zpic::freeMemory(data);
        data = nullptr;
        result = zpic::ErrNoMemory;
    }
    size = unsigned(bytes);
    throwGflError(result, QString(), location("ZImage", 441));
}

// Although const, this clears the bitmap's metadata pointer for the length of the save, so nothing
// else may read the blocks meanwhile.
void ZImage::writeCache(const QString& path) const
{
    if (!bitmap)
        failImage(invalidBitmap(), 807);
    if (path.isEmpty())
        failImage(invalidParameter(), 808);
    zpic::SaveParams params;
    zpic::getDefaultSaveParams(params);
    params.formatIndex = zpic::formatIndexByName("tiff");
    params.flags |= zpic::SaveTemporary;
    // The pixels only: a cache file carries no metadata.
    BlocksForSave none(bitmap, nullptr);
    const int result = zpic::saveBitmap(utf8(path), bitmap, params);
    if (result != zpic::Ok) {
        ensureWritable(path, imageBytes(*bitmap), QStringLiteral("ID_WriteToCache"));
        throwGflError(result, path, QStringLiteral("ID_WriteToCache"));
    }
}

// Needs an empty image: unlike load, it refuses the call when a picture is already held.
void ZImage::readCache(const QString& path, bool keepDepth)
{
    if (bitmap)
        failImage(invalidBitmap(), 637);
    if (path.isEmpty())
        failImage(invalidParameter(), 638);
    zpic::LoadParams params;
    defaultLoadParams(params);
    params.flags |= 0x8000;
    if (keepDepth)
        params.flags |= 0x200;
    ensureFileExists(path, QStringLiteral("ID_Read"));
    refuseTooLarge(path, keepDepth, QStringLiteral("ID_Read"));
    zpic::FileInformation info;
    zpic::Bitmap* loaded = nullptr;
    const int result = zpic::loadBitmap(utf8(path), &loaded, params, &info);
    if (result == zpic::Ok) {
        bitmap = loaded;
        owned = true;
    }
    throwGflError(result, path, QStringLiteral("ID_Read"));
    zpic::freeFileInformation(info);
}

void ZImage::readCacheScaled(const QString& path, bool keepDepth, int width, int height)
{
    if (bitmap)
        failImage(invalidBitmap(), 682);
    if (path.isEmpty())
        failImage(invalidParameter(), 683);
    // The picture is read at full size into a temporary and then resampled, so both sizes are in
    // memory for a while.
    ZImage full;
    full.readCache(path, keepDepth);
    full.resizeTo(*this, width, height);
}

void ZImage::changeColorDepth(int mode, int flags)
{
    if (!bitmap)
        failImage(invalidBitmap(), 830);
    if (bitmap->bitsPerComponent != 8)
        failImage(invalidBitmap(), 831);
    // A failed conversion leaves the owned flag as it was; it changes only after success.
    const int result = zpic::changeColorDepth(bitmap, mode, flags, owned);
    if (result == zpic::Ok)
        owned = true;  // the new pixels are the bitmap's own
    throwGflError(result, QString(), QStringLiteral("Convert"));
}
