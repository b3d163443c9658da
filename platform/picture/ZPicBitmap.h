#pragma once
// The bitmap record of the picture layer.
//
// One record describes one raster: its layout, size, line stride and pixel buffer, plus the
// few extras a picture file carries (palette, name, offsets inside a larger picture, metadata).
// The image model reads and writes these fields directly; the picture-file code hands records
// to its readers and writers.
//
// Memory rule: a record and every buffer it points to (pixels, colour map, comment, name) come
// from allocMemory, and freeBitmap returns all of them with freeMemory. Whoever stores a buffer
// in a record that will be freed must take it from allocMemory; a buffer that belongs to
// somebody else must be unhooked (pointer set to null) before the record is freed.

#include <cstddef>
#include <cstdint>

namespace zpic {

// Layout codes. The system creates grey, RGB and RGBA rasters; the other codes only describe
// rasters the picture readers may hand over.
enum LayoutCode : uint16_t {
    LayoutBinary = 0x1,      // another one-component layout
    LayoutGrey = 0x2,
    LayoutPalette = 0x4,     // palette index with a 1024-byte colour map
    LayoutRGB = 0x10,
    LayoutRGBA = 0x20,       // alpha last
    LayoutBGR = 0x40,
    LayoutABGR = 0x80,
    LayoutARGB = 0x100,
    LayoutBGRA = 0x200,
    LayoutCMYK = 0x400,
    LayoutYUV = 0x1000,
    LayoutCMYKA = 0x2000,
};

// Number of components of a layout code: any of the bits 0x7 gives 1, else any of 0x1050 gives
// 3, else any of 0x27A0 gives 4; 0 for a code that hits none of them.
inline int componentsOfLayout(unsigned code)
{
    if (code & 0x7u)
        return 1;
    if (code & 0x1050u)
        return 3;
    if (code & 0x27A0u)
        return 4;
    return 0;
}

// Size of the colour map of a palette raster, in bytes (256 entries of four bytes).
constexpr std::size_t kColorMapBytes = 1024;

// Metadata blocks (EXIF, IPTC, ICC, XMP) the picture readers attach to a bitmap. The picture
// file code derives its own record from this one; freeBitmap deletes it with the bitmap.
class BitmapMetadata
{
public:
    virtual ~BitmapMetadata();
};

struct Bitmap
{
    uint16_t type = 0;               // layout code
    uint16_t origin = 0;             // 0: line 0 is the top line
    int32_t width = 0;
    int32_t height = 0;
    uint32_t bytesPerLine = 0;       // line y starts at data + y * bytesPerLine
    int16_t linePadding = 0;         // alignment of lines (4, or 2 for odd strides)
    uint16_t bitsPerComponent = 0;   // 8, 16 or 32 (float)
    uint16_t componentsPerPixel = 0; // 1, 3 or 4
    uint16_t bytesPerPixel = 0;
    uint16_t xdpi = 0;
    uint16_t ydpi = 0;
    int16_t transparentIndex = -1;
    int32_t colorUsed = 0;
    uint8_t* colorMap = nullptr;     // kColorMapBytes bytes, palette rasters only
    uint8_t* data = nullptr;         // height * bytesPerLine bytes
    char* comment = nullptr;
    BitmapMetadata* metadata = nullptr;
    int32_t xOffset = 0;             // position inside a larger picture
    int32_t yOffset = 0;
    char* name = nullptr;            // zero-terminated picture name inside a multi-picture file
};

// The allocator of bitmap records and of every buffer they point to (the C library's).
// allocMemory returns null when no memory is available.
void* allocMemory(std::size_t bytes);
void freeMemory(void* block);
void* reallocMemory(void* block, std::size_t bytes);

// A new record with every field at its default value; null when no memory is available.
Bitmap* allocBitmap();

// Frees the record together with its pixel buffer, colour map, comment, name and metadata.
// Null does nothing.
void freeBitmap(Bitmap* bitmap);

// Number of bytes of the pixel buffer of a record (height * bytesPerLine, in 64 bits).
inline std::size_t pixelBytes(const Bitmap& b)
{
    return b.height > 0 ? std::size_t(b.height) * std::size_t(b.bytesPerLine) : 0;
}

} // namespace zpic
