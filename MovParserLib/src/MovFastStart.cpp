#include "MovFastStart.h"

#include "BigEndianBytes.h"

#include "atoms/MovAtom.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace Vexan {
namespace MovParserLib {

namespace {

// The movie atom is held in memory whole.
constexpr uint64_t MaxMovieSize = 1ull << 30;

using namespace bigendian;

bool allowedTopLevel(uint32_t type)
{
    switch (type) {
    case fourCC('f', 'r', 'e', 'e'):
    case fourCC('j', 'u', 'n', 'k'):
    case fourCC('m', 'd', 'a', 't'):
    case fourCC('m', 'o', 'o', 'v'):
    case fourCC('p', 'n', 'o', 't'):
    case fourCC('s', 'k', 'i', 'p'):
    case fourCC('w', 'i', 'd', 'e'):
    case fourCC('P', 'I', 'C', 'T'):
    case fourCC('u', 'u', 'i', 'd'):
        return true;
    default:
        return false;
    }
}

enum class Patch { Ok, Failed, Overrun };

// Shifts the entries of every stco and co64 of the tracks' sample tables in moov[begin, end);
// depth 0 is the movie's children, then trak, mdia, minf, stbl.
Patch patchChildren(std::vector<uint8_t>& moov, uint64_t begin, uint64_t end, int depth, uint64_t shift)
{
    static const uint32_t path[] = {fourCC('t', 'r', 'a', 'k'), fourCC('m', 'd', 'i', 'a'), fourCC('m', 'i', 'n', 'f'),
                                    fourCC('s', 't', 'b', 'l')};
    for (uint64_t at = begin; at + 8 <= end;) {
        uint8_t* p = moov.data() + at;
        uint64_t size = get32(p);
        uint64_t header = 8;
        if (size == 1) {
            if (at + 16 > end)
                return Patch::Failed;
            size = get64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header)
            return Patch::Failed;
        const uint32_t type = get32(p + 4);
        const bool table = depth == 4 && (type == fourCC('s', 't', 'c', 'o') || type == fourCC('c', 'o', '6', '4'));
        if (size > end - at)
            return table ? Patch::Overrun : Patch::Failed;
        if (table) {
            const uint64_t width = type == fourCC('c', 'o', '6', '4') ? 8 : 4;
            if (size < header + 8)
                return Patch::Failed;
            const uint64_t count = get32(p + header + 4);
            if (count > (size - header - 8) / width)
                return Patch::Failed;
            uint8_t* entry = p + header + 8;
            for (uint64_t k = 0; k < count; ++k, entry += width) {
                if (width == 4) {
                    const uint64_t shifted = uint64_t(get32(entry)) + shift;
                    // A shifted offset that no longer fits a 32-bit table refuses the rewrite.
                    if (shifted > 0xFFFFFFFFull)
                        return Patch::Failed;
                    put32(entry, uint32_t(shifted));
                } else {
                    const uint64_t value = get64(entry);
                    if (value > UINT64_MAX - shift)
                        return Patch::Failed;
                    put64(entry, value + shift);
                }
            }
        } else if (depth < 4 && type == path[depth]) {
            const Patch inner = patchChildren(moov, at + header, at + size, depth + 1, shift);
            if (inner != Patch::Ok)
                return inner;
        }
        at += size;
    }
    return Patch::Ok;
}

bool readExactly(QFile& file, uint8_t* into, uint64_t n)
{
    while (n > 0) {
        const qint64 got = file.read(reinterpret_cast<char*>(into), qint64(std::min<uint64_t>(n, 1u << 30)));
        if (got <= 0)
            return false;
        into += got;
        n -= uint64_t(got);
    }
    return true;
}

} // namespace

int64_t movVolumeFreeBytes(const QString& folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return int64_t(uint64_t(info.f_bfree) * uint64_t(info.f_frsize));
}

FastStartResult rewriteFastStart(const QString& path, const FreeSpaceQuery& freeBytes)
{
    const QFileInfo info(path);
    const int64_t fileSize = info.size();
    if (!freeBytes)
        return FastStartResult::Failed;
    const int64_t available = freeBytes(info.absolutePath());
    if (available < 0 || available < fileSize)
        return FastStartResult::Failed;

    QFile input(path);
    if (!input.open(QIODevice::ReadOnly) || fileSize <= 0)
        return FastStartResult::Failed;
    const uint64_t total = uint64_t(fileSize);

    // The top-level atoms: the ftyp is kept, the others must be of the known kinds, and the
    // movie atom must be the last one, ending the file.
    std::vector<uint8_t> ftyp;
    uint64_t ftypEnd = 0, at = 0, lastStart = 0, lastSize = 0;
    uint32_t lastType = 0;
    while (at + 8 <= total) {
        uint8_t head[16];
        if (!input.seek(qint64(at)) || !readExactly(input, head, 8))
            return FastStartResult::Failed;
        uint64_t size = get32(head);
        const uint32_t type = get32(head + 4);
        uint64_t header = 8;
        if (size == 1) {
            if (at + 16 > total || !readExactly(input, head + 8, 8))
                return FastStartResult::Failed;
            size = get64(head + 8);
            header = 16;
        }
        // An atom running to the end of the file (size 0) cannot be moved past.
        if (size < header || size > total - at)
            return FastStartResult::Failed;
        if (type == fourCC('f', 't', 'y', 'p')) {
            // Only a leading ftyp is moved: bytes before it would be lost.
            if (at != 0)
                return FastStartResult::Failed;
            if (size > MaxMovieSize)
                return FastStartResult::Failed;
            ftyp.resize(size);
            if (!input.seek(qint64(at)) || !readExactly(input, ftyp.data(), size))
                return FastStartResult::Failed;
            ftypEnd = at + size;
        } else if (!allowedTopLevel(type)) {
            return FastStartResult::Failed;
        }
        lastStart = at;
        lastSize = size;
        lastType = type;
        at += size;
    }
    if (at != total || lastType != fourCC('m', 'o', 'o', 'v') || lastSize > MaxMovieSize)
        return FastStartResult::Failed;

    std::vector<uint8_t> moov(lastSize);
    if (!input.seek(qint64(lastStart)) || !readExactly(input, moov.data(), lastSize))
        return FastStartResult::Failed;
    if (lastSize >= 16 && get32(moov.data() + 12) == fourCC('c', 'm', 'o', 'v'))
        return FastStartResult::Failed;
    const uint64_t moovHeader = get32(moov.data()) == 1 ? 16 : 8;
    switch (patchChildren(moov, moovHeader, lastSize, 0, lastSize)) {
    case Patch::Ok:
        break;
    case Patch::Overrun:
        return FastStartResult::TableOverrun;
    case Patch::Failed:
        return FastStartResult::Failed;
    }

    // The copy: a fresh file beside the original, renamed over it only when whole.
    QSaveFile output(path);
    output.setDirectWriteFallback(false);
    if (!output.open(QIODevice::WriteOnly))
        return FastStartResult::Failed;
    auto write = [&output](const uint8_t* p, uint64_t n) {
        return output.write(reinterpret_cast<const char*>(p), qint64(n)) == qint64(n);
    };
    if ((!ftyp.empty() && !write(ftyp.data(), ftyp.size())) || !write(moov.data(), moov.size())) {
        output.cancelWriting();
        return FastStartResult::Failed;
    }
    const uint64_t copyStart = ftyp.empty() ? 0 : ftypEnd;
    if (!input.seek(qint64(copyStart))) {
        output.cancelWriting();
        return FastStartResult::Failed;
    }
    uint64_t left = lastStart - copyStart;
    // The media block is copied inside the kernel where the file system allows it; what is left
    // after a refusal goes through the read and write loop.
    if (left > 0 && output.flush()) {
        loff_t from = loff_t(copyStart), to = loff_t(ftyp.size() + moov.size());
        while (left > 0) {
            const ssize_t n = copy_file_range(input.handle(), &from, output.handle(), &to, size_t(std::min<uint64_t>(left, 1u << 30)), 0);
            if (n <= 0)
                break;
            left -= uint64_t(n);
        }
        if (!input.seek(qint64(from)) || !output.seek(qint64(to))) {
            output.cancelWriting();
            return FastStartResult::Failed;
        }
    }
    std::vector<uint8_t> block(1 << 20);
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        if (!readExactly(input, block.data(), n) || !write(block.data(), n)) {
            output.cancelWriting();
            return FastStartResult::Failed;
        }
        left -= n;
    }
    input.close();
    // Every byte must have reached the copy before it replaces the original.
    struct stat written = {};
    const uint64_t expected = uint64_t(ftyp.size() + moov.size()) + (lastStart - copyStart);
    if (!output.flush() || fstat(output.handle(), &written) != 0 || uint64_t(written.st_size) != expected) {
        output.cancelWriting();
        return FastStartResult::Failed;
    }
    // commit flushes, closes and renames over the file; a failure removes the copy.
    return output.commit() ? FastStartResult::Rewritten : FastStartResult::Failed;
}

} // namespace MovParserLib
} // namespace Vexan
