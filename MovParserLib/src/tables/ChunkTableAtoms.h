#pragma once
// The tables that locate every sample of a track in the file: sample sizes ('stsz'), samples
// grouped into chunks ('stsc') and the file offset of each chunk ('stco', or 'co64' once an
// offset needs 64 bits).
//
// Every table atom keeps an explicit entry count beside its rows. Reading puts the cursor back
// and fails with ERROR_ATOM_READ_FAILED on a short or damaged atom (a count the atom's bytes
// cannot hold is refused before anything is reserved) and, on success, leaves the cursor at the
// atom's start plus its stored size. Writing refuses before the first byte when count and rows
// disagree. Dumps print the rows ten to a line.

#include "atoms/MovAtom.h"

#include <vector>

namespace Vexan {
namespace MovParserLib {

class SampleSizeAtom : public MovFullAtom
{
public:
    SampleSizeAtom() : MovFullAtom(0, fourCC('s', 't', 's', 'z'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetEntryCount(uint32_t* out) const;
    // The size of the 0-based sample (ERROR_INVALID_ARG past the count, also for a table of one
    // size); isConstant (optional) tells whether every sample has it.
    Error GetSampleSize(uint64_t sample, uint32_t* out, bool* isConstant = nullptr) const;
    // Appends samples, keeping the constant form until a different size arrives; 0 is refused.
    Error AddSampleSize(uint32_t sampleSize);
    Error AddSampleSizes(uint32_t sampleSize, uint32_t count);

    uint32_t SampleSize = 0;
    uint32_t NumberOfEntries = 0;
    std::vector<uint32_t> SampleSizeTable;
};

class SampleToChunkAtom : public MovFullAtom
{
public:
    class SampleToChunkTableEntry
    {
    public:
        SampleToChunkTableEntry() = default;
        SampleToChunkTableEntry(uint32_t first, uint32_t perChunk, uint32_t description)
            : FirstChunk(first), SamplesPerChunk(perChunk), SampleDescriptionID(description)
        {
        }
        virtual ~SampleToChunkTableEntry() = default;
        virtual uint64_t GetSize() const { return 12; }

        MovAtom::Error Read(FileBuffer& buffer);
        MovAtom::Error Write(FileBuffer& buffer) const;
        // "%d,%d,%d  " without a line break.
        void Print() const;
        void PrintToString(std::string* out) const;
        void PrintRow(AtomPrinter& printer) const;

        bool operator==(const SampleToChunkTableEntry& o) const
        {
            return FirstChunk == o.FirstChunk && SamplesPerChunk == o.SamplesPerChunk &&
                   SampleDescriptionID == o.SampleDescriptionID;
        }

        uint32_t FirstChunk = 0;
        uint32_t SamplesPerChunk = 0;
        uint32_t SampleDescriptionID = 0;
    };

    SampleToChunkAtom() : MovFullAtom(0, fourCC('s', 't', 's', 'c'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // The 1-based chunk of the 0-based sample, the sample's 0-based position in it and the
    // chunk's sample count (each output optional). ERROR_INVALID_ARG on an empty table or when
    // the sample falls on a row of 0 samples per chunk.
    Error GetChunkForSample(uint64_t sample, uint32_t* chunk, uint32_t* positionInChunk, uint32_t* samplesPerChunk) const;
    // Samples of the chunk with 0-based index chunkIndex.
    Error GetSamplesPerChunk(uint32_t chunkIndex, uint32_t* out) const;
    // Samples in chunks 1 to chunkCount.
    Error CountSamplesInChunks(uint32_t chunkCount, uint32_t* out) const;
    // Appends one chunk of samples: equal-sized chunks share a row, each refers to description 1.
    Error AddChunk(uint32_t samples);

    uint32_t GetNextChunkNumber() const { return nextChunk; }

    uint32_t NumberOfEntries = 0;
    std::vector<SampleToChunkTableEntry> SampleToChunkTable;

private:
    // Number the next appended chunk gets; not stored in files, not changed by Read.
    uint32_t nextChunk = 1;
};

class ChunkOffsetAtom : public MovFullAtom
{
public:
    ChunkOffsetAtom() : MovFullAtom(0, fourCC('s', 't', 'c', 'o'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    // Reads an 'stco' or a 'co64' (the type read stays); any other type gives
    // ERROR_WRONG_ATOM_TYPE with the cursor restored.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    // 0 for a type other than 'stco' and 'co64'.
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint32_t GetChunkCount() const { return uint32_t(ChunkOffsetTable.size()); }
    // Offset of the 1-based chunk.
    Error GetChunkOffset(uint32_t chunk, uint64_t* out) const;
    // Appends an offset; the first one above 0xFFFFFFFF turns the atom into 'co64' for good.
    Error AddChunkOffset(uint64_t offset);
    // Puts the cursor at the next sibling atom of this atom's type within its stored size.
    int FindInBuffer(FileBuffer& buffer) const;

    uint32_t NumberOfEntries = 0;
    std::vector<uint64_t> ChunkOffsetTable;
};

} // namespace MovParserLib
} // namespace Vexan
