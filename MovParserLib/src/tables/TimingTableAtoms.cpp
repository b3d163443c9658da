/*
 * Turns the timing and random-access tables of a track between stored bytes and rows in memory,
 * and answers lookups on them by sample or by time. A read goes through the shared full header,
 * takes the rows while checking them against the bytes the atom has left, and ends by seeking to
 * the atom's end. The three counted tables keep NumberOfEntries beside their container: the
 * setters and adders update both, and Write refuses when they differ. Both are public, so code
 * that changes one directly must change the other too. The dependency table stores no count and
 * takes its length from the atom's size.
 */
#include "tables/TimingTableAtoms.h"

#include "tables/TableAtomSupport.h"

#include <algorithm>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;
using TableSupport::bytesLeft;
using TableSupport::printRows;

namespace {

// Reads the count and rows of two 32-bit values of a table atom whose full header was read
// from start; the count must fit the atom's bytes before anything is reserved.
template <class Row>
MovAtom::Error readPairRows(FileBuffer& buffer, int64_t start, uint64_t size, uint32_t& count, std::vector<Row>& rows)
{
    // The count is stored and the old rows are dropped before the size check. A read that fails
    // after this point therefore leaves fewer rows than the count says, and Write refuses such a
    // table.
    uint32_t n = 0;
    if (!read32(buffer, n))
        return MovAtom::ERROR_ATOM_READ_FAILED;
    count = n;
    rows.clear();
    // The product is taken in 64 bits, since 0x20000000 rows times 8 would wrap to 0 in 32 bits
    // and pass. An atom of 32 bytes with a 12-byte header and the 4-byte count has 16 left, so it
    // can hold two rows and a count of 3 fails. Fewer rows than the space allows are accepted, and
    // the caller's seek steps over the surplus.
    if (uint64_t(n) * 8 > bytesLeft(buffer, start, size))
        return MovAtom::ERROR_ATOM_READ_FAILED;
    rows.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = 0, b = 0;
        if (!read32(buffer, a) || !read32(buffer, b))
            return MovAtom::ERROR_ATOM_READ_FAILED;
        rows.emplace_back(a, b);
    }
    return MovAtom::ERROR_OKAY;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TimeToSampleAtom

void TimeToSampleAtom::TimeToSampleTableEntry::PrintRow(AtomPrinter& printer) const
{
    // Print, PrintToString and the table dump all come through here, so a change of format shows
    // in each of them.
    printer.text("%d,%d  ", int(SampleCount), int(SampleDuration));
}

void TimeToSampleAtom::TimeToSampleTableEntry::Print() const
{
    AtomPrinter printer(nullptr);
    PrintRow(printer);
}

void TimeToSampleAtom::TimeToSampleTableEntry::PrintToString(std::string* out) const
{
    // A null target has to stop here: a printer built on null is the one Print uses, so the row
    // would take that path instead.
    if (!out)
        return;
    AtomPrinter printer(out);
    PrintRow(printer);
}

MovAtom::Error TimeToSampleAtom::Read(FileBuffer& buffer)
{
    // The start must be taken before the header moves the cursor, because the bytes left, the
    // failure path and the final seek are all reckoned from it. The type is saved as well and put
    // back when the header is refused, so the object keeps its own type after a failed read.
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    if (readPairRows(buffer, start, size, NumberOfEntries, TimeToSampleTable) != ERROR_OKAY)
        return fail(buffer, start);
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t TimeToSampleAtom::GetSize() const
{
    // Counts the rows held, not NumberOfEntries; the two agree for a table that Write accepts. Two
    // rows after a 12-byte header give 12 + 4 + 16 = 32.
    return MovFullAtom::GetSize() + 4 + 8 * uint64_t(TimeToSampleTable.size());
}

MovAtom::Error TimeToSampleAtom::Write(FileBuffer& buffer)
{
    // Checked before the first byte goes out, so a mismatch leaves the buffer untouched. Writing
    // on would store a count that disagrees with the rows behind it.
    if (TimeToSampleTable.size() != NumberOfEntries)
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    for (const TimeToSampleTableEntry& row : TimeToSampleTable)
        if (!write32(buffer, row.SampleCount) || !write32(buffer, row.SampleDuration))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void TimeToSampleAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "TimeToSampleAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "TimeToSampleTable: (Sample Count, Sample Duration)");
    printRows(printer, level + 2, TimeToSampleTable.size(),
              [this](AtomPrinter& p, size_t i) { TimeToSampleTable[i].PrintRow(p); });
    printer.end(level, "TimeToSampleAtom");
}

// Walks the rows with the time and the number of samples passed so far, then divides the rest by
// the row's duration. With rows (3,10) and (2,20), time 50 passes the first row (30 units, 3
// samples) and gives 3 + (50 - 30) / 20 = sample 4. Time 70 is the end of the table and is
// refused.
MovAtom::Error TimeToSampleAtom::GetSampleAtTime(int64_t time, uint32_t* sample) const
{
    if (!sample)
        return ERROR_INVALID_ARG;
    if (time < 0)
        return ERROR_INVALID_ARG;
    // One row's length fits 64 bits, but the sum of two rows may not, so the running time is kept
    // in 128 bits.
    const unsigned __int128 t = uint64_t(time);
    unsigned __int128 elapsed = 0;
    uint64_t before = 0;
    for (const TimeToSampleTableEntry& row : TimeToSampleTable) {
        const unsigned __int128 length = (unsigned __int128)row.SampleCount * row.SampleDuration;
        // A row of no length plays at no time (and is never divided by).
        if (length != 0 && t < elapsed + length) {
            *sample = uint32_t(before + uint64_t((t - elapsed) / row.SampleDuration));
            return ERROR_OKAY;
        }
        elapsed += length;
        before += row.SampleCount;
    }
    return ERROR_INVALID_ARG;
}

// The inverse of GetSampleAtTime, giving the time at which a sample starts. With rows (3,10) and
// (2,20), sample 4 gives 30 + (4 - 3) * 20 = 50, and sample 5 is refused as past the table. Unlike
// the lookup by time, this one also finds samples of duration 0.
MovAtom::Error TimeToSampleAtom::GetDecodeTime(uint32_t sample, uint64_t* time) const
{
    if (!time)
        return ERROR_INVALID_ARG;
    uint64_t before = 0, elapsed = 0;
    for (const TimeToSampleTableEntry& row : TimeToSampleTable) {
        if (uint64_t(sample) < before + row.SampleCount) {
            *time = elapsed + (uint64_t(sample) - before) * row.SampleDuration;
            return ERROR_OKAY;
        }
        before += row.SampleCount;
        elapsed += uint64_t(row.SampleCount) * row.SampleDuration;
    }
    return ERROR_INVALID_ARG;
}

// Looks at the durations alone, so a row with a sample count of 0 still takes part. On an empty
// table the call succeeds without touching either output, so a caller should set both beforehand.
MovAtom::Error TimeToSampleAtom::GetDeltaRange(uint32_t* smallest, uint32_t* largest) const
{
    if (!smallest || !largest)
        return ERROR_INVALID_ARG;
    if (TimeToSampleTable.empty())
        return ERROR_OKAY;
    // Seeded from the first row, because a start at 0 would hold the smallest at 0.
    uint32_t lo = TimeToSampleTable.front().SampleDuration, hi = lo;
    for (const TimeToSampleTableEntry& row : TimeToSampleTable) {
        lo = std::min(lo, row.SampleDuration);
        hi = std::max(hi, row.SampleDuration);
    }
    *smallest = lo;
    *largest = hi;
    return ERROR_OKAY;
}

MovAtom::Error TimeToSampleAtom::GetConstantDelta(uint32_t* delta) const
{
    if (!delta)
        return ERROR_INVALID_ARG;
    // Rows are counted, not compared: an empty table is refused, and so are two rows of the same
    // duration, which Read and SetEntries keep apart.
    if (TimeToSampleTable.size() != 1)
        return ERROR_INVALID_OP;
    *delta = TimeToSampleTable.front().SampleDuration;
    return ERROR_OKAY;
}

// Extends the last row when the duration matches, otherwise opens a new one. After (3,10), adding
// 2 samples of 10 gives (5,10) and the count stays 1; adding 1 sample of 20 then appends (1,20)
// and the count becomes 2. Only the last row is compared, since joining an earlier one would
// change the order of the samples.
MovAtom::Error TimeToSampleAtom::AddSamples(uint32_t count, uint32_t duration)
{
    if (!TimeToSampleTable.empty() && TimeToSampleTable.back().SampleDuration == duration) {
        TimeToSampleTable.back().SampleCount += count;
    } else {
        TimeToSampleTable.emplace_back(count, duration);
        ++NumberOfEntries;
    }
    return ERROR_OKAY;
}

MovAtom::Error TimeToSampleAtom::GetEntries(std::vector<TimeToSampleTableEntry>& out) const
{
    out = TimeToSampleTable;
    return ERROR_OKAY;
}

MovAtom::Error TimeToSampleAtom::SetEntries(const std::vector<TimeToSampleTableEntry>& rows)
{
    TimeToSampleTable = rows;
    NumberOfEntries = uint32_t(rows.size());
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// CompositionOffsetsAtom

void CompositionOffsetsAtom::CompositionOffsetsTableEntry::PrintRow(AtomPrinter& printer) const
{
    // The stored bits are read as signed here, so 0xFFFFFFFB prints as -5.
    printer.text("%d,%d  ", int(SampleCount), int(int32_t(SampleOffset)));
}

void CompositionOffsetsAtom::CompositionOffsetsTableEntry::Print() const
{
    AtomPrinter printer(nullptr);
    PrintRow(printer);
}

void CompositionOffsetsAtom::CompositionOffsetsTableEntry::PrintToString(std::string* out) const
{
    if (!out)
        return;
    AtomPrinter printer(out);
    PrintRow(printer);
}

MovAtom::Error CompositionOffsetsAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    // The offsets are taken as raw 32-bit values; the sign is applied only when a row is printed
    // or asked for its Offset().
    if (readPairRows(buffer, start, size, NumberOfEntries, CompositionOffsetsTable) != ERROR_OKAY)
        return fail(buffer, start);
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t CompositionOffsetsAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 4 + 8 * uint64_t(CompositionOffsetsTable.size());
}

MovAtom::Error CompositionOffsetsAtom::Write(FileBuffer& buffer)
{
    if (CompositionOffsetsTable.size() != NumberOfEntries)
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    for (const CompositionOffsetsTableEntry& row : CompositionOffsetsTable)
        if (!write32(buffer, row.SampleCount) || !write32(buffer, row.SampleOffset))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void CompositionOffsetsAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "CompositionOffsetsAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "CompositionOffsetsTable: (Sample Count, Sample Delta)");
    printRows(printer, level + 2, CompositionOffsetsTable.size(),
              [this](AtomPrinter& p, size_t i) { CompositionOffsetsTable[i].PrintRow(p); });
    printer.end(level, "CompositionOffsetsAtom");
}

// Finds the first row whose running total exceeds the 0-based sample. With rows (2,0) and (3,-5),
// sample 1 is covered by the total 2, while sample 2 needs the total 5 and gets -5. A row with a
// count of 0 leaves the total as it was and is never chosen.
MovAtom::Error CompositionOffsetsAtom::GetOffset(uint32_t sample, int64_t* offset) const
{
    if (!offset)
        return ERROR_INVALID_ARG;
    uint64_t sum = 0;
    for (const CompositionOffsetsTableEntry& row : CompositionOffsetsTable) {
        sum += row.SampleCount;
        if (sum > sample) {
            *offset = row.Offset();
            return ERROR_OKAY;
        }
    }
    // Past the table a sample is shown at its decode time.
    *offset = 0;
    return ERROR_OKAY;
}

// Adds one sample, lengthening the last row when its offset is equal. An offset of -5 is stored as
// 0xFFFFFFFB and comes back as -5 from Offset(), so the next -5 joins that row. This round trip
// needs offsets within the signed 32-bit range.
MovAtom::Error CompositionOffsetsAtom::AddSample(int64_t offset)
{
    if (!CompositionOffsetsTable.empty() && CompositionOffsetsTable.back().Offset() == offset) {
        ++CompositionOffsetsTable.back().SampleCount;
    } else {
        CompositionOffsetsTable.emplace_back(1, uint32_t(offset));
        ++NumberOfEntries;
    }
    return ERROR_OKAY;
}

MovAtom::Error CompositionOffsetsAtom::GetEntries(std::vector<CompositionOffsetsTableEntry>& out) const
{
    out = CompositionOffsetsTable;
    return ERROR_OKAY;
}

MovAtom::Error CompositionOffsetsAtom::SetEntries(const std::vector<CompositionOffsetsTableEntry>& rows)
{
    CompositionOffsetsTable = rows;
    NumberOfEntries = uint32_t(rows.size());
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// SyncSampleAtom

MovAtom::Error SyncSampleAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    uint32_t count = 0;
    if (!read32(buffer, count))
        return fail(buffer, start);
    NumberOfEntries = count;
    SyncSampleTable.clear();
    // Each entry is a single 32-bit number, hence 4 bytes; the 64-bit product keeps a count of
    // 0x40000000 from wrapping to 0.
    if (uint64_t(count) * 4 > bytesLeft(buffer, start, size))
        return fail(buffer, start);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number = 0;
        if (!read32(buffer, number))
            return fail(buffer, start);
        SyncSampleTable.insert(number);
    }
    // A number listed twice is held once: the set no longer matches the count.
    if (SyncSampleTable.size() != NumberOfEntries)
        return ERROR_ATOM_READ_FAILED;
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t SyncSampleAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 4 + 4 * uint64_t(SyncSampleTable.size());
}

MovAtom::Error SyncSampleAtom::Write(FileBuffer& buffer)
{
    if (SyncSampleTable.size() != NumberOfEntries)
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    // The set yields its numbers in ascending order, so they are written sorted even if the source
    // listed them otherwise.
    for (uint32_t number : SyncSampleTable)
        if (!write32(buffer, number))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SyncSampleAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SyncSampleAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "SyncSampleTable: ");
    // A set has no access by index, so the row printer ignores its index and steps this iterator.
    // It is captured by reference to keep its place between calls, and relies on printRows asking
    // for each row exactly once, in order.
    auto it = SyncSampleTable.begin();
    printRows(printer, level + 2, SyncSampleTable.size(), [&it](AtomPrinter& p, size_t) { p.text("%010d  ", int(*it++)); });
    printer.end(level, "SyncSampleAtom");
}

// Sample 0 is looked up as number 1. For 0xFFFFFFFF the sum is cut to 0, which the set may hold,
// so that sample is ruled out separately. An empty set answers false for each sample.
MovAtom::Error SyncSampleAtom::IsSyncSample(uint32_t sample, bool* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = SyncSampleTable.count(uint32_t(uint64_t(sample) + 1)) != 0 && sample != 0xFFFFFFFFu;
    return ERROR_OKAY;
}

MovAtom::Error SyncSampleAtom::GetSyncSamples(std::set<uint32_t>& out) const
{
    out = SyncSampleTable;
    return ERROR_OKAY;
}

MovAtom::Error SyncSampleAtom::SetSyncSamples(const std::set<uint32_t>& numbers)
{
    SyncSampleTable = numbers;
    NumberOfEntries = uint32_t(numbers.size());
    return ERROR_OKAY;
}

MovAtom::Error SyncSampleAtom::AddSyncSample(uint32_t number)
{
    SyncSampleTable.insert(number);
    // Taken from the set rather than incremented: adding a number already held changes nothing,
    // and a count raised anyway would make Write refuse.
    NumberOfEntries = uint32_t(SyncSampleTable.size());
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// SampleDependenciesAtom

MovAtom::Error SampleDependenciesAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    // The bytes run from the end of the full header (12 bytes, 20 with a 64-bit size) to the
    // atom's end.
    const uint64_t count = bytesLeft(buffer, start, size);
    // An atom of 20 bytes with a 12-byte header yields 8 entries. With none left the table becomes
    // empty and no read is made. If the read fails, the resized table is cleared so that bytes
    // which did not come from the buffer are not kept as entries.
    SampleDependenciesTable.resize(size_t(count));
    if (count > 0 && buffer.Read(SampleDependenciesTable.data(), count) != GenericBuffer::ERROR_OKAY) {
        SampleDependenciesTable.clear();
        return fail(buffer, start);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t SampleDependenciesAtom::GetSize() const
{
    return MovFullAtom::GetSize() + uint64_t(SampleDependenciesTable.size());
}

MovAtom::Error SampleDependenciesAtom::Write(FileBuffer& buffer)
{
    // There is no count to compare or store here; the length of the table reaches a reader only
    // through the atom's size.
    if (MovFullAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    if (!SampleDependenciesTable.empty() &&
        buffer.Write(SampleDependenciesTable.data(), SampleDependenciesTable.size()) != GenericBuffer::ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SampleDependenciesAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SampleDependenciesAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "SampleDependenciesTable: (Dependency)");
    const bool toString = printer.toString();
    printRows(printer, level + 2, SampleDependenciesTable.size(), [this, toString](AtomPrinter& p, size_t i) {
        if (toString)
            p.text("%010d  ", int(SampleDependenciesTable[i]));
        else
            p.text("%d, ", int(SampleDependenciesTable[i]));
    });
    printer.end(level, "SampleDependenciesAtom");
}

MovAtom::Error SampleDependenciesAtom::GetEntries(std::vector<uint8_t>& out) const
{
    out = SampleDependenciesTable;
    return ERROR_OKAY;
}

MovAtom::Error SampleDependenciesAtom::SetEntries(const std::vector<uint8_t>& bytes)
{
    SampleDependenciesTable = bytes;
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
