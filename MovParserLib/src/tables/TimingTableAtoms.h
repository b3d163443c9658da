#pragma once
// The timing and random-access tables of a track: decode durations ('stts'), composition
// offsets ('ctts'), sync samples ('stss') and one dependency byte per sample ('sdtp'). They
// read, write, size and print themselves as the chunk tables do (tables/ChunkTableAtoms.h).
// Runs of equal durations and offsets share one row while a file is written.

#include "atoms/MovAtom.h"

#include <set>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class TimeToSampleAtom : public MovFullAtom
{
public:
    class TimeToSampleTableEntry
    {
    public:
        TimeToSampleTableEntry() = default;
        TimeToSampleTableEntry(uint32_t count, uint32_t duration) : SampleCount(count), SampleDuration(duration) {}
        virtual ~TimeToSampleTableEntry() = default;
        virtual uint64_t GetSize() const { return 8; }

        // "%d,%d  " without a line break.
        void Print() const;
        void PrintToString(std::string* out) const;
        void PrintRow(AtomPrinter& printer) const;
        bool operator==(const TimeToSampleTableEntry& o) const
        {
            return SampleCount == o.SampleCount && SampleDuration == o.SampleDuration;
        }

        uint32_t SampleCount = 0;
        uint32_t SampleDuration = 0;
    };

    TimeToSampleAtom() : MovFullAtom(0, fourCC('s', 't', 't', 's'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // The 0-based sample playing at time (media time scale); ERROR_INVALID_ARG before 0 or at
    // and past the end of the table.
    Error GetSampleAtTime(int64_t time, uint32_t* sample) const;
    Error GetDecodeTime(uint32_t sample, uint64_t* time) const;
    Error GetDeltaRange(uint32_t* smallest, uint32_t* largest) const;
    // The duration of a table of exactly one row, else ERROR_INVALID_OP.
    Error GetConstantDelta(uint32_t* delta) const;
    Error AddSamples(uint32_t count, uint32_t duration);
    Error GetEntries(std::vector<TimeToSampleTableEntry>& out) const;
    Error SetEntries(const std::vector<TimeToSampleTableEntry>& rows);

    uint32_t NumberOfEntries = 0;
    std::vector<TimeToSampleTableEntry> TimeToSampleTable;
};

class CompositionOffsetsAtom : public MovFullAtom
{
public:
    class CompositionOffsetsTableEntry
    {
    public:
        CompositionOffsetsTableEntry() = default;
        CompositionOffsetsTableEntry(uint32_t count, uint32_t offset) : SampleCount(count), SampleOffset(offset) {}
        virtual ~CompositionOffsetsTableEntry() = default;
        virtual uint64_t GetSize() const { return 8; }

        // "%d,%d  " with the offset signed, without a line break.
        void Print() const;
        void PrintToString(std::string* out) const;
        void PrintRow(AtomPrinter& printer) const;
        int64_t Offset() const { return int64_t(int32_t(SampleOffset)); }
        bool operator==(const CompositionOffsetsTableEntry& o) const
        {
            return SampleCount == o.SampleCount && SampleOffset == o.SampleOffset;
        }

        uint32_t SampleCount = 0;
        // Composition minus decode time, a signed 32-bit value.
        uint32_t SampleOffset = 0;
    };

    CompositionOffsetsAtom() : MovFullAtom(0, fourCC('c', 't', 't', 's'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // The offset of the 0-based sample, sign-extended; 0 past the last row.
    Error GetOffset(uint32_t sample, int64_t* offset) const;
    Error AddSample(int64_t offset);
    Error GetEntries(std::vector<CompositionOffsetsTableEntry>& out) const;
    Error SetEntries(const std::vector<CompositionOffsetsTableEntry>& rows);

    uint32_t NumberOfEntries = 0;
    std::vector<CompositionOffsetsTableEntry> CompositionOffsetsTable;
};

class SyncSampleAtom : public MovFullAtom
{
public:
    SyncSampleAtom() : MovFullAtom(0, fourCC('s', 't', 's', 's'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    // A number listed twice fails the read (the set holds fewer numbers than the count).
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Whether the 0-based sample is a sync sample (its 1-based number is in the set).
    Error IsSyncSample(uint32_t sample, bool* out) const;
    Error GetSyncSamples(std::set<uint32_t>& out) const;
    Error SetSyncSamples(const std::set<uint32_t>& numbers);
    Error AddSyncSample(uint32_t number);

    uint32_t NumberOfEntries = 0;
    std::set<uint32_t> SyncSampleTable;
};

class SampleDependenciesAtom : public MovFullAtom
{
public:
    SampleDependenciesAtom() : MovFullAtom(0, fourCC('s', 'd', 't', 'p'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    // One byte per sample up to the atom's end.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    // Print shows the bytes as "%d, ", PrintToString as "%010d  ".
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetEntries(std::vector<uint8_t>& out) const;
    Error SetEntries(const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> SampleDependenciesTable;
};

} // namespace MovParserLib
} // namespace Vexan
