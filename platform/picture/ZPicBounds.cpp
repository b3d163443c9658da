// Bounds on what a picture file's bytes can hold: a header declaring more than its data can give
// belongs to a damaged or forged file, refused before any buffer of the declared size is made.

#include "ZPicBounds.h"

#include "ZPicFiles.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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
        // The markers are found as libjpeg finds them: bytes between them are passed over, and
        // a length shorter than its own two bytes skips nothing (libjpeg reads on after it).
        int c = byte();
        while (c != 0xFF && c != EOF)
            c = byte();
        while (c == 0xFF)
            c = byte();
        if (c == EOF || c == 0xD9 || c == 0xDA)
            return true;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD8))
            continue;
        const int hi = byte(), lo = byte();
        if (lo == EOF || hi == EOF)
            return true;
        const long length = (hi << 8) | lo;
        if (length < 2)
            continue;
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
    // Old-style JPEG data may lie outside the strips (its tables and even its scan can be
    // pointed at elsewhere), so its bound is the file's: a bit for every 8 x 8 block of the
    // picture at the least.
    if (compression == COMPRESSION_OJPEG) {
        uint32_t width = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        const uint64_t blocks = ((uint64_t(width) + 7) / 8) * ((uint64_t(height) + 7) / 8);
        if (blocks / 8 > size)
            return false;
    }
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

// ---- the bytes of a picture ----------------------------------------------------------------------

PictureBytes::PictureBytes(const uint8_t* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}

PictureBytes::PictureBytes(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_size = uint64_t(st.st_size);
}

PictureBytes::~PictureBytes()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PictureBytes::read(uint64_t offset, void* into, std::size_t n) const
{
    if (offset > m_size || n > m_size - offset)
        return false;
    if (m_data) {
        std::memcpy(into, m_data + offset, n);
        return true;
    }
    if (m_fd < 0)
        return false;
    auto* out = static_cast<uint8_t*>(into);
    while (n > 0) {
        if (offset < m_windowStart || offset >= m_windowStart + m_windowBytes) {
            m_windowStart = offset;
            m_windowBytes = 0;
            // A jump reads little: the walks over chunks skip most of a file.
            const std::size_t want = std::size_t(
                std::min<uint64_t>(std::min<std::size_t>(sizeof m_window, std::max<std::size_t>(n, 512)), m_size - offset));
            while (m_windowBytes < want) {
                const ssize_t got = ::pread(m_fd, m_window + m_windowBytes, want - m_windowBytes,
                                            off_t(offset + m_windowBytes));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                m_windowBytes += std::size_t(got);
            }
        }
        const std::size_t at = std::size_t(offset - m_windowStart);
        const std::size_t take = std::min(n, m_windowBytes - at);
        std::memcpy(out, m_window + at, take);
        out += take;
        offset += take;
        n -= take;
    }
    return true;
}

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

uint64_t times(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kUnbounded : product;
}

uint64_t plus(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kUnbounded : sum;
}

uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return a / b + (a % b != 0);
}

uint64_t bigEndian(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t littleEndian(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// What a header declares: its size, the least number of bytes its data needs under its codec
// (kUnbounded when the header is out of reach or says what no file can hold, 0 when the codec
// has no such bound), the bytes a pixel of the decoded picture takes and whether the reader
// makes room for its whole picture when it opens the file.
struct Declared
{
    uint64_t width = 0, height = 0;
    uint64_t leastBytes = 0;
    uint64_t pixelBytes = 4;
    bool allocatesOnOpen = false;
    std::string problem;  // a fault of the header itself
    bool problemOverBudget = false;  // the problem is the budget's
};

std::string sizeText(uint64_t width, uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// ---- PNG: deflated rows, a filter byte each; deflate gives at most 1032 bytes from a byte.

Declared pngDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[29];
    if (!b.read(0, h, sizeof h) || std::memcmp(h + 12, "IHDR", 4) != 0)
        return d;
    d.width = bigEndian(h + 16, 4);
    d.height = bigEndian(h + 20, 4);
    const unsigned depth = h[24], type = h[25];
    const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    d.pixelBytes = channels * std::max(1u, depth / 8);
    const uint64_t rowBytes = ceilDiv(times(times(d.width, channels), std::max(1u, depth)), 8);
    const uint64_t raw = times(d.height, plus(rowBytes, 1));
    // The deflated data of every IDAT chunk (a chunk cut short counts with what is there).
    uint64_t data = 0;
    for (uint64_t at = 8, chunks = 0; at + 8 <= b.size() && chunks < (uint64_t(1) << 20); ++chunks) {
        uint8_t c[8];
        if (!b.read(at, c, 8))
            break;
        const uint64_t length = bigEndian(c, 4);
        if (std::memcmp(c + 4, "IDAT", 4) == 0)
            data = plus(data, std::min(length, b.size() - at - 8));
        if (std::memcmp(c + 4, "IEND", 4) == 0)
            break;
        at = plus(plus(at, 12), length);
    }
    d.leastBytes = ceilDiv(raw, 1032);
    if (data < d.leastBytes)
        d.leastBytes = kUnbounded;
    else
        d.leastBytes = 0;  // the data is where the chunks say; their count is the bound here
    return d;
}

// ---- GIF: LZW codes of three bits at the least (a minimum code size of two and the code for
// its clear), each giving at most 4096 pixels (the longest string a table of 4096 holds). The
// reader makes room for the whole logical screen when it opens the file, and fills it from the
// frames' data.

Declared gifDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[13];
    if (!b.read(0, h, sizeof h))
        return d;
    d.width = littleEndian(h + 6, 2);
    d.height = littleEndian(h + 8, 2);
    d.pixelBytes = 4;
    d.allocatesOnOpen = true;
    uint64_t at = 13;
    if (h[10] & 0x80)
        at += 3u << ((h[10] & 7) + 1);
    // The pixels all frames' data can give, frame by frame; the walk is bounded by the file.
    uint64_t capacity = 0;
    bool frameTooLarge = false;
    for (uint64_t blocks = 0; at < b.size() && blocks < (uint64_t(1) << 24);) {
        uint8_t kind;
        if (!b.read(at, &kind, 1) || kind == 0x3B)
            break;
        uint64_t frameWidth = 0, frameHeight = 0;
        unsigned codeBits = 3;
        if (kind == 0x21) {
            at += 2;
        } else if (kind == 0x2C) {
            uint8_t f[9], minimumCodeSize;
            if (!b.read(at + 1, f, sizeof f))
                break;
            frameWidth = littleEndian(f + 4, 2);
            frameHeight = littleEndian(f + 6, 2);
            at += 10;
            if (f[8] & 0x80)
                at += 3u << ((f[8] & 7) + 1);
            if (!b.read(at, &minimumCodeSize, 1))
                break;
            codeBits = std::clamp(unsigned(minimumCodeSize) + 1, 3u, 12u);
            at += 1;
        } else {
            break;
        }
        uint64_t dataBytes = 0;
        for (;;) {
            uint8_t length;
            if (!b.read(at, &length, 1))
                break;
            at += 1 + uint64_t(length);
            ++blocks;
            if (length == 0)
                break;
            dataBytes += std::min<uint64_t>(length, b.size() > at - length ? b.size() - (at - length) : 0);
        }
        if (kind == 0x2C) {
            const uint64_t frameCapacity = times(dataBytes * 8 / codeBits, 4096);
            capacity = plus(capacity, frameCapacity);
            if (times(frameWidth, frameHeight) > frameCapacity)
                frameTooLarge = true;
        }
    }
    d.leastBytes = frameTooLarge || times(d.width, d.height) > capacity ? kUnbounded : 0;
    return d;
}

// ---- BMP: uncompressed rows padded to four bytes; run-length and embedded codecs (a run and
// a skip over rows of two and four bytes) have no bound but the budget.

Declared bmpDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[34];
    if (!b.read(0, h, 18))
        return d;
    const uint64_t offset = littleEndian(h + 10, 4);
    const uint64_t headerSize = littleEndian(h + 14, 4);
    uint64_t bits, compression = 0;
    if (headerSize == 12) {
        if (!b.read(0, h, 26))
            return d;
        d.width = littleEndian(h + 18, 2);
        d.height = littleEndian(h + 20, 2);
        bits = littleEndian(h + 24, 2);
    } else {
        if (!b.read(0, h, 34))
            return d;
        const int32_t w = int32_t(littleEndian(h + 18, 4)), hh = int32_t(littleEndian(h + 22, 4));
        d.width = uint64_t(w < 0 ? -int64_t(w) : int64_t(w));
        d.height = uint64_t(hh < 0 ? -int64_t(hh) : int64_t(hh));
        bits = littleEndian(h + 28, 2);
        compression = littleEndian(h + 30, 4);
    }
    d.pixelBytes = 4;
    if (compression != 0 && compression != 3 && compression != 6)
        return d;
    const uint64_t rowBytes = ceilDiv(times(d.width, std::max<uint64_t>(bits, 1)), 32) * 4;
    const uint64_t lastRow = ceilDiv(times(d.width, std::max<uint64_t>(bits, 1)), 8);
    d.leastBytes = d.height ? plus(plus(offset, times(rowBytes, d.height - 1)), lastRow) : offset;
    return d;
}

// ---- PNM: binary samples of one or two bytes (floats of four), bits of a bitmap packed by
// rows; a text sample takes a digit and a separator at the least, a text bitmap a digit.

Declared pnmDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[1024];
    const std::size_t got = std::size_t(std::min<uint64_t>(sizeof h, b.size()));
    if (got < 3 || !b.read(0, h, got))
        return d;
    const char kind = char(h[1]);
    const int fields = kind == '1' || kind == '4' ? 2 : 3;
    uint64_t values[3] = {0, 0, 0};
    std::size_t at = 2;
    for (int field = 0; field < fields; ++field) {
        for (;;) {
            while (at < got && std::isspace(h[at]))
                ++at;
            if (at < got && h[at] == '#') {
                while (at < got && h[at] != '\n' && h[at] != '\r')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= got)
            return d;  // a header longer than any writer makes: left to the reader
        if (kind == 'f' || kind == 'F') {
            if (field == 2) {  // the scale, a signed decimal number
                while (at < got && !std::isspace(h[at]))
                    ++at;
                break;
            }
        }
        if (!std::isdigit(h[at]))
            return d;
        uint64_t v = 0;
        while (at < got && std::isdigit(h[at]))
            v = std::min<uint64_t>(v * 10 + uint64_t(h[at++] - '0'), uint64_t(1) << 40);
        values[field] = v;
    }
    if (at >= got)
        return d;
    const uint64_t start = at + 1;  // a single white space ends the header
    d.width = values[0];
    d.height = values[1];
    const uint64_t pixels = times(d.width, d.height);
    const uint64_t sampleBytes = kind == 'f' || kind == 'F' ? 4 : values[2] > 255 ? 2 : 1;
    const uint64_t channels = kind == '3' || kind == '6' || kind == 'F' ? 3 : 1;
    d.pixelBytes = channels * sampleBytes;
    uint64_t data;
    switch (kind) {
    case '1': data = pixels; break;
    case '2':
    case '3': data = pixels ? times(times(pixels, channels), 2) - 1 : 0; break;
    case '4': data = times(ceilDiv(d.width, 8), d.height); break;
    default: data = times(times(pixels, channels), sampleBytes); break;
    }
    d.leastBytes = plus(start, data);
    return d;
}

// ---- Radiance: each line of four-byte pixels either flat or, between 8 and 32767 pixels wide,
// run-length coded by channel after a four-byte mark (a run gives at most 127 pixels from two
// bytes).

Declared hdrDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[8192];
    const std::size_t got = std::size_t(std::min<uint64_t>(sizeof h, b.size()));
    if (!b.read(0, h, got))
        return d;
    const std::string text(reinterpret_cast<const char*>(h), got);
    const std::size_t blank = text.find("\n\n");
    if (blank == std::string::npos)
        return d;
    const std::size_t lineEnd = text.find('\n', blank + 2);
    if (lineEnd == std::string::npos)
        return d;
    char axis1 = 0, axis2 = 0, sign1 = 0, sign2 = 0;
    unsigned long long n1 = 0, n2 = 0;
    const std::string line = text.substr(blank + 2, lineEnd - blank - 2);
    if (std::sscanf(line.c_str(), "%c%c %llu %c%c %llu", &sign1, &axis1, &n1, &sign2, &axis2, &n2) != 6)
        return d;
    // The first number counts lines, the second the pixels of a line.
    d.height = n1;
    d.width = n2;
    d.pixelBytes = 12;
    const uint64_t flat = times(d.width, 4);
    const uint64_t perLine = d.width >= 8 && d.width < 32768 ? std::min(flat, 4 + 8 * ceilDiv(d.width, 127)) : flat;
    d.leastBytes = plus(lineEnd + 1, times(perLine, d.height));
    return d;
}

// ---- PSD and PSB: the sections before the merged picture hold what their lengths say; the
// merged picture's rows are raw, packed bits (two bytes for at most 128, after a table of row
// lengths) or deflated.

// The least bytes of `rows` rows of `rowBytes` bytes under a PSD compression (0 raw, 1 packed
// bits after a table of row lengths of `countBytes` bytes each, other values deflated).
uint64_t psdLeastBytes(uint64_t compression, uint64_t rows, uint64_t rowBytes, uint64_t countBytes)
{
    switch (compression) {
    case 0: return times(rows, rowBytes);
    case 1: return times(rows, plus(countBytes, times(2, ceilDiv(rowBytes, 128))));
    default: return ceilDiv(times(rows, rowBytes), 1032);
    }
}

// Why the layers of a PSD or PSB cannot be what their records declare: a rectangle turned
// inside out, channel data past the layer section or a channel whose data cannot hold its rows;
// else a layer that would take more than the budget (the reader makes room for every layer when
// it opens the file). Empty when they can; `overBudget` is set for a refusal by the budget.
std::string psdLayersProblem(const PictureBytes& b, uint64_t at, bool big, uint64_t depth, bool* overBudget)
{
    const int lengthBytes = big ? 8 : 4;
    uint8_t l[8];
    if (!b.read(at, l, std::size_t(lengthBytes)) || bigEndian(l, lengthBytes) == 0)
        return {};
    // The section lies inside the file (psdDeclared has seen to it); the layers inside it.
    const uint64_t sectionEnd = plus(at + uint64_t(lengthBytes), bigEndian(l, lengthBytes));
    const uint64_t infoAt = at + uint64_t(lengthBytes);
    if (!b.read(infoAt, l, std::size_t(lengthBytes)))
        return {};
    const uint64_t infoLength = bigEndian(l, lengthBytes);
    const uint64_t infoEnd = plus(plus(infoAt, uint64_t(lengthBytes)), infoLength);
    if (infoEnd > sectionEnd)
        return "the picture's layers are damaged (they run past their section)";
    uint8_t c[2];
    if (infoLength < 2 || !b.read(infoAt + uint64_t(lengthBytes), c, 2))
        return {};
    const int16_t signedCount = int16_t(bigEndian(c, 2));
    const uint64_t layers = uint64_t(signedCount < 0 ? -int64_t(signedCount) : int64_t(signedCount));
    const std::string damaged = "the picture's layers are damaged";
    const uint64_t firstRecord = infoAt + uint64_t(lengthBytes) + 2;
    // The records, then each layer's channel data in the same order: walked twice, the second
    // time with the data's place known.
    uint64_t data = 0;
    std::array<uint64_t, 3> largest = {0, 0, 0};  // the largest layer's size and pixel bytes
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t p = firstRecord;
        for (uint64_t layer = 0; layer < layers; ++layer) {
            uint8_t r[18];
            if (!b.read(p, r, sizeof r))
                return damaged + " (a layer's record runs past the file)";
            const int64_t top = int32_t(bigEndian(r, 4)), left = int32_t(bigEndian(r + 4, 4));
            const int64_t bottom = int32_t(bigEndian(r + 8, 4)), right = int32_t(bigEndian(r + 12, 4));
            const uint64_t count = bigEndian(r + 16, 2);
            if (bottom < top || right < left)
                return damaged + " (a layer's rectangle is turned inside out)";
            const uint64_t width = uint64_t(right - left), height = uint64_t(bottom - top);
            p += 18;
            uint64_t pictureChannels = 0;  // those of the layer's rectangle
            for (uint64_t k = 0; k < count; ++k, p += uint64_t(2 + lengthBytes)) {
                uint8_t e[10];
                if (!b.read(p, e, std::size_t(2 + lengthBytes)))
                    return damaged + " (a layer's record runs past the file)";
                const int64_t id = int16_t(bigEndian(e, 2));
                pictureChannels += id >= -1 ? 1 : 0;
                if (pass == 0)
                    continue;
                const uint64_t length = bigEndian(e + 2, lengthBytes);
                if (length > infoEnd || data > infoEnd - length)
                    return damaged + " (a channel's data runs past the layer section)";
                // The user mask (-2 and below) has a rectangle of its own.
                if (id >= -1 && width > 0 && height > 0) {
                    uint8_t m[2];
                    if (length < 2 || !b.read(data, m, 2))
                        return damaged + " (a channel has no data)";
                    const uint64_t rowBytes = ceilDiv(times(width, std::max<uint64_t>(depth, 1)), 8);
                    if (length - 2 < psdLeastBytes(bigEndian(m, 2), height, rowBytes, big ? 4 : 2))
                        return "a layer of the picture declares " + sizeText(width, height) + ", more than its channel's "
                               + std::to_string(length) + " bytes can hold";
                }
                data += length;
            }
            const uint64_t pixelBytes = std::min<uint64_t>(pictureChannels, 4) * std::max<uint64_t>(1, depth / 8);
            if (times(times(width, height), pixelBytes) > times(times(largest[0], largest[1]), largest[2]))
                largest = {width, height, pixelBytes};
            // Blend mode and key, opacity, clipping, flags and filler, then the extra data.
            uint8_t x[4];
            if (!b.read(p + 12, x, 4))
                return damaged + " (a layer's record runs past the file)";
            p = plus(p + 16, bigEndian(x, 4));
            if (p > infoEnd)
                return damaged + " (a layer's record runs past its section)";
        }
        data = p;
    }
    // What the bytes can hold may still be more than one picture may take.
    const std::string tooLarge = budgetProblem(largest[0], largest[1], largest[2]);
    if (tooLarge.empty())
        return {};
    if (overBudget)
        *overBudget = true;
    return "a layer of the picture is too large: " + tooLarge;
}

Declared psdDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[26];
    if (!b.read(0, h, sizeof h))
        return d;
    const bool big = bigEndian(h + 4, 2) == 2;
    const uint64_t channels = bigEndian(h + 12, 2);
    d.height = bigEndian(h + 14, 4);
    d.width = bigEndian(h + 18, 4);
    const uint64_t depth = bigEndian(h + 22, 2);
    d.pixelBytes = std::min<uint64_t>(channels, 4) * std::max<uint64_t>(1, depth / 8);
    uint64_t at = 26, layersAt = 0;
    for (int section = 0; section < 3; ++section) {
        const int lengthBytes = section == 2 && big ? 8 : 4;
        if (section == 2)
            layersAt = at;
        uint8_t l[8];
        if (!b.read(at, l, std::size_t(lengthBytes))) {
            d.leastBytes = kUnbounded;
            return d;
        }
        at = plus(plus(at, uint64_t(lengthBytes)), bigEndian(l, lengthBytes));
        if (at > b.size()) {
            d.leastBytes = kUnbounded;
            return d;
        }
    }
    uint8_t c[2];
    if (!b.read(at, c, 2)) {
        d.leastBytes = kUnbounded;
        return d;
    }
    const uint64_t compression = bigEndian(c, 2);
    const uint64_t rowBytes = ceilDiv(times(d.width, std::max<uint64_t>(depth, 1)), 8);
    const uint64_t rows = times(channels, d.height);
    uint64_t data;
    switch (compression) {
    case 0: data = times(rows, rowBytes); break;
    case 1: data = times(rows, plus(big ? 4 : 2, times(2, ceilDiv(rowBytes, 128)))); break;
    default: data = ceilDiv(times(rows, rowBytes), 1032); break;
    }
    d.leastBytes = plus(at + 2, data);
    d.problem = psdLayersProblem(b, layersAt, big, depth, &d.problemOverBudget);
    return d;
}

// ---- DPX: the user data holds what its length says; each element's rows hold their samples
// of their bits, or the 32-bit words they fill. Run-length coded elements have no bound but
// the budget.

Declared dpxDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[780 + 72 * 8];
    if (!b.read(0, h, 780))
        return d;
    const bool big = std::memcmp(h, "SDPX", 4) == 0;
    auto number = [&](std::size_t at, int n) { return big ? bigEndian(h + at, n) : littleEndian(h + at, n); };
    const uint64_t imageOffset = number(4, 4);
    const uint64_t userBytes = number(32, 4);
    const uint64_t elements = number(770, 2);
    d.width = number(772, 4);
    d.height = number(776, 4);
    d.pixelBytes = 8;
    if (elements == 0 || elements > 8) {
        d.problem = "the picture's header is damaged (" + std::to_string(elements) + " image elements)";
        return d;
    }
    if (userBytes != 0xFFFFFFFFu && plus(2048, userBytes) > b.size()) {
        d.problem = "the picture declares " + std::to_string(userBytes) + " bytes of user data, more than its "
                    + std::to_string(b.size()) + " bytes can hold";
        return d;
    }
    if (!b.read(780, h + 780, std::size_t(72 * elements))) {
        d.leastBytes = kUnbounded;
        return d;
    }
    for (uint64_t e = 0; e < elements; ++e) {
        const std::size_t at = std::size_t(780 + 72 * e);
        const uint64_t descriptor = h[at + 20];
        const uint64_t bits = std::max<uint64_t>(1, h[at + 23]);
        const uint64_t encoding = number(at + 26, 2);
        uint64_t offset = number(at + 28, 4);
        if (offset == 0xFFFFFFFFu || (offset == 0 && e == 0))
            offset = imageOffset;
        // Run-length coded elements have no floor on their bytes and are written by nothing
        // the program reads them from; any other value belongs to a damaged header.
        if (encoding != 0) {
            d.problem = "the picture's header is damaged or its data run-length coded (encoding "
                        + std::to_string(encoding) + ")";
            return d;
        }
        // Samples a pixel: one for the single channels, 4:2:2 two, the generic ones as numbered.
        uint64_t samples = 1;
        if (descriptor == 50 || descriptor == 102)
            samples = 3;
        else if (descriptor == 51 || descriptor == 52 || descriptor == 103)
            samples = 4;
        else if (descriptor == 100)
            samples = 2;
        else if (descriptor == 101)
            samples = 3;
        else if (descriptor >= 150 && descriptor <= 156)
            samples = descriptor - 148;
        // Filled words hold three 10-bit samples, or a 12-bit one in 16 bits; packed samples
        // take their bits.
        const uint64_t packing = number(at + 24, 2);
        const uint64_t lineSamples = times(d.width, samples);
        uint64_t lineBytes = ceilDiv(times(lineSamples, bits), 8);
        if (packing == 1 || packing == 2) {
            if (bits == 10)
                lineBytes = times(ceilDiv(lineSamples, 3), 4);
            else if (bits == 12)
                lineBytes = times(lineSamples, 2);
        }
        d.leastBytes = std::max(d.leastBytes, plus(offset, times(lineBytes, d.height)));
    }
    return d;
}

// ---- OpenEXR: a table of an offset a chunk and a chunk header each; uncompressed chunks hold
// every sample, run-length coded ones a 64th of them at the least, deflated ones a 1032th
// (PXR24 of samples of three bytes at the most), B44 fourteen bytes for a block of 4 x 4
// half samples (B44A three), PIZ a 512th (its Huffman code gives at most 256 half samples, a
// run, for ten bits). DWA has no bound but the budget. The first chunk starts where the table
// of as many offsets as the header's size and tiles make ends (OpenEXR writes the chunks right
// after it): a header whose size or tiles are not those of the data has a table of another
// length.

Declared exrDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t v[8];
    if (!b.read(0, v, 8))
        return d;
    const uint64_t flags = littleEndian(v + 4, 4);
    const bool tiled = (flags & 0x200) != 0;
    if (flags & (0x800 | 0x1000))
        return d;  // deep and multi-part files
    const std::size_t nameLimit = (flags & 0x400) ? 256 : 32;
    int64_t xMin = 0, yMin = 0, xMax = -1, yMax = -1;
    int compression = -1;
    uint64_t tileWidth = 0, tileHeight = 0, tileLevels = 0;
    uint64_t halfBytes = 0, sampleBytes = 0, channels = 0;
    uint64_t at = 8;
    bool window = false;
    for (int attributes = 0; attributes < 1024; ++attributes) {
        char text[2][257];
        for (int t = 0; t < 2; ++t) {
            std::size_t n = 0;
            for (;; ++n) {
                uint8_t c;
                // OpenEXR reads a name or type past its longest as the start of what follows
                // (a size of gigabytes), and a header cut short cannot be read: either is
                // refused unread.
                if (n >= nameLimit || !b.read(at + n, &c, 1)) {
                    d.problem = "the header is damaged (an attribute's name runs past its longest or past the file)";
                    return d;
                }
                text[t][n] = char(c);
                if (c == 0)
                    break;
            }
            at += n + 1;
            if (t == 0 && n == 0)
                goto headerEnd;
        }
        {
            uint8_t s[4];
            if (!b.read(at, s, 4))
                return d;
            const uint64_t size = littleEndian(s, 4);
            at += 4;
            // OpenEXR makes room for an attribute's declared size before reading it: a header
            // declaring one larger than the file (a gigabyte in four bytes) is refused unread.
            if (size > b.size() - std::min(at, b.size())) {
                d.problem = "the header declares an attribute of " + std::to_string(size) + " bytes, more than the file holds";
                return d;
            }
            const std::string name = text[0], type = text[1];
            if (name == "dataWindow" && type == "box2i" && size == 16) {
                uint8_t box[16];
                if (!b.read(at, box, 16))
                    return d;
                xMin = int32_t(littleEndian(box, 4));
                yMin = int32_t(littleEndian(box + 4, 4));
                xMax = int32_t(littleEndian(box + 8, 4));
                yMax = int32_t(littleEndian(box + 12, 4));
                window = true;
            } else if (name == "compression" && size == 1) {
                uint8_t c;
                if (!b.read(at, &c, 1))
                    return d;
                compression = c;
            } else if (name == "tiles" && size == 9) {
                uint8_t t[9];
                if (!b.read(at, t, 9))
                    return d;
                tileWidth = littleEndian(t, 4);
                tileHeight = littleEndian(t + 4, 4);
                tileLevels = t[8] & 0x0F;
            } else if (name == "channels" && type == "chlist") {
                // name, type, linear and three reserved bytes, x and y sampling
                for (uint64_t p = at; p < at + size && channels < 1024;) {
                    std::size_t n = 0;
                    uint8_t c = 1;
                    while (n <= nameLimit && b.read(p + n, &c, 1) && c != 0)
                        ++n;
                    if (c != 0 || n == 0)
                        break;
                    p += n + 1;
                    uint8_t e[16];
                    if (!b.read(p, e, 16))
                        return d;
                    const uint64_t pixelType = littleEndian(e, 4);
                    const uint64_t xs = std::max<uint64_t>(1, littleEndian(e + 8, 4));
                    const uint64_t ys = std::max<uint64_t>(1, littleEndian(e + 12, 4));
                    const uint64_t bytes = pixelType == 1 ? 2 : 4;
                    // Sampled channels hold a sample every xs x ys pixels: counted per pixel
                    // below, their share is rounded down.
                    if (xs == 1 && ys == 1) {
                        sampleBytes += bytes;
                        if (pixelType == 1)
                            halfBytes += 2;
                    }
                    ++channels;
                    p += 16;
                }
            }
            at += size;
        }
    }
    return d;
headerEnd:
    if (!window || xMax < xMin || yMax < yMin)
        return d;
    d.width = uint64_t(xMax - xMin) + 1;
    d.height = uint64_t(yMax - yMin) + 1;
    d.pixelBytes = std::max<uint64_t>(1, std::min<uint64_t>(channels, 4)) * 4;
    uint64_t chunks, chunkHeader;
    if (tiled) {
        if (tileWidth == 0 || tileHeight == 0)
            return d;
        chunks = times(ceilDiv(d.width, tileWidth), ceilDiv(d.height, tileHeight));
        chunkHeader = 20;
    } else {
        const int lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
        if (compression < 0 || compression > 9)
            return d;
        chunks = ceilDiv(d.height, uint64_t(lines[compression]));
        chunkHeader = 8;
    }
    const uint64_t pixels = times(d.width, d.height);
    const uint64_t raw = times(pixels, sampleBytes);
    uint64_t data = 0;
    switch (compression) {
    case 0: data = raw; break;
    case 1: data = raw / 64; break;
    case 2:
    case 3: data = raw / 1032; break;
    case 5: data = raw / 1032 * 3 / 4; break;
    case 6: data = times(pixels, halfBytes) / 32 * 14 + (raw - times(pixels, halfBytes)); break;
    case 7: data = times(pixels, halfBytes) / 32 * 3 + (raw - times(pixels, halfBytes)); break;
    case 4: data = raw / 512; break;
    default: break;
    }
    d.leastBytes = plus(plus(at, times(chunks, 8 + chunkHeader)), data);
    // The table of a single level of tiles or of lines, when it is in the file (else the least
    // bytes refuse it).
    const uint64_t tableEnd = plus(at, times(chunks, 8));
    if ((tiled && tileLevels != 0) || tableEnd > b.size() || d.leastBytes > b.size())
        return d;
    uint64_t first = kUnbounded;
    for (uint64_t entry = at; entry < tableEnd; entry += 8) {
        uint8_t o[8];
        if (!b.read(entry, o, 8))
            return d;
        first = std::min(first, littleEndian(o, 8));
    }
    if (first != tableEnd)
        d.problem = "the picture's header is damaged (its size or tiles give a table of "
                    + std::to_string(chunks) + " chunks, which is not the file's)";
    return d;
}

std::atomic<PictureBudget> g_budget{nullptr};

// A third of the memory the system has available; -1 when that is not known.
int64_t defaultBudget()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:")
            return kib > 0 ? kib * 1024 / 3 : -1;
    }
    return -1;
}

} // namespace

std::string budgetProblem(uint64_t width, uint64_t height, uint64_t pixelBytes)
{
    const int64_t budget = pictureBudget();
    const uint64_t bytes = times(times(width, height), std::max<uint64_t>(pixelBytes, 1));
    if (budget < 0 || bytes <= uint64_t(budget))
        return {};
    return "the picture declares " + sizeText(width, height) + ": decoded it needs "
           + (bytes == kUnbounded ? std::string("more bytes than can be counted") : std::to_string(bytes) + " bytes")
           + ", more than the " + std::to_string(budget) + " bytes one picture may take";
}

std::string declaredSizeProblem(const PictureBytes& bytes, bool* overBudget)
{
    if (overBudget)
        *overBudget = false;
    uint8_t head[8];
    if (!bytes.read(0, head, std::size_t(std::min<uint64_t>(8, bytes.size()))) || bytes.size() < 4)
        return {};
    Declared d;
    if (std::memcmp(head, "\x89PNG", 4) == 0)
        d = pngDeclared(bytes);
    else if (std::memcmp(head, "GIF8", 4) == 0)
        d = gifDeclared(bytes);
    else if (head[0] == 'B' && head[1] == 'M')
        d = bmpDeclared(bytes);
    else if (head[0] == 'P' && std::strchr("123456fF", head[1]) && head[1] != 0 && std::isspace(head[2]))
        d = pnmDeclared(bytes);
    else if (head[0] == '#' && head[1] == '?')
        d = hdrDeclared(bytes);
    else if (std::memcmp(head, "8BPS", 4) == 0)
        d = psdDeclared(bytes);
    else if (std::memcmp(head, "SDPX", 4) == 0 || std::memcmp(head, "XPDS", 4) == 0)
        d = dpxDeclared(bytes);
    else if (std::memcmp(head, "\x76\x2f\x31\x01", 4) == 0)
        d = exrDeclared(bytes);
    else
        return {};
    if (!d.problem.empty()) {
        if (overBudget)
            *overBudget = d.problemOverBudget;
        return d.problem;
    }
    if (d.leastBytes > bytes.size()) {
        // A file cut short still holds most of its data; a forged header declares far more.
        if (d.leastBytes != kUnbounded && d.leastBytes / 16 < bytes.size())
            return "the picture's data ends before its declared size (" + sizeText(d.width, d.height)
                   + " need at least " + std::to_string(d.leastBytes) + " bytes, the file has "
                   + std::to_string(bytes.size()) + ")";
        return "the picture declares " + sizeText(d.width, d.height) + ", more than its "
               + std::to_string(bytes.size()) + " bytes can hold";
    }
    if (!d.allocatesOnOpen)
        return {};
    std::string problem = budgetProblem(d.width, d.height, d.pixelBytes);
    if (overBudget)
        *overBudget = !problem.empty();
    return problem;
}

} // namespace detail

void setPictureBudget(PictureBudget budget)
{
    detail::g_budget.store(budget, std::memory_order_relaxed);
}

int64_t pictureBudget()
{
    const PictureBudget budget = detail::g_budget.load(std::memory_order_relaxed);
    return budget ? budget() : detail::defaultBudget();
}

} // namespace zpic
