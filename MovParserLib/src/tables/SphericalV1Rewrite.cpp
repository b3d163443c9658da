/*
 * Tags a movie file as spherical by rebuilding its movie atom in memory and replacing the file
 * with a new copy. The top-level scan finds the movie atom, its video tracks get the V1 box, and
 * the chunk offsets are then corrected for the change in size. The copy is spliced from the old
 * bytes before the atom, the new atom and the old bytes after it. Until the final commit the
 * original file is only read, so a failure in an earlier step leaves it as it was.
 */
#include "tables/SphericalV1Rewrite.h"

#include "BigEndianBytes.h"

#include "atoms/MovAtom.h"
#include "tables/SphericalVideo1Atom.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <vector>

namespace Vexan {
namespace MovParserLib {

namespace {

// The movie atom is held in memory whole.
constexpr uint64_t MaxMovieSize = 1ull << 30;

using Bytes = std::vector<uint8_t>;

using namespace bigendian;

// One box inside a buffer: where it starts, its header and whole size, its type.
struct Box
{
    // Counted from the start of the buffer given to children(), not from the start of the file.
    uint64_t at = 0;
    // 8 bytes, or 16 when the box carries a 64-bit size; the payload starts at at + header.
    uint64_t header = 0;
    uint64_t size = 0;
    uint32_t type = 0;
};

// The children of data[begin, end); false when one does not fit.
bool children(const uint8_t* data, uint64_t begin, uint64_t end, std::vector<Box>& out)
{
    out.clear();
    for (uint64_t at = begin; at < end;) {
        if (end - at < 8)
            return false;
        const uint8_t* p = data + at;
        Box box;
        box.at = at;
        box.size = get32(p);
        box.type = get32(p + 4);
        box.header = 8;
        // A size field of 1 means the real size follows the type as 64 bits; 0 means the box runs
        // to the end of the range.
        if (box.size == 1) {
            if (end - at < 16)
                return false;
            box.size = get64(p + 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = end - at;
        }
        // A size of at least the header makes each round advance, so the loop ends. Comparing with
        // end - at avoids the sum at + size, which a huge 64-bit size could wrap.
        if (box.size < box.header || box.size > end - at)
            return false;
        out.push_back(box);
        at += box.size;
    }
    return true;
}

// A box of the given type and payload, with a 32-bit size field (false when too large).
bool appendBox(Bytes& out, uint32_t type, const Bytes& payload)
{
    // The size counts the 8 header bytes: a payload of 100 bytes gives 108. When it does not fit,
    // out is left unchanged.
    const uint64_t size = 8 + uint64_t(payload.size());
    if (size > 0xFFFFFFFFull)
        return false;
    const size_t at = out.size();
    out.resize(at + 8);
    put32(out.data() + at, uint32_t(size));
    put32(out.data() + at + 4, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
}

// The handler type of a track's mdia/hdlr, 0 without one.
uint32_t handlerType(const uint8_t* data, const Box& trak)
{
    std::vector<Box> inTrak, inMedia;
    // A malformed track also yields 0, so the caller copies it unchanged as a track that is not
    // video.
    if (!children(data, trak.at + trak.header, trak.at + trak.size, inTrak))
        return 0;
    for (const Box& mdia : inTrak) {
        if (mdia.type != fourCC('m', 'd', 'i', 'a'))
            continue;
        if (!children(data, mdia.at + mdia.header, mdia.at + mdia.size, inMedia))
            return 0;
        for (const Box& hdlr : inMedia)
            if (hdlr.type == fourCC('h', 'd', 'l', 'r') && hdlr.size >= hdlr.header + 12)
                return get32(data + hdlr.at + hdlr.header + 8);
    }
    return 0;
}

// Adds shift to every chunk offset at or past threshold in the sample tables below
// data[begin, end) (depth 0: the movie's children, then trak, mdia, minf, stbl).
bool shiftOffsets(uint8_t* data, uint64_t begin, uint64_t end, int depth, uint64_t threshold, int64_t shift)
{
    static const uint32_t path[] = {fourCC('t', 'r', 'a', 'k'), fourCC('m', 'd', 'i', 'a'), fourCC('m', 'i', 'n', 'f'),
                                    fourCC('s', 't', 'b', 'l')};
    std::vector<Box> boxes;
    if (!children(data, begin, end, boxes))
        return false;
    for (const Box& box : boxes) {
        uint8_t* p = data + box.at;
        const bool co64 = box.type == fourCC('c', 'o', '6', '4');
        // Depth 4 means the boxes are children of stbl; an offset table found elsewhere is not
        // touched.
        if (depth == 4 && (co64 || box.type == fourCC('s', 't', 'c', 'o'))) {
            const uint64_t width = co64 ? 8 : 4;
            if (box.size < box.header + 8)
                return false;
            const uint64_t count = get32(p + box.header + 4);
            // Version, flags and the entry count take 8 bytes. A 32-bit table of 24 bytes with an
            // 8-byte header has room for (24 - 8 - 8) / 4 = 2 entries.
            if (count > (box.size - box.header - 8) / width)
                return false;
            uint8_t* entry = p + box.header + 8;
            for (uint64_t k = 0; k < count; ++k, entry += width) {
                const uint64_t value = co64 ? get64(entry) : get32(entry);
                // Media in front of the old end of the movie atom does not move, so its offsets
                // stay.
                if (value < threshold)
                    continue;
                if (shift < 0 && value < uint64_t(-shift))
                    return false;
                // Unsigned addition wraps, so a negative shift subtracts: 1000 with a shift of -40
                // becomes 960. The test above keeps the result from falling below zero.
                const uint64_t shifted = value + uint64_t(shift);
                if (co64) {
                    put64(entry, shifted);
                } else {
                    // An offset that no longer fits a 32-bit table refuses the rewrite.
                    if (shifted > 0xFFFFFFFFull)
                        return false;
                    put32(entry, uint32_t(shifted));
                }
            }
        } else if (depth < 4 && box.type == path[depth]) {
            // Entries are changed in place, so a failure may leave some already moved; the caller
            // then drops the whole buffer.
            if (!shiftOffsets(data, box.at + box.header, box.at + box.size, depth + 1, threshold, shift))
                return false;
        }
    }
    return true;
}

bool readExactly(QFile& file, uint8_t* into, uint64_t n)
{
    while (n > 0) {
        // A read may return fewer bytes than asked for, so the loop goes on until n is used up; 0
        // (end of file) and -1 (error) both fail.
        const qint64 got = file.read(reinterpret_cast<char*>(into), qint64(std::min<uint64_t>(n, 1u << 30)));
        if (got <= 0)
            return false;
        into += got;
        n -= uint64_t(got);
    }
    return true;
}

SphericalV1Result fail(QString* error, const char* text)
{
    if (error)
        *error = QString::fromLatin1(text);
    return SphericalV1Result::Failed;
}

} // namespace

SphericalV1Result rewriteSphericalV1(const QString& path, const QByteArray& xml, const FreeSpaceQuery& freeBytes,
                                     QString* error)
{
    const QFileInfo info(path);
    const int64_t fileSize = info.size();
    if (!freeBytes)
        return fail(error, "no free-space query");
    const int64_t available = freeBytes(info.absolutePath());
    // The original and the copy exist side by side until the commit, so the space must exceed the
    // file's present size. A negative answer counts as a failed query.
    if (available < 0 || available <= fileSize)
        return fail(error, "not enough free space for the tagged copy");
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly) || fileSize <= 0)
        return fail(error, "the file cannot be read");
    const uint64_t total = uint64_t(fileSize);

    // The one movie atom among the top-level boxes.
    uint64_t moovAt = 0, moovSize = 0, moovHeader = 0;
    int movies = 0;
    // Only the box headers are read here; payloads are passed over by seeking, whatever their
    // size.
    for (uint64_t at = 0; at < total;) {
        uint8_t head[16];
        if (total - at < 8 || !input.seek(qint64(at)) || !readExactly(input, head, 8))
            return fail(error, "a top-level box is cut");
        uint64_t size = get32(head);
        uint64_t header = 8;
        if (size == 1) {
            if (total - at < 16 || !readExactly(input, head + 8, 8))
                return fail(error, "a top-level box is cut");
            size = get64(head + 8);
            header = 16;
        } else if (size == 0) {
            size = total - at;
        }
        if (size < header || size > total - at)
            return fail(error, "a top-level box runs past the file");
        if (get32(head + 4) == fourCC('m', 'o', 'o', 'v')) {
            ++movies;
            moovAt = at;
            moovSize = size;
            moovHeader = header;
        }
        at += size;
    }
    // The splice and the offset threshold both rest on a single position, so none or several are
    // refused.
    if (movies != 1)
        return fail(error, "the file does not hold exactly one movie atom");
    if (moovSize > MaxMovieSize)
        return fail(error, "the movie atom is too large");

    // The buffer includes the atom's own header, which is why its children start at moovHeader.
    Bytes moov(moovSize);
    if (!input.seek(qint64(moovAt)) || !readExactly(input, moov.data(), moovSize))
        return fail(error, "the movie atom cannot be read");
    std::vector<Box> movieChildren;
    if (!children(moov.data(), moovHeader, moovSize, movieChildren))
        return fail(error, "the movie atom is malformed");

    // The payload of a uuid box opens with its identifier; the XML bytes follow as given.
    Bytes v1(std::begin(sphericalVideo1Atom::Identifier), std::end(sphericalVideo1Atom::Identifier));
    v1.insert(v1.end(), xml.begin(), xml.end());

    // The new movie atom: every video track rebuilt without its uuid boxes and with the V1 box.
    Bytes body;
    int videoTracks = 0;
    for (const Box& box : movieChildren) {
        const uint8_t* p = moov.data() + box.at;
        if (box.type != fourCC('t', 'r', 'a', 'k') || handlerType(moov.data(), box) != fourCC('v', 'i', 'd', 'e')) {
            body.insert(body.end(), p, p + box.size);
            continue;
        }
        ++videoTracks;
        std::vector<Box> inTrak;
        if (!children(moov.data(), box.at + box.header, box.at + box.size, inTrak))
            return fail(error, "a video track is malformed");
        Bytes trak;
        // Tagging a file again thus replaces the earlier box instead of adding a second one. The
        // identifier is not looked at, so uuid boxes of other kinds directly in the track go too.
        for (const Box& child : inTrak)
            if (child.type != fourCC('u', 'u', 'i', 'd'))
                trak.insert(trak.end(), moov.data() + child.at, moov.data() + child.at + child.size);
        if (!appendBox(trak, fourCC('u', 'u', 'i', 'd'), v1) || !appendBox(body, fourCC('t', 'r', 'a', 'k'), trak))
            return fail(error, "a video track grows too large");
    }
    // Nothing has been written at this point, and error is left unset.
    if (videoTracks == 0)
        return SphericalV1Result::NoVideoTrack;
    Bytes newMoov;
    if (!appendBox(newMoov, fourCC('m', 'o', 'o', 'v'), body))
        return fail(error, "the movie atom grows too large");

    // Media behind the movie atom moves with the change of its size.
    const int64_t shift = int64_t(newMoov.size()) - int64_t(moovSize);
    // The walk starts at 8 because appendBox always writes an 8-byte header, even if the old atom
    // had 16.
    if (shift != 0
        && !shiftOffsets(newMoov.data(), 8, newMoov.size(), 0, moovAt + moovSize, shift))
        return fail(error, "a chunk offset cannot be moved");

    QSaveFile output(path);
    // Without a temporary file, open() must fail: writing directly would destroy the original
    // while it is still being read as input.
    output.setDirectWriteFallback(false);
    if (!output.open(QIODevice::WriteOnly))
        return fail(error, "the tagged copy cannot be created");
    auto write = [&output](const uint8_t* p, uint64_t n) {
        return output.write(reinterpret_cast<const char*>(p), qint64(n)) == qint64(n);
    };
    auto copy = [&](uint64_t from, uint64_t n) {
        if (!input.seek(qint64(from)))
            return false;
        // With n = 0, as when the movie atom ends the file, the block is empty and the loop is
        // skipped.
        Bytes block(std::min<uint64_t>(n, 1 << 20));
        while (n > 0) {
            const uint64_t k = std::min<uint64_t>(n, block.size());
            if (!readExactly(input, block.data(), k) || !write(block.data(), k))
                return false;
            n -= k;
        }
        return true;
    };
    if (!copy(0, moovAt) || !write(newMoov.data(), newMoov.size())
        || !copy(moovAt + moovSize, total - moovAt - moovSize)) {
        output.cancelWriting();
        return fail(error, "the tagged copy cannot be written");
    }
    input.close();
    struct stat written = {};
    const uint64_t expected = total - moovSize + newMoov.size();
    // Flushing first hands buffered bytes to the system, so that fstat sees the full size. A file
    // of 10000 bytes whose atom grows from 1000 to 1400 must come to 10400.
    if (!output.flush() || fstat(output.handle(), &written) != 0 || uint64_t(written.st_size) != expected) {
        output.cancelWriting();
        return fail(error, "the tagged copy is incomplete");
    }
    // This is the step that puts the copy in place of the original.
    if (!output.commit())
        return fail(error, "the tagged copy cannot replace the file");
    return SphericalV1Result::Tagged;
}

} // namespace MovParserLib
} // namespace Vexan
