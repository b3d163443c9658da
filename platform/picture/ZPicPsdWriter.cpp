/*
 * Turns pictures handed over line by line into a PSD or PSB file. Each addPicture call splits its
 * lines into big-endian channel planes, optionally packs each row, and leaves one spill file per
 * channel plus the byte counts that the document's length fields need. finish then has
 * writeDocument lay out header, resources, layers and merged image in a temporary file, copying
 * the spill files in, and commits that file over the target. The pictures must all be added before
 * finish, which works once per writer. Spill files live as long as their Channel objects, so
 * clearing the layer list deletes them.
 */
#include "ZPicPsdWriter.h"

#include "ZPicLines.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

namespace zpic {

// Alternates between repeat codes and literal blocks, each covering at most 128 bytes. For example
// 5 5 5 5 7 8 becomes 253 5 (four fives, 257 - 4) and then 1 7 8 (two literals, 2 - 1). Empty
// input appends nothing.
void packBitsEncode(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out)
{
    std::size_t i = 0;
    while (i < size) {
        // A run of at least three equal bytes is worth a repeat code.
        std::size_t run = 1;
        // The cap of 128 keeps the code 257 - run at 129 or above, so a repeat code cannot be
        // confused with a literal count, which ends at 127.
        while (i + run < size && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        // Reaching this point means no run of three starts at i, so the loop below takes at least
        // one byte and lit - 1 cannot wrap. A pair of equal bytes stays inside the literal block.
        std::size_t start = i;
        std::size_t lit = 0;
        while (i < size && lit < 128) {
            if (i + 2 < size && data[i] == data[i + 1] && data[i] == data[i + 2])
                break;
            ++i;
            ++lit;
        }
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), data + start, data + start + lit);
    }
}

namespace {

// Largest width or height accepted for each format, applied to every picture and again to the
// canvas that the layers span.
constexpr int kPsdMaxSide = 30000;
constexpr int kPsbMaxSide = 300000;

// Big-endian output to a file it does not own. A failed write sets a flag that is never cleared,
// so callers may issue many writes and test ok() once at the end.
class Out
{
public:
    explicit Out(std::FILE* f) : m_f(f) {}
    void bytes(const void* p, std::size_t n)
    {
        // Skipping zero sizes also keeps the possibly null pointer of an empty vector away from
        // fwrite.
        if (n && std::fwrite(p, 1, n, m_f) != n)
            m_ok = false;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) { uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)}; bytes(b, 2); }
    void u32(uint32_t v) { uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; bytes(b, 4); }
    void u64(uint64_t v) { u32(uint32_t(v >> 32)); u32(uint32_t(v)); }
    // Several length fields are 8 bytes wide in a PSB and 4 in a PSD. The section sizes computed
    // in writeDocument count on this same choice.
    void len(uint64_t v, bool big) { if (big) u64(v); else u32(uint32_t(v)); }
    void zeros(uint64_t n)
    {
        static const uint8_t z[4096] = {};
        while (n) {
            const std::size_t k = std::size_t(std::min<uint64_t>(n, sizeof z));
            bytes(z, k);
            n -= k;
        }
    }
    bool ok() const { return m_ok; }

private:
    std::FILE* m_f;
    bool m_ok = true;
};

// Bytes of a buffer appended to a vector, big-endian.
struct Buf
{
    std::vector<uint8_t> v;
    void u8(uint8_t x) { v.push_back(x); }
    void u16(uint16_t x) { v.push_back(uint8_t(x >> 8)); v.push_back(uint8_t(x)); }
    void u32(uint32_t x) { u16(uint16_t(x >> 16)); u16(uint16_t(x)); }
    void u64(uint64_t x) { u32(uint32_t(x >> 32)); u32(uint32_t(x)); }
    void len(uint64_t x, bool big) { if (big) u64(x); else u32(uint32_t(x)); }
    void bytes(const void* p, std::size_t n) { auto b = static_cast<const uint8_t*>(p); v.insert(v.end(), b, b + n); }
    // Counts from the start of this buffer, not from the start of the file, so alignment holds
    // only relative to where the buffer begins.
    void pad(std::size_t multiple) { while (v.size() % multiple) v.push_back(0); }
};

// Malformed input never stops the conversion: a bad lead byte or a cut sequence yields U+FFFD and
// decoding resumes.
std::vector<uint16_t> utf16FromUtf8(const char* s)
{
    std::vector<uint16_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) { cp = *p; extra = 0; }
        else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; extra = 1; }
        else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; extra = 2; }
        else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; extra = 3; }
        else { cp = 0xFFFD; extra = 0; }
        ++p;
        for (int i = 0; i < extra; ++i) {
            // The offending byte is not consumed, so it is decoded afresh as a lead byte. The
            // terminating zero also fails this test, which keeps a sequence cut off at the end
            // from reading past the string.
            if ((*p & 0xC0) != 0x80) { cp = 0xFFFD; break; }
            cp = (cp << 6) | (*p & 0x3F);
            ++p;
        }
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
            // give 0xD83D and lower ten bits 0xDE00.
            cp -= 0x10000;
            out.push_back(uint16_t(0xD800 + (cp >> 10)));
            out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(uint16_t(cp));
        }
    }
    return out;
}

// Appends a whole file through a 1 MiB buffer. The result also reflects earlier failures of out,
// since its error flag persists.
bool copyFileInto(const std::string& path, Out& out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> buf(1 << 20);
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n)
            out.bytes(buf.data(), n);
        // A short read means either end of file or an error, and only ferror tells them apart.
        if (n < buf.size()) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok && out.ok();
}

} // namespace

// One channel's spill file and the sizes needed to describe it. The object owns the file on disk:
// destroying it closes any open handle and deletes the file, which is how every early return in
// addPicture cleans up.
struct PsdWriter::Channel
{
    int16_t id = 0;
    std::string path;
    std::FILE* file = nullptr;
    // Packed size of each row from top to bottom, empty when the channel is stored raw. These
    // become the row count tables that precede the packed data.
    std::vector<uint32_t> rowBytes;  // PackBits rows
    uint64_t dataBytes = 0;

    ~Channel()
    {
        if (file)
            std::fclose(file);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// The placement of one picture and its channels. The order of channels fixes both the order of the
// records and the order of the data in the document, so the two must be walked alike.
struct PsdWriter::Layer
{
    int32_t top = 0, left = 0, width = 0, height = 0;
    std::string name;
    bool rle = false;
    std::vector<std::unique_ptr<Channel>> channels;
    // Colour of the merged image of a flat picture with alpha: matted against white, as the
    // format keeps a transparent merged image.
    std::vector<std::unique_ptr<Channel>> matted;
};

namespace {

// Colour sample c of alpha a (big-endian samples of the given byte count) matted against white.
void matteSample(uint8_t* c, const uint8_t* a, int bytes)
{
    if (bytes == 1) {
        // Adding 127 before the division rounds to nearest. With colour 100 and alpha 128: (12800
        // + 32385 + 127) / 255 = 177. Alpha 0 gives 255 and alpha 255 leaves the colour unchanged.
        c[0] = uint8_t((unsigned(c[0]) * a[0] + 255u * (255u - a[0]) + 127u) / 255u);
    } else if (bytes == 2) {
        const uint32_t cv = (uint32_t(c[0]) << 8) | c[1], av = (uint32_t(a[0]) << 8) | a[1];
        const uint32_t v = uint32_t((uint64_t(cv) * av + uint64_t(65535u) * (65535u - av) + 32767u) / 65535u);
        c[0] = uint8_t(v >> 8);
        c[1] = uint8_t(v);
    } else {
        // Shifts assemble the big-endian bytes into a native integer, whose bits are then copied
        // into a float. The result is not clamped, so colours above 1.0 survive.
        uint32_t cb = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
        uint32_t ab = (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | a[3];
        float cv, av;
        std::memcpy(&cv, &cb, 4);
        std::memcpy(&av, &ab, 4);
        const float v = cv * av + (1.0f - av);
        std::memcpy(&cb, &v, 4);
        c[0] = uint8_t(cb >> 24);
        c[1] = uint8_t(cb >> 16);
        c[2] = uint8_t(cb >> 8);
        c[3] = uint8_t(cb);
    }
}

} // namespace

PsdWriter::PsdWriter(const std::string& target, bool bigDocument, bool layered, int compression)
    : m_target(target), m_big(bigDocument), m_layered(layered), m_compression(compression)
{
}

PsdWriter::~PsdWriter()
{
    abandon();
}

// Destroying the layers destroys their channels, and with them the spill files. Calling it again
// does nothing.
void PsdWriter::abandon()
{
    m_layers.clear();
}

// Spills one picture to disk and records it as a layer only when every row has been written. On a
// returned error the local layer is destroyed with its files, and the layers added earlier remain.
int PsdWriter::addPicture(const Bitmap& header, SaveLineProvider provider, void* user)
{
    if (m_done || (!m_layered && !m_layers.empty()))
        return ErrBadParameters;
    LineSource lines(header, provider, user);
    if (lines.status() != Ok)
        return lines.status();
    const int maxSide = m_big ? kPsbMaxSide : kPsdMaxSide;
    if (header.width > maxSide || header.height > maxSide)
        return ErrBadParameters;
    const bool colour = lines.channels() >= 3;
    // The first picture settles depth, colour and resolution for the document, and later ones must
    // match its depth and colour. If this picture fails further down, the list is still empty and
    // the next call settles them again.
    if (m_layers.empty()) {
        m_bits = header.bitsPerComponent;
        m_colour = colour;
        m_dpi = header.xdpi;
        // Copies are kept because finish falls back on them when it is given no blocks.
        if (const PictureBlocks* blocks = bitmapBlocks(&header)) {
            m_firstBlocks.reset(new (std::nothrow) PictureBlocks);
            if (!m_firstBlocks)
                return ErrNoMemory;
            m_firstBlocks->exif = copyExif(blocks->exif);
            m_firstBlocks->iptc = copyIptc(blocks->iptc);
            m_firstBlocks->icc = copyByteBlock(blocks->icc);
            m_firstBlocks->xmp = copyByteBlock(blocks->xmp);
            // A copy that is null where its source was not is taken as a failed allocation.
            if ((blocks->exif && !m_firstBlocks->exif) || (blocks->iptc && !m_firstBlocks->iptc)
                || (blocks->icc && !m_firstBlocks->icc) || (blocks->xmp && !m_firstBlocks->xmp))
                return ErrNoMemory;
        }
    } else if (m_bits != header.bitsPerComponent || m_colour != colour) {
        return ErrBadBitmap;
    }

    std::unique_ptr<Layer> layer;
    try {
        layer.reset(new Layer);
        layer->left = m_layered ? header.xOffset : 0;
        layer->top = m_layered ? header.yOffset : 0;
        layer->width = header.width;
        layer->height = header.height;
        if (header.name)
            layer->name = header.name;
        // 32-bit samples are stored raw whatever compression was asked for, and writeDocument
        // follows this flag for both counts and markers.
        layer->rle = m_compression != 0 && m_bits != 32;
        // A flat picture with alpha needs its colour twice: unmatted for the layer and matted for
        // the merged image. That makes seven spill files, four plain and three matted.
        const bool matte = !m_layered && lines.channels() == 4;
        for (int c = 0; c < lines.channels() + (matte ? 3 : 0); ++c) {
            auto ch = std::make_unique<Channel>();
            // Colour channels get ids 0 to 2 and alpha gets -1. Streams 4 to 6 are the matted
            // copies and repeat ids 0 to 2.
            ch->id = int16_t(c < 3 ? c : c == 3 ? -1 : c - 4);
            ch->path = createSiblingTemp(m_target);
            if (ch->path.empty())
                return ErrFileCreate;
            ch->file = std::fopen(ch->path.c_str(), "wb");
            if (!ch->file)
                return ErrFileCreate;
            if (layer->rle)
                ch->rowBytes.reserve(std::size_t(header.height));
            (c < lines.channels() ? layer->channels : layer->matted).push_back(std::move(ch));
        }
    } catch (const std::bad_alloc&) {
        return ErrNoMemory;
    }

    const int bytes = lines.bytesPerSample();
    const int channels = lines.channels();
    std::vector<uint8_t> plane(std::size_t(header.width) * bytes);
    std::vector<uint8_t> alphaPlane(layer->matted.empty() ? 0 : plane.size());
    std::vector<uint8_t> packed;
    const int streams = channels + int(layer->matted.size());
    for (int y = 0; y < header.height; ++y) {
        int result = Ok;
        const uint8_t* line = lines.line(y, &result);
        if (!line)
            return result;
        // With matting there are seven streams, visited as 3, 4, 5, 6, 0, 1, 2. Alpha must precede
        // 4 to 6, because those read alphaPlane of the same line.
        for (int k = 0; k < streams; ++k) {
            // The alpha channel first when colour is matted against it.
            const int c = layer->matted.empty() ? k : (k + 3) % streams;
            // Matted streams read the same colour samples as the plain ones: stream 5 takes source
            // channel 1.
            const int source = c < channels ? c : c - channels;
            // One channel of the line, big-endian.
            const uint8_t* s = line + source * bytes;
            uint8_t* d = plane.data();
            const std::size_t step = std::size_t(channels) * bytes;
            for (int x = 0; x < header.width; ++x, s += step, d += bytes) {
                // Reverses the bytes of each sample, turning little-endian input into big-endian;
                // 8-bit samples pass unchanged.
                for (int b = 0; b < bytes; ++b)
                    d[b] = s[bytes - 1 - b];
            }
            if (c == 3 && !alphaPlane.empty())
                alphaPlane = plane;
            if (c >= channels)
                for (int x = 0; x < header.width; ++x)
                    matteSample(plane.data() + std::size_t(x) * bytes, alphaPlane.data() + std::size_t(x) * bytes, bytes);
            Channel& ch = c < channels ? *layer->channels[std::size_t(c)] : *layer->matted[std::size_t(c - channels)];
            const uint8_t* outData = plane.data();
            std::size_t outSize = plane.size();
            if (layer->rle) {
                packed.clear();
                packBitsEncode(plane.data(), plane.size(), packed);
                outData = packed.data();
                outSize = packed.size();
                ch.rowBytes.push_back(uint32_t(outSize));
            }
            if (std::fwrite(outData, 1, outSize, ch.file) != outSize)
                return ErrFileWrite;
            ch.dataBytes += outSize;
        }
    }
    // writeDocument reopens these files by path, so closing them here is what makes buffered bytes
    // visible to it. The handle is cleared before the result is tested, or the destructor would
    // close it twice.
    for (auto* set : {&layer->channels, &layer->matted})
        for (auto& ch : *set) {
            const bool ok = std::fclose(ch->file) == 0;
            ch->file = nullptr;
            if (!ok)
                return ErrFileWrite;
        }
    m_layers.push_back(std::move(layer));
    return Ok;
}

// Builds the document beside the target and commits it only after every write, flush and close has
// succeeded.
int PsdWriter::finish(const PictureBlocks* blocks, bool withIcc)
{
    if (m_done)
        return ErrBadParameters;
    // Set before any work, so a failed attempt cannot be repeated and no further picture is
    // accepted.
    m_done = true;
    if (m_layers.empty()) {
        abandon();
        return ErrBadBitmap;
    }
    const std::string temp = createSiblingTemp(m_target);
    if (temp.empty()) {
        abandon();
        return ErrFileCreate;
    }
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        ::unlink(temp.c_str());
        abandon();
        return ErrFileCreate;
    }
    int result = Ok;
    try {
        result = writeDocument(out, blocks ? blocks : m_firstBlocks.get(), withIcc);
    } catch (const std::bad_alloc&) {
        result = ErrNoMemory;
    }
    // The data is forced to disk before the file takes the target's place. The first error is kept
    // rather than replaced by a later one.
    if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0)
        result = result == Ok ? ErrFileWrite : result;
    if (std::fclose(out) != 0 && result == Ok)
        result = ErrFileWrite;
    // Must follow writeDocument, which reads the spill files that this deletes.
    abandon();
    if (result != Ok) {
        ::unlink(temp.c_str());
        return result;
    }
    return commitSiblingTemp(temp, m_target) ? Ok : ErrFileWrite;
}

// Writes the sections in file order without seeking back. Each length is therefore computed in
// advance, from small buffers and from the sizes recorded while spilling.
int PsdWriter::writeDocument(std::FILE* file, const PictureBlocks* blocks, bool withIcc)
{
    Out out(file);
    const int bytes = m_bits / 8;
    // For layered documents alpha belongs to the layers and is not counted here; a flat picture
    // counts it, giving 4.
    const uint16_t docChannels = uint16_t(m_layered ? (m_colour ? 3 : 1) : m_layers[0]->channels.size());
    // Starting from 1 x 1 at the origin keeps the canvas from being empty, even if every layer
    // lies at negative offsets. The 64-bit sums cannot overflow on large offsets.
    int64_t canvasW = 1, canvasH = 1;
    for (const auto& l : m_layers) {
        canvasW = std::max<int64_t>(canvasW, int64_t(l->left) + l->width);
        canvasH = std::max<int64_t>(canvasH, int64_t(l->top) + l->height);
    }
    const int maxSide = m_big ? kPsbMaxSide : kPsdMaxSide;
    // Layers within the limit can still exceed it once offset: in a PSD, width 20000 at left 15000
    // needs 35000.
    if (canvasW > maxSide || canvasH > maxSide)
        return ErrBadParameters;

    // Header.
    out.bytes("8BPS", 4);
    out.u16(m_big ? 2 : 1);
    out.zeros(6);
    out.u16(docChannels);
    out.u32(uint32_t(canvasH));
    out.u32(uint32_t(canvasW));
    out.u16(uint16_t(m_bits));
    out.u16(m_colour ? 3 : 1);
    out.u32(0);  // colour mode data

    // Image resources.
    Buf res;
    // The size field holds the unpadded size. The header takes 12 bytes, so 5 bytes of data end at
    // 17 and one zero brings the block to 18, keeping the next one on an even position.
    auto resource = [&res](uint16_t id, const uint8_t* data, std::size_t size) {
        res.bytes("8BIM", 4);
        res.u16(id);
        res.u16(0);  // empty name, padded to even
        res.u32(uint32_t(size));
        res.bytes(data, size);
        res.pad(2);
    };
    if (m_dpi) {
        Buf r;
        // Resolution is 16.16 fixed point, so 72 becomes 0x00480000. The horizontal value serves
        // both directions.
        r.u32(uint32_t(m_dpi) << 16); r.u16(1); r.u16(1);
        r.u32(uint32_t(m_dpi) << 16); r.u16(1); r.u16(1);
        resource(1005, r.v.data(), r.v.size());
    }
    if (m_layered) {
        Buf r;
        r.u32(1);
        r.u8(0);  // the merged image is not real
        r.u32(0); // writer name
        r.u32(0); // reader name
        r.u32(1);
        resource(1057, r.v.data(), r.v.size());
    }
    if (blocks) {
        if (withIcc && blocks->icc && blocks->icc->length)
            resource(1039, blocks->icc->data, blocks->icc->length);
        if (blocks->iptc) {
            const std::vector<uint8_t> iptc = encodeIptc(*blocks->iptc);
            if (!iptc.empty())
                resource(1028, iptc.data(), iptc.size());
        }
        if (blocks->exif) {
            const std::vector<uint8_t> exif = encodeExifTiff(*blocks->exif);
            if (!exif.empty())
                resource(1058, exif.data(), exif.size());
        }
        if (blocks->xmp && blocks->xmp->length)
            resource(1060, blocks->xmp->data, blocks->xmp->length);
    }
    out.u32(uint32_t(res.v.size()));
    out.bytes(res.v.data(), res.v.size());

    // Layers. A flat picture with alpha is written as its one layer too, with a negative
    // layer count: readers take the merged image's transparency only from such a file.
    const bool flatWithAlpha = !m_layered && docChannels == 4;
    if (!m_layered && !flatWithAlpha) {
        out.len(0, m_big);
    } else {
        Buf info;
        // Stored as 0xFFFF, which reads as -1 in a signed 16-bit field.
        info.u16(flatWithAlpha ? uint16_t(-1) : uint16_t(m_layers.size()));
        for (const auto& l : m_layers) {
            info.u32(uint32_t(l->top));
            info.u32(uint32_t(l->left));
            info.u32(uint32_t(l->top + l->height));
            info.u32(uint32_t(l->left + l->width));
            info.u16(uint16_t(l->channels.size()));
            for (const auto& ch : l->channels) {
                info.u16(uint16_t(ch->id));
                // A channel's length covers the 2-byte compression marker, the row counts and the
                // data. In a PSD, 100 packed rows totalling 3000 bytes give 2 + 200 + 3000 = 3202.
                const uint64_t counts = l->rle ? uint64_t(l->height) * (m_big ? 4 : 2) : 0;
                info.len(2 + counts + ch->dataBytes, m_big);
            }
            info.bytes("8BIMnorm", 8);
            info.u8(255);  // opacity
            info.u8(0);    // clipping
            info.u8(0);    // flags: visible
            info.u8(0);
            Buf extra;
            extra.u32(0);  // mask
            extra.u32(0);  // blending ranges
            // The short name has a one-byte length, hence the limit of 255. Its length byte counts
            // towards the padding: after the 8 bytes above, a five-letter name ends at 14 and is
            // padded to 16. The Unicode block below carries the name without this limit.
            const std::size_t nameLen = std::min<std::size_t>(l->name.size(), 255);
            extra.u8(uint8_t(nameLen));
            extra.bytes(l->name.data(), nameLen);
            extra.pad(4);
            if (!l->name.empty()) {
                const std::vector<uint16_t> u = utf16FromUtf8(l->name.c_str());
                Buf luni;
                // Counts UTF-16 units, so a surrogate pair counts as two. The block size written
                // further down includes the padding.
                luni.u32(uint32_t(u.size()));
                for (uint16_t c : u)
                    luni.u16(c);
                luni.pad(4);
                extra.bytes("8BIMluni", 8);
                extra.u32(uint32_t(luni.v.size()));
                extra.bytes(luni.v.data(), luni.v.size());
            }
            info.u32(uint32_t(extra.v.size()));
            info.bytes(extra.v.data(), extra.v.size());
        }
        uint64_t channelData = 0;
        // Must add up the same lengths as the channel records above, since both describe the bytes
        // writeInfo emits.
        for (const auto& l : m_layers)
            for (const auto& ch : l->channels)
                channelData += 2 + (l->rle ? uint64_t(l->height) * (m_big ? 4 : 2) : 0) + ch->dataBytes;
        const uint64_t infoBytes = info.v.size() + channelData;
        // Rounds up to a multiple of 4, so 4097 becomes 4100; writeInfo supplies the missing
        // zeros.
        const uint64_t infoPadded = (infoBytes + 3) / 4 * 4;

        // Emits the records and then the channel data in the same layer and channel order, because
        // readers find each channel only by adding up the lengths before it.
        auto writeInfo = [&]() {
            out.bytes(info.v.data(), info.v.size());
            for (const auto& l : m_layers) {
                for (const auto& ch : l->channels) {
                    out.u16(l->rle ? 1 : 0);
                    if (l->rle) {
                        for (uint32_t n : ch->rowBytes) {
                            if (m_big)
                                out.u32(n);
                            else
                                out.u16(uint16_t(n));
                        }
                    }
                    if (!copyFileInto(ch->path, out))
                        return false;
                }
            }
            out.zeros(infoPadded - infoBytes);
            return out.ok();
        };

        if (m_bits == 8) {
            // Counts the inner length field, the layer data and the 4-byte global mask length.
            // With 1000 bytes of layer data, a PSD gets 4 + 1000 + 4 = 1008.
            const uint64_t sectionBytes = (m_big ? 8 : 4) + infoPadded + 4;
            out.len(sectionBytes, m_big);
            out.len(infoPadded, m_big);
            if (!writeInfo())
                return ErrFileWrite;
            out.u32(0);  // global layer mask
        } else {
            // Deeper documents keep their layers in an additional block.
            const uint64_t blockBytes = 8 + (m_big ? 8 : 4) + infoPadded;
            // An empty layer length and an empty mask length come before the block. With 1000
            // bytes of layer data in a PSD, the block takes 8 + 4 + 1000 = 1012 and the section
            // 1020.
            const uint64_t sectionBytes = (m_big ? 8 : 4) + 4 + blockBytes;
            out.len(sectionBytes, m_big);
            out.len(0, m_big);
            out.u32(0);
            out.bytes(m_bits == 16 ? "8BIMLr16" : "8BIMLr32", 8);
            out.len(infoPadded, m_big);
            if (!writeInfo())
                return ErrFileWrite;
        }
    }

    // Merged image.
    if (!m_layered) {
        const Layer& l = *m_layers[0];
        std::vector<const Channel*> merged;
        // Takes the matted colours where they exist and the plain channels otherwise; alpha, at
        // index 3, is always the plain one.
        for (std::size_t c = 0; c < l.channels.size(); ++c)
            merged.push_back(c < l.matted.size() ? l.matted[c].get() : l.channels[c].get());
        out.u16(l.rle ? 1 : 0);
        // Unlike layer data, the merged image has a single marker, then the row counts of all
        // channels, and only then all the data.
        if (l.rle)
            for (const Channel* ch : merged)
                for (uint32_t n : ch->rowBytes) {
                    if (m_big)
                        out.u32(n);
                    else
                        out.u16(uint16_t(n));
                }
        for (const Channel* ch : merged)
            if (!copyFileInto(ch->path, out))
                return ErrFileWrite;
    } else {
        const uint64_t rowBytes = uint64_t(canvasW) * bytes;
        if (m_bits == 32) {
            out.u16(0);
            out.zeros(rowBytes * uint64_t(canvasH) * docChannels);
        } else {
            // Every row of this placeholder is zero, so one packed row is reused throughout. At
            // 300 bytes it is split into runs of 128, 128 and 44 and packs to 6 bytes.
            std::vector<uint8_t> zero(std::size_t(rowBytes), 0), packed;
            packBitsEncode(zero.data(), zero.size(), packed);
            out.u16(1);
            const uint64_t rows = uint64_t(canvasH) * docChannels;
            for (uint64_t r = 0; r < rows; ++r) {
                if (m_big)
                    out.u32(uint32_t(packed.size()));
                else
                    out.u16(uint16_t(packed.size()));
            }
            for (uint64_t r = 0; r < rows; ++r)
                out.bytes(packed.data(), packed.size());
        }
    }
    return out.ok() ? Ok : ErrFileWrite;
}

} // namespace zpic
