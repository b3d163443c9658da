#include "atoms/TrackHeaderAtom.h"

#include <cstring>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

uint32_t fixed1616(float value)
{
    return uint32_t(int64_t(double(value) * 65536.0));
}

} // namespace

TrackHeaderAtom::TrackHeaderAtom(uint32_t id) : trackId(id)
{
    type = fourCC('t', 'k', 'h', 'd');
    flags[2] = 0x0F;
}

MovAtom::Error TrackHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    startPosition = uint64_t(start);
    if (readVersionedHeader(buffer, fourCC('t', 'k', 'h', 'd')) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    bool ok = read32(buffer, trackId) && buffer.Read(reserved1, 4) == GenericBuffer::ERROR_OKAY;
    if (version == 1) {
        ok = ok && read64(buffer, duration);
    } else {
        uint32_t d = 0;
        ok = ok && read32(buffer, d);
        duration = d;
    }
    ok = ok && buffer.Read(reserved2, 8) == GenericBuffer::ERROR_OKAY && read16(buffer, layer) &&
         read16(buffer, alternateGroup) && read16(buffer, volume) && buffer.Read(reserved3, 2) == GenericBuffer::ERROR_OKAY;
    const uint64_t matrixAt = uint64_t(buffer.GetPosition());
    for (uint32_t& word : matrix)
        ok = ok && read32(buffer, word);
    ok = ok && read32(buffer, width) && read32(buffer, height);
    if (!ok || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    matrixPosition = matrixAt;
    return ERROR_OKAY;
}

uint64_t TrackHeaderAtom::GetSize() const
{
    const bool w = wide();
    return versionedHeaderSize(w) + (w ? 76 : 72);
}

MovAtom::Error TrackHeaderAtom::Write(FileBuffer& buffer)
{
    const bool w = wide();
    if (writeVersionedHeader(buffer, w) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    bool ok = write32(buffer, trackId) && buffer.Write(reserved1, 4) == GenericBuffer::ERROR_OKAY &&
              (w ? write64(buffer, duration) : write32(buffer, uint32_t(duration))) &&
              buffer.Write(reserved2, 8) == GenericBuffer::ERROR_OKAY && write16(buffer, layer) &&
              write16(buffer, alternateGroup) && write16(buffer, volume) &&
              buffer.Write(reserved3, 2) == GenericBuffer::ERROR_OKAY;
    for (uint32_t word : matrix)
        ok = ok && write32(buffer, word);
    ok = ok && write32(buffer, width) && write32(buffer, height);
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void TrackHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TrackHeaderAtom");
    MovFullDatedAtom::PrintAtom(printer, level + 1);
    const unsigned n = level + 1;
    uint32_t r1 = 0;
    uint64_t r2 = 0;
    uint16_t r3 = 0;
    std::memcpy(&r1, reserved1, 4);
    std::memcpy(&r2, reserved2, 8);
    std::memcpy(&r3, reserved3, 2);
    printer.line(n, "TrackID: %d", int(trackId));
    printer.line(n, "Reserved1: %d", int(r1));
    printer.line(n, "Duration: %lld", (long long)duration);
    printer.line(n, "Reserved2: %llu", (unsigned long long)r2);
    printer.line(n, "Layer: %d", int(layer));
    printer.line(n, "AlternateGroup: %d", int(alternateGroup));
    printer.line(n, "Volume: %d", int(volume));
    printer.line(n, "Reserved3: %d", int(r3));
    printMatrix(printer, n, matrix);
    printer.line(n, "Width: %f", fixedWholePart(width, 65536));
    printer.line(n, "Height: %f", fixedWholePart(height, 65536));
    printer.end(level, "TrackHeaderAtom");
}

MovAtom::Error TrackHeaderAtom::SetDimensions(float w, float h)
{
    if (!(w > 0) || !(h > 0))
        return ERROR_INVALID_ARG;
    width = fixed1616(w);
    height = fixed1616(h);
    volume = 0;
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::SetTimeCodeFlags()
{
    flags[2] = 0x0E;
    volume = 0;
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::SetMetadataFlags()
{
    return SetTimeCodeFlags();
}

MovAtom::Error TrackHeaderAtom::SetDuration(uint64_t value)
{
    duration = value;
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::GetDuration(uint64_t* out) const
{
    if (out)
        *out = duration;
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::SetGeometry(float w, float h, float verticalOffset)
{
    width = fixed1616(w);
    height = fixed1616(h);
    matrix[7] = fixed1616(verticalOffset);
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::GetGeometry(float* w, float* h, float* verticalOffset) const
{
    if (w)
        *w = float(fixedWholePart(width, 65536));
    if (h)
        *h = float(fixedWholePart(height, 65536));
    if (verticalOffset)
        *verticalOffset = float(fixedWholePart(int32_t(matrix[7]), 65536));
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::SetCreationTime(uint64_t value)
{
    creationTime = value;
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::SetModificationTime(uint64_t value)
{
    modificationTime = value;
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::GetMatrix(uint32_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    std::memcpy(out, matrix, sizeof matrix);
    return ERROR_OKAY;
}

MovAtom::Error TrackHeaderAtom::GetMatrixFileOffset(uint64_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    if (startPosition == 0 || matrixPosition == 0)
        return ERROR_INVALID_RET_VAL;
    *out = matrixPosition;
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
