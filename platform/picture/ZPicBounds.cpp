// Bounds on what a picture file's bytes can hold: a header declaring more than its data can give
// belongs to a damaged or forged file, refused before any buffer of the declared size is made.

#include "ZPicBounds.h"
#include "ZPicCounts.h"

#include "ZPicFiles.h"
#include "ZPicTiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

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

// The most bytes the readers that decode a whole picture before handing a line over took for a
// declared pixel: the peak of the process's resident memory over a header query, a load and a
// line-by-line load of good pictures of 500, 1000 and 2000 pixels square, less the peak before
// it (the library's buffers, the reader's copy, the layer's rows and 8-bit bitmap), rounded up
// with a margin of a sixth or more.
//   GIF (8.5 to 9.8 bytes): the reader's screen of four bytes a pixel, the frame's indices.
constexpr uint64_t kGifPeak = 11;
//   run-length BMP (4.4 to 4.5): the reader's whole picture of indices, the bitmap.
constexpr uint64_t kBmpRunLengthPeak = 6;
//   JPEG 2000, for each component (5.1 to 6.2): OpenJPEG's 32-bit samples of the picture and
//   of its tile, the reader's copy, the bitmap's share.
constexpr uint64_t kJpeg2000PeakPerComponent = 7;
//   WebP (lossy 7.2 to 8.5, lossless 9.4 to 11): libwebp's RGBA picture and its decoder's rows
//   or 32-bit pixels, the reader's copy, the bitmap.
constexpr uint64_t kWebpPeak = 12;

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
// has no such bound), the bytes a pixel of the decoded picture takes, the decoder's peak in
// bytes for a declared pixel where its reader decodes the whole picture at once or its codec
// has no bound from its bytes (0 elsewhere: the bitmap's budget bounds those), and, where the
// header was read whole, what the picture's reader hands over.
struct Declared
{
    uint64_t width = 0, height = 0;
    uint64_t leastBytes = 0;
    uint64_t pixelBytes = 4;
    uint64_t peakPerPixel = 0;
    std::string problem;  // a fault of the header itself
    PictureHeader header;  // format empty unless the header was read whole
    HeaderRefusal refusal;  // why the reader would not take the file (with the header read)
    bool problemOverBudget = false;  // the problem is the budget's
    // A grey or colour PNM's samples: their kind ('2', '3', '5', '6'), where they start and
    // the largest value the header allows.
    char pnmKind = 0;
    uint64_t sampleStart = 0, largestSample = 0;
};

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
    bool transparency = false;
    for (uint64_t at = 8, chunks = 0; at + 8 <= b.size() && chunks < (uint64_t(1) << 20); ++chunks) {
        uint8_t c[8];
        if (!b.read(at, c, 8))
            break;
        const uint64_t length = bigEndian(c, 4);
        if (std::memcmp(c + 4, "IDAT", 4) == 0)
            data = plus(data, std::min(length, b.size() - at - 8));
        if (std::memcmp(c + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(c + 4, "tRNS", 4) == 0)
            transparency = true;
        uint8_t p[9];
        if (std::memcmp(c + 4, "pHYs", 4) == 0 && length == 9 && b.read(at + 8, p, 9) && p[8] == 1) {
            // pixels a metre
            d.header.xResolution = float(bigEndian(p, 4)) / 100.0f;
            d.header.yResolution = float(bigEndian(p + 4, 4)) / 100.0f;
            d.header.resolutionUnit = "cm";
        }
        at = plus(plus(at, 12), length);
    }
    // The reader expands palettes into colour and a transparency chunk into alpha.
    const int handed = (type == 3 ? 3 : int(channels)) + (transparency && (type == 0 || type == 2 || type == 3));
    d.header.format = "png";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = handed;
    d.header.bits = depth == 16 ? 16 : 8;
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
    d.peakPerPixel = kGifPeak;
    d.header.format = "gif";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = 4;
    d.header.bits = 8;
    if (d.width == 0 || d.height == 0) {
        d.problem = "the picture's header declares " + sizeText(d.width, d.height) + ", which is no picture";
        return d;
    }
    uint64_t at = 13;
    if (h[10] & 0x80)
        at += 3u << ((h[10] & 7) + 1);
    // The pixels all frames' data can give, frame by frame; the walk is bounded by the file.
    uint64_t capacity = 0;
    bool frameTooLarge = false;
    // Whether some frame reaches the screen's right edge, and some its bottom one: a screen
    // larger than everything its frames draw is a header that contradicts its data.
    bool framed = false, reachesRight = false, reachesBottom = false;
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
            const uint64_t left = littleEndian(f, 2), top = littleEndian(f + 2, 2);
            frameWidth = littleEndian(f + 4, 2);
            frameHeight = littleEndian(f + 6, 2);
            // A frame drawn outside the screen would leave the picture blank.
            if (frameWidth == 0 || frameHeight == 0 || left + frameWidth > d.width || top + frameHeight > d.height) {
                d.problem = "the picture's header is damaged (a frame of " + sizeText(frameWidth, frameHeight)
                            + " at " + std::to_string(left) + ", " + std::to_string(top)
                            + " does not lie inside its screen of " + sizeText(d.width, d.height) + ")";
                return d;
            }
            framed = true;
            reachesRight = reachesRight || left + frameWidth == d.width;
            reachesBottom = reachesBottom || top + frameHeight == d.height;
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
    if (framed && (!reachesRight || !reachesBottom)) {
        d.problem = "the picture's header is damaged (its screen of " + sizeText(d.width, d.height)
                    + " is larger than every frame it holds: none reaches its "
                    + (reachesRight ? "bottom" : reachesBottom ? "right" : "right or bottom") + " edge)";
        return d;
    }
    d.leastBytes = frameTooLarge || times(d.width, d.height) > capacity ? kUnbounded : 0;
    return d;
}

// What the run-length data of a BMP of `height` rows from `offset` on reaches: whether its rows
// go down to the last one before the end-of-picture mark or the end of the file, and the place
// of an end-of-line mark ending the last row right before the end-of-picture one (0: none),
// and the pixels of its widest row (its runs, colours as they are and moves across).
struct RunLengthWalk
{
    bool reachesLastRow = false;
    uint64_t lastRowEndMark = 0;
    uint64_t widestRow = 0;
};

RunLengthWalk walkRunLength(const PictureBytes& b, uint64_t offset, int64_t height, uint64_t compression)
{
    // Pairs: a count and a colour, or 0 and an escape: end of line, end of picture, a move
    // (two bytes), or that many colours as they are (padded to two bytes).
    RunLengthWalk walk;
    int64_t y = 0;
    uint64_t x = 0;
    for (uint64_t at = offset;;) {
        uint8_t pair[2];
        if (!b.read(at, pair, 2) || (pair[0] == 0 && pair[1] == 1)) {
            walk.reachesLastRow = y >= height - 1;
            walk.widestRow = std::max(walk.widestRow, x);
            return walk;
        }
        if (pair[0] != 0) {
            x += pair[0];
            at += 2;
            continue;
        }
        if (pair[1] == 0) {
            walk.widestRow = std::max(walk.widestRow, x);
            x = 0;
            uint8_t next[2];
            if (y == height - 1 && b.read(at + 2, next, 2) && next[0] == 0 && next[1] == 1)
                walk.lastRowEndMark = at;
            else
                ++y;
            at += 2;
        } else if (pair[1] == 2) {
            uint8_t move[2];
            if (!b.read(at + 2, move, 2))
                return walk;
            x += move[0];
            y += move[1];
            at += 4;
        } else {
            x += pair[1];
            const uint64_t bytes = compression == 1 ? pair[1] : (uint64_t(pair[1]) + 1) / 2;
            at += 2 + (bytes + 1) / 2 * 2;
        }
        if (y >= height) {
            walk.widestRow = std::max(walk.widestRow, x);
            return walk;  // past the picture: its reader refuses it
        }
    }
}

// ---- BMP: uncompressed rows padded to four bytes; run-length data (a run and a skip over rows
// of two and four bytes) has no bound but the budget, its reader decoding the whole picture
// first. Embedded JPEG and PNG data, Huffman and run-length 24-bit OS/2 data and any other
// compression are read by no reader of the layer: refused, as is a compression that does not
// go with the bits a pixel.

Declared bmpDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[54];
    if (!b.read(0, h, 18))
        return d;
    const uint64_t offset = littleEndian(h + 10, 4);
    const uint64_t headerSize = littleEndian(h + 14, 4);
    uint64_t bits, compression = 0, colours = 0;
    bool topDown = false;
    if (headerSize == 12) {
        if (!b.read(0, h, 26))
            return d;
        d.width = littleEndian(h + 18, 2);
        d.height = littleEndian(h + 20, 2);
        bits = littleEndian(h + 24, 2);
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 || headerSize == 108
               || headerSize == 124) {
        if (!b.read(0, h, 50))
            return d;
        const int32_t w = int32_t(littleEndian(h + 18, 4)), hh = int32_t(littleEndian(h + 22, 4));
        d.width = uint64_t(w < 0 ? -int64_t(w) : int64_t(w));
        d.height = uint64_t(hh < 0 ? -int64_t(hh) : int64_t(hh));
        topDown = hh < 0;
        bits = littleEndian(h + 28, 2);
        compression = littleEndian(h + 30, 4);
        colours = littleEndian(h + 46, 4);
        // pixels a metre
        const uint64_t xppm = littleEndian(h + 38, 4), yppm = littleEndian(h + 42, 4);
        if (xppm > 0 && yppm > 0) {
            d.header.xResolution = float(xppm) / 100.0f;
            d.header.yResolution = float(yppm) / 100.0f;
            d.header.resolutionUnit = "cm";
        }
        if (w < 0) {
            d.problem = "the picture's header is damaged (a negative width)";
            return d;
        }
    } else {
        d.problem = "the picture's header is damaged (a header of " + std::to_string(headerSize) + " bytes)";
        return d;
    }
    d.pixelBytes = 4;
    if (d.width == 0 || d.height == 0) {
        d.problem = "the picture's header declares " + sizeText(d.width, d.height) + ", which is no picture";
        return d;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        d.problem = "the picture's header is damaged (" + std::to_string(bits) + " bits a pixel)";
        return d;
    }
    // 0 none, 1 run-length 8-bit, 2 run-length 4-bit, 3 and 6 bit fields; an OS/2 header's 3
    // is Huffman coding.
    const bool os2 = headerSize == 64;
    const bool runLength = compression == 1 || compression == 2;
    const bool fields = (compression == 3 && !os2) || compression == 6;
    if (compression != 0 && !runLength && !fields) {
        d.problem = "its pixels are stored with a compression the program does not read (BMP compression "
                    + std::to_string(compression) + ")";
        return d;
    }
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (fields && bits != 16 && bits != 32)
        || (runLength && topDown)) {
        d.problem = "the picture's header is damaged (compression " + std::to_string(compression) + " with "
                    + std::to_string(bits) + " bits a pixel" + (runLength && topDown ? ", top down" : "") + ")";
        return d;
    }
    const uint64_t fileHeader = 14 + headerSize;
    if (offset < fileHeader || offset > b.size()) {
        d.problem = "the picture's header is damaged (its pixels are said to start at byte " + std::to_string(offset)
                    + " of " + std::to_string(b.size()) + ")";
        return d;
    }
    d.header.format = "bmp";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = bits == 32 ? 4 : 3;
    d.header.bits = 8;
    (void)colours;
    if (runLength) {
        // Two bytes at the least end the picture; its rows must reach the last one (a picture
        // ending early would be left blank below).
        d.leastBytes = plus(offset, 2);
        d.peakPerPixel = kBmpRunLengthPeak;
        const RunLengthWalk walk = walkRunLength(b, offset, int64_t(d.height), compression);
        if (!walk.reachesLastRow)
            d.problem = "the picture's data ends before its last row (it declares " + sizeText(d.width, d.height) + ")";
        else if (walk.widestRow < d.width)
            d.problem = "the picture's header is damaged (it declares rows of " + std::to_string(d.width)
                        + " pixels, its widest row holds " + std::to_string(walk.widestRow) + ")";
        return d;
    }
    const uint64_t rowBytes = ceilDiv(times(d.width, bits), 32) * 4;
    const uint64_t lastRow = ceilDiv(times(d.width, bits), 8);
    d.leastBytes = plus(plus(offset, times(rowBytes, d.height - 1)), lastRow);
    return d;
}

uint64_t bmpLastRowEndMarkOf(const PictureBytes& b)
{
    uint8_t h[34];
    if (!b.read(0, h, sizeof h) || h[0] != 'B' || h[1] != 'M' || littleEndian(h + 14, 4) < 40)
        return 0;
    const int32_t height = int32_t(littleEndian(h + 22, 4));
    const uint64_t compression = littleEndian(h + 30, 4);
    if ((compression != 1 && compression != 2) || height <= 0)
        return 0;
    return walkRunLength(b, littleEndian(h + 10, 4), height, compression).lastRowEndMark;
}

// ---- PNM: binary samples of one or two bytes (floats of four), bits of a bitmap packed by
// rows; a text sample takes a digit and a separator at the least, a text bitmap a digit. The
// largest value of a grey or colour map lies between 1 and 65535, a float map's scale is a
// number other than 0.

Declared pnmDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[1024];
    const std::size_t got = std::size_t(std::min<uint64_t>(sizeof h, b.size()));
    if (got < 3 || !b.read(0, h, got))
        return d;
    const char kind = char(h[1]);
    const bool floats = kind == 'f' || kind == 'F';
    const int fields = kind == '1' || kind == '4' ? 2 : 3;
    const char* const fieldNames[] = {"width", "height", floats ? "scale" : "largest value"};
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
        if (at >= got) {
            if (got == b.size())
                d.problem = std::string("the picture's header is damaged (it ends before its ") + fieldNames[field] + ")";
            return d;  // else a header longer than any writer makes: left to the reader
        }
        if (floats && field == 2) {  // the scale, a signed decimal number other than 0
            char number[64] = {};
            std::size_t n = 0;
            while (at < got && !std::isspace(h[at]) && n + 1 < sizeof number)
                number[n++] = char(h[at++]);
            char* end = nullptr;
            const double scale = std::strtod(number, &end);
            if (n == 0 || end != number + n || !(scale != 0.0) || !std::isfinite(scale)) {
                d.problem = std::string("the picture's header is damaged (its scale \"") + number + "\" is no number other than 0)";
                return d;
            }
            values[2] = scale < 0 ? 0 : 1;  // 0: little-endian samples
            break;
        }
        if (!std::isdigit(h[at])) {
            d.problem = std::string("the picture's header is damaged (its ") + fieldNames[field] + " is not a number)";
            return d;
        }
        uint64_t v = 0;
        while (at < got && std::isdigit(h[at]))
            v = std::min<uint64_t>(v * 10 + uint64_t(h[at++] - '0'), uint64_t(1) << 40);
        values[field] = v;
    }
    if (at >= got || !std::isspace(h[at])) {
        if (at < got || got == b.size())
            d.problem = "the picture's header is damaged (no white space after it)";
        return d;
    }
    const uint64_t start = at + 1;  // a single white space ends the header
    d.width = values[0];
    d.height = values[1];
    if (d.width == 0 || d.height == 0) {
        d.problem = "the picture's header declares " + sizeText(d.width, d.height) + ", which is no picture";
        return d;
    }
    if (fields == 3 && !floats && (values[2] == 0 || values[2] > 65535)) {
        d.problem = "the picture's header is damaged (its largest value is " + std::to_string(values[2])
                    + ", not one from 1 to 65535)";
        return d;
    }
    const uint64_t pixels = times(d.width, d.height);
    const uint64_t sampleBytes = floats ? 4 : values[2] > 255 ? 2 : 1;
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
    if (!floats && fields == 3) {
        d.pnmKind = kind;
        d.sampleStart = start;
        d.largestSample = values[2];
    }
    d.header.format = "pnm";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = int(channels);
    d.header.bits = floats ? 32 : sampleBytes == 2 ? 16 : 8;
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
    if (d.width == 0 || d.height == 0) {
        d.problem = "the picture's header declares " + sizeText(d.width, d.height) + ", which is no picture";
        return d;
    }
    d.header.format = "hdr";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = 3;
    d.header.bits = 32;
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
// What the layer records show of the reader's view of the file, beside their bounds.
struct PsdLayersSeen
{
    bool transparency = false;  // a negative layer count: the merged picture's first extra channel is its alpha
    bool deflated = false;      // a channel's data is deflated, which the reader does not read
    bool unsigned_ = false;     // a layer's blend mode lacks its signature, which the reader refuses
};

std::string psdLayersProblem(const PictureBytes& b, uint64_t at, bool big, uint64_t depth, bool* overBudget,
                             PsdLayersSeen* seen = nullptr)
{
    PsdLayersSeen ignored;
    PsdLayersSeen& s = seen ? *seen : ignored;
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
    s.transparency = signedCount < 0;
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
                uint8_t m[2];
                if (length > 2 && b.read(data, m, 2) && bigEndian(m, 2) > 1)
                    s.deflated = true;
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
            uint8_t signature[4];
            if (pass == 0 && (!b.read(p, signature, 4) || std::memcmp(signature, "8BIM", 4) != 0))
                s.unsigned_ = true;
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

// What the PSD reader hands over of the merged picture, from the header, the colour mode data,
// the resolution and transparency resources and the layer records; or why it refuses the file
// on opening it, as far as these tell (its header's ranges, a colour mode it does not read, an
// indexed picture without its colour table, resources without their signature or a resolution
// of two units, deflated data, layers whose blend modes lack their signature). The resolution
// is in pixels an inch whatever unit the resource names: that unit is the one Photoshop shows.
void psdReaderHeader(const PictureBytes& b, const uint8_t* h, const std::array<uint64_t, 2>& sectionAt,
                     uint64_t compression, const PsdLayersSeen& seen, Declared& d)
{
    const uint64_t version = bigEndian(h + 4, 2), channels = bigEndian(h + 12, 2);
    const uint64_t depth = bigEndian(h + 22, 2), mode = bigEndian(h + 24, 2);
    const uint64_t longest = version == 2 ? 300000 : 30000;
    auto refuse = [&](std::string reason, bool damaged) {
        d.refusal.reason = std::move(reason);
        d.refusal.damaged = damaged;
    };
    if (version != 1 && version != 2)
        return refuse("the picture's header is damaged (version " + std::to_string(version) + ")", true);
    if (channels < 1 || channels > 56)
        return refuse("the picture's header is damaged (" + std::to_string(channels) + " channels)", true);
    if (d.width < 1 || d.height < 1 || d.width > longest || d.height > longest)
        return refuse("the picture declares " + sizeText(d.width, d.height) + ", more than a "
                          + (version == 2 ? std::string("PSB") : std::string("PSD")) + " document holds",
                      true);
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32)
        return refuse("the picture's header is damaged (samples of " + std::to_string(depth) + " bits)", true);
    if (mode == 8 || mode == 9)
        return refuse(std::string("its colour mode (") + (mode == 8 ? "duotone" : "Lab")
                          + ") is not one the PSD reader reads",
                      false);
    if (mode > 7 || mode == 5 || mode == 6)
        return refuse("the picture's header is damaged (colour mode " + std::to_string(mode) + ")", true);
    uint8_t l[4];
    if (!b.read(sectionAt[0], l, 4))
        return;
    if (mode == 2 && bigEndian(l, 4) != 768)
        return refuse("the picture's colour table is damaged (" + std::to_string(bigEndian(l, 4)) + " bytes)", true);
    if (compression > 1)
        return refuse("its merged picture is deflated, which the PSD reader does not read", false);
    if (seen.deflated)
        return refuse("its layers are deflated, which the PSD reader does not read", false);
    if (seen.unsigned_)
        return refuse("the picture's layers are damaged (a blend mode without its signature)", true);
    // The image resources: signature, number, name (padded to an even length), length, data
    // (padded to an even length).
    if (!b.read(sectionAt[1], l, 4))
        return;
    const uint64_t resourcesEnd = sectionAt[1] + 4 + bigEndian(l, 4);
    int64_t transparentIndex = -1;
    float xResolution = 0.0f, yResolution = 0.0f;
    for (uint64_t p = sectionAt[1] + 4, blocks = 0; p < resourcesEnd && blocks < 65536; ++blocks) {
        uint8_t r[7];
        if (!b.read(p, r, 7))
            return refuse("the picture's image resources run past the file", true);
        if (std::memcmp(r, "8BIM", 4) != 0)
            return refuse("the picture's image resources are damaged (a resource without its signature)", true);
        const uint64_t id = bigEndian(r + 4, 2);
        const uint64_t nameBytes = (uint64_t(r[6]) + 2) / 2 * 2;
        uint8_t n[4];
        if (!b.read(p + 6 + nameBytes, n, 4))
            return refuse("the picture's image resources run past the file", true);
        const uint64_t dataAt = p + 10 + nameBytes, length = bigEndian(n, 4);
        if (plus(dataAt, length) > b.size())
            return refuse("the picture's image resources run past the file", true);
        if (id == 1005) {
            uint8_t v[16];
            if (!b.read(dataAt, v, 16))
                return refuse("the picture's resolution resource runs past the file", true);
            const uint64_t hUnit = bigEndian(v + 4, 2), vUnit = bigEndian(v + 12, 2);
            if (hUnit != vUnit || (hUnit != 1 && hUnit != 2))
                return refuse("the picture's resolution resource is damaged (units " + std::to_string(hUnit) + " and "
                                  + std::to_string(vUnit) + ")",
                              true);
            xResolution = float(uint32_t(bigEndian(v, 4))) / 65536.0f;
            yResolution = float(uint32_t(bigEndian(v + 8, 4))) / 65536.0f;
        } else if (id == 1047) {
            uint8_t v[2];
            if (!b.read(dataAt, v, 2))
                return refuse("the picture's image resources run past the file", true);
            transparentIndex = int16_t(bigEndian(v, 2));
            if (transparentIndex < 0 || transparentIndex >= 768)
                return refuse("the picture's transparent colour is damaged (index " + std::to_string(transparentIndex) + ")",
                              true);
        }
        p = plus(dataAt, plus(length, length % 2));
    }
    // The channels of the colour mode (a multichannel picture's all), and an alpha channel: the
    // first extra one where the layer count says so, and an indexed picture's (the reader gives
    // one unless the transparent colour is the first).
    const uint64_t modeChannels = mode == 7 ? channels : mode == 3 ? 3 : mode == 4 ? 4 : 1;
    if (channels < modeChannels + (seen.transparency && mode != 7 ? 1 : 0))
        return refuse("the picture's header is damaged (" + std::to_string(channels)
                          + " channels, fewer than its colour mode needs)",
                      true);
    uint64_t handed = mode == 7 ? channels : mode == 1 ? 1 : 3;
    if (mode != 7 && (seen.transparency || (mode == 2 && transparentIndex != 0)))
        ++handed;
    d.header.format = "psd";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = int(handed);
    d.header.bits = depth == 32 ? 32 : depth == 16 ? 16 : 8;
    if (xResolution > 0.0f || yResolution > 0.0f) {
        d.header.xResolution = xResolution;
        d.header.yResolution = yResolution;
        d.header.resolutionUnit = "in";
    }
    d.header.colour = mode == 4 ? PictureHeader::Colour::Cmyk : PictureHeader::Colour::ByComponents;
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
    std::array<uint64_t, 2> sectionAt = {0, 0};  // colour mode data, image resources
    for (int section = 0; section < 3; ++section) {
        const int lengthBytes = section == 2 && big ? 8 : 4;
        if (section < 2)
            sectionAt[std::size_t(section)] = at;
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
    PsdLayersSeen seen;
    d.problem = psdLayersProblem(b, layersAt, big, depth, &d.problemOverBudget, &seen);
    if (d.problem.empty() && d.leastBytes <= b.size())
        psdReaderHeader(b, h, sectionAt, compression, seen, d);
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
    // What the reader hands over of the first element: its samples a pixel, of single channels,
    // RGB and RGBA (ABGR) pictures; other descriptors are converted by the reader, left to it.
    const uint64_t descriptor = h[780 + 20], bits = h[780 + 23];
    int components = 0;
    if (descriptor <= 8 && descriptor != 5)
        components = 1;
    else if (descriptor == 50)
        components = 3;
    else if (descriptor == 51 || descriptor == 52)
        components = 4;
    const int handedBits = bits == 8 ? 8 : bits == 10 || bits == 12 || bits == 16 ? 16 : bits == 32 || bits == 64 ? 32 : 0;
    if (components > 0 && handedBits > 0 && d.width > 0 && d.height > 0) {
        d.header.format = "dpx";
        d.header.width = d.width;
        d.header.height = d.height;
        d.header.components = components;
        d.header.bits = handedBits;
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
    float density = 0.0f, aspect = 0.0f;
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
            // OpenEXR reads a value of a type of its own by its type, whatever size the header
            // gives it, and the next attribute from where that value ends: a size that is not
            // the type's makes the header another one for it than the one read here.
            static const std::pair<const char*, uint64_t> kFixed[] = {
                {"box2i", 16}, {"box2f", 16}, {"compression", 1}, {"lineOrder", 1}, {"envmap", 1},
                {"deepImageState", 1}, {"tiledesc", 9}, {"int", 4}, {"float", 4}, {"double", 8},
                {"v2i", 8}, {"v2f", 8}, {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24},
                {"m33f", 36}, {"m33d", 72}, {"m44f", 64}, {"m44d", 128}, {"chromaticities", 32},
                {"rational", 8}, {"timecode", 8}, {"keycode", 28}};
            for (const auto& [fixedType, fixedSize] : kFixed) {
                if (type == fixedType && size != fixedSize) {
                    d.problem = "the header is damaged (its attribute " + name + " of type " + type + " declares "
                                + std::to_string(size) + " bytes, not " + std::to_string(fixedSize) + ")";
                    return d;
                }
            }
            if (name == "dataWindow" && type == "box2i" && size == 16) {
                uint8_t box[16];
                if (!b.read(at, box, 16))
                    return d;
                xMin = int32_t(littleEndian(box, 4));
                yMin = int32_t(littleEndian(box + 4, 4));
                xMax = int32_t(littleEndian(box + 8, 4));
                yMax = int32_t(littleEndian(box + 12, 4));
                window = true;
            } else if ((name == "xDensity" || name == "pixelAspectRatio") && type == "float" && size == 4) {
                uint8_t f[4];
                if (!b.read(at, f, 4))
                    return d;
                const uint32_t bits = uint32_t(littleEndian(f, 4));
                float value;
                std::memcpy(&value, &bits, 4);
                (name == "xDensity" ? density : aspect) = value;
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
                // name, type, linear and three reserved bytes, x and y sampling; the list ends
                // with an empty name, where OpenEXR goes on reading the next attribute
                uint64_t end = 0;
                for (uint64_t p = at; p < at + size && channels < 1024;) {
                    std::size_t n = 0;
                    uint8_t c = 1;
                    while (n <= nameLimit && b.read(p + n, &c, 1) && c != 0)
                        ++n;
                    if (c != 0 || n == 0) {
                        if (c == 0)
                            end = p + 1;
                        break;
                    }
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
                if (channels < 1024 && end != at + size) {
                    d.problem = "the header is damaged (its channel list does not end where its size of "
                                + std::to_string(size) + " bytes says)";
                    return d;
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
    // What the reader hands over: every channel, as 32-bit samples (half ones as floats), and
    // the density in pixels an inch, the height's after the pixels' aspect.
    if (channels > 0 && compression >= 0 && compression <= 9) {
        d.header.format = "openexr";
        d.header.width = d.width;
        d.header.height = d.height;
        d.header.components = int(channels);
        d.header.bits = 32;
        d.header.tiled = tiled;
        if (density != 0.0f && std::isfinite(density)) {
            d.header.xResolution = density;
            const float height = density * (aspect != 0.0f ? aspect : 1.0f);
            d.header.yResolution = std::isfinite(height) ? height : 0.0f;
            d.header.resolutionUnit = "in";
        }
    } else if (channels == 0) {
        d.refusal.reason = "the picture's header is damaged (no channels)";
        d.refusal.damaged = true;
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

// ---- JPEG 2000: a codestream, bare or in the contiguous-codestream box of a JP2 file, whose
// size (SIZ) holds together (the picture and its tiles inside the reference grid, components
// sampled at least once) and agrees with the JP2 header's; every tile has a tile-part, and the
// tile-parts follow each other inside the codestream up to its end. OpenJPEG keeps every sample
// of the picture as a 32-bit number before the reader hands a line over, whatever the packets
// hold (an empty one codes a whole code block): the budget bounds the declared size.

// The bytes [start, end) of the codestream of a JP2 file, and its header's size and components;
// a problem when the boxes do not hold together.
struct Jp2Boxes
{
    uint64_t start = 0, end = 0;
    bool header = false;
    uint64_t width = 0, height = 0, components = 0;
    std::string problem;
};

Jp2Boxes jp2Boxes(const PictureBytes& b)
{
    Jp2Boxes j;
    // Boxes: a length (1: a 64-bit one follows the type, 0: to the end of the file), a type.
    auto walk = [&](uint64_t from, uint64_t to, auto&& visit) -> bool {
        for (uint64_t at = from, boxes = 0; at < to && boxes < 4096; ++boxes) {
            uint8_t box[16];
            if (to - at < 8 || !b.read(at, box, 8)) {
                j.problem = "the file is cut short or damaged (a box header at byte " + std::to_string(at) + ")";
                return false;
            }
            uint64_t length = bigEndian(box, 4), header = 8;
            if (length == 1) {
                if (to - at < 16 || !b.read(at + 8, box + 8, 8)) {
                    j.problem = "the file is cut short or damaged (a box header at byte " + std::to_string(at) + ")";
                    return false;
                }
                length = bigEndian(box + 8, 8);
                header = 16;
            } else if (length == 0) {
                length = to - at;
            }
            if (length < header || length > to - at) {
                j.problem = "the file is cut short or damaged (a box of " + std::to_string(length) + " bytes at byte "
                            + std::to_string(at) + " of " + std::to_string(to) + ")";
                return false;
            }
            if (!visit(box + 4, at + header, at + length))
                return false;
            at += length;
        }
        return true;
    };
    walk(0, b.size(), [&](const uint8_t* type, uint64_t start, uint64_t end) {
        if (std::memcmp(type, "jp2h", 4) == 0) {
            return walk(start, end, [&](const uint8_t* inner, uint64_t s, uint64_t e) {
                uint8_t ihdr[14];
                if (std::memcmp(inner, "ihdr", 4) == 0 && e - s >= 14 && b.read(s, ihdr, 14)) {
                    j.header = true;
                    j.height = bigEndian(ihdr, 4);
                    j.width = bigEndian(ihdr + 4, 4);
                    j.components = bigEndian(ihdr + 8, 2);
                }
                return true;
            });
        }
        if (std::memcmp(type, "jp2c", 4) == 0 && j.end == 0) {
            j.start = start;
            j.end = end;
        }
        return true;
    });
    if (j.problem.empty() && j.end == 0)
        j.problem = "the file holds no codestream";
    return j;
}

Declared jpeg2000Declared(const PictureBytes& b)
{
    Declared d;
    uint64_t start = 0, end = b.size();
    uint8_t mark[4];
    if (!b.read(0, mark, 4))
        return d;
    Jp2Boxes boxes;
    const bool bare = std::memcmp(mark, "\xff\x4f\xff\x51", 4) == 0;
    if (!bare) {
        boxes = jp2Boxes(b);
        if (!boxes.problem.empty()) {
            d.problem = boxes.problem;
            return d;
        }
        start = boxes.start;
        end = boxes.end;
    }
    // SOC, SIZ: its length, capabilities, the grid's size and the picture's offset in it, the
    // tiles' size and offset, the components (precision and sampling of each).
    uint8_t siz[42];
    if (end - start < 4 + 38 || !b.read(start, siz, 42) || std::memcmp(siz, "\xff\x4f\xff\x51", 4) != 0) {
        d.problem = "the picture's codestream is damaged (it does not start with its size)";
        return d;
    }
    const uint64_t length = bigEndian(siz + 4, 2);
    const uint64_t gridWidth = bigEndian(siz + 8, 4), gridHeight = bigEndian(siz + 12, 4);
    const uint64_t x0 = bigEndian(siz + 16, 4), y0 = bigEndian(siz + 20, 4);
    const uint64_t tileWidth = bigEndian(siz + 24, 4), tileHeight = bigEndian(siz + 28, 4);
    const uint64_t tileX0 = bigEndian(siz + 32, 4), tileY0 = bigEndian(siz + 36, 4);
    const uint64_t components = bigEndian(siz + 40, 2);
    auto damaged = [&](const std::string& what) {
        d.problem = "the picture's codestream is damaged (" + what + ")";
        return d;
    };
    if (components == 0 || components > 16384 || length != 38 + 3 * components || length + 2 > end - start)
        return damaged(std::to_string(components) + " components in a size of " + std::to_string(length) + " bytes");
    if (gridWidth <= x0 || gridHeight <= y0)
        return damaged("a picture of no pixels");
    if (tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0 || tileX0 + tileWidth <= x0
        || tileY0 + tileHeight <= y0)
        return damaged("its tiles do not cover the picture");
    d.width = gridWidth - x0;
    d.height = gridHeight - y0;
    uint64_t precision = 0;
    for (uint64_t c = 0; c < components; ++c) {
        uint8_t comp[3];
        if (!b.read(start + 42 + 3 * c, comp, 3))
            return damaged("its components are cut short");
        const uint64_t bits = uint64_t(comp[0] & 0x7f) + 1;
        if (bits > 31 || comp[1] == 0 || comp[2] == 0)
            return damaged("a component of " + std::to_string(bits) + " bits sampled every " + std::to_string(comp[1])
                           + " x " + std::to_string(comp[2]) + " pixels");
        precision = std::max(precision, bits);
    }
    if (boxes.header && (boxes.width != d.width || boxes.height != d.height || boxes.components != components))
        return damaged("its header declares " + sizeText(boxes.width, boxes.height) + " of "
                       + std::to_string(boxes.components) + " components, its codestream "
                       + sizeText(d.width, d.height) + " of " + std::to_string(components));
    const uint64_t across = ceilDiv(gridWidth - tileX0, tileWidth), down = ceilDiv(gridHeight - tileY0, tileHeight);
    const uint64_t tiles = times(across, down);
    if (tiles > 65535)
        return damaged(std::to_string(tiles) + " tiles");
    d.pixelBytes = std::min<uint64_t>(components, 4) * (precision > 8 ? 2 : 1);
    d.peakPerPixel = std::max<uint64_t>(components, 1) * kJpeg2000PeakPerComponent;
    d.header.format = "jpeg2000";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = int(components);
    d.header.bits = precision > 8 ? 16 : 8;
    // The main header's markers, each with its length, up to the first tile-part.
    uint64_t at = start + 2 + 2 + length;
    for (int markers = 0;; ++markers) {
        uint8_t m[4];
        if (markers > 4096 || end - std::min(end, at) < 4 || !b.read(at, m, 4) || m[0] != 0xff)
            return damaged("its main header ends before its first tile");
        if (m[1] == 0x90)
            break;
        at += 2 + bigEndian(m + 2, 2);
    }
    // The tile-parts: SOT, its length, tile and part numbers; the last may run to the end.
    std::vector<uint8_t> seen(std::size_t(tiles), 0);
    uint64_t present = 0;
    for (;;) {
        uint8_t sot[12];
        if (end - at >= 2 && b.read(at, sot, 2) && sot[0] == 0xff && sot[1] == 0xd9)
            break;  // EOC
        if (end - at < 14 || !b.read(at, sot, 12) || sot[0] != 0xff || sot[1] != 0x90 || bigEndian(sot + 2, 2) != 10)
            return damaged("a tile-part at byte " + std::to_string(at - start) + " is cut short or damaged");
        const uint64_t tile = bigEndian(sot + 4, 2);
        uint64_t partBytes = bigEndian(sot + 6, 4);
        if (tile >= tiles)
            return damaged("a tile-part of tile " + std::to_string(tile) + " of " + std::to_string(tiles));
        if (partBytes == 0)
            partBytes = end - at;
        if (partBytes < 14 || partBytes > end - at)
            return damaged("a tile-part of " + std::to_string(partBytes) + " bytes at byte " + std::to_string(at - start)
                           + " of " + std::to_string(end - start));
        if (!seen[std::size_t(tile)]) {
            seen[std::size_t(tile)] = 1;
            ++present;
        }
        at += partBytes;
        if (at == end)
            break;
    }
    if (present < tiles)
        return damaged("it holds " + std::to_string(present) + " of its " + std::to_string(tiles) + " tiles");
    return d;
}

// ---- WebP: a RIFF file whose length is the file's, holding a lossy (VP8) or lossless (VP8L)
// picture, after an extended header (VP8X) whose canvas is the picture's size or holds every
// frame of an animation. The reader decodes the whole picture when it opens the file: the budget
// bounds the declared size.

Declared webpDeclared(const PictureBytes& b)
{
    Declared d;
    uint8_t h[30];
    if (!b.read(0, h, 12))
        return d;
    auto damaged = [&](const std::string& what) {
        d.problem = "the picture's header is damaged (" + what + ")";
        return d;
    };
    const uint64_t riff = littleEndian(h + 4, 4);
    if (plus(riff, 8) > b.size())
        return damaged("it declares " + std::to_string(plus(riff, 8)) + " bytes, the file has " + std::to_string(b.size()));
    const uint64_t end = riff + 8;
    uint64_t canvasWidth = 0, canvasHeight = 0;
    bool extended = false, animated = false, alpha = false, picture = false;
    uint64_t at = 12;
    for (int chunks = 0; at + 8 <= end && chunks < (1 << 20); ++chunks) {
        uint8_t c[8];
        if (!b.read(at, c, 8))
            break;
        const uint64_t length = littleEndian(c + 4, 4);
        const uint64_t data = at + 8;
        if (length > end - data)
            return damaged("a chunk of " + std::to_string(length) + " bytes runs past the file's end");
        uint64_t width = 0, height = 0;
        bool frame = false;
        if (std::memcmp(c, "VP8X", 4) == 0 && chunks == 0) {
            if (length < 10 || !b.read(data, h, 10))
                return damaged("its extended header is cut short");
            extended = true;
            animated = (h[0] & 0x02) != 0;
            alpha = (h[0] & 0x10) != 0;
            canvasWidth = littleEndian(h + 4, 3) + 1;
            canvasHeight = littleEndian(h + 7, 3) + 1;
        } else if (std::memcmp(c, "VP8 ", 4) == 0) {
            // a frame tag of three bytes, the start code, two 14-bit sizes with their scales
            if (length < 10 || !b.read(data, h, 10) || h[3] != 0x9d || h[4] != 0x01 || h[5] != 0x2a)
                return damaged("its lossy picture does not start with a key frame");
            width = littleEndian(h + 6, 2) & 0x3fff;
            height = littleEndian(h + 8, 2) & 0x3fff;
            frame = true;
            // The first partition, whose size the frame tag gives, codes every macroblock's
            // modes: a key frame's luma and chroma modes under fixed probabilities whose likeliest
            // outcomes take 0.82 and 0.85 bits, so more than a bit a macroblock. A size whose
            // macroblocks that partition cannot hold belongs to a forged header (libwebp refuses
            // it on decoding; the header query does not decode).
            const uint64_t firstPartition = littleEndian(h, 3) >> 5;
            if (firstPartition > length - 10)
                return damaged("its lossy picture's first partition of " + std::to_string(firstPartition)
                               + " bytes runs past its chunk of " + std::to_string(length) + " bytes");
            const uint64_t macroblocks = times(ceilDiv(width, 16), ceilDiv(height, 16));
            if (width > 0 && height > 0 && ceilDiv(macroblocks, 8) > firstPartition
                && budgetProblem(width, height, kWebpPeak).empty()) {
                d.problem = "the picture declares " + sizeText(width, height) + ", more than the "
                            + std::to_string(firstPartition) + " bytes of its lossy picture's modes can hold";
                return d;
            }
        } else if (std::memcmp(c, "VP8L", 4) == 0) {
            // the signature, then 14 bits each of width - 1 and height - 1, alpha, a version
            if (length < 5 || !b.read(data, h, 5) || h[0] != 0x2f)
                return damaged("its lossless picture does not start with its signature");
            const uint64_t bits = littleEndian(h + 1, 4);
            width = (bits & 0x3fff) + 1;
            height = ((bits >> 14) & 0x3fff) + 1;
            if (!extended)
                alpha = ((bits >> 28) & 1) != 0;
            if ((bits >> 29) != 0)
                return damaged("a lossless picture of version " + std::to_string(bits >> 29));
            frame = true;
        } else if (std::memcmp(c, "ANMF", 4) == 0) {
            // a frame's place (halved) and size, each of three bytes
            if (!animated || length < 16 || !b.read(data, h, 12))
                return damaged("a frame of an animation is damaged");
            const uint64_t x = 2 * littleEndian(h, 3), y = 2 * littleEndian(h + 3, 3);
            const uint64_t w = littleEndian(h + 6, 3) + 1, hh = littleEndian(h + 9, 3) + 1;
            if (x + w > canvasWidth || y + hh > canvasHeight)
                return damaged("a frame of " + sizeText(w, hh) + " at " + std::to_string(x) + ", " + std::to_string(y)
                               + " does not lie inside its canvas of " + sizeText(canvasWidth, canvasHeight));
            picture = true;
        }
        if (frame) {
            if (width == 0 || height == 0)
                return damaged("a picture of " + sizeText(width, height));
            if (extended && !animated && (width != canvasWidth || height != canvasHeight))
                return damaged("its canvas is " + sizeText(canvasWidth, canvasHeight) + ", its picture "
                               + sizeText(width, height));
            if (!extended) {
                canvasWidth = width;
                canvasHeight = height;
            }
            picture = true;
            if (!extended)
                break;
        }
        at = data + length + (length & 1);
    }
    if (!picture)
        return damaged("it holds no picture");
    d.width = canvasWidth;
    d.height = canvasHeight;
    d.pixelBytes = 4;
    d.peakPerPixel = kWebpPeak;
    d.header.format = "webp";
    d.header.width = d.width;
    d.header.height = d.height;
    d.header.components = alpha ? 4 : 3;
    d.header.bits = 8;
    return d;
}

std::atomic<PictureBudget> g_budget{nullptr};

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

namespace {

bool isJpeg2000(const uint8_t* head, uint64_t size)
{
    return size >= 8
           && (std::memcmp(head, "\xff\x4f\xff\x51", 4) == 0 || std::memcmp(head, "\0\0\0\x0cjP  ", 8) == 0);
}

bool isWebp(const PictureBytes& bytes)
{
    uint8_t h[12];
    return bytes.read(0, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0;
}

// What the header of the picture declares; false for a format whose headers are not read here.
bool declaredOf(const PictureBytes& bytes, Declared& d)
{
    uint8_t head[8];
    if (!bytes.read(0, head, std::size_t(std::min<uint64_t>(8, bytes.size()))) || bytes.size() < 4)
        return false;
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
    else if (isJpeg2000(head, bytes.size()))
        d = jpeg2000Declared(bytes);
    else if (isWebp(bytes))
        d = webpDeclared(bytes);
    else
        return false;
    return true;
}

} // namespace

uint64_t bmpLastRowEndMark(const PictureBytes& bytes)
{
    return bmpLastRowEndMarkOf(bytes);
}

namespace {

bool isTiff(const PictureBytes& bytes)
{
    uint8_t h[4];
    return bytes.read(0, h, 4)
           && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0 || std::memcmp(h, "II+\0", 4) == 0
               || std::memcmp(h, "MM\0+", 4) == 0);
}

// What the TIFF reader hands over of the first directory: its samples (a palette's as RGB, four
// CMYK ones as RGB), 8 bits for samples of up to 8, 16 for whole numbers of 10 to 16, else 32
// (floats of 16 bits among them); 8-bit RGB from what libtiff converts for it (YCbCr, Lab and
// LogLuv samples, JPEG data of other than three samples). Sample types it has none for are
// refused, as its reader refuses them.
bool tiffHeaderOf(const PictureBytes& bytes, PictureHeader& header, HeaderRefusal& refusal)
{
    TiffLayout l;
    std::string problem = tiffHeaderProblem(bytes, 0, &l);
    if (!problem.empty()) {
        refusal.reason = std::move(problem);
        refusal.damaged = true;
        return false;
    }
    if (l.width == 0 || l.height == 0 || l.width > 0x7fffffffu || l.height > 0x7fffffffu || l.samples > 0x7fffffffu)
        return false;
    const int64_t photometric = l.photometric;
    uint64_t components = l.samples;
    if (photometric == 3)
        components = 3;
    else if (photometric == 5 && l.samples == 4)
        components = 3;
    const uint64_t b = l.bits, format = l.sampleFormat;
    const bool whole = format == 1 || format == 2;
    int bits = 0;
    if (b == 1 || b == 2 || b == 4 || b == 6 || b == 8)
        bits = 8;
    else if (b == 10 || b == 12 || b == 14 || b == 16)
        bits = whole ? 16 : format == 3 ? 32 : 0;
    else if (b == 24 || b == 32)
        bits = whole || format == 3 ? 32 : 0;
    else if (b == 64)
        bits = format == 3 ? 32 : 0;
    const bool jpeg = l.compression == 6 || l.compression == 7;
    const bool converted = photometric == 6 || photometric == 8 || photometric == 9 || photometric == 10
                           || photometric == 32844 || photometric == 32845;
    if ((jpeg && components != 3) || converted)
        bits = 8;
    if (bits == 0) {
        refusal.reason = "its samples of " + std::to_string(b) + " bits (sample format " + std::to_string(format)
                         + ") are of no type the TIFF reader reads";
        return false;
    }
    header.format = "tiff";
    header.width = l.width;
    header.height = l.height;
    header.components = int(components);
    header.bits = bits;
    header.xResolution = l.xResolution;
    header.yResolution = l.yResolution;
    header.resolutionUnit = l.resolutionUnit == 3 ? "cm" : "in";
    header.tiled = l.tiled;
    header.colour = photometric == 5                                        ? PictureHeader::Colour::Cmyk
                    : photometric == 8 || photometric == 9 || photometric == 10 ? PictureHeader::Colour::Lab
                    : photometric == 6                                      ? PictureHeader::Colour::YCbCr
                                                                            : PictureHeader::Colour::ByComponents;
    return true;
}

} // namespace

bool pictureHeaderOf(const PictureBytes& bytes, PictureHeader* header, HeaderRefusal* refusal)
{
    HeaderRefusal ignored;
    HeaderRefusal& refused = refusal ? *refusal : ignored;
    refused = HeaderRefusal();
    if (isTiff(bytes)) {
        PictureHeader read;
        if (!tiffHeaderOf(bytes, read, refused))
            return false;
        *header = read;
        return true;
    }
    Declared d;
    if (!declaredOf(bytes, d) || !d.problem.empty())
        return false;
    if (!d.refusal.reason.empty()) {
        refused = d.refusal;
        return false;
    }
    const PictureHeader& read = d.header;
    if (read.format.empty() || read.width == 0 || read.height == 0 || read.width > 0x7fffffffu
        || read.height > 0x7fffffffu || read.components <= 0)
        return false;
    *header = read;
    return true;
}

std::string declaredSizeProblem(const PictureBytes& bytes, bool* overBudget)
{
    if (overBudget)
        *overBudget = false;
    Declared d;
    if (!declaredOf(bytes, d))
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
    if (d.peakPerPixel == 0)
        return {};
    std::string problem = budgetProblem(d.width, d.height, d.peakPerPixel);
    if (overBudget)
        *overBudget = !problem.empty();
    return problem;
}

namespace {

// Why libpng would stop reading the PNG's pixels, in words; empty when it reads them all. Its
// reader writes each such error on the standard error as well: these files never reach it. The
// chunks are walked (each whole, the critical ones with their checksum), the header's fields
// checked, and the picture data inflated and walked by rows (the filter byte of each, the rows
// of the seven passes of an interlaced picture), as libpng decodes them.
std::string pngDataProblem(const PictureBytes& b)
{
    uint8_t h[33];
    if (!b.read(0, h, sizeof h) || std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0)
        return {};
    if (bigEndian(h + 8, 4) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0)
        return "its first chunk is not the picture's header";
    const uint64_t width = bigEndian(h + 16, 4), height = bigEndian(h + 20, 4);
    const unsigned depth = h[24], type = h[25];
    const bool depthFits = type == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                           : type == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                           : (type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16);
    if (!depthFits)
        return "its header declares samples of " + std::to_string(depth) + " bits in colour type " + std::to_string(type)
               + ", which PNG does not have";
    if (h[26] != 0 || h[27] != 0 || h[28] > 1)
        return "its header declares a compression, filter or interlace method PNG does not have";
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return {};  // the header check's to tell
    const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const uint64_t bitsPerPixel = uint64_t(channels) * depth;
    // The rows of every pass: {rows, bytes a row without its filter byte}.
    std::vector<std::pair<uint64_t, uint64_t>> passes;
    if (h[28] == 0) {
        passes.push_back({height, ceilDiv(times(width, bitsPerPixel), 8)});
    } else {
        static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        for (int p = 0; p < 7; ++p) {
            const uint64_t columns = width > uint64_t(start[p][0]) ? ceilDiv(width - uint64_t(start[p][0]), uint64_t(step[p][0])) : 0;
            const uint64_t rows = height > uint64_t(start[p][1]) ? ceilDiv(height - uint64_t(start[p][1]), uint64_t(step[p][1])) : 0;
            if (columns > 0 && rows > 0)
                passes.push_back({rows, ceilDiv(times(columns, bitsPerPixel), 8)});
        }
    }

    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    struct End
    {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<uint8_t> in(1 << 16), out(1 << 16);
    std::size_t pass = 0;
    uint64_t row = 0, left = 0;  // left: bytes of the current row still to come after its filter byte
    bool filterNext = true, streamEnded = false, palette = false, sawData = false, dataDone = false;
    const auto rowsDone = [&] { return pass >= passes.size(); };
    // Walks the inflated bytes through the rows; a problem, or empty.
    const auto walk = [&](const uint8_t* p, std::size_t n) -> std::string {
        while (n > 0 && !rowsDone()) {
            if (filterNext) {
                if (*p > 4)
                    return "its row " + std::to_string(row + 1) + " has the filter type " + std::to_string(*p)
                           + ", which PNG does not have";
                ++p;
                --n;
                filterNext = false;
                left = passes[pass].second;
            }
            const uint64_t take = std::min<uint64_t>(left, n);
            p += take;
            n -= std::size_t(take);
            left -= take;
            if (left == 0) {
                filterNext = true;
                if (++row == passes[pass].first) {
                    row = 0;
                    ++pass;
                }
            }
        }
        return {};
    };
    uint64_t at = 8;
    for (uint64_t chunks = 0; chunks < (uint64_t(1) << 24); ++chunks) {
        uint8_t c[8];
        if (at == b.size())
            break;  // no end chunk: libpng stops where the data did
        if (!b.read(at, c, 8))
            return "the file ends within a chunk";
        const uint64_t length = bigEndian(c, 4);
        const std::string name(reinterpret_cast<const char*>(c + 4), 4);
        if (length > 0x7fffffffu)
            return "its chunk \"" + name + "\" declares a length of " + std::to_string(length) + " bytes";
        if (length + 12 > b.size() - at)
            return "its chunk \"" + name + "\" runs past the end of the file";
        const bool critical = !(c[4] & 0x20);
        const bool idat = name == "IDAT";
        if (critical) {
            uLong crc = crc32(0L, c + 4, 4);
            for (uint64_t done = 0; done < length;) {
                const std::size_t n = std::size_t(std::min<uint64_t>(in.size(), length - done));
                if (!b.read(at + 8 + done, in.data(), n))
                    return "the file ends within a chunk";
                crc = crc32(crc, in.data(), uInt(n));
                done += n;
            }
            uint8_t stored[4];
            if (!b.read(at + 8 + length, stored, 4))
                return "the file ends within a chunk";
            if (bigEndian(stored, 4) != (crc & 0xffffffffu))
                return "its chunk \"" + name + "\" is damaged (its checksum does not match)";
        }
        for (uint64_t done = 0; idat && done < length;) {
            const std::size_t n = std::size_t(std::min<uint64_t>(in.size(), length - done));
            if (!b.read(at + 8 + done, in.data(), n))
                return "the file ends within a chunk";
            if (!dataDone && !streamEnded) {
                z.next_in = in.data();
                z.avail_in = uInt(n);
                while (z.avail_in > 0 && !streamEnded) {
                    z.next_out = out.data();
                    z.avail_out = uInt(out.size());
                    const int rc = inflate(&z, Z_NO_FLUSH);
                    // The rows it gave first: libpng looks at each as it comes.
                    std::string problem = walk(out.data(), out.size() - z.avail_out);
                    if (!problem.empty())
                        return problem;
                    if (rc == Z_STREAM_END)
                        streamEnded = true;
                    else if (rc != Z_OK && rc != Z_BUF_ERROR)
                        return std::string("its picture data is damaged (") + (z.msg ? z.msg : "its deflate stream does not decode") + ")";
                    if (rc == Z_BUF_ERROR && z.avail_out != 0)
                        break;
                }
            }
            done += n;
        }
        if (name == "PLTE")
            palette = true;
        if (idat) {
            if (type == 3 && !palette)
                return "its picture data comes before its palette";
            sawData = true;
        } else if (sawData) {
            dataDone = true;
        }
        at += 12 + length;
        if (name == "IEND")
            break;
    }
    if (!sawData)
        return "it holds no picture data";
    if (!rowsDone())
        return "its picture data ends before its last row";
    return {};
}

} // namespace

std::string sampleProblem(const PictureBytes& bytes)
{
    {
        uint8_t head[8];
        if (bytes.read(0, head, 8) && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
            return pngDataProblem(bytes);
    }
    Declared d;
    if (!declaredOf(bytes, d) || !d.problem.empty() || d.pnmKind == 0)
        return {};
    const uint64_t largest = d.largestSample;
    const bool text = d.pnmKind == '2' || d.pnmKind == '3';
    const uint64_t sampleBytes = largest > 255 ? 2 : 1;
    // Binary samples of a whole byte or two cannot pass 255 or 65535.
    if (!text && (largest == 255 || largest == 65535))
        return {};
    const uint64_t channels = d.pnmKind == '3' || d.pnmKind == '6' ? 3 : 1;
    const uint64_t samples = times(times(d.width, d.height), channels);
    const auto above = [&](uint64_t value, uint64_t index) {
        return "the picture's sample " + std::to_string(index) + " is " + std::to_string(value)
               + ", above the largest value its header declares (" + std::to_string(largest) + ")";
    };
    uint8_t chunk[1 << 16];
    uint64_t at = d.sampleStart;
    if (!text) {
        const uint64_t end = std::min(bytes.size(), plus(at, times(samples, sampleBytes)));
        uint64_t index = 0;
        while (at + sampleBytes <= end) {
            const std::size_t n = std::size_t(std::min<uint64_t>(sizeof chunk, end - at) / sampleBytes * sampleBytes);
            if (n == 0 || !bytes.read(at, chunk, n))
                return {};
            for (std::size_t i = 0; i < n; i += std::size_t(sampleBytes), ++index) {
                const uint64_t v = sampleBytes == 2 ? (uint64_t(chunk[i]) << 8) | chunk[i + 1] : chunk[i];
                if (v > largest)
                    return above(v, index);
            }
            at += n;
        }
        return {};
    }
    // Text samples: decimal numbers between white space. Anything else is the reader's to judge.
    uint64_t index = 0, value = 0;
    bool inNumber = false;
    while (at < bytes.size() && index < samples) {
        const std::size_t n = std::size_t(std::min<uint64_t>(sizeof chunk, bytes.size() - at));
        if (!bytes.read(at, chunk, n))
            return {};
        for (std::size_t i = 0; i < n && index < samples; ++i) {
            const uint8_t c = chunk[i];
            if (std::isdigit(c)) {
                value = std::min<uint64_t>(value * 10 + uint64_t(c - '0'), uint64_t(1) << 40);
                inNumber = true;
                continue;
            }
            if (!std::isspace(c))
                return {};
            if (inNumber) {
                if (value > largest)
                    return above(value, index);
                ++index;
                value = 0;
                inNumber = false;
            }
        }
        at += n;
    }
    if (inNumber && index < samples && value > largest)
        return above(value, index);
    return {};
}

} // namespace detail

void setPictureBudget(PictureBudget budget)
{
    detail::g_budget.store(budget, std::memory_order_relaxed);
}

int64_t pictureBudget()
{
    const PictureBudget budget = detail::g_budget.load(std::memory_order_relaxed);
    return budget ? budget() : kDefaultPictureBudget;
}

} // namespace zpic
