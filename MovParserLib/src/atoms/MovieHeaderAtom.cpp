/*
 * Reads, writes and prints the movie header: the movie's time scale and duration, its playback
 * settings and the next free track id. Times and duration are stored in 32 or 64 bits; Read goes
 * by the version it finds, while GetSize and Write both ask wide() and so agree on the layout. The
 * accessors just move values in and out of the fields and report success.
 */
#include "atoms/MovieHeaderAtom.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

MovieHeaderAtom::MovieHeaderAtom()
{
    type = fourCC('m', 'v', 'h', 'd');
}

MovAtom::Error MovieHeaderAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (readVersionedHeader(buffer, fourCC('m', 'v', 'h', 'd')) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    // The flag chains all reads: after the first failure the && skips the rest. Values go straight
    // into the fields, so a failed read leaves the earlier ones already replaced.
    bool ok = read32(buffer, timeScale);
    if (version == 1) {
        ok = ok && read64(buffer, duration);
    } else {
        // The field is 64 bits wide, so the 32-bit form goes through a temporary and is widened
        // without a sign.
        uint32_t d = 0;
        ok = ok && read32(buffer, d);
        duration = d;
    }
    ok = ok && read32(buffer, preferredRate) && read16(buffer, preferredVolume) &&
         buffer.Read(reserved, sizeof reserved) == GenericBuffer::ERROR_OKAY;
    for (uint32_t& word : matrix)
        ok = ok && read32(buffer, word);
    // The order of these words is the file layout and has to match the one in Write.
    ok = ok && read32(buffer, previewTime) && read32(buffer, previewDuration) && read32(buffer, posterTime) &&
         read32(buffer, selectionTime) && read32(buffer, selectionDuration) && read32(buffer, currentTime) &&
         read32(buffer, nextTrackNumber);
    if (!ok || seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t MovieHeaderAtom::GetSize() const
{
    // The 80 bytes are the rate (4), volume (2), reserved bytes (10), matrix (36) and seven
    // closing words (28). With the time scale and duration, 88 bytes follow the versioned header
    // in the narrow form and 92 in the wide one. A change to the fields in Write must be repeated
    // here.
    const bool w = wide();
    return versionedHeaderSize(w) + 4 + (w ? 8 : 4) + 80;
}

MovAtom::Error MovieHeaderAtom::Write(FileBuffer& buffer)
{
    // Asked once, so the versioned header and the duration below cannot end up in different
    // widths. Cutting the duration to 32 bits relies on wide() being true for values that need
    // more.
    const bool w = wide();
    if (writeVersionedHeader(buffer, w) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    bool ok = write32(buffer, timeScale) && (w ? write64(buffer, duration) : write32(buffer, uint32_t(duration))) &&
              write32(buffer, preferredRate) && write16(buffer, preferredVolume) &&
              buffer.Write(reserved, sizeof reserved) == GenericBuffer::ERROR_OKAY;
    for (uint32_t word : matrix)
        ok = ok && write32(buffer, word);
    ok = ok && write32(buffer, previewTime) && write32(buffer, previewDuration) && write32(buffer, posterTime) &&
         write32(buffer, selectionTime) && write32(buffer, selectionDuration) && write32(buffer, currentTime) &&
         write32(buffer, nextTrackNumber);
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

void MovieHeaderAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "MovieHeaderAtom");
    MovFullDatedAtom::PrintAtom(printer, level + 1);
    const unsigned n = level + 1;
    printer.line(n, "TimeScale: %d", int(timeScale));
    // The cast matches %lld on platforms where a 64-bit integer is a plain long.
    printer.line(n, "Duration: %lld", (long long)duration);
    // Rate and volume are signed fixed-point numbers with 16 and 8 fraction bits, so a stored rate
    // of 65536 and a stored volume of 256 both mean 1.0.
    printer.line(n, "PreferredRate: %f", fixedWholePart(int32_t(preferredRate), 65536));
    printer.line(n, "PreferredVolume: %f", fixedWholePart(int16_t(preferredVolume), 256));
    printer.line(n, "Reserved: %d %d %d %d %d %d %d %d %d %d", reserved[0], reserved[1], reserved[2], reserved[3],
                 reserved[4], reserved[5], reserved[6], reserved[7], reserved[8], reserved[9]);
    printMatrix(printer, n, matrix);
    printer.line(n, "PreviewTime: %d", int(previewTime));
    printer.line(n, "PreviewDuration: %d", int(previewDuration));
    printer.line(n, "PosterTime: %d", int(posterTime));
    printer.line(n, "SelectionTime: %d", int(selectionTime));
    printer.line(n, "SelectionDuration: %d", int(selectionDuration));
    printer.line(n, "CurrentTime: %d", int(currentTime));
    printer.line(n, "NextTrackNumber: %d", int(nextTrackNumber));
    printer.end(level, "MovieHeaderAtom");
}

// A null pointer is accepted in this and the other getters: nothing is stored and the call still
// succeeds.
MovAtom::Error MovieHeaderAtom::GetTimeScale(uint32_t* out) const
{
    if (out)
        *out = timeScale;
    return ERROR_OKAY;
}

// Changes the unit only. The stored duration is not converted, so set it anew along with the
// scale, as MovieAtom::FinishVideo does.
MovAtom::Error MovieHeaderAtom::SetTimeScale(uint32_t value)
{
    timeScale = value;
    return ERROR_OKAY;
}

MovAtom::Error MovieHeaderAtom::GetDuration(uint64_t* out) const
{
    if (out)
        *out = duration;
    return ERROR_OKAY;
}

// Counted in units of the time scale, not in seconds.
MovAtom::Error MovieHeaderAtom::SetDuration(uint64_t value)
{
    duration = value;
    return ERROR_OKAY;
}

MovAtom::Error MovieHeaderAtom::GetCreationTime(uint64_t* out) const
{
    if (out)
        *out = creationTime;
    return ERROR_OKAY;
}

MovAtom::Error MovieHeaderAtom::SetCreationTime(uint64_t value)
{
    creationTime = value;
    return ERROR_OKAY;
}

MovAtom::Error MovieHeaderAtom::GetModificationTime(uint64_t* out) const
{
    if (out)
        *out = modificationTime;
    return ERROR_OKAY;
}

MovAtom::Error MovieHeaderAtom::SetModificationTime(uint64_t value)
{
    modificationTime = value;
    return ERROR_OKAY;
}

// Does not reserve the id: repeated calls give the same one until IncrementNextTrackID is called.
MovAtom::Error MovieHeaderAtom::GetNextTrackID(uint32_t* out) const
{
    if (out)
        *out = nextTrackNumber;
    return ERROR_OKAY;
}

// The value is taken as it is, with no comparison against ids already in use.
MovAtom::Error MovieHeaderAtom::SetNextTrackID(uint32_t value)
{
    nextTrackNumber = value;
    return ERROR_OKAY;
}

// Kept apart from the getter so that MovieAtom::addTrack uses up an id only once the track has
// been stored.
MovAtom::Error MovieHeaderAtom::IncrementNextTrackID()
{
    ++nextTrackNumber;
    return ERROR_OKAY;
}

MovAtom::Error MovieHeaderAtom::DecrementNextTrackID()
{
    // Stops at 1, so it never produces the id 0, which a track reference uses for no track: 3
    // becomes 2, and 1 stays 1.
    if (nextTrackNumber > 1)
        --nextTrackNumber;
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
