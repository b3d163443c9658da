/*
 * Keeps one owned bitmap header behind a public pointer and lets the picture layer move lines
 * through callbacks instead of a pixel buffer. allocate or load creates the header, the setters
 * and copy methods attach metadata blocks to it, and save writes it out with lines taken from the
 * provider. Without a header the setters and copiers return silently, while save throws. Both
 * allocate and load free the previous header, so a pointer taken from bitmap earlier must not be
 * used afterwards.
 */
#include "ZImageVirtual.h"

#include "records/ImageLoadOptions.h"
#include "records/PictureMetadata.h"
#include "ZFileSystem.h"
#include "ZImageErrors.h"
#include "ZImageLibrary.h"

#include <cstring>

using namespace zimg;

namespace {

[[noreturn]] void failVirtual(const QString& message, int line)
{
    fail(message, "ZImageVirtual", line);
}

std::string utf8(const QString& path)
{
    return path.toUtf8().toStdString();
}

} // namespace

ZImageVirtual::ZImageVirtual(int width, int height, int layout, int bits, int dpi)
{
    allocate(width, height, layout, bits, dpi);
}

ZImageVirtual::~ZImageVirtual()
{
    zpic::freeBitmap(bitmap);
    bitmap = nullptr;
}

void ZImageVirtual::allocate(int width, int height, int layout, int bits, int dpi)
{
    // The header stores the layout in 16 bits, where 0x10010 would turn into 0x10, so anything
    // outside 0..0xFFFF counts as having no components.
    const int components = (layout >= 0 && layout <= 0xFFFF) ? zpic::componentsOfLayout(unsigned(layout)) : 0;
    if (components == 0 || width < 0 || height < 0)
        failVirtual(invalidParameter(), 66);
    const int bytesPerPixel = components * (bits >> 3);
    // The old header goes only once the arguments have passed, and the pointer is cleared at once,
    // so an allocation failure below leaves null rather than a freed address.
    zpic::freeBitmap(bitmap);
    bitmap = nullptr;
    zpic::Bitmap* b = zpic::allocBitmap();
    if (!b)
        failVirtual(notEnoughMemory(), 74);
    b->type = uint16_t(layout);
    b->origin = 0;
    b->width = width;
    b->height = height;
    // Multiplied in 64 bits because the product can pass the int range: 200000000 pixels of 16
    // bytes give 3200000000, which still fits uint32_t.
    b->bytesPerLine = uint32_t(int64_t(width) * bytesPerPixel);
    b->linePadding = 1;
    b->bitsPerComponent = uint16_t(bits);
    b->componentsPerPixel = uint16_t(components);
    b->bytesPerPixel = uint16_t(bytesPerPixel);
    b->xdpi = uint16_t(dpi);
    b->ydpi = uint16_t(dpi);
    b->transparentIndex = -1;
    b->colorUsed = (layout == zpic::LayoutGrey || layout == zpic::LayoutPalette) ? 256 : 0;
    if (layout == zpic::LayoutPalette)
        b->colorMap = static_cast<uint8_t*>(zpic::allocMemory(zpic::kColorMapBytes));
    bitmap = b;
}

void ZImageVirtual::setMetadata(const PictureMetadata& metadata)
{
    if (!bitmap)
        return;
    bool ok = zpic::bitmapSetExif(bitmap, metadata.exif());
    if (metadata.iccProfile()) {
        const zpic::IccProfile* icc = metadata.iccProfile();
        // An empty profile still asks for one byte, so that null means exhaustion and not a
        // request for nothing. The filled buffer is handed to the header and not freed here.
        uint8_t* bytes = static_cast<uint8_t*>(zpic::allocMemory(icc->length ? icc->length : 1));
        if (bytes) {
            if (icc->length)
                std::memcpy(bytes, icc->data, icc->length);
            // The setter stands left of && so that it runs even when an earlier block failed; one
            // throw at the end covers them all.
            ok = zpic::bitmapSetIccProfile(bitmap, bytes, icc->length) && ok;
        } else {
            ok = false;
        }
    } else {
        zpic::bitmapSetIccProfile(bitmap, nullptr, 0);
    }
    ok = zpic::bitmapSetIptc(bitmap, metadata.iptc()) && ok;
    ok = zpic::bitmapSetXmp(bitmap, metadata.xmp()) && ok;
    if (!ok)
        Z_THROW(notEnoughMemory());
}

void ZImageVirtual::save(const QString& path, const QString& format, zpic::SaveLineProvider provider, void* user, int level)
{
    if (!bitmap)
        failVirtual(invalidBitmap(), 106);
    if (path.isEmpty())
        failVirtual(invalidParameter(), 107);
    if (format.isEmpty())
        failVirtual(invalidParameter(), 108);
    if (!isStandardBits(bitmap->bitsPerComponent))
        failVirtual(invalidBitmap(), 109);
    const QString name = mapFormatName(format);
    zpic::SaveParams params = saveParamsFor(name, level);
    params.lineProvider = provider;
    params.lineUser = user;
    params.flags |= zpic::SaveIccProfile;
    const int result = zpic::saveBitmap(utf8(path), bitmap, params);
    if (result != zpic::Ok) {
        ensureWritable(path, 100000000, location("ZImageVirtual", 130));
        throwGflError(result, path, location("ZImageVirtual", 131));
    }
}

void ZImageVirtual::load(const QString& path, zpic::LoadLineReceiver receiver, void* user, int layout)
{
    zpic::freeBitmap(bitmap);
    bitmap = nullptr;
    zpic::LoadParams params;
    defaultLoadParams(params);
    params.flags |= 0x8610;
    params.colorModel = uint16_t(layout);
    params.lineReceiver = receiver;
    params.lineUser = user;
    ensureFileExists(path, QStringLiteral("Read"));
    zpic::FileInformation info;
    zpic::Bitmap* header = nullptr;
    const int result = zpic::loadBitmap(utf8(path), &header, params, &info);
    // Stored before the result is examined, so a header delivered along with an error still
    // belongs to this object and the destructor frees it.
    bitmap = header;
    throwGflError(result, path, location("ZImageVirtual", 162));
    zpic::freeFileInformation(info);
}

void ZImageVirtual::setExifWithPosition(const zpic::ExifBlock* exif)
{
    if (!bitmap || !exif)
        return;
    if (!zpic::bitmapSetExif(bitmap, exif))
        Z_THROW(notEnoughMemory());
    if (bitmap->xOffset == 0 && bitmap->yOffset == 0)
        return;
    // The tags go into a separate block that is attached again and then freed here, on success and
    // failure alike. An xOffset of 12 becomes the rational 12/1.
    zpic::ExifBlock* copy = zpic::bitmapGetExif(bitmap);
    if (!copy)
        Z_THROW(notEnoughMemory());
    const bool ok = zpic::setExifRational(copy, zpic::ExifDirImage, 0x11E, uint32_t(bitmap->xOffset), 1)
                    && zpic::setExifRational(copy, zpic::ExifDirImage, 0x11F, uint32_t(bitmap->yOffset), 1)
                    && zpic::bitmapSetExif(bitmap, copy);
    zpic::freeExif(copy);
    if (!ok)
        Z_THROW(notEnoughMemory());
}

void ZImageVirtual::copyIccProfileFrom(const QString& path)
{
    if (!bitmap)
        return;
    zpic::PictureBlocks* blocks = nullptr;
    throwGflError(zpic::loadPictureBlocks(utf8(path), &blocks), path, location("ZImageVirtual", 193));
    bool ok = true;
    if (blocks && blocks->icc) {
        // A temporary header borrows the loaded blocks because the copy function takes bitmaps; it
        // lets go of them before blocks is deleted. A file without a profile leaves the target as
        // it was.
        zpic::Bitmap source;
        source.metadata = blocks;
        ok = zpic::bitmapCopyIccProfile(&source, bitmap);
        source.metadata = nullptr;
    }
    delete blocks;
    if (!ok)
        Z_THROW(notEnoughMemory());
}

void ZImageVirtual::copyIptcFrom(const QString& path)
{
    if (!bitmap)
        return;
    zpic::PictureBlocks* blocks = nullptr;
    throwGflError(zpic::loadPictureBlocks(utf8(path), &blocks), path, location("ZImageVirtual", 217));
    // A file without an IPTC block counts as success, and the header keeps what it has.
    const bool ok = !blocks || !blocks->iptc || zpic::bitmapSetIptc(bitmap, blocks->iptc);
    delete blocks;
    if (!ok)
        Z_THROW(notEnoughMemory());
}
