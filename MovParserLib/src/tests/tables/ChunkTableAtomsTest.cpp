// Sample sizes, sample-to-chunk rows and chunk offsets: the append rules, the lookups, the
// 'co64' switch, the read and write conventions of every table atom and their dumps.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/ChunkTableAtoms.h"
#include "tables/TimingTableAtoms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Vexan::MovParserLib;
using namespace movtest;

// Equal sizes are held as one SampleSize and a count, with no list. The first different size turns
// the atom to the listed form, where SampleSize is 0 and each sample has its own row.
TEST(SampleSizeAtom, ConstantFormUntilADifferentSize)
{
    SampleSizeAtom stsz;
    // A size of 0 is refused, since SampleSize 0 is what marks the listed form.
    EXPECT_EQ(stsz.AddSampleSize(0), MovAtom::ERROR_INVALID_ARG);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(stsz.AddSampleSize(100), MovAtom::ERROR_OKAY);
    EXPECT_EQ(stsz.SampleSize, 100u);
    EXPECT_EQ(stsz.NumberOfEntries, 3u);
    EXPECT_TRUE(stsz.SampleSizeTable.empty());
    uint32_t size = 0;
    bool constant = false;
    // Sample indexes start at 0, so 2 is the last of the three counted and 3 is already past the
    // end.
    ASSERT_EQ(stsz.GetSampleSize(2, &size, &constant), MovAtom::ERROR_OKAY);
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(constant);
    // One size answers for the samples counted, not for any index.
    for (uint64_t past : {uint64_t(3), uint64_t(1000), uint64_t(0xFFFFFFFFu)})
        EXPECT_EQ(stsz.GetSampleSize(past, &size), MovAtom::ERROR_INVALID_ARG) << past;

    // The three samples counted so far must get rows of their own before the new one: 100, 100,
    // 100, then 90. Without them the earlier sizes would be lost once SampleSize goes to 0.
    ASSERT_EQ(stsz.AddSampleSize(90), MovAtom::ERROR_OKAY);
    EXPECT_EQ(stsz.SampleSize, 0u);
    EXPECT_EQ(stsz.NumberOfEntries, 4u);
    EXPECT_EQ(stsz.SampleSizeTable, (std::vector<uint32_t>{100, 100, 100, 90}));
    ASSERT_EQ(stsz.GetSampleSize(3, &size, &constant), MovAtom::ERROR_OKAY);
    EXPECT_EQ(size, 90u);
    EXPECT_FALSE(constant);
    EXPECT_EQ(stsz.GetSampleSize(4, &size), MovAtom::ERROR_INVALID_ARG);
    // The size comes first, then how many samples have it: two more rows of 7, which takes the
    // count from 4 to 6.
    EXPECT_EQ(stsz.AddSampleSizes(7, 2), MovAtom::ERROR_OKAY);
    EXPECT_EQ(stsz.NumberOfEntries, 6u);
    EXPECT_EQ(writeOf(stsz), fullBox("stsz", 0, words({0, 6, 100, 100, 100, 90, 7, 7})));
}

TEST(SampleSizeAtom, BothTwentyByteFormsAndSkippedList)
{
    // With no samples both words are 0, so the atom is still the 12 bytes of full header and 8 of
    // payload.
    SampleSizeAtom empty;
    EXPECT_EQ(writeOf(empty), fullBox("stsz", 0, words({0, 0})));
    SampleSizeAtom constant;
    constant.AddSampleSizes(4, 1000);
    const Bytes bytes = writeOf(constant);
    EXPECT_EQ(bytes, fullBox("stsz", 0, words({4, 1000})));
    EXPECT_EQ(bytes.size(), 20u);

    // Sizes listed beside a constant size are skipped: the cursor goes to the atom's end.
    const Bytes listed = fullBox("stsz", 0, words({4, 2, 9, 9}));
    // The atom is 28 bytes: 12 of header, 8 for size and count, 8 for the two skipped rows. The
    // text after it shows that the cursor stops at 28, neither at 20, where the rows begin, nor at
    // the buffer's end.
    FileBuffer b;
    fill(b, cat({listed, text("next")}));
    SampleSizeAtom read;
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), int64_t(listed.size()));
    EXPECT_TRUE(read.SampleSizeTable.empty());
    EXPECT_EQ(writeOf(read).size(), 20u);

    // Write refuses before the first byte when a list disagrees with the count.
    read.SampleSize = 0;
    // The count is still 2 from the read, so a list of one row disagrees with it now that
    // SampleSize is 0.
    read.SampleSizeTable = {1};
    FileBuffer out;
    out.Init(64, nullptr);
    EXPECT_EQ(read.Write(out), MovAtom::ERROR_ATOM_WRITE_FAILED);
    EXPECT_EQ(out.GetPosition(), 0);
}

// A row is first chunk, samples per chunk and description id, and it holds until the next row's
// first chunk. Chunk numbers start at 1, while sample indexes and positions within a chunk start
// at 0.
TEST(SampleToChunkAtom, RunLengthRowsAndLookups)
{
    SampleToChunkAtom stsc;
    uint32_t chunk = 0, position = 0, perChunk = 0;
    EXPECT_EQ(stsc.GetChunkForSample(0, &chunk, &position, &perChunk), MovAtom::ERROR_INVALID_ARG);
    for (uint32_t n : {1, 1, 1, 2, 2, 1})
        ASSERT_EQ(stsc.AddChunk(n), MovAtom::ERROR_OKAY);
    using Row = SampleToChunkAtom::SampleToChunkTableEntry;
    // Six chunks make three rows, because a row is added only when the samples per chunk change:
    // chunks 1 to 3 hold one each, 4 and 5 hold two, 6 holds one.
    EXPECT_EQ(stsc.SampleToChunkTable, (std::vector<Row>{Row(1, 1, 1), Row(4, 2, 1), Row(6, 1, 1)}));
    EXPECT_EQ(stsc.NumberOfEntries, 3u);
    EXPECT_EQ(stsc.GetNextChunkNumber(), 7u);

    struct Case
    {
        uint64_t sample;
        uint32_t chunk, position, perChunk;
    };
    // Chunks 1 to 3 take samples 0 to 2 and chunk 4 takes 3 and 4, so sample 4 is at position 1 of
    // chunk 4. Only samples 0 to 7 were added, yet 9 is answered with chunk 8: the last row has no
    // end of its own.
    for (const Case& c : {Case{0, 1, 0, 1}, Case{2, 3, 0, 1}, Case{3, 4, 0, 2}, Case{4, 4, 1, 2}, Case{5, 5, 0, 2},
                          Case{6, 5, 1, 2}, Case{7, 6, 0, 1}, Case{9, 8, 0, 1}}) {
        ASSERT_EQ(stsc.GetChunkForSample(c.sample, &chunk, &position, &perChunk), MovAtom::ERROR_OKAY);
        EXPECT_EQ(chunk, c.chunk) << c.sample;
        EXPECT_EQ(position, c.position) << c.sample;
        EXPECT_EQ(perChunk, c.perChunk) << c.sample;
    }
    // Here the index starts at 0, unlike the chunk numbers in the rows: 3 and 4 are chunks 4 and
    // 5. Index 9, past the chunks added, takes the last row's value.
    for (uint32_t index : {0u, 2u, 3u, 4u, 5u, 9u}) {
        ASSERT_EQ(stsc.GetSamplesPerChunk(index, &perChunk), MovAtom::ERROR_OKAY);
        EXPECT_EQ(perChunk, (index == 3 || index == 4) ? 2u : 1u) << index;
    }
    uint32_t total = 0;
    // 3 x 1 + 2 x 2 + 1 x 1 = 8 samples. A total of 5 chunks is refused, as the last row starts at
    // chunk 6.
    ASSERT_EQ(stsc.CountSamplesInChunks(6, &total), MovAtom::ERROR_OKAY);
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(stsc.CountSamplesInChunks(5, &total), MovAtom::ERROR_INVALID_ARG);

    const Bytes bytes = writeOf(stsc);
    EXPECT_EQ(bytes, fullBox("stsc", 0, words({3, 1, 1, 1, 4, 2, 1, 6, 1, 1})));
    // The next chunk number is not stored and a read leaves it alone.
    FileBuffer b;
    fill(b, bytes);
    SampleToChunkAtom read;
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    // 1 is the number a fresh atom starts with, so a caller can't take the number of chunks read
    // from it.
    EXPECT_EQ(read.GetNextChunkNumber(), 1u);
    SampleToChunkAtom copy(stsc);
    EXPECT_EQ(copy.GetNextChunkNumber(), 7u);

    // A row of no samples per chunk answers with an error, never a division.
    read.SampleToChunkTable = {Row(1, 0, 1)};
    EXPECT_EQ(read.GetChunkForSample(5, &chunk, nullptr, nullptr), MovAtom::ERROR_INVALID_ARG);
    // The first row covers samples 0 to 2, so sample 2 is answered before the empty row matters,
    // while sample 3 falls into it and fails. The outputs not wanted may be null.
    read.SampleToChunkTable = {Row(1, 3, 1), Row(2, 0, 1)};
    EXPECT_EQ(read.GetChunkForSample(3, &chunk, nullptr, nullptr), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(read.GetChunkForSample(2, &chunk, nullptr, nullptr), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunk, 1u);
}

TEST(ChunkOffsetAtom, SwitchesToCo64ForGood)
{
    ChunkOffsetAtom stco;
    stco.AddChunkOffset(16);
    EXPECT_EQ(writeOf(stco), fullBox("stco", 0, words({1, 16})));
    // 4294967296 is 2^32, the first offset that doesn't fit in 32 bits. The type changes for the
    // whole table, so the 16 added before it is written in eight bytes as well.
    stco.AddChunkOffset(4294967296ull);
    EXPECT_EQ(stco.GetType(), fourCC('c', 'o', '6', '4'));
    const Bytes wide = writeOf(stco);
    EXPECT_EQ(wide, fullBox("co64", 0, cat({be32(2), be64(16), be64(4294967296ull)})));
    EXPECT_EQ(wide.size(), 32u);
    stco.AddChunkOffset(20);
    EXPECT_EQ(stco.GetType(), fourCC('c', 'o', '6', '4'));

    uint64_t offset = 0;
    // Chunks are looked up from 1: with three offsets, 0 and 4 are both out of range.
    EXPECT_EQ(stco.GetChunkOffset(0, &offset), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(stco.GetChunkOffset(4, &offset), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(stco.GetChunkOffset(2, &offset), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 4294967296ull);

    // A co64 read from a file is written back as co64, even with small offsets.
    const Bytes small = fullBox("co64", 0, cat({be32(1), be64(100)}));
    FileBuffer b;
    fill(b, small);
    ChunkOffsetAtom read;
    // Read takes either type and keeps the one it found, which is why the small offset doesn't
    // bring the atom back to 'stco'.
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(read), small);

    // Another type is refused with the cursor and the atom's type kept.
    fill(b, fullBox("stsz", 0, words({0, 0})));
    ChunkOffsetAtom other;
    EXPECT_EQ(other.Read(b), MovAtom::ERROR_WRONG_ATOM_TYPE);
    EXPECT_EQ(b.GetPosition(), 0);
    EXPECT_EQ(other.GetType(), fourCC('s', 't', 'c', 'o'));

    // FindInBuffer walks the siblings ahead of the cursor within the atom's stored size.
    const Bytes siblings = cat({plainBox("free", Bytes(4, 0)), fullBox("stco", 0, words({0}))});
    fill(b, siblings);
    EXPECT_EQ(read.FindInBuffer(b), int(MovAtom::ERROR_ATOM_NOT_FOUND)); // looks for 'co64'
    EXPECT_EQ(b.GetPosition(), 0);
    // The search looks for the atom's current type and reaches as far as its stored size, so the
    // finder reads an atom of its own first. That gives it 16 bytes of reach, enough for the
    // 'stco' that starts at 12, after the 12 bytes of 'free'.
    ChunkOffsetAtom finder;
    FileBuffer own;
    fill(own, fullBox("stco", 0, words({0})));
    ASSERT_EQ(finder.Read(own), MovAtom::ERROR_OKAY);
    EXPECT_EQ(finder.FindInBuffer(b), int(MovAtom::ERROR_OKAY));
    EXPECT_EQ(b.GetPosition(), 12);
}

namespace {

// One entry per atom type lets the same bad inputs run through every reader. The atom is made anew
// for each input, so nothing left by one read can affect the next.
struct Reader
{
    const char* name;
    size_t row;           // bytes of one row
    uint32_t initialType; // the type of a fresh atom, kept by a failed read
    std::function<std::unique_ptr<MovAtom>()> make;
};

// ChunkOffsetAtom is listed twice, as its rows are four or eight bytes wide by type. Both entries
// start as 'stco', so a failed 'co64' read must also put the type back.
const Reader readers[] = {
    {"stsz", 4, fourCC('s', 't', 's', 'z'), [] { return std::unique_ptr<MovAtom>(new SampleSizeAtom); }},
    {"stsc", 12, fourCC('s', 't', 's', 'c'), [] { return std::unique_ptr<MovAtom>(new SampleToChunkAtom); }},
    {"stco", 4, fourCC('s', 't', 'c', 'o'), [] { return std::unique_ptr<MovAtom>(new ChunkOffsetAtom); }},
    {"co64", 8, fourCC('s', 't', 'c', 'o'), [] { return std::unique_ptr<MovAtom>(new ChunkOffsetAtom); }},
    {"stts", 8, fourCC('s', 't', 't', 's'), [] { return std::unique_ptr<MovAtom>(new TimeToSampleAtom); }},
    {"ctts", 8, fourCC('c', 't', 't', 's'), [] { return std::unique_ptr<MovAtom>(new CompositionOffsetsAtom); }},
    {"stss", 4, fourCC('s', 't', 's', 's'), [] { return std::unique_ptr<MovAtom>(new SyncSampleAtom); }},
};

} // namespace

TEST(TableAtoms, HostileCountsAndTruncationsRestoreTheCursor)
{
    for (const Reader& r : readers) {
        // In 'stsz' the constant size stands before the count, so its count is the second word of
        // the payload and not the first.
        const bool sizes = std::string(r.name) == "stsz";
        // A count of 0xFFFFFFFF in a 20-byte atom is refused before anything is reserved.
        const Bytes huge = sizes ? fullBox(r.name, 0, words({0, 0xFFFFFFFF})) : fullBox(r.name, 0, words({0xFFFFFFFF, 0}));
        ASSERT_EQ(huge.size(), 20u);
        // Count 3 with two rows' bytes in the buffer.
        const size_t row = r.row;
        const Bytes head = sizes ? words({0, 3}) : words({3});
        // The header is made for three rows and the last is then cut off, so both count and stored
        // size promise more than there is: for 'stts', 40 bytes stored and 32 present.
        Bytes cut = fullBox(r.name, 0, cat({head, Bytes(3 * row, 1)}));
        cut.resize(cut.size() - row);
        // Stored size below the full header, and a stored size past the buffer.
        const Bytes tiny = cat({be32(8), Bytes(r.name, r.name + 4), be32(0), be32(0)});
        const Bytes past = cat({be32(4096), Bytes(r.name, r.name + 4), be32(0), be32(0), be32(0)});
        for (const Bytes* input : std::initializer_list<const Bytes*>{&huge, &cut, &tiny, &past}) {
            FileBuffer b;
            fill(b, *input);
            auto atom = r.make();
            EXPECT_EQ(atom->Read(b), MovAtom::ERROR_ATOM_READ_FAILED) << r.name;
            EXPECT_EQ(b.GetPosition(), 0) << r.name;
            EXPECT_EQ(atom->GetType(), r.initialType) << r.name;
        }
        // Trailing bytes inside the atom are skipped on success.
        const Bytes fine = fullBox(r.name, 0, cat({sizes ? words({0, 0}) : words({0}), Bytes(5, 0xEE)}));
        // The count is 0 and five bytes follow it. The cursor must end at the stored size and not
        // after the last row, or the next atom would be read from the wrong place.
        FileBuffer b;
        fill(b, fine);
        auto atom = r.make();
        ASSERT_EQ(atom->Read(b), MovAtom::ERROR_OKAY) << r.name;
        EXPECT_EQ(b.GetPosition(), int64_t(fine.size())) << r.name;
    }
}

// Rows and count are public and can be changed apart. Each atom here has one row and a count that
// is too high or, for 'stco', too low; Write must notice before its first byte, so the position
// stays 0.
TEST(TableAtoms, CountAndRowsMustAgreeToWrite)
{
    SampleToChunkAtom stsc;
    stsc.AddChunk(3);
    stsc.NumberOfEntries = 2;
    ChunkOffsetAtom stco;
    stco.AddChunkOffset(8);
    stco.NumberOfEntries = 0;
    TimeToSampleAtom stts;
    stts.AddSamples(1, 1);
    stts.NumberOfEntries = 5;
    SyncSampleAtom stss;
    stss.AddSyncSample(1);
    stss.NumberOfEntries = 2;
    for (MovAtom* atom : std::initializer_list<MovAtom*>{&stsc, &stco, &stts, &stss}) {
        FileBuffer out;
        out.Init(256, nullptr);
        EXPECT_EQ(atom->Write(out), MovAtom::ERROR_ATOM_WRITE_FAILED);
        EXPECT_EQ(out.GetPosition(), 0);
    }
    // A short buffer is a failed write too.
    stsc.NumberOfEntries = 1;
    // With the count right again only the room is lacking: one row needs 12 + 4 + 12 = 28 bytes
    // and the buffer has 20.
    FileBuffer small;
    small.Init(20, nullptr);
    EXPECT_EQ(stsc.Write(small), MovAtom::ERROR_ATOM_WRITE_FAILED);
}

TEST(TableAtoms, DumpsPrintTenRowsALine)
{
    // The sizes 1 to 25 all differ, so the atom is in the listed form and the dump shows
    // SampleSize 0 and a table.
    SampleSizeAtom stsz;
    for (uint32_t i = 1; i <= 25; ++i)
        stsz.AddSampleSize(i);
    std::string text;
    stsz.PrintToString(&text, 1);
    std::string rows;
    // The expected rows are built as 10, 10 and 5 cells. Each line is indented two levels deeper
    // than the atom, and the last one ends with a line break though it isn't full.
    for (int i = 1; i <= 25; ++i) {
        if (i % 10 == 1)
            rows += ind(3);
        char cell[32];
        std::snprintf(cell, sizeof cell, "%010d  ", i);
        rows += cell;
        if (i % 10 == 0 || i == 25)
            rows += "\n";
    }
    const std::string expected = ind(1) + "***** SampleSizeAtom Begin\n" + ind(2) + "Size: 0\n" + ind(2) + "Type: stsz\n" + ind(2) +
                                 "Version: 0\n" + ind(2) + "Flags: 00 00 00\n" + ind(2) + "SampleSize: 0\n" + ind(2) +
                                 "NumberOfEntries: 25\n" + ind(2) + "SampleSizeTable: \n" + rows + ind(1) +
                                 "***** SampleSizeAtom End\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(captureStdout([&] { stsz.Print(1); }), expected);
    // A null string must be accepted; the test passes if the call returns.
    stsz.PrintToString(nullptr, 0);

    SampleToChunkAtom stsc;
    stsc.AddChunk(2);
    stsc.AddChunk(1);
    ChunkOffsetAtom stco;
    stco.AddChunkOffset(48);
    text.clear();
    // PrintToString appends, so the two dumps follow each other in one string. That is also why
    // the text is cleared first.
    stsc.PrintToString(&text, 0);
    stco.PrintToString(&text, 0);
    EXPECT_EQ(text, "***** SampleToChunkAtom Begin\n|\tSize: 0\n|\tType: stsc\n|\tVersion: 0\n|\tFlags: 00 00 00\n"
                    "|\tNumberOfEntries: 2\n|\tSampleToChunkTable: (FirstChunk, SamplesPerChunk, SampleDescriptionID)\n"
                    "|\t|\t1,2,1  2,1,1  \n***** SampleToChunkAtom End\n"
                    "***** ChunkOffsetAtom Begin\n|\tSize: 0\n|\tType: stco\n|\tVersion: 0\n|\tFlags: 00 00 00\n"
                    "|\tNumberOfEntries: 1\n|\tChunkOffsetTable: \n|\t|\t000000000048  \n***** ChunkOffsetAtom End\n");
    std::string row;
    // A row prints by itself without indent or line break, only the two spaces that part it from
    // the next; the table's dump adds the rest.
    stsc.SampleToChunkTable[0].PrintToString(&row);
    EXPECT_EQ(row, "1,2,1  ");
    EXPECT_EQ(captureStdout([&] { stsc.SampleToChunkTable[1].Print(); }), "2,1,1  ");
}
