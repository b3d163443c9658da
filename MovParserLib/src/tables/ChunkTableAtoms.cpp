/*
 * Reads, writes, measures, dumps and queries the three tables that together turn a sample number
 * into a file position. SampleToChunkAtom gives a sample's chunk and its place inside that chunk,
 * ChunkOffsetAtom gives where that chunk starts, and the sizes of the earlier samples in the
 * chunk, from SampleSizeAtom, make up the rest. The atoms hold no links to one another, so a
 * caller that builds a track has to append to them in step. The reads share one pattern: remember
 * start and type, read the header, test the entry count against the bytes left, take the rows,
 * then seek to the atom's declared end.
 */
#include "tables/ChunkTableAtoms.h"

#include "tables/TableAtomSupport.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;
using TableSupport::bytesLeft;
using TableSupport::printRows;

// ---------------------------------------------------------------------------------------------
// SampleSizeAtom

MovAtom::Error SampleSizeAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // Kept so that a failed header read can put back the type this atom had before.
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    uint32_t constant = 0, count = 0;
    if (!read32(buffer, constant) || !read32(buffer, count))
        return fail(buffer, start);
    SampleSize = constant;
    NumberOfEntries = count;
    SampleSizeTable.clear();
    // A size other than 0 applies to every sample and has no rows behind it; only a size of 0
    // announces a list.
    if (constant == 0) {
        // The product is taken in 64 bits: in 32 bits a count of 0x40000001 would wrap to 4 bytes,
        // pass the test and reach reserve.
        if (uint64_t(count) * 4 > bytesLeft(buffer, start, size))
            return fail(buffer, start);
        SampleSizeTable.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            if (!read32(buffer, v))
                return fail(buffer, start);
            SampleSizeTable.push_back(v);
        }
        if (SampleSizeTable.size() != NumberOfEntries)
            return ERROR_ATOM_READ_FAILED;
    }
    // Bytes that the atom declares beyond its last row are skipped here, so the next read starts
    // at the following atom.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t SampleSizeAtom::GetSize() const
{
    // The 8 bytes are the common size and the entry count. Three listed samples add 8 + 12 = 20
    // bytes to the full atom's header, while any number of samples of one common size adds 8.
    return MovFullAtom::GetSize() + 8 + 4 * uint64_t(SampleSizeTable.size());
}

MovAtom::Error SampleSizeAtom::Write(FileBuffer& buffer)
{
    // An empty table passes whatever the count is, since the constant form counts samples without
    // listing them.
    if (!SampleSizeTable.empty() && SampleSizeTable.size() != NumberOfEntries)
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, SampleSize) || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    for (uint32_t v : SampleSizeTable)
        if (!write32(buffer, v))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SampleSizeAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SampleSizeAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "SampleSize: %d", int(SampleSize));
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "SampleSizeTable: ");
    printRows(printer, level + 2, SampleSizeTable.size(),
              [this](AtomPrinter& p, size_t i) { p.text("%010d  ", int(SampleSizeTable[i])); });
    printer.end(level, "SampleSizeAtom");
}

MovAtom::Error SampleSizeAtom::GetEntryCount(uint32_t* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    *out = NumberOfEntries;
    return ERROR_OKAY;
}

MovAtom::Error SampleSizeAtom::GetSampleSize(uint64_t sample, uint32_t* out, bool* isConstant) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    // A table of one size answers for its samples only, as a listed one does.
    if (sample >= NumberOfEntries)
        return ERROR_INVALID_ARG;
    // The common size is tested before the table because the constant form leaves the table empty.
    if (SampleSize != 0) {
        *out = SampleSize;
        if (isConstant)
            *isConstant = true;
        return ERROR_OKAY;
    }
    // Count and rows are public fields that can be set apart from each other, so the index is also
    // checked against the rows really held.
    if (sample >= SampleSizeTable.size())
        return ERROR_INVALID_ARG;
    *out = SampleSizeTable[size_t(sample)];
    if (isConstant)
        *isConstant = false;
    return ERROR_OKAY;
}

MovAtom::Error SampleSizeAtom::AddSampleSize(uint32_t sampleSize)
{
    return AddSampleSizes(sampleSize, 1);
}

// Moves from the constant form to the listed form when it has to. Adding 3 samples of 100 gives
// SampleSize 100 and count 3 with no rows; adding 2 of 50 then lists 100, 100, 100, 50, 50 with
// count 5 and SampleSize 0.
MovAtom::Error SampleSizeAtom::AddSampleSizes(uint32_t sampleSize, uint32_t count)
{
    // A size of 0 marks the listed form in SampleSize, so it cannot also be stored as the common
    // size.
    if (sampleSize == 0)
        return ERROR_INVALID_ARG;
    // With nothing counted yet, the first size becomes the common one and replaces whatever
    // SampleSize held.
    if (NumberOfEntries == 0) {
        SampleSize = sampleSize;
        NumberOfEntries = count;
        SampleSizeTable.clear();
        return ERROR_OKAY;
    }
    // Already listed: new samples get rows even if they are all of one size, and the atom does not
    // return to the constant form here.
    if (SampleSize == 0) {
        SampleSizeTable.insert(SampleSizeTable.end(), count, sampleSize);
        NumberOfEntries += count;
        return ERROR_OKAY;
    }
    if (sampleSize == SampleSize) {
        NumberOfEntries += count;
        return ERROR_OKAY;
    }
    // A different size: the samples counted so far are listed one by one from now on.
    SampleSizeTable.assign(NumberOfEntries, SampleSize);
    SampleSizeTable.insert(SampleSizeTable.end(), count, sampleSize);
    // Count and common size change only after assign has used their old values to list the earlier
    // samples.
    NumberOfEntries += count;
    SampleSize = 0;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// SampleToChunkAtom

MovAtom::Error SampleToChunkAtom::SampleToChunkTableEntry::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The three values go through locals, so a row cut short leaves this entry's fields unchanged
    // and the cursor back at the row's start.
    uint32_t f = 0, s = 0, d = 0;
    if (!read32(buffer, f) || !read32(buffer, s) || !read32(buffer, d)) {
        buffer.Seek(start, 0);
        return MovAtom::ERROR_ATOM_READ_FAILED;
    }
    FirstChunk = f;
    SamplesPerChunk = s;
    SampleDescriptionID = d;
    return MovAtom::ERROR_OKAY;
}

MovAtom::Error SampleToChunkAtom::SampleToChunkTableEntry::Write(FileBuffer& buffer) const
{
    const bool ok = write32(buffer, FirstChunk) && write32(buffer, SamplesPerChunk) && write32(buffer, SampleDescriptionID);
    return ok ? MovAtom::ERROR_OKAY : MovAtom::ERROR_ATOM_WRITE_FAILED;
}

void SampleToChunkAtom::SampleToChunkTableEntry::PrintRow(AtomPrinter& printer) const
{
    printer.text("%d,%d,%d  ", int(FirstChunk), int(SamplesPerChunk), int(SampleDescriptionID));
}

void SampleToChunkAtom::SampleToChunkTableEntry::Print() const
{
    AtomPrinter printer(nullptr);
    PrintRow(printer);
}

void SampleToChunkAtom::SampleToChunkTableEntry::PrintToString(std::string* out) const
{
    if (!out)
        return;
    AtomPrinter printer(out);
    PrintRow(printer);
}

MovAtom::Error SampleToChunkAtom::Read(FileBuffer& buffer)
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
    SampleToChunkTable.clear();
    // A row takes 12 bytes, three 32-bit fields; this has to stay in step with the entry's Read
    // and with GetSize.
    if (uint64_t(count) * 12 > bytesLeft(buffer, start, size))
        return fail(buffer, start);
    SampleToChunkTable.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        SampleToChunkTableEntry row;
        if (row.Read(buffer) != ERROR_OKAY)
            return fail(buffer, start);
        SampleToChunkTable.push_back(row);
    }
    if (SampleToChunkTable.size() != NumberOfEntries)
        return ERROR_ATOM_READ_FAILED;
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t SampleToChunkAtom::GetSize() const
{
    return MovFullAtom::GetSize() + 4 + 12 * uint64_t(SampleToChunkTable.size());
}

MovAtom::Error SampleToChunkAtom::Write(FileBuffer& buffer)
{
    // This table has no constant form, so the count must equal the rows even when there are none.
    if (SampleToChunkTable.size() != NumberOfEntries)
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    for (const SampleToChunkTableEntry& row : SampleToChunkTable)
        if (row.Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SampleToChunkAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SampleToChunkAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "SampleToChunkTable: (FirstChunk, SamplesPerChunk, SampleDescriptionID)");
    printRows(printer, level + 2, SampleToChunkTable.size(),
              [this](AtomPrinter& p, size_t i) { SampleToChunkTable[i].PrintRow(p); });
    printer.end(level, "SampleToChunkAtom");
}

// Walks the rows, subtracting the samples of each run of chunks. With rows (1,3,1) and (4,2,1),
// sample 10 passes the first run of 3 chunks * 3 = 9 samples, which leaves 1: chunk 1 / 2 + 4 = 4,
// position 1 % 2 = 1.
MovAtom::Error SampleToChunkAtom::GetChunkForSample(uint64_t sample, uint32_t* chunk, uint32_t* positionInChunk,
                                                    uint32_t* samplesPerChunk) const
{
    if (SampleToChunkTable.empty())
        return ERROR_INVALID_ARG;
    size_t row = 0;
    uint64_t counted = 0;
    // The last row has no successor to end its run and is taken as open-ended. A sample past the
    // track's end therefore still gets a chunk number, which only the chunk offset table can
    // refuse.
    while (row + 1 < SampleToChunkTable.size()) {
        const SampleToChunkTableEntry& current = SampleToChunkTable[row];
        const uint32_t next = SampleToChunkTable[row + 1].FirstChunk;
        // Rows of a damaged file may not ascend: such a run holds no samples.
        const uint64_t chunks = next > current.FirstChunk ? uint64_t(next - current.FirstChunk) : 0;
        const uint64_t run = chunks * current.SamplesPerChunk;
        // A run is passed only when it ends at or before the sample, so counted never exceeds
        // sample and the subtraction after the loop cannot wrap.
        if (counted + run > sample)
            break;
        counted += run;
        ++row;
    }
    const SampleToChunkTableEntry& found = SampleToChunkTable[row];
    // Also guards the division and the remainder below against a divisor of 0.
    if (found.SamplesPerChunk == 0)
        return ERROR_INVALID_ARG;
    const uint64_t within = sample - counted;
    if (chunk)
        *chunk = uint32_t(within / found.SamplesPerChunk + found.FirstChunk);
    if (positionInChunk)
        *positionInChunk = uint32_t(within % found.SamplesPerChunk);
    if (samplesPerChunk)
        *samplesPerChunk = found.SamplesPerChunk;
    return ERROR_OKAY;
}

MovAtom::Error SampleToChunkAtom::GetSamplesPerChunk(uint32_t chunkIndex, uint32_t* out) const
{
    if (!out || SampleToChunkTable.empty())
        return ERROR_INVALID_ARG;
    // A single row answers for every chunk, whatever its FirstChunk says.
    if (SampleToChunkTable.size() == 1) {
        *out = SampleToChunkTable[0].SamplesPerChunk;
        return ERROR_OKAY;
    }
    // FirstChunk counts from 1 and chunkIndex from 0. The sum is 64 bits wide so that index
    // 0xFFFFFFFF does not become chunk 0.
    const uint64_t number = uint64_t(chunkIndex) + 1;
    for (size_t i = 0; i < SampleToChunkTable.size(); ++i) {
        if (SampleToChunkTable[i].FirstChunk >= number) {
            // The first row starting at or after the chunk has been found: it applies if it starts
            // exactly there, otherwise the row before it does. With rows starting at 1 and 4,
            // index 2 (chunk 3) takes the first row and index 3 (chunk 4) the second. The first
            // row has none before it and answers itself.
            const size_t answer = (SampleToChunkTable[i].FirstChunk == number || i == 0) ? i : i - 1;
            *out = SampleToChunkTable[answer].SamplesPerChunk;
            return ERROR_OKAY;
        }
    }
    *out = SampleToChunkTable.back().SamplesPerChunk;
    return ERROR_OKAY;
}

MovAtom::Error SampleToChunkAtom::CountSamplesInChunks(uint32_t chunkCount, uint32_t* out) const
{
    // A chunkCount below the last row's first chunk is refused, since the last run's length,
    // computed by subtraction below, would wrap.
    if (!out || SampleToChunkTable.empty() || chunkCount < SampleToChunkTable.back().FirstChunk)
        return ERROR_INVALID_ARG;
    uint32_t total = 0;
    for (size_t i = 0; i + 1 < SampleToChunkTable.size(); ++i)
        total += (SampleToChunkTable[i + 1].FirstChunk - SampleToChunkTable[i].FirstChunk) * SampleToChunkTable[i].SamplesPerChunk;
    const SampleToChunkTableEntry& last = SampleToChunkTable.back();
    // The last run includes its own first chunk, hence the + 1. Rows (1,3,1) and (4,2,1) with 5
    // chunks give 3 * 3 + 2 * 2 = 13.
    total += (chunkCount - last.FirstChunk + 1) * last.SamplesPerChunk;
    *out = total;
    return ERROR_OKAY;
}

MovAtom::Error SampleToChunkAtom::AddChunk(uint32_t samples)
{
    // A row is added only when the chunk size changes: chunks of 3, 3 and 2 samples give the rows
    // (1,3,1) and (3,2,1).
    if (SampleToChunkTable.empty() || SampleToChunkTable.back().SamplesPerChunk != samples) {
        SampleToChunkTable.emplace_back(nextChunk, samples, 1);
        ++NumberOfEntries;
    }
    // Advances for a chunk that shares a row too, so that the next new row gets the right
    // FirstChunk.
    ++nextChunk;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// ChunkOffsetAtom

namespace {
constexpr uint32_t STCO = fourCC('s', 't', 'c', 'o');
constexpr uint32_t CO64 = fourCC('c', 'o', '6', '4');
} // namespace

MovAtom::Error ChunkOffsetAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    // A failed read keeps the atom's own type.
    auto refuse = [&](Error error) {
        type = ownType;
        return fail(buffer, start, error);
    };
    // The header is read without an expected type because two types are accepted; version and
    // flags follow once the type is known to be one of them.
    if (MovAtom::Read(buffer) != ERROR_OKAY)
        return refuse(ERROR_ATOM_READ_FAILED);
    if (type != STCO && type != CO64)
        return refuse(ERROR_WRONG_ATOM_TYPE);
    uint32_t count = 0;
    if (readVersionAndFlags(buffer) != ERROR_OKAY || !fitsBuffer(buffer, start) || !read32(buffer, count))
        return refuse(ERROR_ATOM_READ_FAILED);
    NumberOfEntries = count;
    ChunkOffsetTable.clear();
    // The type just read fixes the width of each stored offset; in memory they are all 64 bits
    // wide.
    const bool wide = type == CO64;
    if (uint64_t(count) * (wide ? 8 : 4) > bytesLeft(buffer, start, size))
        return refuse(ERROR_ATOM_READ_FAILED);
    ChunkOffsetTable.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t offset = 0;
        uint32_t narrow = 0;
        if (wide ? !read64(buffer, offset) : !read32(buffer, narrow))
            return refuse(ERROR_ATOM_READ_FAILED);
        ChunkOffsetTable.push_back(wide ? offset : narrow);
    }
    if (ChunkOffsetTable.size() != NumberOfEntries)
        return ERROR_ATOM_READ_FAILED;
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return refuse(ERROR_ATOM_READ_FAILED);
    return ERROR_OKAY;
}

uint64_t ChunkOffsetAtom::GetSize() const
{
    if (type != STCO && type != CO64)
        return 0;
    // Three chunks add 4 + 12 = 16 bytes as 'stco' and 4 + 24 = 28 as 'co64'.
    return MovFullAtom::GetSize() + 4 + (type == CO64 ? 8 : 4) * uint64_t(ChunkOffsetTable.size());
}

MovAtom::Error ChunkOffsetAtom::Write(FileBuffer& buffer)
{
    // Another type has no offset width: refused before anything is written.
    if (ChunkOffsetTable.size() != NumberOfEntries || (type != STCO && type != CO64))
        return ERROR_ATOM_WRITE_FAILED;
    if (MovFullAtom::Write(buffer) != ERROR_OKAY || !write32(buffer, NumberOfEntries))
        return ERROR_ATOM_WRITE_FAILED;
    const bool wide = type == CO64;
    for (uint64_t offset : ChunkOffsetTable)
        if (wide ? !write64(buffer, offset) : !write32(buffer, uint32_t(offset)))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void ChunkOffsetAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "ChunkOffsetAtom");
    MovFullAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "NumberOfEntries: %d", int(NumberOfEntries));
    printer.line(level + 1, "ChunkOffsetTable: ");
    printRows(printer, level + 2, ChunkOffsetTable.size(),
              [this](AtomPrinter& p, size_t i) { p.text("%012llu  ", (unsigned long long)ChunkOffsetTable[i]); });
    printer.end(level, "ChunkOffsetAtom");
}

MovAtom::Error ChunkOffsetAtom::GetChunkOffset(uint32_t chunk, uint64_t* out) const
{
    // Chunks are numbered from 1, as GetChunkForSample returns them; 0 would wrap in the index
    // below.
    if (!out || chunk == 0 || chunk > ChunkOffsetTable.size())
        return ERROR_INVALID_ARG;
    *out = ChunkOffsetTable[chunk - 1];
    return ERROR_OKAY;
}

MovAtom::Error ChunkOffsetAtom::AddChunkOffset(uint64_t offset)
{
    // The change of type widens the rows already held as well, by 4 bytes each, so a size taken
    // from GetSize before this call no longer holds.
    if (offset > 0xFFFFFFFFull)
        type = CO64;
    ChunkOffsetTable.push_back(offset);
    ++NumberOfEntries;
    return ERROR_OKAY;
}

int ChunkOffsetAtom::FindInBuffer(FileBuffer& buffer) const
{
    // Searches for the current type, which is 'co64' once a large offset has been appended or such
    // an atom has been read.
    return buffer.FindAtom(type, size);
}

} // namespace MovParserLib
} // namespace Vexan
