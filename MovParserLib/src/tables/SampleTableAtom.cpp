/*
 * Holds the sample table of one track and answers where a sample lies in the file, how large it
 * is, when it is decoded and shown, and whether it is a sync sample. Callers pass zero-based
 * sample indexes, while chunk numbers and sync sample numbers in the tables start at 1. Location
 * queries start at chunkOf and add up sizes with sizeOfRun; time queries use decodeTime and
 * compositionOffset. These four share a lazily built index of running totals, so code that alters
 * sizes, chunk rows, durations or composition offsets must call changed(). When writing, a sample
 * description is added first, because that creates the duration table most sample appends insist
 * on.
 */
#include "tables/SampleTableAtom.h"

#include "tables/SoundSampleDescription.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Vexan {
namespace MovParserLib {

namespace {

constexpr uint32_t STBL = fourCC('s', 't', 'b', 'l');
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');
constexpr uint32_t META = fourCC('m', 'e', 't', 'a');

// Deep copy of an optional table, so two sample tables never own the same atom. A null source
// means the table is absent, and it stays null.
template <class T>
std::unique_ptr<T> copyOf(const std::unique_ptr<T>& source)
{
    return source ? std::unique_ptr<T>(new T(*source)) : std::unique_ptr<T>();
}

} // namespace

// The handler type is kept twice: here for the guards of this class, and in the description, where
// it selects the class of the entries. The two must agree.
SampleTableAtom::SampleTableAtom(uint32_t handlerType)
    : MovAtom(0, STBL), handlerType(handlerType), description(handlerType)
{
}

SampleTableAtom::SampleTableAtom(const SampleTableAtom& other)
    : MovAtom(other), handlerType(other.handlerType), description(other.handlerType)
{
    copyFrom(other);
}

SampleTableAtom& SampleTableAtom::operator=(const SampleTableAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        handlerType = other.handlerType;
        copyFrom(other);
    }
    return *this;
}

SampleTableAtom::~SampleTableAtom() = default;

// Shared by the copy constructor and assignment. The index is not copied; changed() drops it at
// the end because it described the tables held before.
void SampleTableAtom::copyFrom(const SampleTableAtom& other)
{
    description = other.description;
    sampleSizes = other.sampleSizes;
    sampleToChunk = other.sampleToChunk;
    chunkOffsets = other.chunkOffsets;
    timeToSample = copyOf(other.timeToSample);
    syncSamples = copyOf(other.syncSamples);
    compositionOffsets = copyOf(other.compositionOffsets);
    sampleDependencies = copyOf(other.sampleDependencies);
    defaultSampleDuration = other.defaultSampleDuration;
    timeScale = other.timeScale;
    rateFactor = other.rateFactor;
    changed();
}

// ---------------------------------------------------------------------------------------------
// Reading, writing, printing

MovAtom::Error SampleTableAtom::Read(FileBuffer& buffer)
{
    // Each child is searched by type from the start of the payload, so the children may stand in
    // any order. An absent child is no error, but one that is present and unreadable, or that ends
    // beyond this atom, fails the whole read.
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, STBL) != ERROR_OKAY || !fitsBuffer(buffer, start))
        return fail(buffer, start);
    // Invalidated before the first table is touched, so a read that fails half way leaves no
    // totals of the old tables in use.
    changed();
    const int64_t payload = buffer.GetPosition();
    const int64_t end = start + int64_t(size);
    const uint64_t limit = uint64_t(end - payload);
    // Seeks to the payload start and finds a child of that type; true when one is there.
    auto find = [&](uint32_t childType) {
        buffer.Seek(payload, 0);
        return limit != 0 && buffer.FindAtom(childType, limit) == ERROR_OKAY;
    };
    // A child must lie inside the table.
    auto readChild = [&](MovAtom& child) { return child.Read(buffer) == ERROR_OKAY && buffer.GetPosition() <= end; };

    if (find(fourCC('s', 't', 's', 'd')) && !readChild(description))
        return fail(buffer, start);
    if (find(fourCC('s', 't', 's', 'z')) && !readChild(sampleSizes))
        return fail(buffer, start);
    if (find(fourCC('s', 't', 's', 'c')) && !readChild(sampleToChunk))
        return fail(buffer, start);
    // The 32-bit offsets are looked for first and the 64-bit ones only when those are missing. The
    // same member reads either kind, from the position the successful search left.
    if ((find(fourCC('s', 't', 'c', 'o')) || find(fourCC('c', 'o', '6', '4'))) && !readChild(chunkOffsets))
        return fail(buffer, start);

    auto readOptional = [&](auto& child, uint32_t childType) {
        using Atom = typename std::remove_reference<decltype(*child)>::type;
        // Dropped before the search, so a table from an earlier read does not survive when this
        // atom has none. Null has to keep meaning absent, since the queries choose their defaults
        // by it.
        child.reset();
        if (!find(childType))
            return true;
        child.reset(new Atom);
        if (!readChild(*child)) {
            child.reset();
            return false;
        }
        return true;
    };
    if (!readOptional(timeToSample, fourCC('s', 't', 't', 's')) || !readOptional(syncSamples, fourCC('s', 't', 's', 's')) ||
        !readOptional(compositionOffsets, fourCC('c', 't', 't', 's')) ||
        !readOptional(sampleDependencies, fourCC('s', 'd', 't', 'p')))
        return fail(buffer, start);
    // The searches jump about in the payload, so the position is set to the end of the atom
    // whatever child was handled last; the caller can go on with the next atom.
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

// The sum has to cover the same children that Write puts out, the four fixed tables and whichever
// optional ones exist. A table added to one method must be added to the other, or the size and the
// bytes written disagree.
uint64_t SampleTableAtom::GetSize() const
{
    uint64_t total = MovAtom::GetSize() + description.GetSize() + sampleSizes.GetSize() + sampleToChunk.GetSize() +
                     chunkOffsets.GetSize();
    if (timeToSample)
        total += timeToSample->GetSize();
    if (syncSamples)
        total += syncSamples->GetSize();
    if (compositionOffsets)
        total += compositionOffsets->GetSize();
    if (sampleDependencies)
        total += sampleDependencies->GetSize();
    return total;
}

// The description, sizes, chunk rows and chunk offsets are written even when empty, the optional
// tables only when present. The first failure ends the write, with the earlier children already in
// the buffer.
MovAtom::Error SampleTableAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || description.Write(buffer) != ERROR_OKAY ||
        sampleSizes.Write(buffer) != ERROR_OKAY || sampleToChunk.Write(buffer) != ERROR_OKAY ||
        chunkOffsets.Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    MovAtom* optional[] = {timeToSample.get(), syncSamples.get(), compositionOffsets.get(), sampleDependencies.get()};
    for (MovAtom* child : optional)
        if (child && child->Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void SampleTableAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "SampleTableAtom");
    MovAtom::PrintAtom(printer, level + 1);
    description.PrintAtom(printer, level + 1);
    sampleSizes.PrintAtom(printer, level + 1);
    sampleToChunk.PrintAtom(printer, level + 1);
    chunkOffsets.PrintAtom(printer, level + 1);
    const MovAtom* optional[] = {timeToSample.get(), syncSamples.get(), compositionOffsets.get(), sampleDependencies.get()};
    for (const MovAtom* child : optional)
        if (child)
            child->PrintAtom(printer, level + 1);
    printer.end(level, "SampleTableAtom");
}

// ---------------------------------------------------------------------------------------------
// Lookups

const SampleTableAtom::Index& SampleTableAtom::lookup() const
{
    // Builds the running totals once and reuses them until changed() is called, which lets the
    // per-sample queries do a binary search instead of a walk over the rows. Const queries fill
    // the index on first use, so threads sharing one object need a lock of their own.
    if (index.built)
        return index;
    Index& ix = index;
    ix.sizeBefore.clear();
    // Element i is the sum of the sizes before sample i, with one extra element for the total:
    // sizes 10, 20, 30 give 0, 10, 30, 60. With a constant SampleSize the list stays empty and
    // sizeOfRun multiplies instead.
    if (sampleSizes.SampleSize == 0) {
        ix.sizeBefore.reserve(sampleSizes.SampleSizeTable.size() + 1);
        uint64_t sum = 0;
        ix.sizeBefore.push_back(0);
        for (uint32_t s : sampleSizes.SampleSizeTable)
            ix.sizeBefore.push_back(sum += s);
    }
    // Rows of a damaged file may not ascend: such a run holds no samples.
    const auto& chunkRows = sampleToChunk.SampleToChunkTable;
    // Element r is the number of samples up to the end of row r. The last row has no successor to
    // bound it, so it gets no element, and the list is one shorter than the rows. Rows {first
    // chunk 1, 3 samples} and {first chunk 4, 2 samples} give the single element 9.
    ix.chunkRunEnd.clear();
    uint64_t counted = 0;
    for (size_t r = 0; r + 1 < chunkRows.size(); ++r) {
        const uint32_t first = chunkRows[r].FirstChunk, next = chunkRows[r + 1].FirstChunk;
        const uint64_t chunks = next > first ? uint64_t(next - first) : 0;
        ix.chunkRunEnd.push_back(counted += chunks * chunkRows[r].SamplesPerChunk);
    }
    ix.timeRowEnd.clear();
    ix.timeRowStart.clear();
    // Each row records the tick at which it starts and the sample count at its end. Rows of 2
    // samples at 100 ticks and 3 samples at 50 give starts 0 and 200 and ends 2 and 5. The product
    // is taken in 64 bits because both factors are 32-bit.
    if (timeToSample) {
        uint64_t samples = 0, elapsed = 0;
        for (const auto& row : timeToSample->TimeToSampleTable) {
            ix.timeRowStart.push_back(elapsed);
            ix.timeRowEnd.push_back(samples += row.SampleCount);
            elapsed += uint64_t(row.SampleCount) * row.SampleDuration;
        }
    }
    ix.offsetRowEnd.clear();
    if (compositionOffsets) {
        uint64_t samples = 0;
        for (const auto& row : compositionOffsets->CompositionOffsetsTable)
            ix.offsetRowEnd.push_back(samples += row.SampleCount);
    }
    ix.built = true;
    return ix;
}

// Finds the chunk of a zero-based sample, its place within that chunk, the chunk's sample count
// and its file offset. With rows {1, 3} and {4, 2}, sample 10 falls in the second row: 9 samples
// are counted before it, 1 remains, so it is in chunk 4 at position 1.
MovAtom::Error SampleTableAtom::chunkOf(uint32_t sample, Chunk* out) const
{
    const auto& rows = sampleToChunk.SampleToChunkTable;
    // The chunk table may name more samples than the track has: those past the count are none.
    if (rows.empty() || sample >= sampleSizes.NumberOfEntries)
        return ERROR_INVALID_ARG;
    const Index& ix = lookup();
    // The run ends are exclusive, hence upper_bound: sample 9 with an end of 9 belongs to the next
    // row. Runs without samples repeat the previous end and are skipped. A sample past every end
    // gives the index of the last row, which is open, so rows[row] stays in range.
    const size_t row = size_t(std::upper_bound(ix.chunkRunEnd.begin(), ix.chunkRunEnd.end(), uint64_t(sample)) -
                              ix.chunkRunEnd.begin());
    const uint64_t counted = row == 0 ? 0 : ix.chunkRunEnd[row - 1];
    const auto& found = rows[row];
    // An empty run in the middle cannot be found by the search, but the open last row can, and its
    // count is the divisor below.
    if (found.SamplesPerChunk == 0)
        return ERROR_INVALID_ARG;
    const uint64_t within = sample - counted;
    out->number = uint32_t(within / found.SamplesPerChunk + found.FirstChunk);
    out->position = uint32_t(within % found.SamplesPerChunk);
    out->samples = found.SamplesPerChunk;
    return chunkOffsets.GetChunkOffset(out->number, &out->offset);
}

// Bytes of count consecutive samples starting at first; a count of 0 gives 0 when first is in
// range. Returns false when the run goes beyond the sizes known, leaving out untouched.
bool SampleTableAtom::sizeOfRun(uint64_t first, uint64_t count, uint64_t* out) const
{
    if (sampleSizes.SampleSize != 0) {
        if (first + count > sampleSizes.NumberOfEntries)
            return false;
        *out = count * sampleSizes.SampleSize;
        return true;
    }
    const Index& ix = lookup();
    // The list has one element more than there are samples, so a run ending exactly at the last
    // sample passes. For sizes 10, 20, 30 the run of 2 from sample 1 is 60 - 10 = 50.
    if (first + count >= ix.sizeBefore.size())
        return false;
    *out = ix.sizeBefore[first + count] - ix.sizeBefore[first];
    return true;
}

// Decode time in ticks of the track: the start of the sample's row plus the samples before it in
// that row times the row's duration. With rows of 2 at 100 and 3 at 50, sample 3 is at 200 + 1 *
// 50 = 250.
MovAtom::Error SampleTableAtom::decodeTime(uint32_t sample, uint64_t* out) const
{
    if (!timeToSample)
        return ERROR_ATOM_NOT_FOUND;
    const Index& ix = lookup();
    const size_t row =
        size_t(std::upper_bound(ix.timeRowEnd.begin(), ix.timeRowEnd.end(), uint64_t(sample)) - ix.timeRowEnd.begin());
    // Unlike the chunk rows, duration rows all have an end, so a sample behind the last one has no
    // time and is refused.
    if (row == ix.timeRowEnd.size())
        return ERROR_INVALID_ARG;
    const uint64_t before = row == 0 ? 0 : ix.timeRowEnd[row - 1];
    *out = ix.timeRowStart[row] + (sample - before) * timeToSample->TimeToSampleTable[row].SampleDuration;
    return ERROR_OKAY;
}

// Signed distance from decode time to composition time. A track without the table yields 0 for
// every sample.
int64_t SampleTableAtom::compositionOffset(uint32_t sample) const
{
    if (!compositionOffsets)
        return 0;
    const Index& ix = lookup();
    const size_t row = size_t(std::upper_bound(ix.offsetRowEnd.begin(), ix.offsetRowEnd.end(), uint64_t(sample)) -
                              ix.offsetRowEnd.begin());
    // Past the table a sample is shown at its decode time.
    return row == ix.offsetRowEnd.size() ? 0 : compositionOffsets->CompositionOffsetsTable[row].Offset();
}

// Bytes of one uncompressed frame as the first sound entry states them. Success tells the callers
// to compute positions from this number; an error sends them to the size table or is handed on.
// Version 0 entries always give the error.
MovAtom::Error SampleTableAtom::soundBytesPerFrame(uint32_t* out) const
{
    const SoundSampleDescription* entry =
        handlerType == SOUN ? dynamic_cast<const SoundSampleDescription*>(description.GetEntry(0)) : nullptr;
    if (!entry)
        return ERROR_INVALID_RET_VAL;
    if (entry->Version == 1 && entry->BytesPerFrame != 0) {
        *out = entry->BytesPerFrame;
        return ERROR_OKAY;
    }
    // The packet size equals the frame size only when a packet holds exactly one frame.
    if (entry->Version == 2 && entry->ConstLPCMFramesPerAudioPacket == 1 && entry->ConstBytesPerAudioPacket != 0) {
        *out = entry->ConstBytesPerAudioPacket;
        return ERROR_OKAY;
    }
    return ERROR_INVALID_RET_VAL;
}

// Counts the samples in the chunks before a zero-based chunk index by walking the rows, without
// the index. With rows {1, 3} and {4, 2}, chunk index 4 is chunk number 5: three chunks of 3 and
// one of 2 come before it, so its first sample is 11. False means there are no rows.
bool SampleTableAtom::firstSampleOfChunk(uint32_t chunkIndex, uint64_t* out) const
{
    const auto& rows = sampleToChunk.SampleToChunkTable;
    const uint64_t number = uint64_t(chunkIndex) + 1;
    uint64_t samples = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const uint64_t first = rows[r].FirstChunk;
        if (number <= first)
            break;
        uint64_t last = number; // one past the chunks of this row that come before the chunk
        // The row ends where the next one begins or at the wanted chunk, whichever is earlier. The
        // inner max turns a next row that does not ascend into an empty run, so the subtraction
        // below cannot wrap.
        if (r + 1 < rows.size())
            last = std::min<uint64_t>(last, std::max<uint64_t>(rows[r + 1].FirstChunk, first));
        samples += (last - first) * rows[r].SamplesPerChunk;
    }
    *out = samples;
    return !rows.empty();
}

// ---------------------------------------------------------------------------------------------
// Per-sample queries

MovAtom::Error SampleTableAtom::GetSampleCount(uint32_t* out) const
{
    return sampleSizes.GetEntryCount(out);
}

// Insists on the duration table although the size does not come from it. GetSampleLocation gives
// the size without that condition.
MovAtom::Error SampleTableAtom::GetSampleSize(uint32_t sample, uint32_t* out) const
{
    if (!timeToSample)
        return ERROR_ATOM_NOT_FOUND;
    return sampleSizes.GetSampleSize(sample, out);
}

MovAtom::Error SampleTableAtom::GetSampleAtTime(int64_t time, uint32_t* sample) const
{
    if (!timeToSample)
        return ERROR_ATOM_NOT_FOUND;
    return timeToSample->GetSampleAtTime(time, sample);
}

MovAtom::Error SampleTableAtom::GetDecodeTime(uint32_t sample, uint64_t* out) const
{
    if (!timeToSample)
        return ERROR_ATOM_NOT_FOUND;
    if (!out)
        return ERROR_INVALID_ARG;
    return decodeTime(sample, out);
}

MovAtom::Error SampleTableAtom::GetCompositionTime(uint32_t sample, uint64_t* out) const
{
    if (!timeToSample)
        return ERROR_ATOM_NOT_FOUND;
    if (!out)
        return ERROR_INVALID_ARG;
    // The offset is cast to unsigned before the addition; modulo arithmetic makes a negative one
    // subtract, so decode time 1000 with offset -200 gives 800.
    uint64_t decode = 0;
    if (const Error e = decodeTime(sample, &decode))
        return e;
    *out = decode + uint64_t(compositionOffset(sample));
    return ERROR_OKAY;
}

MovAtom::Error SampleTableAtom::IsSyncSample(uint32_t sample, bool* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    // Absence of the table is meaningful: it says that every sample is a sync sample. Creating an
    // empty table therefore changes the answer's source for the whole track.
    if (!syncSamples) {
        *out = true;
        return ERROR_OKAY;
    }
    return syncSamples->IsSyncSample(sample, out);
}

MovAtom::Error SampleTableAtom::GetSampleDeltaRange(uint32_t* smallest, uint32_t* largest) const
{
    if (!timeToSample)
        return ERROR_ATOM_NOT_FOUND;
    return timeToSample->GetDeltaRange(smallest, largest);
}

// Reports a missing duration table as ERROR_INVALID_RET_VAL, where the neighbouring time queries
// use ERROR_ATOM_NOT_FOUND.
MovAtom::Error SampleTableAtom::GetConstantSampleDuration(uint32_t* out) const
{
    if (!timeToSample)
        return ERROR_INVALID_RET_VAL;
    return timeToSample->GetConstantDelta(out);
}

// File offset is the chunk's offset plus the sizes of the samples before this one in the chunk.
// For a chunk at 5000 holding sizes 10, 20 and 30, the third sample is at 5030 with size 30.
// Either output may be null.
MovAtom::Error SampleTableAtom::GetSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const
{
    Chunk chunk;
    if (const Error e = chunkOf(sample, &chunk))
        return e;
    uint64_t before = 0;
    // Subtracting the position gives the first sample of the chunk; it cannot go below zero
    // because the position is never larger than the sample index.
    if (!sizeOfRun(uint64_t(sample) - chunk.position, chunk.position, &before))
        return ERROR_INVALID_ARG;
    if (fileOffset)
        *fileOffset = chunk.offset + before;
    uint32_t own = 0;
    if (const Error e = sampleSizes.GetSampleSize(sample, &own))
        return e;
    if (size)
        *size = own;
    return ERROR_OKAY;
}

// Like GetSampleLocation, but reports the chunk and the offset within it separately, along with
// the size of the whole chunk. No output is written until every lookup has succeeded.
MovAtom::Error SampleTableAtom::GetVideoSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize,
                                                   uint64_t* offsetInChunk, uint32_t* sampleSize) const
{
    Chunk chunk;
    if (const Error e = chunkOf(sample, &chunk))
        return e;
    const uint64_t first = uint64_t(sample) - chunk.position;
    uint64_t before = 0, whole = 0;
    uint32_t own = 0;
    // The second sum needs sizes for all samples of the chunk. When the chunk rows promise more
    // samples than the size table has, this query fails where GetSampleLocation, which adds only
    // the samples before, still answers.
    if (!sizeOfRun(first, chunk.position, &before) || !sizeOfRun(first, chunk.samples, &whole))
        return ERROR_INVALID_ARG;
    if (const Error e = sampleSizes.GetSampleSize(sample, &own))
        return e;
    if (chunkOffset)
        *chunkOffset = chunk.offset;
    if (chunkSize)
        *chunkSize = uint32_t(whole);
    if (offsetInChunk)
        *offsetInChunk = before;
    if (sampleSize)
        *sampleSize = own;
    return ERROR_OKAY;
}

// Null outputs skip their lookup, and with it their requirements: a track without durations can
// still be located if neither time is asked for. Outputs are filled in turn, so an error may come
// after some have been written.
MovAtom::Error SampleTableAtom::GetVideoSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size,
                                                     uint64_t* compositionTime, uint64_t* decodeTimeOut, bool* sync) const
{
    if (compositionTime)
        if (const Error e = GetCompositionTime(sample, compositionTime))
            return e;
    if (decodeTimeOut)
        if (const Error e = GetDecodeTime(sample, decodeTimeOut))
            return e;
    if (sync)
        if (const Error e = IsSyncSample(sample, sync))
            return e;
    return GetSampleLocation(sample, fileOffset, size);
}

MovAtom::Error SampleTableAtom::GetFirstSampleInfo(uint64_t* chunkOffset, uint32_t* chunkSize, uint64_t* offsetInChunk,
                                                   uint32_t* sampleSize) const
{
    return GetVideoSampleInfo(0, chunkOffset, chunkSize, offsetInChunk, sampleSize);
}

MovAtom::Error SampleTableAtom::GetBaseSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize,
                                                  uint64_t* offsetInChunk, uint32_t* sampleSize) const
{
    return GetVideoSampleInfo(sample, chunkOffset, chunkSize, offsetInChunk, sampleSize);
}

MovAtom::Error SampleTableAtom::GetBaseSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const
{
    return GetSampleLocation(sample, fileOffset, size);
}

MovAtom::Error SampleTableAtom::GetBaseSampleInfo2(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize,
                                                   uint64_t* offsetInChunk, uint32_t* sampleSize) const
{
    return GetVideoSampleInfo(sample, chunkOffset, chunkSize, offsetInChunk, sampleSize);
}

MovAtom::Error SampleTableAtom::GetBaseSampleInfoEx(uint32_t sample, uint64_t* fileOffset, uint32_t* size,
                                                    uint64_t* compositionTime) const
{
    return GetVideoSampleInfoEx(sample, fileOffset, size, compositionTime, nullptr, nullptr);
}

// Takes one of two ways. When the sound entry states bytes per frame, everything is multiplied
// from it and the size table is not used: 4-byte frames in a chunk of 1024 put position 100 at
// offset 400 of 4096. Otherwise the size table is summed.
MovAtom::Error SampleTableAtom::GetSoundSampleInfo(uint32_t sample, uint64_t* chunkOffset, uint32_t* chunkSize,
                                                   uint64_t* offsetInChunk, uint32_t* sampleSize) const
{
    Chunk chunk;
    if (const Error e = chunkOf(sample, &chunk))
        return e;
    uint64_t before = 0, whole = 0;
    uint32_t own = 0, frameBytes = 0;
    if (soundBytesPerFrame(&frameBytes) == ERROR_OKAY) {
        own = frameBytes;
        before = uint64_t(chunk.position) * frameBytes;
        whole = uint64_t(chunk.samples) * frameBytes;
    } else {
        // The chunk as far as this sample, so that chunk size - offset is the sample's size.
        const uint64_t first = uint64_t(sample) - chunk.position;
        // With sizes 300, 310 and 320 and position 1, the offset is 300 and the reported chunk
        // size 610, whose difference is the sample's own 310.
        if (!sizeOfRun(first, chunk.position, &before) || !sizeOfRun(first, uint64_t(chunk.position) + 1, &whole))
            return ERROR_INVALID_ARG;
        if (const Error e = sampleSizes.GetSampleSize(sample, &own))
            return e;
    }
    if (chunkOffset)
        *chunkOffset = chunk.offset;
    if (chunkSize)
        *chunkSize = uint32_t(whole);
    if (offsetInChunk)
        *offsetInChunk = before;
    if (sampleSize)
        *sampleSize = own;
    return ERROR_OKAY;
}

// The offset works for both kinds of sound entry, by multiplication or from the size table, but
// the size is available only when the entry states bytes per frame.
MovAtom::Error SampleTableAtom::GetSoundSampleLocation(uint32_t sample, uint64_t* fileOffset, uint32_t* size) const
{
    Chunk chunk;
    if (const Error e = chunkOf(sample, &chunk))
        return e;
    uint32_t frameBytes = 0;
    const Error frameError = soundBytesPerFrame(&frameBytes);
    uint64_t before = 0;
    if (frameError == ERROR_OKAY)
        before = uint64_t(chunk.position) * frameBytes;
    else if (!sizeOfRun(uint64_t(sample) - chunk.position, chunk.position, &before))
        return ERROR_INVALID_ARG;
    if (fileOffset)
        *fileOffset = chunk.offset + before;
    if (size) {
        // A caller that needs just the offset passes null for size; asking for it on an entry
        // without bytes per frame returns the error, with fileOffset already filled in.
        if (frameError != ERROR_OKAY)
            return frameError;
        *size = frameBytes;
    }
    return ERROR_OKAY;
}

// Offset and byte size of a chunk given by zero-based index. With a null chunkSize the work ends
// once the offset is known.
MovAtom::Error SampleTableAtom::GetSoundChunkInfo(uint32_t chunkIndex, uint64_t* chunkOffset, uint32_t* chunkSize) const
{
    // Cleared up front so that every error return leaves a size of 0.
    if (chunkSize)
        *chunkSize = 0;
    // The offset lookup takes chunk numbers from 1, and adding 1 to the largest index would wrap
    // to 0.
    if (chunkIndex == std::numeric_limits<uint32_t>::max())
        return ERROR_INVALID_ARG;
    uint64_t offset = 0;
    if (const Error e = chunkOffsets.GetChunkOffset(chunkIndex + 1, &offset))
        return e;
    if (chunkOffset)
        *chunkOffset = offset;
    if (!chunkSize)
        return ERROR_OKAY;
    uint32_t samples = 0;
    if (const Error e = sampleToChunk.GetSamplesPerChunk(chunkIndex, &samples))
        return e;
    // The result of the call is ignored on purpose of the default: without a readable entry the
    // format stays 0 and counts as not packet based. For the two packet formats the bytes always
    // come from the size table.
    uint32_t format = 0;
    description.GetDataFormat(&format);
    const bool packets = format == fourCC('O', 'p', 'u', 's') || format == fourCC('m', 'p', '4', 'a');
    uint64_t bytes = 0;
    uint32_t frameBytes = 0;
    if (!packets && sampleSizes.SampleSize != 0) {
        // One constant size: a size of 1 counts frames (the entry gives their bytes), any other
        // size is the bytes of one sample already. The chunk's samples are the track's.
        uint64_t first = 0;
        // Sums in 64 bits and checks that the chunk lies within the track, since multiplying by a
        // constant size would otherwise accept samples that do not exist.
        if (!firstSampleOfChunk(chunkIndex, &first) || first + samples > sampleSizes.NumberOfEntries)
            return ERROR_INVALID_ARG;
        // AddSoundFrames stores frames with size 1, so 1024 samples at 4 bytes per frame make 4096
        // bytes. If the entry gives no frame size, the constant 1 is used as it stands.
        const uint64_t unit = sampleSizes.SampleSize == 1 && soundBytesPerFrame(&frameBytes) == ERROR_OKAY
                                  ? frameBytes
                                  : sampleSizes.SampleSize;
        bytes = uint64_t(samples) * unit;
    } else {
        uint64_t first = 0;
        if (!firstSampleOfChunk(chunkIndex, &first) || !sizeOfRun(first, samples, &bytes))
            return ERROR_INVALID_ARG;
    }
    *chunkSize = uint32_t(bytes);
    return ERROR_OKAY;
}

// Null outputs are skipped, and any failing lookup is reported as ERROR_MALFORMED_ATOM whatever
// its own error was.
MovAtom::Error SampleTableAtom::GetTimeCodeDescription(int32_t* scale, int32_t* frameDuration, uint8_t* numberOfFrames,
                                                       char* name, uint32_t nameLength) const
{
    if ((scale && description.GetTimeCodeTimeScale(scale) != ERROR_OKAY) ||
        (frameDuration && description.GetTimeCodeFrameDuration(frameDuration) != ERROR_OKAY) ||
        (numberOfFrames && description.GetTimeCodeFrameCount(numberOfFrames) != ERROR_OKAY))
        return ERROR_MALFORMED_ATOM;
    if (name && nameLength != 0) {
        // The name buffer is treated as a field of fixed width: cleared in full, then filled with
        // at most nameLength bytes. A description without a name leaves it all zero and is no
        // error.
        std::memset(name, 0, nameLength);
        if (const char* text = description.GetTimeCodeName())
            std::memcpy(name, text, std::min<size_t>(std::strlen(text), nameLength));
    }
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// Whole tables

MovAtom::Error SampleTableAtom::GetSyncSamples(std::set<uint32_t>* out) const
{
    // A missing table is an error here, so the caller can tell it from an empty one: missing means
    // every sample is a sync sample. The getters for the other tables return ERROR_OKAY in that
    // case and leave the output as it was.
    if (!out)
        return ERROR_INVALID_ARG;
    if (!syncSamples)
        return ERROR_ATOM_NOT_FOUND;
    return syncSamples->GetSyncSamples(*out);
}

// Creates the table even for an empty set, after which IsSyncSample asks the table instead of
// answering true. No changed() is needed, because the index holds nothing derived from sync
// samples.
MovAtom::Error SampleTableAtom::SetSyncSamples(const std::set<uint32_t>* numbers)
{
    if (!numbers)
        return ERROR_INVALID_ARG;
    if (!syncSamples)
        syncSamples.reset(new (std::nothrow) SyncSampleAtom);
    if (!syncSamples)
        return ERROR_MEM_ALLOC;
    return syncSamples->SetSyncSamples(*numbers);
}

MovAtom::Error SampleTableAtom::GetCompositionOffsets(std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    return compositionOffsets ? compositionOffsets->GetEntries(*out) : ERROR_OKAY;
}

MovAtom::Error SampleTableAtom::SetCompositionOffsets(const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* rows)
{
    if (!rows)
        return ERROR_INVALID_ARG;
    // Composition rows feed the index, so it is invalidated before they are replaced.
    changed();
    if (!compositionOffsets)
        compositionOffsets.reset(new (std::nothrow) CompositionOffsetsAtom);
    if (!compositionOffsets)
        return ERROR_MEM_ALLOC;
    return compositionOffsets->SetEntries(*rows);
}

MovAtom::Error SampleTableAtom::GetSampleDependencies(std::vector<uint8_t>* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    return sampleDependencies ? sampleDependencies->GetEntries(*out) : ERROR_OKAY;
}

// Like the sync samples, these bytes take no part in the index, so it stays valid.
MovAtom::Error SampleTableAtom::SetSampleDependencies(const std::vector<uint8_t>* bytes)
{
    if (!bytes)
        return ERROR_INVALID_ARG;
    if (!sampleDependencies)
        sampleDependencies.reset(new (std::nothrow) SampleDependenciesAtom);
    if (!sampleDependencies)
        return ERROR_MEM_ALLOC;
    return sampleDependencies->SetEntries(*bytes);
}

MovAtom::Error SampleTableAtom::GetTimeToSampleTable(std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* out) const
{
    if (!out)
        return ERROR_INVALID_ARG;
    return timeToSample ? timeToSample->GetEntries(*out) : ERROR_OKAY;
}

MovAtom::Error SampleTableAtom::SetTimeToSampleTable(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* rows)
{
    if (!rows)
        return ERROR_INVALID_ARG;
    changed();
    // The last duration now comes from the caller and is no longer a placeholder. Were the flag
    // left set, the next AddVideoChunkScaled would overwrite it.
    timedPending = false;
    if (!timeToSample)
        timeToSample.reset(new (std::nothrow) TimeToSampleAtom);
    if (!timeToSample)
        return ERROR_MEM_ALLOC;
    return timeToSample->SetEntries(*rows);
}

// ---------------------------------------------------------------------------------------------
// Guarded pass-through

MovAtom::Error SampleTableAtom::GetVideoDimensions(uint32_t* width, uint32_t* height) const
{
    return handlerType == VIDE ? description.GetVideoDimensions(width, height) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleTableAtom::SetVideoDimensions(uint16_t width, uint16_t height)
{
    return handlerType == VIDE ? description.SetVideoDimensions(width, height) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleTableAtom::GetVideoDepth(uint16_t* out) const
{
    return handlerType == VIDE ? description.GetVideoDepth(out) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleTableAtom::GetVideoExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const
{
    return handlerType == VIDE ? description.GetVideoExtensionAtom(atomType, buffer, bufferSize, size) : ERROR_INVALID_RET_VAL;
}

MovAtom::Error SampleTableAtom::GetSoundExtensionAtom(uint32_t atomType, void* buffer, uint64_t bufferSize, uint64_t* size) const
{
    return handlerType == SOUN ? description.GetSoundExtensionAtom(atomType, buffer, bufferSize, size) : ERROR_INVALID_RET_VAL;
}

// ---------------------------------------------------------------------------------------------
// Description appends

namespace {

// An empty table of type T in child unless it already has one; false when that fails.
template <class T>
bool ensureTable(std::unique_ptr<T>& child)
{
    // Leaves an existing table and its rows alone, so adding a description does not discard
    // samples. The nothrow allocation turns lack of memory into a return value that the callers
    // map to ERROR_MEM_ALLOC.
    if (!child)
        child.reset(new (std::nothrow) T);
    return child != nullptr;
}

} // namespace

// Must come before the video appends: it creates the duration table they require and sets the
// factor by which AddVideoChunkScaled turns microseconds into ticks. At a scale of 30000 one tick
// is about 33.33 microseconds. A scale of 0 gives an infinite factor, which that method refuses.
MovAtom::Error SampleTableAtom::AddVideoSampleDescription(uint16_t width, uint16_t height, uint32_t defaultDuration,
                                                          uint32_t scale, uint32_t horizontalSpacing, uint32_t verticalSpacing,
                                                          uint16_t depth, uint32_t dataFormat, uint32_t vendor,
                                                          const char* compressorName)
{
    if (handlerType != VIDE)
        return ERROR_MALFORMED_ATOM;
    defaultSampleDuration = defaultDuration;
    timeScale = scale;
    // Timed appends bring microseconds: one tick of the time scale is 1 000 000 / scale of them,
    // whatever the frame duration.
    rateFactor = 1000000.0 / double(scale);
    if (const Error e = description.AddVideoSampleDescription(width, height, int32_t(horizontalSpacing), int32_t(verticalSpacing),
                                                              depth, dataFormat, vendor, compressorName))
        return e;
    changed();
    if (!ensureTable(timeToSample))
        return ERROR_MEM_ALLOC;
    // Only these formats get a sync table. For any other format the table stays absent, which
    // marks all samples as sync, and markSync then merely counts.
    if ((dataFormat == fourCC('a', 'v', 'c', '1') || dataFormat == fourCC('h', 'e', 'v', '1') ||
         dataFormat == fourCC('h', 'v', 'c', '1')) &&
        !ensureTable(syncSamples))
        return ERROR_MEM_ALLOC;
    return ERROR_OKAY;
}

// A wrong handler type is refused before anything changes. The duration table is created here
// because AddSoundFrames and AddSoundPacket fail without it; the timecode and metadata variants
// follow the same pattern.
MovAtom::Error SampleTableAtom::AddSoundSampleDescription(uint16_t channels, uint32_t sampleRate, uint32_t dataFormat)
{
    if (handlerType != SOUN)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = description.AddSoundSampleDescription(channels, sampleRate, dataFormat))
        return e;
    changed();
    return ensureTable(timeToSample) ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error SampleTableAtom::AddTimeCodeSampleDescription(uint32_t scale, int32_t frameDuration, int32_t numberOfFrames)
{
    if (handlerType != TMCD)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = description.AddTimeCodeSampleDescription(scale, frameDuration, numberOfFrames))
        return e;
    changed();
    return ensureTable(timeToSample) ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

MovAtom::Error SampleTableAtom::AddMetadataSampleDescription()
{
    if (handlerType != META)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = description.AddMetadataSampleDescription())
        return e;
    changed();
    return ensureTable(timeToSample) ? ERROR_OKAY : ERROR_MEM_ALLOC;
}

// ---------------------------------------------------------------------------------------------
// Sample appends

MovAtom::Error SampleTableAtom::appendChunk(uint64_t fileOffset, uint32_t count, const uint32_t* sizes)
{
    // Common step of nearly all appends: records count samples as one new chunk at fileOffset.
    // Durations, composition offsets and sync marks are left to the caller, who adds them after
    // success so that a refused chunk leaves no stray rows.
    if (count == 0 || !sizes)
        return ERROR_MALFORMED_ATOM;
    // All sizes are checked before the first one is stored, so a zero in the middle does not leave
    // half a chunk in the size table.
    for (uint32_t i = 0; i < count; ++i)
        if (sizes[i] == 0)
            return ERROR_MALFORMED_ATOM;
    changed();
    for (uint32_t i = 0; i < count; ++i)
        if (sampleSizes.AddSampleSize(sizes[i]) != ERROR_OKAY)
            return ERROR_MALFORMED_ATOM;
    if (sampleToChunk.AddChunk(count) != ERROR_OKAY || chunkOffsets.AddChunkOffset(fileOffset) != ERROR_OKAY)
        return ERROR_MALFORMED_ATOM;
    return ERROR_OKAY;
}

// Numbers sync samples by the count of video appends, starting at 1, and counts the append whether
// or not it is marked. With one sample per chunk, the third append gets number 3.
void SampleTableAtom::markSync(bool sync)
{
    if (syncSamples && sync)
        syncSamples->AddSyncSample(videoChunkCount + 1);
    ++videoChunkCount;
}

// Changes the duration of the last sample by taking it out of its row and adding it again. A last
// row of 3 samples at 1001 becomes 2 at 1001, and one sample of the new duration is appended, so
// the total number of samples is unchanged.
void SampleTableAtom::replaceLastDuration(uint32_t duration)
{
    auto& rows = timeToSample->TimeToSampleTable;
    if (rows.empty())
        return;
    // A row that has become empty is removed, and NumberOfEntries has to follow the vector by hand
    // because the row is popped directly.
    if (--rows.back().SampleCount == 0) {
        rows.pop_back();
        --timeToSample->NumberOfEntries;
    }
    timeToSample->AddSamples(1, duration);
}

// All samples of the chunk share one duration, given in ticks of the track.
MovAtom::Error SampleTableAtom::AddVideoChunk(uint64_t fileOffset, uint32_t count, const uint32_t* sizes, uint32_t duration,
                                              bool sync)
{
    if (!timeToSample)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = appendChunk(fileOffset, count, sizes))
        return e;
    timeToSample->AddSamples(count, duration);
    markSync(sync);
    return ERROR_OKAY;
}

// As AddVideoChunk, with one duration per sample; durations must hold count elements.
MovAtom::Error SampleTableAtom::AddVideoChunkWithDurations(uint64_t fileOffset, uint32_t count, const uint32_t* sizes,
                                                           const uint32_t* durations, bool sync)
{
    if (!timeToSample || !durations)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = appendChunk(fileOffset, count, sizes))
        return e;
    for (uint32_t i = 0; i < count; ++i)
        timeToSample->AddSamples(1, durations[i]);
    markSync(sync);
    return ERROR_OKAY;
}

// Appends one sample timed in microseconds. Its duration is unknown until the next one arrives, so
// it is entered provisionally and corrected by the following call. At scale 30000, decode times 0
// and 33367 first enter a duration of 1; the second call computes 33367 / 33.33, about 1001, gives
// that to the first sample and provisionally to the second.
MovAtom::Error SampleTableAtom::AddVideoChunkScaled(uint64_t fileOffset, uint32_t count, const uint32_t* sizes,
                                                    uint64_t compositionTime, uint64_t decodeTime, bool sync)
{
    // The negated comparison also rejects a factor that is not a number, and the finite check
    // rejects the one that a time scale of 0 produces.
    if (!timeToSample || count != 1 || !(rateFactor > 0.0) || !std::isfinite(rateFactor))
        return ERROR_MALFORMED_ATOM;
    // The times are checked before any table changes.
    uint32_t previousDuration = 1;
    if (timedPending) {
        // The unsigned difference is read as signed, so a decode time that goes back shows as a
        // negative step and is refused below instead of becoming a huge duration.
        const int64_t step = int64_t(decodeTime - lastDecodeTime);
        const double frames = std::round(double(step) / rateFactor); // halves away from zero
        // A step that rounds to less than one tick is refused as well, which keeps durations at 1
        // or more; the upper bound keeps the conversion to 32 bits defined.
        if (step <= 0 || !(frames >= 1.0) || frames > double(std::numeric_limits<uint32_t>::max()))
            return ERROR_MALFORMED_ATOM;
        previousDuration = uint32_t(frames);
    }
    // Rounded like the durations: microseconds rarely hold a whole number of ticks, and a
    // truncated offset would show the picture a tick early.
    const double offset = std::round(double(int64_t(compositionTime - decodeTime)) / rateFactor);
    // Offsets are stored in 32 bits. Writing the test as a negated range also catches a value that
    // is not a number.
    if (!(offset >= double(std::numeric_limits<int32_t>::min()) && offset <= double(std::numeric_limits<int32_t>::max())))
        return ERROR_MALFORMED_ATOM;
    if (!compositionOffsets)
        compositionOffsets.reset(new (std::nothrow) CompositionOffsetsAtom);
    if (!compositionOffsets)
        return ERROR_MEM_ALLOC;
    if (const Error e = appendChunk(fileOffset, count, sizes))
        return e;
    // The pending sample gets its duration; the new one waits with the same until the next.
    if (timedPending)
        replaceLastDuration(previousDuration);
    timeToSample->AddSamples(1, previousDuration);
    compositionOffsets->AddSample(int64_t(offset));
    // Version 1 of this table is the one with signed offsets, so a single negative offset switches
    // the whole table.
    if (offset < 0)
        compositionOffsets->SetVersion(1);
    lastDecodeTime = decodeTime;
    timedPending = true;
    markSync(sync);
    return ERROR_OKAY;
}

// Uncompressed sound: each frame becomes a sample of size 1 and duration 1, all in one chunk. The
// 1 is a count, not bytes; the sound queries take the real frame size from the description. Adding
// 1024 frames thus advances the track by 1024 ticks.
MovAtom::Error SampleTableAtom::AddSoundFrames(uint64_t fileOffset, uint32_t frames)
{
    if (!timeToSample || frames == 0)
        return ERROR_MALFORMED_ATOM;
    changed();
    if (sampleSizes.AddSampleSizes(1, frames) != ERROR_OKAY || sampleToChunk.AddChunk(frames) != ERROR_OKAY ||
        chunkOffsets.AddChunkOffset(fileOffset) != ERROR_OKAY)
        return ERROR_MALFORMED_ATOM;
    timeToSample->AddSamples(frames, 1);
    return ERROR_OKAY;
}

MovAtom::Error SampleTableAtom::AddSoundPacket(uint64_t fileOffset, uint32_t size, uint32_t duration)
{
    if (!timeToSample)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = appendChunk(fileOffset, 1, &size))
        return e;
    timeToSample->AddSamples(1, duration);
    return ERROR_OKAY;
}

// Adds no duration and therefore works without a duration table; AddSampleDuration can supply the
// time separately.
MovAtom::Error SampleTableAtom::AddSingleSample(uint64_t fileOffset, uint32_t size)
{
    return appendChunk(fileOffset, 1, &size);
}

MovAtom::Error SampleTableAtom::AddBaseSample(uint64_t fileOffset, uint32_t size)
{
    if (!timeToSample)
        return ERROR_MALFORMED_ATOM;
    if (const Error e = appendChunk(fileOffset, 1, &size))
        return e;
    // Every base sample lasts one tick, so its decode time equals its index when all samples are
    // added this way.
    timeToSample->AddSamples(1, 1);
    return ERROR_OKAY;
}

// Appends a run of samples as one chunk, each with its own duration, offset and sync mark. Null
// offsets mean 0 throughout, and null sync means that all are sync samples. Optional tables are
// created only when the run needs them, and then filled in for the samples already present.
MovAtom::Error SampleTableAtom::AddFragmentRun(uint64_t fileOffset, uint32_t count, const uint32_t* sizes,
                                               const uint32_t* durations, const int32_t* offsets, const uint8_t* sync)
{
    if (count == 0 || !sizes || !durations)
        return ERROR_MALFORMED_ATOM;
    uint32_t before = 0;
    // The samples before may each get a row here (their sizes, sync marks): a table that claims
    // more than a fragmented file's movie atom holds is refused.
    if (sampleSizes.GetEntryCount(&before) != ERROR_OKAY || before > kMaxSamplesBeforeFragments
        || count > std::numeric_limits<uint32_t>::max() - before)
        return ERROR_MALFORMED_ATOM;
    // appendChunk repeats this test, but it must pass here first, before tables are created and
    // filled for a run that would then be refused.
    for (uint32_t i = 0; i < count; ++i)
        if (sizes[i] == 0)
            return ERROR_MALFORMED_ATOM;
    bool shifted = false, unsynced = false;
    for (uint32_t i = 0; i < count; ++i) {
        shifted = shifted || (offsets && offsets[i] != 0);
        unsynced = unsynced || (sync && !sync[i]);
    }
    if (!timeToSample)
        timeToSample.reset(new (std::nothrow) TimeToSampleAtom);
    if (!compositionOffsets && shifted) {
        compositionOffsets.reset(new (std::nothrow) CompositionOffsetsAtom);
        // Rows apply to samples in order, so the earlier samples need a row of offset 0; otherwise
        // the first new offset would fall on sample 0. With no earlier samples the row is left
        // out.
        if (compositionOffsets && before > 0) {
            compositionOffsets->CompositionOffsetsTable.emplace_back(before, 0);
            compositionOffsets->NumberOfEntries = 1;
        }
    }
    if (!syncSamples && unsynced) {
        // Without a sync table every sample before this run is one.
        syncSamples.reset(new (std::nothrow) SyncSampleAtom);
        if (syncSamples) {
            // With 3 samples before a run marked {1, 0}, numbers 1 to 3 are entered here and 4 is
            // added below, leaving only sample 5 unmarked. The numbers ascend, so inserting with
            // the end as hint avoids a search each time.
            for (uint32_t n = 1; n <= before; ++n)
                syncSamples->SyncSampleTable.insert(syncSamples->SyncSampleTable.end(), n);
            syncSamples->NumberOfEntries = before;
        }
    }
    // Checked before the append, so lack of memory does not add samples whose offsets or marks
    // cannot be stored.
    if (!timeToSample || (shifted && !compositionOffsets) || (unsynced && !syncSamples))
        return ERROR_MEM_ALLOC;
    if (const Error e = appendChunk(fileOffset, count, sizes))
        return e;
    for (uint32_t i = 0; i < count; ++i) {
        timeToSample->AddSamples(1, durations[i]);
        // Once the table exists every further sample needs an entry, even one of offset 0, or the
        // offsets of later samples would move to the wrong ones.
        if (compositionOffsets) {
            const int32_t offset = offsets ? offsets[i] : 0;
            compositionOffsets->AddSample(offset);
            if (offset < 0)
                compositionOffsets->SetVersion(1);
        }
        // Samples without a mark are sync samples and must be listed as soon as a table exists.
        // Sync numbers start at 1, hence the extra 1 after the samples before the run.
        if (syncSamples && (!sync || sync[i]))
            syncSamples->AddSyncSample(before + i + 1);
    }
    return ERROR_OKAY;
}

// Extends only the duration table, one sample at a time, and complements AddSingleSample. The
// caller has to keep the number of durations equal to the number of samples.
MovAtom::Error SampleTableAtom::AddSampleDuration(uint32_t duration)
{
    if (!timeToSample)
        return ERROR_MALFORMED_ATOM;
    changed();
    timeToSample->AddSamples(1, duration);
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
