/*
 * Reads, measures, writes and prints the 'mdhd' atom, and gives access to its fields. Read takes
 * the field widths from the stored version, while GetSize and Write take them from wide(), so an
 * atom read in the 64-bit form can shrink when it is written. The setters just store the value;
 * the form is worked out again at the next GetSize or Write.
 */
#include "atoms/MediaHeaderAtom.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

MediaHeaderAtom::MediaHeaderAtom()
{
    type = fourCC('m', 'd', 'h', 'd');
    creationTime = 0;
    modificationTime = 0;
}

MovAtom::Error MediaHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The start is kept for fail, and the size check comes before the payload fields are read.
    if (readVersionedHeader(buffer, fourCC('m', 'd', 'h', 'd')) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    bool ok = read32(buffer, timeScale);
    if (version == 1) {
        ok = ok && read64(buffer, duration);
    } else {
        // The stored field has 32 bits and the member 64, so the value goes through a local.
        uint32_t d = 0;
        ok = ok && read32(buffer, d);
        duration = d;
    }
    ok = ok && read16(buffer, language) && read16(buffer, quality);
    if (!ok || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t MediaHeaderAtom::GetSize() const
{
    const bool w = wide();
    // Time scale 4, duration 8 or 4, language 2 and quality 2 bytes: 16 or 12 after the versioned
    // header.
    return versionedHeaderSize(w) + (w ? 16 : 12);
}

MovAtom::Error MediaHeaderAtom::Write(FileBuffer& buffer)
{
    // Must be the same choice as in GetSize, or the written bytes would not match the announced
    // size.
    const bool w = wide();
    if (writeVersionedHeader(buffer, w) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    const bool ok = write32(buffer, timeScale) && (w ? write64(buffer, duration) : write32(buffer, uint32_t(duration))) &&
                    write16(buffer, language) && write16(buffer, quality);
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void MediaHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "MediaHeaderAtom");
    MovFullDatedAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "TimeScale: %d", int(timeScale));
    printer.line(level + 1, "Duration: %lld", (long long)duration);
    printer.line(level + 1, "Language: %d", int(language));
    printer.line(level + 1, "Quality: %d", int(quality));
    printer.end(level, "MediaHeaderAtom");
}

MovAtom::Error MediaHeaderAtom::GetTimeScale(uint32_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = timeScale;
    return ERROR_OKAY;
}

MovAtom::Error MediaHeaderAtom::GetDuration(uint64_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = duration;
    return ERROR_OKAY;
}

MovAtom::Error MediaHeaderAtom::SetTimeScale(uint32_t value)
{
    timeScale = value;
    return ERROR_OKAY;
}

MovAtom::Error MediaHeaderAtom::SetDuration(uint64_t value)
{
    duration = value;
    return ERROR_OKAY;
}

MovAtom::Error MediaHeaderAtom::SetCreationTime(uint64_t value)
{
    creationTime = value;
    return ERROR_OKAY;
}

MovAtom::Error MediaHeaderAtom::SetModificationTime(uint64_t value)
{
    modificationTime = value;
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
