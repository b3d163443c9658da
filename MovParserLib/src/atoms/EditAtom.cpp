/*
 * Reads, writes, builds and prints an 'edts' atom and the edit list it may own. EditAtom holds at
 * most one EditListAtom, which it creates when the first edit is added, and passes queries and
 * additions on to it. The list stores its rows in memory with 64-bit times; a row is encoded in 12
 * or 20 bytes, chosen for the whole list. Reading takes that width from the version field, whereas
 * writing derives it from the values and sets the version to match.
 */
#include "atoms/EditAtom.h"

#include <new>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

// ---------------------------------------------------------------------------------------------
// EditListTableEntry

MovAtom::Error EditListAtom::EditListTableEntry::Read(FileBuffer& buffer, bool wide)
{
    const int64_t start = buffer.GetPosition();
    bool ok;
    if (wide) {
        uint64_t d = 0, t = 0;
        ok = read64(buffer, d) && read64(buffer, t) && read32(buffer, mediaRate);
        trackDuration = d;
        mediaTime = int64_t(t);
    } else {
        uint32_t d = 0, t = 0;
        ok = read32(buffer, d) && read32(buffer, t) && read32(buffer, mediaRate);
        trackDuration = d;
        // The cast through int32_t keeps the sign: a stored 0xFFFFFFFF becomes -1, not 4294967295.
        mediaTime = int32_t(t);
    }
    if (!ok) {
        // Goes back to the start of the row, so a failed read does not leave the buffer in the
        // middle of it.
        buffer.Seek(start, 0);
        return MovAtom::ERROR_ATOM_READ_FAILED;
    }
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error EditListAtom::EditListTableEntry::Write(FileBuffer& buffer, bool wide) const
{
    // The narrow form drops the upper 32 bits, so it may be used only when Fits32 holds for the
    // row. A media time of -1 goes out as 0xFFFFFFFF and comes back as -1.
    const bool ok = wide ? (write64(buffer, trackDuration) && write64(buffer, uint64_t(mediaTime)) && write32(buffer, mediaRate))
                         : (write32(buffer, uint32_t(trackDuration)) && write32(buffer, uint32_t(int32_t(mediaTime))) &&
                            write32(buffer, mediaRate));
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void EditListAtom::EditListTableEntry::PrintRow(AtomPrinter& printer) const
{
    printer.text("%lld, %lld, %f  ", (long long)trackDuration, (long long)mediaTime, double(Rate()));
}

void EditListAtom::EditListTableEntry::Print(unsigned level) const
{
    AtomPrinter printer(nullptr);
    printer.indent(level);
    PrintRow(printer);
    printer.text("\n");
}

void EditListAtom::EditListTableEntry::PrintToString(std::string* out, unsigned level) const
{
    if (!out)
        return;
    AtomPrinter printer(out);
    printer.indent(level);
    PrintRow(printer);
    printer.text("\n");
}

// ---------------------------------------------------------------------------------------------
// EditListAtom

bool EditListAtom::wide() const
{
    // The version applies to the whole atom, so a single row that does not fit widens all of them.
    // A duration of 0x100000000 is enough.
    for (const EditListTableEntry& row : rows)
        if (!row.Fits32())
            return true;
    return false;
}

MovAtom::Error EditListAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    uint32_t count = 0;
    if (MovFullAtom::ReadTyped(buffer, fourCC('e', 'l', 's', 't')) != ERROR_OKAY || !read32(buffer, count))
        return fail(buffer, start);
    if (!fitsBuffer(buffer, start))
        return fail(buffer, start);
    numberOfEntries = count;
    rows.clear();
    // Only version 1 selects 20-byte rows; any other version is read as 12-byte rows.
    const bool w = version == 1;
    const uint64_t rowSize = w ? 20 : 12;
    // The rows must lie inside the atom: checked before any is read or allocated.
    const uint64_t left = size - uint64_t(buffer.GetPosition() - start);
    // Five wide rows need 100 bytes, for example. Bytes left over after the rows are allowed and
    // are skipped by seekToEnd.
    if (uint64_t(count) * rowSize > left)
        return fail(buffer, start);
    rows.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        EditListTableEntry row;
        if (row.Read(buffer, w) != ERROR_OKAY)
            return fail(buffer, start);
        rows.push_back(row);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t EditListAtom::GetSize() const
{
    // Asks wide() instead of looking at version, which may still hold the value from the last
    // read. Two narrow rows add 4 + 24 bytes to the header, two wide ones 4 + 40.
    return MovFullAtom::GetSize() + 4 + (wide() ? 20 : 12) * uint64_t(rows.size());
}

MovAtom::Error EditListAtom::Write(FileBuffer& buffer)
{
    // SetNumberOfEntries and Rows can each make the count and the rows disagree; such a list is
    // not written.
    if (numberOfEntries != rows.size())
        return ERROR_ATOM_WRITE_FAILED;
    const bool w = wide();
    // Must be set before the header is written, because the header carries the version that tells
    // a reader the row width.
    version = w ? 1 : 0;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, numberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    for (const EditListTableEntry& row : rows)
        if (row.Write(buffer, w) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void EditListAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "EditListAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries In Edit List Table: %d", int(numberOfEntries));
    printer.line(level + 1, "Edit List Table: (TrackDuration, MediaTime, MediaRate) ");
    // Three rows share a printed line. With four rows, the breaks follow indexes 2 and 3.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % 3 == 0)
            printer.indent(level + 2);
        rows[i].PrintRow(printer);
        if (i % 3 == 2 || i + 1 == rows.size())
            printer.text("\n");
    }
    printer.end(level, "EditListAtom");
}

MovAtom::Error EditListAtom::GetEntry(uint32_t index, uint64_t* trackDuration, int64_t* mediaTime, float* mediaRate) const
{
    // The limit is the real number of rows, not numberOfEntries, which can be set independently.
    // Each output pointer may be null when its value is not wanted.
    if (index >= rows.size())
        return ERROR_INVALID_ARG;
    const EditListTableEntry& row = rows[index];
    if (trackDuration)
        *trackDuration = row.trackDuration;
    if (mediaTime)
        *mediaTime = row.mediaTime;
    if (mediaRate)
        *mediaRate = row.Rate();
    return ERROR_OKAY;
}

MovAtom::Error EditListAtom::AddEntry(uint64_t trackDuration, int64_t mediaTime, float rate)
{
    if (!rows.empty())
        return ERROR_INVALID_OP;
    EditListTableEntry row;
    row.trackDuration = trackDuration;
    row.mediaTime = mediaTime;
    // Converts to 16.16 fixed point: 1.0 gives 65536 and 0.5 gives 32768. The step through int64_t
    // keeps negative rates defined, so -1.0 becomes 0xFFFF0000; casting a negative double straight
    // to an unsigned type is undefined.
    row.mediaRate = uint32_t(int64_t(double(rate) * 65536.0));
    rows.push_back(row);
    ++numberOfEntries;
    return ERROR_OKAY;
}

void EditListAtom::SetEntries(const std::vector<EditListTableEntry>& entries)
{
    rows = entries;
    for (EditListTableEntry& row : rows)
        row.mediaRate = 0x10000;
    // Keeps the count in step with the rows, as Write demands.
    numberOfEntries = uint32_t(rows.size());
}

// ---------------------------------------------------------------------------------------------
// EditAtom

EditAtom::EditAtom(const EditAtom& other) : MovAtom(other)
{
    // The list is held by a unique_ptr, so the copy needs a list of its own; changes to one atom
    // do not reach the other.
    if (other.editList)
        editList = std::make_unique<EditListAtom>(*other.editList);
}

EditAtom& EditAtom::operator=(const EditAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        editList = other.editList ? std::make_unique<EditListAtom>(*other.editList) : nullptr;
    }
    return *this;
}

MovAtom::Error EditAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, fourCC('e', 'd', 't', 's')) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    editList.reset();
    const int64_t here = buffer.GetPosition();
    // What remains of the atom after its header, so the search for 'elst' is bounded by this atom.
    const uint64_t limit = size - uint64_t(here - start);
    if (limit > 0 && buffer.FindAtom(fourCC('e', 'l', 's', 't'), limit) == ERROR_OKAY) {
        // The list is read into a local and adopted only on success. editList was reset above, so
        // it stays null after a failed read, and also when no 'elst' is found, which is not an
        // error.
        auto list = std::make_unique<EditListAtom>();
        if (list->Read(buffer) != ERROR_OKAY)
            return fail(buffer, start);
        editList = std::move(list);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY) {
        editList.reset();
        return fail(buffer, start);
    }
    return ERROR_OKAY;
}

MovAtom::Error EditAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (editList && editList->Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t EditAtom::GetSize() const
{
    return MovAtom::GetSize() + (editList ? editList->GetSize() : 0);
}

void EditAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "EditAtom");
    MovAtom::PrintAtom(printer, level + 1);
    if (editList)
        editList->PrintAtom(printer, level + 1);
    printer.end(level, "EditAtom");
}

MovAtom::Error EditAtom::GetTrackDuration(uint32_t index, uint64_t* out) const
{
    // A missing list is told apart from a bad index, for which GetEntry returns ERROR_INVALID_ARG.
    if (!editList)
        return ERROR_INVALID_RET_VAL;
    return editList->GetEntry(index, out, nullptr, nullptr);
}

MovAtom::Error EditAtom::GetMediaTime(uint32_t index, int64_t* out) const
{
    if (!editList)
        return ERROR_INVALID_RET_VAL;
    return editList->GetEntry(index, nullptr, out, nullptr);
}

MovAtom::Error EditAtom::AddEdit(uint64_t duration)
{
    return AddEdit(duration, 0);
}

MovAtom::Error EditAtom::AddEdit(uint64_t duration, int64_t mediaTime)
{
    if (!editList) {
        // The nothrow form lets a failed allocation come back as ERROR_MEM_ALLOC.
        editList.reset(new (std::nothrow) EditListAtom());
        if (!editList)
            return ERROR_MEM_ALLOC;
    }
    // AddEntry refuses a list that already has a row, so a second AddEdit, or one after reading a
    // filled list, returns ERROR_INVALID_OP.
    return editList->AddEntry(duration, mediaTime, 1.0f);
}

MovAtom::Error EditAtom::SetEdits(const std::vector<EditListAtom::EditListTableEntry>& rows)
{
    if (!editList) {
        editList.reset(new (std::nothrow) EditListAtom());
        if (!editList)
            return ERROR_MEM_ALLOC;
    }
    // Unlike AddEdit, this also works on a filled list, since the old rows are replaced.
    editList->SetEntries(rows);
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
