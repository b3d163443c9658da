// Bounds on what a picture file's bytes can hold: a header declaring more than its data can give
// belongs to a damaged or forged file, refused before any buffer of the declared size is made.

#include "ZPicBounds.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zpic {
namespace detail {

namespace {

// Whether the coded data after a JPEG's frame header can hold the picture the header declares.
// A Huffman code is at least one bit long, and every 8x8 block of the largest component (every
// sample, in a lossless frame) starts with one: a header declaring more blocks than the file has
// bits belongs to a damaged or forged file, whose decoding would fill a picture of the declared
// size from nothing. Arithmetic coding has no such floor; a file without a frame header before
// its data is left to the decoder to refuse.
bool jpegDataCanHold(std::FILE* f, uint64_t fileSize)
{
    auto byte = [f]() { return std::fgetc(f); };
    if (byte() != 0xFF || byte() != 0xD8)
        return true;
    for (;;) {
        int c = byte();
        if (c != 0xFF)
            return true;
        while (c == 0xFF)
            c = byte();
        if (c == EOF || c == 0xD9 || c == 0xDA)
            return true;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD8))
            continue;
        const int hi = byte(), lo = byte();
        if (lo == EOF || hi == EOF || ((hi << 8) | lo) < 2)
            return true;
        const long length = (hi << 8) | lo;
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (!frame) {
            if (std::fseek(f, length - 2, SEEK_CUR) != 0)
                return true;
            continue;
        }
        uint8_t head[5];
        if (std::fread(head, 1, 5, f) != 5)
            return true;
        const long start = std::ftell(f);
        const uint64_t height = (uint64_t(head[1]) << 8) | head[2];
        const uint64_t width = (uint64_t(head[3]) << 8) | head[4];
        const bool arithmetic = c >= 0xC9;
        const bool lossless = c == 0xC3 || c == 0xC7 || c == 0xCB || c == 0xCF;
        if (arithmetic || start < 0)
            return true;
        const uint64_t units = lossless ? width * height : ((width + 7) / 8) * ((height + 7) / 8);
        const uint64_t dataBytes = fileSize > uint64_t(start) ? fileSize - uint64_t(start) : 0;
        return dataBytes >= units / 8;
    }
}

} // namespace

bool jpegDataCanHold(const uint8_t* data, std::size_t size)
{
    std::FILE* f = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f)
        return true;
    const bool ok = jpegDataCanHold(f, size);
    std::fclose(f);
    return ok;
}

bool jpegFileDataCanHold(const std::string& path)
{
    struct stat st;
    std::FILE* f = ::stat(path.c_str(), &st) == 0 ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!f)
        return true;
    const bool ok = jpegDataCanHold(f, uint64_t(st.st_size));
    std::fclose(f);
    return ok;
}

namespace {

// The most bytes that `bytes` coded bytes of a strip or tile decode to, for the codecs whose
// every coded byte gives a bounded number of bytes: a run of packed bits gives 128 bytes from
// two, a deflate match 258 bytes from two bits at the least, an LZW code (nine bits at the least)
// one entry of a table of 4096, and a fax row takes a bit at the least. No bound for the others.
uint64_t mostDecodedBytes(uint16_t compression, uint64_t bytes, uint64_t lineBytes)
{
    constexpr uint64_t unbounded = std::numeric_limits<uint64_t>::max();
    auto times = [](uint64_t a, uint64_t b) {
        uint64_t product;
        return __builtin_mul_overflow(a, b, &product) ? unbounded : product;
    };
    switch (compression) {
    case COMPRESSION_NONE: return bytes;
    case COMPRESSION_PACKBITS: return times(bytes, 64);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return times(bytes, 1032);
    case COMPRESSION_LZW: return times(bytes * 8 / 9 + 1, 4096);
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return times(times(bytes, 8), lineBytes);
    default: return unbounded;
    }
}

// Whether the JPEG data of the open TIFF's first strip or tile is arithmetic-coded, after the
// frame header at its start: such data has no least number of bits for a block of pixels.
bool tiffJpegArithmetic(TIFF* tif, bool tiled)
{
    uint8_t head[4096];
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, 0, head, sizeof head) : TIFFReadRawStrip(tif, 0, head, sizeof head);
    if (got < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return false;
    for (tmsize_t pos = 2; pos + 4 <= got;) {
        if (head[pos] != 0xFF)
            return false;
        const uint8_t marker = head[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker >= 0xC9;
        pos += 2 + ((tmsize_t(head[pos + 2]) << 8) | head[pos + 3]);
    }
    return false;
}

// Whether every strip or tile of the open TIFF's directory `directory` lies inside its `size`
// bytes and can hold the rows it stands for: uncompressed data holds every byte of its rows,
// compressed data no more than its codec can give from its bytes. A reader would otherwise
// hand over zeros for the missing data and call the picture read, or make room for strips of
// gigabytes that a few bytes declare.
bool tiffDataInside(TIFF* tif, uint64_t size, int directory)
{
    if (TIFFSetDirectory(tif, tdir_t(directory)) == 0)
        return false;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint32_t stripsPerPlane =
        rowsPerStrip > 0 ? uint32_t((uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip) : 1;
    const uint64_t lineBytes = uint64_t(tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
    if (count == 0)
        return false;
    // Huffman-coded JPEG data starts every 8 x 8 block of its largest component with a code of
    // one bit at the least.
    uint32_t segmentWidth = 0, tileHeight = 0;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &segmentWidth);
    if (tiled)
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const bool jpegBlocks = compression == COMPRESSION_JPEG && !tiffJpegArithmetic(tif, tiled);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t bytes = TIFFGetStrileByteCount(tif, i);
        if (bytes == 0 || offset > size || bytes > size - offset)
            return false;
        uint64_t needed;
        uint32_t rows = tileHeight;
        if (tiled) {
            needed = uint64_t(TIFFTileSize64(tif));
        } else {
            const uint32_t strip = planar == PLANARCONFIG_SEPARATE && stripsPerPlane ? i % stripsPerPlane : i;
            const uint64_t first = uint64_t(strip) * rowsPerStrip;
            rows = first >= height ? 0 : uint32_t(std::min<uint64_t>(rowsPerStrip, height - first));
            needed = uint64_t(TIFFVStripSize64(tif, rows));
        }
        if (needed > mostDecodedBytes(compression, bytes, lineBytes))
            return false;
        if (jpegBlocks && ((uint64_t(segmentWidth) + 7) / 8) * ((uint64_t(rows) + 7) / 8) > bytes * 8)
            return false;
    }
    return true;
}

// libtiff reports through process-wide handlers: quiet while `check` runs.
template <class Check>
bool quietTiff(Check&& check)
{
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    const bool ok = check();
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return ok;
}

} // namespace

bool tiffDataInsideFile(const std::string& path, int directory)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return quietTiff([&] {
        TIFF* tif = TIFFOpen(path.c_str(), "rm");
        const bool ok = tif && tiffDataInside(tif, uint64_t(st.st_size), directory);
        if (tif)
            TIFFClose(tif);
        return ok;
    });
}

namespace {

// A TIFF held in memory, read by libtiff through its client interface.
struct TiffInMemory
{
    const uint8_t* data;
    uint64_t size;
    uint64_t position;

    static TiffInMemory& of(thandle_t h) { return *static_cast<TiffInMemory*>(h); }
    static tmsize_t read(thandle_t h, void* buffer, tmsize_t n)
    {
        TiffInMemory& m = of(h);
        if (n <= 0 || m.position >= m.size)
            return 0;
        const uint64_t got = std::min<uint64_t>(uint64_t(n), m.size - m.position);
        std::memcpy(buffer, m.data + m.position, std::size_t(got));
        m.position += got;
        return tmsize_t(got);
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seek(thandle_t h, toff_t offset, int whence)
    {
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return toff_t(-1);
        TiffInMemory& m = of(h);
        const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.position : m.size;
        // libtiff passes offsets as unsigned: a step back wraps around.
        m.position = base + uint64_t(offset);
        return m.position;
    }
    static int close(thandle_t) { return 0; }
    static toff_t sizeOf(thandle_t h) { return of(h).size; }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

} // namespace

bool tiffDataInsideMemory(const uint8_t* data, std::size_t size, int directory)
{
    return quietTiff([&] {
        TiffInMemory memory{data, uint64_t(size), 0};
        TIFF* tif = TIFFClientOpen("memory", "rm", &memory, &TiffInMemory::read, &TiffInMemory::write,
                                   &TiffInMemory::seek, &TiffInMemory::close, &TiffInMemory::sizeOf,
                                   &TiffInMemory::map, &TiffInMemory::unmap);
        const bool ok = tif && tiffDataInside(tif, uint64_t(size), directory);
        if (tif)
            TIFFClose(tif);
        return ok;
    });
}

} // namespace detail
} // namespace zpic
