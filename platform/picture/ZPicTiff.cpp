// The layer's reading of TIFF headers and its reader of pictures stored in separate planes.

#include "ZPicTiff.h"
#include "ZPicCounts.h"

#include "ZPicFailure.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace zpic {
namespace detail {

namespace {

// The fields of a directory the layer looks at.
enum Field {
    kWidth, kHeight, kBits, kCompression, kPhotometric, kStripOffsets, kSamples, kRowsPerStrip, kStripBytes,
    kPlanar, kTileWidth, kTileHeight, kTileOffsets, kTileBytes, kSampleFormat, kSubsampling, kXResolution,
    kYResolution, kResolutionUnit, kFieldCount
};
constexpr uint16_t kTags[kFieldCount] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 284, 322, 323, 324, 325, 339, 530,
                                         282, 283, 296};

struct Entry
{
    bool present = false;
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t at = 0;  // where its values lie
};

// A TIFF's header and directories read through bounded pieces of its bytes; every offset is
// checked against the size of the file.
class TiffFile
{
public:
    explicit TiffFile(const PictureBytes& bytes) : m_b(bytes) {}

    // False when the bytes are no TIFF.
    bool header()
    {
        uint8_t h[16];
        if (!m_b.read(0, h, 8))
            return false;
        if (h[0] == 'I' && h[1] == 'I')
            m_bigEndian = false;
        else if (h[0] == 'M' && h[1] == 'M')
            m_bigEndian = true;
        else
            return false;
        const uint64_t version = number(h + 2, 2);
        if (version == 42) {
            m_first = number(h + 4, 4);
            return true;
        }
        if (version != 43 || !m_b.read(0, h, 16) || number(h + 4, 2) != 8 || number(h + 6, 2) != 0)
            return false;
        m_big = true;
        m_first = number(h + 8, 8);
        return true;
    }

    // Reads directory `index`: "" when read, else why not; `missing` is set when the file has
    // fewer directories.
    std::string directory(int index, Entry (&fields)[kFieldCount], bool* missing)
    {
        *missing = false;
        uint64_t offset = m_first;
        std::set<uint64_t> seen;
        for (int i = 0;; ++i) {
            if (offset == 0) {
                *missing = true;
                return {};
            }
            if (!seen.insert(offset).second || seen.size() > 65536)
                return "its directories run in a loop";
            uint64_t next = 0;
            std::string problem = directoryAt(offset, i, i == index ? &fields : nullptr, next);
            if (!problem.empty() || i == index)
                return problem;
            offset = next;
        }
    }

    // Calls `each(index, fields)` for every directory in turn, while it returns true; "" when the
    // directories were read, else why not.
    template <class Each>
    std::string everyDirectory(Each&& each)
    {
        uint64_t offset = m_first;
        std::set<uint64_t> seen;
        for (int i = 0; offset != 0; ++i) {
            if (!seen.insert(offset).second || seen.size() > 65536)
                return "its directories run in a loop";
            Entry fields[kFieldCount];
            uint64_t next = 0;
            std::string problem = directoryAt(offset, i, &fields, next);
            if (!problem.empty())
                return problem;
            if (!each(i, fields))
                return {};
            offset = next;
        }
        return {};
    }

    // Value `i` of a field of whole numbers; false when it has no such value.
    bool value(const Entry& e, uint64_t i, uint64_t& v) const
    {
        if (!e.present || i >= e.count)
            return false;
        const int size = typeBytes(e.type);
        uint8_t b[8];
        if (!integral(e.type) || !m_b.read(e.at + i * uint64_t(size), b, std::size_t(size)))
            return false;
        v = number(b, size);
        return true;
    }

    // The first value of a field of numbers of any type (rationals as their quotient, as libtiff
    // hands them over); false when it has none.
    bool real(const Entry& e, double& v) const
    {
        if (!e.present || e.count == 0)
            return false;
        uint8_t b[8];
        uint64_t whole = 0;
        switch (e.type) {
        case 5:
        case 10: {
            if (!m_b.read(e.at, b, 8))
                return false;
            const uint64_t n = number(b, 4), d = number(b + 4, 4);
            if (d == 0)
                return false;
            v = e.type == 5 ? double(n) / double(d) : double(int32_t(uint32_t(n))) / double(int32_t(uint32_t(d)));
            return true;
        }
        case 11: {
            if (!m_b.read(e.at, b, 4))
                return false;
            const uint32_t bits = uint32_t(number(b, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            v = double(f);
            return true;
        }
        case 12: {
            if (!m_b.read(e.at, b, 8))
                return false;
            const uint64_t bits = number(b, 8);
            std::memcpy(&v, &bits, 8);
            return true;
        }
        default:
            if (!value(e, 0, whole))
                return false;
            v = double(whole);
            return true;
        }
    }

    uint64_t size() const { return m_b.size(); }
    bool bigEndian() const { return m_bigEndian; }
    bool big() const { return m_big; }
    const PictureBytes& bytes() const { return m_b; }

    uint64_t number(const uint8_t* p, int n) const
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = m_bigEndian ? (v << 8) | p[i] : v | (uint64_t(p[i]) << (8 * i));
        return v;
    }

    // The bytes of a field's value field (where a value that fits lies itself).
    int valueFieldBytes() const { return m_big ? 8 : 4; }

private:
    static int typeBytes(uint16_t type)
    {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
        }
    }
    static bool integral(uint16_t type) { return type == 1 || type == 3 || type == 4 || type == 13 || type == 16 || type == 18; }

    // Reads the directory at `offset` (number `i`): its fields into `fields` when not null, and
    // where the next one lies.
    std::string directoryAt(uint64_t offset, int i, Entry (*fields)[kFieldCount], uint64_t& next)
    {
        const int countBytes = m_big ? 8 : 2, entryBytes = m_big ? 20 : 12;
        uint8_t c[8];
        if (!m_b.read(offset, c, std::size_t(countBytes)))
            return "its directory " + std::to_string(i + 1) + " lies past the end of the file";
        const uint64_t count = number(c, countBytes);
        if (count == 0 || count > 65535)
            return "its directory " + std::to_string(i + 1) + " declares " + std::to_string(count) + " fields";
        const uint64_t entries = offset + uint64_t(countBytes);
        const uint64_t after = plus(entries, times(count, uint64_t(entryBytes)));
        uint8_t n[8];
        if (after == kUnbounded || !m_b.read(after, n, std::size_t(m_big ? 8 : 4)))
            return "its directory " + std::to_string(i + 1) + " runs past the end of the file";
        next = number(n, m_big ? 8 : 4);
        return fields ? fieldsOf(entries, count, *fields) : std::string();
    }

    std::string fieldsOf(uint64_t entries, uint64_t count, Entry (&fields)[kFieldCount])
    {
        const int entryBytes = m_big ? 20 : 12;
        for (uint64_t k = 0; k < count; ++k) {
            uint8_t e[20];
            const uint64_t at = entries + k * uint64_t(entryBytes);
            if (!m_b.read(at, e, std::size_t(entryBytes)))
                return "its directory runs past the end of the file";
            const uint16_t tag = uint16_t(number(e, 2));
            const int field = int(std::find(kTags, kTags + kFieldCount, tag) - kTags);
            if (field == kFieldCount || fields[field].present)
                continue;  // a field repeated counts once, as libtiff reads it
            Entry& f = fields[field];
            f.present = true;
            f.type = uint16_t(number(e + 2, 2));
            f.count = number(e + 4, m_big ? 8 : 4);
            const uint64_t valueAt = at + (m_big ? 12 : 8);
            const int size = typeBytes(f.type);
            const uint64_t total = times(f.count, uint64_t(size));
            // The resolution is no part of the picture's layout: libtiff passes over a damaged one.
            const bool optional = field >= kXResolution;
            if (size == 0) {
                if (optional) {
                    f.present = false;
                    continue;
                }
                return "its header gives field " + std::to_string(tag) + " a type of no value (" + std::to_string(f.type) + ")";
            }
            if (total <= uint64_t(valueFieldBytes())) {
                f.at = valueAt;
            } else {
                f.at = number(e + (m_big ? 12 : 8), valueFieldBytes());
                if (total == kUnbounded || plus(f.at, total) > m_b.size()) {
                    if (optional) {
                        f.present = false;
                        continue;
                    }
                    return "the values of its field " + std::to_string(tag) + " lie past the end of the file";
                }
            }
        }
        return {};
    }

    const PictureBytes& m_b;
    bool m_bigEndian = false, m_big = false;
    uint64_t m_first = 0;
};

// The most bytes that `bytes` coded bytes of a strip or tile decode to, for the codecs whose
// every coded byte gives a bounded number of bytes: a run of packed bits gives 128 bytes from
// two, a deflate match 258 bytes from two bits at the least, an LZW code (nine bits at the least)
// one entry of its table, and a fax row takes a bit at the least. No bound for the others. Each
// LZW code adds an entry one byte longer than the one before at the most, so the k-th code
// gives k bytes at the most, and never more than the 4096 of a full table.
uint64_t mostDecodedBytes(uint64_t compression, uint64_t bytes, uint64_t lineBytes)
{
    switch (compression) {
    case COMPRESSION_NONE: return bytes;
    case COMPRESSION_PACKBITS: return times(bytes, 64);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return times(bytes, 1032);
    case COMPRESSION_LZW: {
        const uint64_t codes = bytes * 8 / 9 + 1;
        return codes <= 4096 ? codes * (codes + 1) / 2 : times(codes, 4096);
    }
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return times(times(bytes, 8), lineBytes);
    default: return kUnbounded;
    }
}

// The frame header of the JPEG data of a strip or tile.
struct Frame
{
    int marker = 0, precision = 0, components = 0;
    uint64_t width = 0, height = 0;
};

// Reads the frame header at the start of the JPEG data of `bytes` bytes at `at` (after its
// start of image and the markers before it, of which there are a few); false when there is
// none before its scan.
bool frameOf(const PictureBytes& b, uint64_t at, uint64_t bytes, Frame& f)
{
    uint8_t m[4];
    if (bytes < 4 || !b.read(at, m, 2) || m[0] != 0xFF || m[1] != 0xD8)
        return false;
    uint64_t pos = 2;
    for (int markers = 0; markers < 64 && pos + 4 <= bytes; ++markers) {
        if (!b.read(at + pos, m, 4) || m[0] != 0xFF)
            return false;
        const int marker = m[1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;
        const uint64_t length = (uint64_t(m[2]) << 8) | m[3];
        if (length < 2)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            uint8_t s[6];
            if (length < 8 || pos + 10 > bytes || !b.read(at + pos + 4, s, 6))
                return false;
            f.marker = marker;
            f.precision = s[0];
            f.height = (uint64_t(s[1]) << 8) | s[2];
            f.width = (uint64_t(s[3]) << 8) | s[4];
            f.components = s[5];
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

// The bytes `rows` rows of `width` pixels of `samples` samples of `bits` take (the least that
// libtiff counts: YCbCr samples as subsampled).
uint64_t segmentBytes(const TiffLayout& l, uint64_t width, uint64_t rows, uint64_t samples, uint64_t h, uint64_t v)
{
    if (l.photometric == PHOTOMETRIC_YCBCR && l.planar == 1 && l.samples == 3) {
        const uint64_t blockSamples = h * v + 2;
        const uint64_t rowBytes = ceilDiv(times(times(ceilDiv(width, h), blockSamples), l.bits), 8);
        return times(rowBytes, ceilDiv(rows, v));
    }
    return times(ceilDiv(times(times(width, samples), l.bits), 8), rows);
}

std::string layoutProblem(TiffFile& tiff, const Entry (&f)[kFieldCount], TiffLayout& l)
{
    auto one = [&](Field field, uint64_t fallback) {
        uint64_t v = fallback;
        if (f[field].present && !tiff.value(f[field], 0, v))
            v = fallback;
        return v;
    };
    if (!f[kWidth].present || !f[kHeight].present)
        return "its header declares no size";
    l.width = one(kWidth, 0);
    l.height = one(kHeight, 0);
    if (l.width == 0 || l.height == 0)
        return "its header declares " + sizeText(l.width, l.height);
    l.samples = one(kSamples, 1);
    if (l.samples == 0)
        return "its header declares pixels of no samples";
    l.bits = one(kBits, 1);
    if (l.bits == 0 || l.bits > 64)
        return "its header declares samples of " + std::to_string(l.bits) + " bits";
    l.sampleFormat = one(kSampleFormat, 1);
    l.compression = one(kCompression, COMPRESSION_NONE);
    l.photometric = f[kPhotometric].present ? int64_t(one(kPhotometric, 0)) : -1;
    l.planar = one(kPlanar, PLANARCONFIG_CONTIG);
    if (l.planar != PLANARCONFIG_CONTIG && l.planar != PLANARCONFIG_SEPARATE)
        return "its header declares planar configuration " + std::to_string(l.planar) + ", which is none";
    l.tiled = f[kTileWidth].present || f[kTileHeight].present;
    double resolution = 0.0;
    if (tiff.real(f[kXResolution], resolution) && resolution > 0.0 && resolution < 1e9)
        l.xResolution = float(resolution);
    if (tiff.real(f[kYResolution], resolution) && resolution > 0.0 && resolution < 1e9)
        l.yResolution = float(resolution);
    l.resolutionUnit = one(kResolutionUnit, RESUNIT_INCH);
    uint64_t h = 2, v = 2;
    if (f[kSubsampling].present) {
        tiff.value(f[kSubsampling], 0, h);
        tiff.value(f[kSubsampling], 1, v);
    }
    h = std::max<uint64_t>(h, 1);
    v = std::max<uint64_t>(v, 1);
    if (l.photometric == PHOTOMETRIC_YCBCR) {
        l.subsamplingH = h;
        l.subsamplingV = v;
    }
    const uint64_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const uint64_t segmentSamples = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    uint64_t across = 1, down = 1, segmentWidth = l.width, segmentHeight = 0;
    if (l.tiled) {
        l.tileWidth = one(kTileWidth, 0);
        l.tileHeight = one(kTileHeight, 0);
        if (l.tileWidth == 0 || l.tileHeight == 0)
            return "its header declares tiles of " + sizeText(l.tileWidth, l.tileHeight);
        across = ceilDiv(l.width, l.tileWidth);
        down = ceilDiv(l.height, l.tileHeight);
        segmentWidth = l.tileWidth;
        segmentHeight = l.tileHeight;
    } else {
        l.rowsPerStrip = one(kRowsPerStrip, 0xFFFFFFFFu);
        if (f[kRowsPerStrip].present && f[kRowsPerStrip].count != 1)
            return "its header declares " + std::to_string(f[kRowsPerStrip].count) + " values of rows per strip";
        if (l.rowsPerStrip == 0)
            return "its header declares strips of no rows";
        segmentHeight = std::min(l.rowsPerStrip, l.height);
        down = ceilDiv(l.height, segmentHeight);
    }
    const char* segment = l.tiled ? "tile" : "strip";
    const Entry& offsets = l.tiled && f[kTileOffsets].present ? f[kTileOffsets] : f[kStripOffsets];
    const Entry& counts = l.tiled && f[kTileBytes].present ? f[kTileBytes] : f[kStripBytes];
    const uint64_t perPlane = times(across, down);
    const uint64_t expected = times(perPlane, planes);
    if (!offsets.present || !counts.present)
        return std::string("its header does not say where its ") + segment + "s lie";
    if (offsets.count != expected || counts.count != expected) {
        std::string need = l.tiled ? sizeText(l.width, l.height) + " in tiles of " + sizeText(l.tileWidth, l.tileHeight)
                                   : std::to_string(l.height) + " rows in strips of "
                                         + std::to_string(std::min(l.rowsPerStrip, l.height)) + " rows";
        if (planes > 1)
            need += " in " + std::to_string(planes) + " planes";
        return "its header declares " + std::to_string(std::min(offsets.count, counts.count)) + " " + segment
               + "s, where " + need + " need " + std::to_string(expected);
    }
    const bool jpeg = l.compression == COMPRESSION_JPEG;
    const uint64_t fileBytes = tiff.size();
    // Old-style JPEG data may lie outside the strips (its tables and even its scan can be
    // pointed at elsewhere), so its bound is the file's: a bit for every 8 x 8 block of the
    // picture at the least.
    if (l.compression == COMPRESSION_OJPEG && times(ceilDiv(l.width, 8), ceilDiv(l.height, 8)) / 8 > fileBytes)
        return "the picture declares " + sizeText(l.width, l.height) + ", more than its " + std::to_string(fileBytes)
               + " bytes can hold";
    const uint64_t lineBytes = segmentBytes(l, segmentWidth, 1, segmentSamples, h, 1);
    for (uint64_t i = 0; i < expected; ++i) {
        uint64_t offset = 0, bytes = 0;
        if (!tiff.value(offsets, i, offset) || !tiff.value(counts, i, bytes))
            return std::string("its header gives no place for its ") + segment + "s";
        const std::string which = std::string(segment) + " " + std::to_string(i + 1);
        if (bytes == 0)
            return "its " + which + " holds no bytes";
        if (offset > fileBytes || bytes > fileBytes - offset)
            return "its " + which + " (" + std::to_string(bytes) + " bytes at " + std::to_string(offset)
                   + ") lies past the end of the file (" + std::to_string(fileBytes) + " bytes)";
        // The rows this segment stands for, and those its JPEG data may hold (the last strip's
        // data may be as tall as the others, as some writers leave it).
        uint64_t rows = segmentHeight;
        if (!l.tiled) {
            const uint64_t first = times(i % perPlane, segmentHeight);
            rows = first >= l.height ? 0 : std::min(segmentHeight, l.height - first);
        }
        uint64_t needed = segmentBytes(l, segmentWidth, rows, segmentSamples, h, v);
        // The chroma planes of subsampled YCbCr samples in separate planes hold fewer.
        if (l.photometric == PHOTOMETRIC_YCBCR && l.planar == PLANARCONFIG_SEPARATE && i >= perPlane)
            needed = times(ceilDiv(times(ceilDiv(segmentWidth, h), l.bits), 8), ceilDiv(rows, v));
        if (needed > mostDecodedBytes(l.compression, bytes, lineBytes))
            return "the picture declares " + sizeText(l.width, l.height) + ", more than its "
                   + std::to_string(fileBytes) + " bytes can hold (its " + which + " of " + std::to_string(bytes)
                   + " bytes cannot give " + std::to_string(rows) + " rows)";
        if (!jpeg)
            continue;
        Frame frame;
        if (!frameOf(tiff.bytes(), offset, bytes, frame))
            return "the JPEG data of its " + which + " has no frame header";
        if (frame.width != segmentWidth || frame.height < rows || frame.height > segmentHeight)
            return "its header declares " + sizeText(l.width, l.height) + ", but the JPEG data of its " + which
                   + " holds " + sizeText(frame.width, frame.height)
                   + (segmentWidth == l.width && rows == l.height
                          ? std::string()
                          : " where the header needs " + sizeText(segmentWidth, rows));
        if (uint64_t(frame.components) != segmentSamples)
            return "its header declares " + std::to_string(segmentSamples) + " samples a pixel, but the JPEG data of its "
                   + which + " holds " + std::to_string(frame.components);
        if (uint64_t(frame.precision) != l.bits)
            return "its header declares samples of " + std::to_string(l.bits) + " bits, but the JPEG data of its "
                   + which + " holds samples of " + std::to_string(frame.precision);
        // Huffman-coded data starts every 8 x 8 block of its largest component with a code of
        // one bit at the least; arithmetic coding has no such floor.
        if (frame.marker < 0xC9 && times(ceilDiv(frame.width, 8), ceilDiv(frame.height, 8)) > times(bytes, 8))
            return "the picture declares " + sizeText(l.width, l.height) + ", more than its "
                   + std::to_string(fileBytes) + " bytes can hold (the JPEG data of its " + which + ")";
    }
    return {};
}

} // namespace

std::string tiffHeaderProblem(const PictureBytes& bytes, int directory, TiffLayout* layout)
{
    TiffLayout local;
    TiffLayout& l = layout ? *layout : local;
    l = TiffLayout();
    TiffFile tiff(bytes);
    if (!bytes.good() || !tiff.header())
        return {};
    Entry fields[kFieldCount];
    bool missing = false;
    const std::string problem = tiff.directory(directory, fields, &missing);
    if (!problem.empty() || missing)
        return problem;
    return layoutProblem(tiff, fields, l);
}

bool tiffDataInsideFile(const std::string& path, int directory)
{
    return tiffHeaderProblem(PictureBytes(path), directory).empty();
}

bool tiffDataInsideMemory(const uint8_t* data, std::size_t size, int directory)
{
    return tiffHeaderProblem(PictureBytes(data, size), directory).empty();
}

std::vector<oiio::ByteChange> tiffReaderChanges(const PictureBytes& bytes)
{
    std::vector<oiio::ByteChange> changes;
    TiffFile tiff(bytes);
    if (!bytes.good() || !tiff.header())
        return changes;
    tiff.everyDirectory([&](int, const Entry (&fields)[kFieldCount]) {
        // The rows per strip alone (the rest is looked at when the directory is read).
        uint64_t height = 0, rows = 0;
        if (!tiff.value(fields[kHeight], 0, height) || !tiff.value(fields[kRowsPerStrip], 0, rows)
            || fields[kTileWidth].present || fields[kTileHeight].present || fields[kRowsPerStrip].count != 1
            || height == 0 || rows <= height)
            return true;
        const uint16_t type = fields[kRowsPerStrip].type;
        const int bytes = type == 1 ? 1 : type == 3 ? 2 : type == 4 || type == 13 ? 4 : 8;
        oiio::ByteChange change;
        change.offset = fields[kRowsPerStrip].at;
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (tiff.bigEndian() ? bytes - 1 - i : i);
            change.bytes.push_back(uint8_t(height >> shift));
        }
        changes.push_back(std::move(change));
        return true;
    });
    return changes;
}

bool tiffPlanesReadByLayer(const TiffLayout& l)
{
    const bool colours = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_RGB
                         || l.photometric == PHOTOMETRIC_SEPARATED;
    const bool integers = (l.sampleFormat == SAMPLEFORMAT_UINT || l.sampleFormat == SAMPLEFORMAT_INT)
                          && (l.bits == 8 || l.bits == 16);
    const bool floats = l.sampleFormat == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 32);
    // Four CMYK samples are handed over as RGB, which is made of unsigned ones alone.
    const bool cmykAsRgb = l.photometric == PHOTOMETRIC_SEPARATED && l.samples == 4;
    const bool subsampled = l.photometric == PHOTOMETRIC_YCBCR && (l.subsamplingH > 1 || l.subsamplingV > 1);
    return !l.tiled && l.planar == PLANARCONFIG_SEPARATE && l.samples > 1 && l.samples <= 64
           && (subsampled || (colours && (integers || floats) && (!cmykAsRgb || l.sampleFormat == SAMPLEFORMAT_UINT)));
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

// libtiff's words on a handle's failures, kept for the reason of the refusal.
int keepTiffError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string& kept = *static_cast<std::string*>(user);
    if (kept.empty())
        kept = text;
    return 1;
}

int ignoreTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// The float a 16-bit half stands for (every half has one, exactly).
float floatOfHalf(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu, bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalised as a float.
        exponent = 127 - 15 + 1;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// How the samples of the planes become those the picture's header gives, as OpenImageIO's reader
// of the same picture stored interleaved hands them over: as they are stored, signed integers and
// halves as floats (integers scaled by their largest value, as that reader converts them to any
// other type), or four CMYK samples as RGB at their own depth ((1 - C)(1 - K) for red).
enum class Samples { AsStored, Signed, Half, CmykAsRgb };

template <class T>
void cmykToRgb(const uint8_t* from, uint8_t* to, std::size_t pixels)
{
    constexpr float top = float(std::numeric_limits<T>::max());
    for (std::size_t i = 0; i < pixels; ++i) {
        T cmyk[4];
        std::memcpy(cmyk, from + i * sizeof cmyk, sizeof cmyk);
        const float k = 1.0f - float(cmyk[3]) * (1.0f / top);
        for (int c = 0; c < 3; ++c) {
            const float v = std::min(std::max((1.0f - float(cmyk[c]) * (1.0f / top)) * k * top, 0.0f), top);
            const T rgb = T(v + 0.5f);
            std::memcpy(to + (i * 3 + std::size_t(c)) * sizeof(T), &rgb, sizeof(T));
        }
    }
}

template <class T>
void signedToFloat(const uint8_t* from, float* to, std::size_t count)
{
    constexpr float scale = 1.0f / float(std::numeric_limits<T>::max());
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, from + i * sizeof(T), sizeof(T));
        to[i] = float(v) * scale;
    }
}

class TiffPlanes final : public oiio::Input
{
public:
    TiffPlanes(std::unique_ptr<oiio::Input> opened, oiio::Backend& backend, const std::string& path, const uint8_t* data,
               std::size_t size)
        : m_in(std::move(opened)), m_backend(backend), m_path(path), m_data(data), m_size(size)
    {
    }
    ~TiffPlanes() override { closePlanes(); }

    const char* formatName() const override { return m_in->formatName(); }
    const oiio::InputSpec& spec() const override { return m_in->spec(); }
    int currentSubimage() const override { return m_in->currentSubimage(); }
    bool seekSubimage(int index) override
    {
        closePlanes();
        return m_in->seekSubimage(index);
    }

    bool readScanlines(int ybegin, int yend, int channels, int bits, void* into) override
    {
        const oiio::InputSpec& s = spec();
        if ((m_planes.empty() && !openPlanes()) || channels != s.nchannels || ybegin != m_nextRow)
            return fail(m_error.empty() ? "its planes cannot be read in turn" : m_error);
        const std::size_t width = std::size_t(s.width), planes = m_planes.size();
        const std::size_t sampleBytes = std::size_t(m_fileBits / 8);
        const std::size_t line = width * std::size_t(channels);
        uint8_t* out = static_cast<uint8_t*>(into);
        for (int y = ybegin; y < yend; ++y, out += line * std::size_t(bits / 8)) {
            for (std::size_t c = 0; c < planes; ++c) {
                if (TIFFReadScanline(m_planes[c], m_plane.data(), uint32_t(y), uint16_t(c)) < 0)
                    return fail(m_error.empty() ? "its plane " + std::to_string(c + 1) + " cannot be read" : m_error);
                uint8_t* row = m_row.data() + c * sampleBytes;
                for (std::size_t x = 0; x < width; ++x)
                    std::memcpy(row + x * planes * sampleBytes, m_plane.data() + x * sampleBytes, sampleBytes);
            }
            // The row as the header's samples, of `handed` bits.
            const uint8_t* samples = m_row.data();
            int handed = m_fileBits;
            float* floats = m_floats.data();
            switch (m_samples) {
            case Samples::AsStored:
                break;
            case Samples::Signed:
                if (m_fileBits == 8)
                    signedToFloat<int8_t>(m_row.data(), floats, line);
                else
                    signedToFloat<int16_t>(m_row.data(), floats, line);
                samples = reinterpret_cast<const uint8_t*>(floats);
                handed = 32;
                break;
            case Samples::Half:
                for (std::size_t i = 0; i < line; ++i) {
                    uint16_t h;
                    std::memcpy(&h, m_row.data() + 2 * i, 2);
                    floats[i] = floatOfHalf(h);
                }
                samples = reinterpret_cast<const uint8_t*>(floats);
                handed = 32;
                break;
            case Samples::CmykAsRgb:
                if (m_fileBits == 8)
                    cmykToRgb<uint8_t>(m_row.data(), m_converted.data(), width);
                else
                    cmykToRgb<uint16_t>(m_row.data(), m_converted.data(), width);
                samples = m_converted.data();
                break;
            }
            if (bits == handed)
                std::memcpy(out, samples, line * std::size_t(bits / 8));
            else if (!m_backend.convertSamples(handed, samples, bits, out, line))
                return fail("its samples cannot be converted");
            m_nextRow = y + 1;
        }
        return true;
    }

    bool readTiles(int, int, int, int, void*) override { return fail("its planes are of strips"); }

    void close() override
    {
        closePlanes();
        m_in->close();
    }

private:
    bool fail(const std::string& why)
    {
        setFailureReason(why);
        return false;
    }

    bool openPlanes()
    {
        const oiio::InputSpec& s = spec();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return false;
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepTiffError, &m_error);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
        // The first handle tells how many planes there are (64 at the most); every other one is to
        // say the same. The handles keep the address of their position: none moves.
        bool ok = true;
        uint16_t bits = 0, format = 0, photometric = 0, stored = 0;
        m_memory.assign(64, TiffInMemory{m_data, uint64_t(m_size), 0});
        for (std::size_t c = 0; ok && (c == 0 || c < stored); ++c) {
            TIFF* t = m_data ? TIFFClientOpenExt("memory", "rm", &m_memory[c], &TiffInMemory::read, &TiffInMemory::write,
                                                 &TiffInMemory::seek, &TiffInMemory::close, &TiffInMemory::sizeOf,
                                                 &TiffInMemory::map, &TiffInMemory::unmap, options)
                             : TIFFOpenExt(m_path.c_str(), "rm", options);
            ok = t != nullptr;
            if (t)
                m_planes.push_back(t);
            ok = ok && TIFFSetDirectory(t, tdir_t(currentSubimage())) != 0;
            uint16_t b = 0, f = 0, p = 0, planar = 0, n = 0;
            ok = ok && TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &b) && TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &f)
                 && TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p) && TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar)
                 && planar == PLANARCONFIG_SEPARATE && TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &n);
            if (ok && c == 0) {
                bits = b;
                format = f;
                photometric = p;
                stored = n;
                ok = stored > 1 && stored <= 64;
            }
            ok = ok && b == bits && f == format && p == photometric && n == stored;
        }
        TIFFOpenOptionsFree(options);
        if (ok)
            ok = samplesOf(bits, format, photometric, stored);
        if (ok) {
            const std::size_t sampleBytes = std::size_t(m_fileBits / 8);
            const tmsize_t planeLine = TIFFScanlineSize(m_planes[0]);
            ok = planeLine >= tmsize_t(std::size_t(s.width) * sampleBytes);
            if (ok) {
                m_plane.assign(std::size_t(planeLine), 0);
                m_row.assign(std::size_t(s.width) * stored * sampleBytes, 0);
                if (m_samples == Samples::Signed || m_samples == Samples::Half)
                    m_floats.assign(std::size_t(s.width) * stored, 0.0f);
                if (m_samples == Samples::CmykAsRgb)
                    m_converted.assign(std::size_t(s.width) * 3 * sampleBytes, 0);
            }
        }
        if (!ok) {
            closePlanes();
            if (m_error.empty())
                m_error = "its planes cannot be read";
        }
        return ok;
    }

    // How the samples of the planes become those the header gives (their count and depth);
    // false, with the reason, when they cannot.
    bool samplesOf(uint16_t bits, uint16_t format, uint16_t photometric, uint16_t stored)
    {
        const oiio::InputSpec& s = spec();
        m_fileBits = bits;
        if (photometric == PHOTOMETRIC_YCBCR) {
            m_error = "its YCbCr samples are subsampled in separate planes, which the layer does not read";
            return false;
        }
        const bool integers = (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) && (bits == 8 || bits == 16);
        const bool floats = format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32);
        if (!integers && !floats) {
            m_error = "its planes hold samples of " + std::to_string(bits) + " bits of sample format "
                      + std::to_string(format) + ", which the layer does not read";
            return false;
        }
        if (s.nchannels == int(stored)) {
            m_samples = format == SAMPLEFORMAT_INT ? Samples::Signed
                        : format == SAMPLEFORMAT_IEEEFP && bits == 16 ? Samples::Half
                                                                       : Samples::AsStored;
        } else if (photometric == PHOTOMETRIC_SEPARATED && stored == 4 && s.nchannels == 3 && format == SAMPLEFORMAT_UINT) {
            m_samples = Samples::CmykAsRgb;
        } else {
            m_error = "its " + std::to_string(stored) + " planes do not make the " + std::to_string(s.nchannels)
                      + " channels its header gives";
            return false;
        }
        // The header gives halves as floats, the others at their own depth.
        const int depth = m_samples == Samples::Half ? 32 : bits;
        if (depth != s.formatBits) {
            m_error = "its planes hold samples of " + std::to_string(bits) + " bits where its header gives "
                      + std::to_string(s.formatBits);
            return false;
        }
        return true;
    }

    void closePlanes()
    {
        for (TIFF* t : m_planes)
            TIFFClose(t);
        m_planes.clear();
        m_nextRow = 0;
    }

    std::unique_ptr<oiio::Input> m_in;
    oiio::Backend& m_backend;
    std::string m_path;
    const uint8_t* m_data;
    std::size_t m_size;
    std::vector<TiffInMemory> m_memory;  // one position a plane
    std::vector<TIFF*> m_planes;
    std::vector<uint8_t> m_plane, m_row, m_converted;  // a plane's row, the row, as RGB
    std::vector<float> m_floats;                       // the row as floats
    std::string m_error;
    int m_fileBits = 8;
    Samples m_samples = Samples::AsStored;
    int m_nextRow = 0;
};

} // namespace

std::unique_ptr<oiio::Input> tiffPlanesInput(std::unique_ptr<oiio::Input> opened, oiio::Backend& backend,
                                             const std::string& path, const uint8_t* data, std::size_t size)
{
    return std::make_unique<TiffPlanes>(std::move(opened), backend, path, data, size);
}

} // namespace detail
} // namespace zpic
