/*
 * Manages the life of the bitmap record behind an image and runs a few sample passes directly on
 * its pixels. Allocation and deep copying both drop the present record first, build the new one in
 * a local pointer and attach it to the image as the last step before any clearing, so a failure
 * leaves the image empty. The ownership flag is shared state: release reads it to decide whether
 * the pixel buffer goes with the record, and an empty image has it set to true. The sample passes
 * step through lines by the stored stride, so padding is neither read nor changed.
 */
#include "ZImage.h"

#include "ZImageErrors.h"
#include "ZImageMemory.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace zimg;

ZImage::ZImage() = default;

// The member initialisers make the image empty before allocate runs. If allocate throws here the
// destructor does not run, and nothing leaks because the unfinished record has already been freed.
ZImage::ZImage(int width, int height, int layout, int bits, bool zeroFill, void* data, int stride)
{
    allocate(width, height, layout, bits, zeroFill, data, stride);
}

ZImage::ZImage(const ZImage& other)
{
    copyFrom(other);
}

ZImage& ZImage::operator=(const ZImage& other)
{
    if (&other != this)
        copyFrom(other);
    return *this;
}

ZImage::~ZImage()
{
    release();
}

void ZImage::takeFrom(ZImage& other) noexcept
{
    // Without this test, release would destroy the very record that is about to be taken over.
    if (&other == this)
        return;
    release();
    bitmap = other.bitmap;
    owned = other.owned;
    other.bitmap = nullptr;
    // An empty image must count as owning, otherwise the flag would no longer match the next
    // record.
    other.owned = true;
}

void ZImage::allocate(int width, int height, int layout, int bits, bool zeroFill, void* data, int stride)
{
    // An unchanged geometry keeps the header and the buffer, also a wrapped one.
    if (bitmap && !data && bitmap->width == width && bitmap->height == height
        && bitmap->type == layout && bitmap->bitsPerComponent == bits) {
        if (zeroFill && bitmap->data)
            std::memset(bitmap->data, 0, zpic::pixelBytes(*bitmap));
        return;
    }

    release();

    // The range test comes before the narrowing to 16 bits in the record; a layout of 65537 would
    // otherwise be stored as 1.
    const int components = (layout >= 0 && layout <= 0xFFFF) ? zpic::componentsOfLayout(unsigned(layout)) : 0;
    if (components == 0 || !isStandardBits(bits) || width < 0 || height < 0)
        failImage(invalidParameter(), 256);
    const int bytesPerPixel = components * (bits >> 3);
    // Computed in 64 bits because a large width times up to 16 bytes per pixel can exceed 32 bits.
    const int64_t lineBytes = int64_t(width) * bytesPerPixel;
    int64_t stride64;
    if (data) {
        // Since lineBytes is never negative here, this also refuses negative strides, so a
        // bottom-up buffer cannot be wrapped.
        if (stride < lineBytes)
            failImage(invalidParameter(), 256);
        stride64 = stride;
    } else {
        // Rounds up to a multiple of 4: five RGB pixels of 8 bits take 15 bytes, giving a stride
        // of 16.
        stride64 = (lineBytes + 3) / 4 * 4;
        if (stride64 > std::numeric_limits<int32_t>::max())
            failImage(invalidParameter(), 256);
    }

    zpic::Bitmap* b = zpic::allocBitmap();
    if (!b)
        failImage(notEnoughMemory(), 263);

    b->bytesPerLine = uint32_t(stride64);
    const std::size_t bufferBytes = std::size_t(height) * std::size_t(stride64);
    if (data) {
        b->data = static_cast<uint8_t*>(data);
        b->linePadding = (stride64 % 4 == 0) ? 4 : 2;
        owned = false;
    } else {
        // At least one byte, so that an empty raster still gets a buffer of its own.
        b->data = static_cast<uint8_t*>(memAlloc(bufferBytes ? bufferBytes : 1, "File: \"ZImage\" Line: 276"));
        if (!b->data) {
            zpic::freeBitmap(b);
            failImage(notEnoughMemory(), 276);
        }
        b->linePadding = 4;
        owned = true;
    }

    b->type = uint16_t(layout);
    b->origin = 0;
    b->width = width;
    b->height = height;
    b->bitsPerComponent = uint16_t(bits);
    b->componentsPerPixel = uint16_t(components);
    b->bytesPerPixel = uint16_t(bytesPerPixel);
    b->xdpi = 0;
    b->ydpi = 0;
    b->transparentIndex = -1;
    b->colorUsed = (layout == Grey || layout == Palette) ? 256 : 0;
    if (layout == Palette) {
        // A missing colour map is not an error: the raster is still usable as indices.
        b->colorMap = static_cast<uint8_t*>(memAlloc(zpic::kColorMapBytes, "File: \"ZImage\" Line: 290"));
        if (b->colorMap)
            std::memset(b->colorMap, 0, zpic::kColorMapBytes);
    }
    b->comment = nullptr;
    b->metadata = nullptr;
    b->name = nullptr;
    b->xOffset = 0;
    b->yOffset = 0;
    bitmap = b;

    if (zeroFill)
        std::memset(b->data, 0, bufferBytes);
}

void ZImage::release()
{
    if (!bitmap)
        return;
    // freeBitmap also frees the buffers still attached to the record, so an outside buffer has to
    // be detached first.
    if (!owned) {
        bitmap->data = nullptr;   // the outside buffer is its owner's
        owned = true;
    }
    zpic::freeBitmap(bitmap);
    bitmap = nullptr;
}

void ZImage::copyFrom(const ZImage& source)
{
    if (&source == this)
        return;
    release();
    if (!source.bitmap)
        return;
    const zpic::Bitmap& s = *source.bitmap;

    zpic::Bitmap* b = zpic::allocBitmap();
    if (!b)
        failImage(notEnoughMemory(), 106);
    *b = s;
    // None of the source's buffers may end up in the copy.
    b->data = nullptr;
    b->colorMap = nullptr;
    b->comment = nullptr;
    b->metadata = nullptr;
    b->name = nullptr;

    // The byte count follows the source's stride, so lines keep their spacing. With the pointers
    // cleared above, freeing the unfinished copy on a later failure cannot touch the source's
    // buffers.
    const std::size_t bytes = zpic::pixelBytes(s);
    b->data = static_cast<uint8_t*>(memAlloc(bytes ? bytes : 1, "File: \"ZImage\" Line: 111"));
    if (!b->data) {
        zpic::freeBitmap(b);
        failImage(notEnoughMemory(), 111);
    }
    if (s.data && bytes)
        std::memcpy(b->data, s.data, bytes);

    if (s.colorMap) {
        b->colorMap = static_cast<uint8_t*>(memAlloc(zpic::kColorMapBytes, "File: \"ZImage\" Line: 124"));
        if (!b->colorMap) {
            zpic::freeBitmap(b);
            failImage(notEnoughMemory(), 124);
        }
        std::memcpy(b->colorMap, s.colorMap, zpic::kColorMapBytes);
    }

    if (s.name) {
        const std::size_t n = std::strlen(s.name) + 1;
        b->name = static_cast<char*>(memAlloc(n, "ZImage"));
        if (!b->name) {
            zpic::freeBitmap(b);
            Z_THROW(notEnoughMemory());
        }
        std::memcpy(b->name, s.name, n);
    }

    bitmap = b;
    // The copy owns its pixels even when the source only wraps an outside buffer.
    owned = true;
}

void ZImage::clear()
{
    if (!bitmap)
        throw ZException(invalidBitmap(), QStringLiteral("File: \"ZImage/ZImage\" Line: 146"));
    if (bitmap->data)
        std::memset(bitmap->data, 0, zpic::pixelBytes(*bitmap));
}

void ZImage::setResolution(int dpi)
{
    if (!bitmap)
        failImage(invalidBitmap(), 457);
    // Only the low 16 bits survive: 70000 is stored as 4464.
    bitmap->xdpi = uint16_t(dpi);
    bitmap->ydpi = uint16_t(dpi);
}

int ZImage::checkFloatSamples() const
{
    const int w = bitmap->width;
    const int h = bitmap->height;
    const int n = w * bitmap->componentsPerPixel;
    for (int y = 0; y < h; ++y) {
        const float* p = reinterpret_cast<const float*>(line(y));
        for (int i = 0; i < n; ++i) {
            const double v = p[i];
            // Exactly 1e9 still passes. A NaN fails this comparison and the next one, and is
            // caught only by the self-comparison below.
            if (v > 1e9)
                return 1;
            if (v < 0.0)
                return -1;
            if (v != v)
                return 2;
        }
    }
    return 0;
}

void ZImage::clampChannel()
{
    if (!bitmap || bitmap->type != RGBA)
        Z_THROW(invalidBitmap());
    if (bitmap->bitsPerComponent != 32)
        return;   // integer samples cannot leave their range
    const int w = bitmap->width;
    for (int y = 0; y < bitmap->height; ++y) {
        float* p = reinterpret_cast<float*>(line(y));
        for (int x = 0; x < w; ++x) {
            // Alpha is the fourth sample of each pixel, so pixel 2 has it at index 11. An alpha of
            // 1.5 becomes 1 and -0.2 becomes 0.
            float& a = p[4 * x + 3];
            a = a > 0.0f ? a : 0.0f;   // NaN becomes 0
            a = a < 1.0f ? a : 1.0f;
        }
    }
}
