#include "atoms/TrackReferenceAtom.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

MovAtom::Error TrackReferenceAtom::TrackReferenceTypeAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::Read(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    ids.clear();
    // Whole ids inside the entry.
    const uint64_t count = (size - uint64_t(buffer.GetPosition() - start)) / 4;
    ids.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (!read32(buffer, id))
            return fail(buffer, start);
        ids.push_back(id);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error TrackReferenceAtom::TrackReferenceTypeAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    for (uint32_t id : ids)
        if (!write32(buffer, id))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t TrackReferenceAtom::TrackReferenceTypeAtom::GetSize() const
{
    return MovAtom::GetSize() + 4 * uint64_t(ids.size());
}

void TrackReferenceAtom::TrackReferenceTypeAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TrackReferenceTypeAtom");
    MovAtom::PrintAtom(printer, level + 1);
    for (uint32_t id : ids)
        printer.line(level + 1, "TrackID: %d", int(id));
    printer.end(level, "TrackReferenceTypeAtom");
}

MovAtom::Error TrackReferenceAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, fourCC('t', 'r', 'e', 'f')) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    entries.clear();
    // Every entry read moves the cursor by at least its 8-byte header.
    while (uint64_t(buffer.GetPosition() - start) < size) {
        TrackReferenceTypeAtom entry;
        if (entry.Read(buffer) != ERROR_OKAY)
            return fail(buffer, start);
        entries.push_back(std::move(entry));
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error TrackReferenceAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    for (TrackReferenceTypeAtom& entry : entries)
        if (entry.Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t TrackReferenceAtom::GetSize() const
{
    uint64_t total = MovAtom::GetSize();
    for (const TrackReferenceTypeAtom& entry : entries)
        total += entry.GetSize();
    return total;
}

void TrackReferenceAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TrackReferenceAtom");
    MovAtom::PrintAtom(printer, level + 1);
    for (const TrackReferenceTypeAtom& entry : entries)
        entry.PrintAtom(printer, level + 1);
    printer.end(level, "TrackReferenceAtom");
}

MovAtom::Error TrackReferenceAtom::AddReference(uint32_t referenceType, uint32_t trackId)
{
    for (TrackReferenceTypeAtom& entry : entries) {
        if (entry.GetReferenceType() == referenceType) {
            entry.AddTrackId(trackId);
            return ERROR_OKAY;
        }
    }
    entries.emplace_back(referenceType);
    entries.back().AddTrackId(trackId);
    return ERROR_OKAY;
}

MovAtom::Error TrackReferenceAtom::GetReference(uint32_t index, uint32_t* referenceType, uint32_t* trackId) const
{
    if (!referenceType || !trackId)
        return ERROR_INVALID_ARG;
    *referenceType = 0;
    *trackId = 0;
    uint64_t left = index;
    for (const TrackReferenceTypeAtom& entry : entries) {
        if (left < entry.GetTrackIds().size()) {
            *referenceType = entry.GetReferenceType();
            *trackId = entry.GetTrackIds()[size_t(left)];
            return ERROR_OKAY;
        }
        left -= entry.GetTrackIds().size();
    }
    return ERROR_INVALID_ARG;
}

} // namespace MovParserLib
} // namespace Vexan
