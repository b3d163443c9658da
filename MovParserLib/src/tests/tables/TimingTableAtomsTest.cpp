// Decode durations, composition offsets, sync samples and dependency bytes: the time lookups
// in 64 bits, signed offsets, the ordered sync set and the size-driven dependency table.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/TimingTableAtoms.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

TEST(TimeToSampleAtom, DecodeTimesAndSamplesAtTimes)
{
    TimeToSampleAtom stts;
    // Equal durations added one after another must merge into a single row, giving Row(3, 1001)
    // and not three rows.
    for (int i = 0; i < 3; ++i)
        stts.AddSamples(1, 1001);
    stts.AddSamples(2, 1000);
    using Row = TimeToSampleAtom::TimeToSampleTableEntry;
    EXPECT_EQ(stts.TimeToSampleTable, (std::vector<Row>{Row(3, 1001), Row(2, 1000)}));
    EXPECT_EQ(stts.NumberOfEntries, 2u);
    uint64_t time = 7;
    // Sample indexes count from 0. Sample 4 starts after three samples of 1001 and one of 1000, at
    // 4003.
    ASSERT_EQ(stts.GetDecodeTime(4, &time), MovAtom::ERROR_OKAY);
    EXPECT_EQ(time, 4003u);
    time = 7;
    // The table holds five samples, so index 5 is the first one refused, and the output keeps its
    // old value.
    EXPECT_EQ(stts.GetDecodeTime(5, &time), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(time, 7u);

    struct Case
    {
        int64_t time;
        MovAtom::Error result;
        uint32_t sample;
    };
    // A sample covers its start up to, but not including, the next start: 3002 is still sample 2
    // and 3003 is sample 3. The table ends at 3003 + 2000 = 5003, which already lies outside.
    for (const Case& c : {Case{0, MovAtom::ERROR_OKAY, 0}, Case{3002, MovAtom::ERROR_OKAY, 2}, Case{3003, MovAtom::ERROR_OKAY, 3},
                          Case{5002, MovAtom::ERROR_OKAY, 4}, Case{5003, MovAtom::ERROR_INVALID_ARG, 0},
                          Case{-1, MovAtom::ERROR_INVALID_ARG, 0}}) {
        uint32_t sample = 0;
        EXPECT_EQ(stts.GetSampleAtTime(c.time, &sample), c.result) << c.time;
        if (c.result == MovAtom::ERROR_OKAY) {
            EXPECT_EQ(sample, c.sample) << c.time;
        }
    }
    uint32_t lo = 0, hi = 0;
    stts.AddSamples(1, 1002);
    ASSERT_EQ(stts.GetDeltaRange(&lo, &hi), MovAtom::ERROR_OKAY);
    EXPECT_EQ(lo, 1000u);
    EXPECT_EQ(hi, 1002u);
    EXPECT_EQ(stts.GetDeltaRange(&lo, nullptr), MovAtom::ERROR_INVALID_ARG);

    uint32_t delta = 0;
    // A constant delta needs durations that agree. Mixed rows and an empty table both give
    // ERROR_INVALID_OP.
    EXPECT_EQ(stts.GetConstantDelta(&delta), MovAtom::ERROR_INVALID_OP);
    TimeToSampleAtom empty;
    EXPECT_EQ(empty.GetConstantDelta(&delta), MovAtom::ERROR_INVALID_OP);
    lo = hi = 9;
    // On an empty table GetDeltaRange succeeds but writes nothing, so a caller must set both
    // values beforehand.
    EXPECT_EQ(empty.GetDeltaRange(&lo, &hi), MovAtom::ERROR_OKAY);
    EXPECT_EQ(lo, 9u);
    EXPECT_EQ(writeOf(stts), fullBox("stts", 0, words({3, 3, 1001, 2, 1000, 1, 1002})));
}

TEST(TimeToSampleAtom, SixtyFourBitProductsAndEmptyRows)
{
    TimeToSampleAtom stts;
    stts.SetEntries({{1000000, 9000}});
    uint32_t delta = 0;
    ASSERT_EQ(stts.GetConstantDelta(&delta), MovAtom::ERROR_OKAY);
    EXPECT_EQ(delta, 9000u);
    uint64_t time = 0;
    // 999999 * 9000 = 8999991000 is more than 32 bits can hold, so a product formed in 32 bits
    // would wrap. The lookup below takes the same time back to the same sample.
    ASSERT_EQ(stts.GetDecodeTime(999999, &time), MovAtom::ERROR_OKAY);
    EXPECT_EQ(time, 8999991000ull);
    uint32_t sample = 0;
    ASSERT_EQ(stts.GetSampleAtTime(8999991000ll, &sample), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sample, 999999u);

    // Rows of no length (a count or duration of 0) are stepped over, never divided by.
    stts.SetEntries({{5, 0}, {0, 10}, {2, 10}});
    ASSERT_EQ(stts.GetSampleAtTime(0, &sample), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sample, 5u);
    ASSERT_EQ(stts.GetSampleAtTime(15, &sample), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sample, 6u);
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> rows;
    stts.GetEntries(rows);
    // The lookups pass over such rows, but the table keeps them.
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(stts.NumberOfEntries, 3u);
}

TEST(CompositionOffsetsAtom, SignedOffsetsAndRuns)
{
    FileBuffer b;
    // 0xFFFFFC18 is -1000 in two's complement. Offsets are read as signed although the box has
    // version 0.
    const Bytes bytes = fullBox("ctts", 0, words({2, 2, 0xFFFFFC18, 1, 2000}));
    fill(b, bytes);
    CompositionOffsetsAtom ctts;
    ASSERT_EQ(ctts.Read(b), MovAtom::ERROR_OKAY);
    int64_t offset = 0;
    ASSERT_EQ(ctts.GetOffset(1, &offset), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, -1000);
    ASSERT_EQ(ctts.GetOffset(2, &offset), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 2000);
    // Past the last row the offset is 0, written.
    offset = 55;
    // Index 3 is one past the three samples listed. Unlike GetDecodeTime, this succeeds, and the
    // old 55 must be overwritten.
    ASSERT_EQ(ctts.GetOffset(3, &offset), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(writeOf(ctts), bytes);

    CompositionOffsetsAtom built;
    // AddSample extends the last row while the offset stays the same, giving runs of 2, 3 and 1.
    // The final 0 gets a row of its own.
    for (int64_t o : {1024, 1024, -512, -512, -512, 0})
        built.AddSample(o);
    EXPECT_EQ(writeOf(built), fullBox("ctts", 0, words({3, 2, 1024, 3, 0xFFFFFE00, 1, 0})));
    std::string text;
    built.PrintToString(&text, 0);
    EXPECT_NE(text.find("|\t|\t2,1024  3,-512  1,0  \n"), std::string::npos) << text;
}

TEST(SyncSampleAtom, AnOrderedSetOfNumbers)
{
    SyncSampleAtom stss;
    stss.AddSyncSample(5);
    stss.AddSyncSample(5);
    EXPECT_EQ(stss.NumberOfEntries, 1u);
    EXPECT_EQ(writeOf(stss), fullBox("stss", 0, words({1, 5})));
    bool sync = true;
    // IsSyncSample takes an index from 0 while the table stores numbers from 1, so the stored 5
    // answers for index 4.
    ASSERT_EQ(stss.IsSyncSample(0, &sync), MovAtom::ERROR_OKAY);
    EXPECT_FALSE(sync);
    ASSERT_EQ(stss.IsSyncSample(4, &sync), MovAtom::ERROR_OKAY);
    EXPECT_TRUE(sync);
    EXPECT_EQ(stss.IsSyncSample(4, nullptr), MovAtom::ERROR_INVALID_ARG);

    FileBuffer b;
    // The numbers arrive as 9, 1, 5 and are written back in ascending order.
    fill(b, fullBox("stss", 0, words({3, 9, 1, 5})));
    SyncSampleAtom read;
    ASSERT_EQ(read.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(read), fullBox("stss", 0, words({3, 1, 5, 9})));
    ASSERT_EQ(read.IsSyncSample(0, &sync), MovAtom::ERROR_OKAY);
    EXPECT_TRUE(sync);

    // A number listed twice: the count no longer matches the set.
    fill(b, fullBox("stss", 0, words({3, 1, 5, 5})));
    EXPECT_EQ(read.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    std::set<uint32_t> numbers;
    read.GetSyncSamples(numbers);
    EXPECT_EQ(numbers, (std::set<uint32_t>{1, 5}));
    // SetSyncSamples replaces the whole set; 1 and 5 are gone afterwards.
    read.SetSyncSamples({2, 4});
    EXPECT_EQ(writeOf(read), fullBox("stss", 0, words({2, 2, 4})));
}

TEST(SampleDependenciesAtom, CountFollowsTheStoredSize)
{
    // The box stores no entry count. It follows from the size, 17 - 12 = 5, and the trailing text
    // added below must stay unread.
    const Bytes bytes = fullBox("sdtp", 0, Bytes{0x20, 0x10, 0x18, 0x10, 0x18});
    ASSERT_EQ(bytes.size(), 17u);
    FileBuffer b;
    fill(b, cat({bytes, text("tail")}));
    SampleDependenciesAtom sdtp;
    ASSERT_EQ(sdtp.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sdtp.SampleDependenciesTable.size(), 5u);
    EXPECT_EQ(b.GetPosition(), 17);
    EXPECT_EQ(writeOf(sdtp), bytes);

    // With a 64-bit size the header is 20 bytes.
    const Bytes large = cat({be32(1), text("sdtp"), be64(23), be32(0), Bytes{1, 2, 3}});
    fill(b, large);
    ASSERT_EQ(sdtp.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sdtp.SampleDependenciesTable, (std::vector<uint8_t>{1, 2, 3}));

    // A size past the buffer is refused.
    Bytes cut = bytes;
    cut.resize(15);
    fill(b, cut);
    EXPECT_EQ(sdtp.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);

    // (the failed read kept the header it read: size 17)
    sdtp.SetEntries({32, 16});
    std::string text;
    sdtp.PrintToString(&text, 0);
    const std::string head = "***** SampleDependenciesAtom Begin\n|\tSize: 17\n|\tType: sdtp\n|\tVersion: 0\n|\tFlags: 00 00 00\n"
                             "|\tSampleDependenciesTable: (Dependency)\n";
    // The two dumps format entries differently: PrintToString pads them to ten digits, Print
    // writes plain numbers with commas.
    EXPECT_EQ(text, head + "|\t|\t0000000032  0000000016  \n***** SampleDependenciesAtom End\n");
    EXPECT_EQ(captureStdout([&] { sdtp.Print(0); }), head + "|\t|\t32, 16, \n***** SampleDependenciesAtom End\n");
}

TEST(TimingTableAtoms, GoldenDumps)
{
    TimeToSampleAtom stts;
    stts.AddSamples(3, 1001);
    SyncSampleAtom stss;
    // Given as 13, 1 but dumped as 1, 13, since the set is ordered.
    stss.SetSyncSamples({13, 1});
    std::string text;
    stts.PrintToString(&text, 0);
    // PrintToString appends, so one string collects both dumps. Size is 0 because neither atom has
    // been read or written.
    stss.PrintToString(&text, 0);
    const std::string expected =
        "***** TimeToSampleAtom Begin\n|\tSize: 0\n|\tType: stts\n|\tVersion: 0\n|\tFlags: 00 00 00\n|\tNumberOfEntries: 1\n"
        "|\tTimeToSampleTable: (Sample Count, Sample Duration)\n|\t|\t3,1001  \n***** TimeToSampleAtom End\n"
        "***** SyncSampleAtom Begin\n|\tSize: 0\n|\tType: stss\n|\tVersion: 0\n|\tFlags: 00 00 00\n|\tNumberOfEntries: 2\n"
        "|\tSyncSampleTable: \n|\t|\t0000000001  0000000013  \n***** SyncSampleAtom End\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(captureStdout([&] {
                  stts.Print(0);
                  stss.Print(0);
              }),
              expected);
}
