// The sample table: children found in any order, optional children replaced on a re-read and
// removed when they fail, children of other types dropped; the writer's appends (timed video
// samples wait for the next decode time) and the location, time and sync queries over them.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/SampleTableAtom.h"
#include "tables/SoundSampleDescription.h"

#include <gtest/gtest.h>

#include <random>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Handler types for the SampleTableAtom constructor: the handler decides which descriptions a
// table accepts, so a 'vide' table refuses a sound description and a 'soun' table a video one.
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');
constexpr uint32_t AVC1 = fourCC('a', 'v', 'c', '1');

// Reads from the start of a fresh buffer. The position is reported after a failure too, which lets
// callers check that the cursor went back.
MovAtom::Error readInto(SampleTableAtom& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

Bytes stbl(std::initializer_list<Bytes> children)
{
    return plainBox("stbl", cat(children));
}

// The fixtures below describe the same three samples, with co64 as the alternative to stco. The
// description count is 0, as the location and time queries on them need no entry.
const Bytes stsdEmpty = fullBox("stsd", 0, be32(0));
// A constant size of 0 means that each sample has its own: 10, 20 and 30 bytes.
const Bytes stsz = fullBox("stsz", 0, words({0, 3, 10, 20, 30}));
const Bytes stsc = fullBox("stsc", 0, words({1, 1, 3, 1}));
// One chunk at 100 with all three samples, which puts them at 100, 110 and 130.
const Bytes stco = fullBox("stco", 0, words({1, 100}));
const Bytes co64 = fullBox("co64", 0, cat({be32(1), be64(0x100000000ull)}));
// Three samples of 512 ticks, so the decode times are 0, 512 and 1024.
const Bytes stts = fullBox("stts", 0, words({1, 3, 512}));
// Sample numbers in this table count from 1, while the query methods count from 0.
const Bytes stss = fullBox("stss", 0, words({1, 1}));
// One sample shifted by 1024 and two by 0: composition times 1024, 512 and 1024.
const Bytes ctts = fullBox("ctts", 0, words({2, 1, 1024, 2, 0}));
const Bytes sdtp = fullBox("sdtp", 0, Bytes{0x20, 0x10, 0x10});
// A child type that the table does not keep, for checking that it is passed over without harm to
// its neighbours. 0x01000000 puts version 1 in the top byte of the version and flags word.
const Bytes sgpd = fullBox("sgpd", 0x01000000, cat({text("roll"), words({2, 1}), be16(0xFFFF)}));

} // namespace

TEST(SampleTableAtom, ChildrenInAnyOrderAndOthersDropped)
{
    const Bytes usual = stbl({stsdEmpty, stsz, stsc, stco, stts, stss, ctts, sdtp});
    const Bytes shuffled = stbl({sdtp, stco, sgpd, stts, ctts, stsz, stss, stsc, stsdEmpty});
    SampleTableAtom a(VIDE), b(VIDE);
    int64_t position = 0;
    ASSERT_EQ(readInto(a, usual), MovAtom::ERROR_OKAY);
    ASSERT_EQ(readInto(b, shuffled, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(shuffled.size()));
    EXPECT_EQ(writeOf(a), usual);
    // The 'sgpd' is not kept: the table written back is smaller by its size.
    EXPECT_EQ(writeOf(b), usual);
    EXPECT_EQ(b.GetSize(), shuffled.size() - sgpd.size());
    uint64_t offset = 0, decode = 0, composition = 0;
    uint32_t size = 0;
    bool sync = true;
    // Sample 1 is the second one: 100 + 10 gives the offset, decode 512 plus shift 0 the
    // composition time, and its number 2 is missing from the stss.
    ASSERT_EQ(b.GetVideoSampleInfoEx(1, &offset, &size, &composition, &decode, &sync), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 110u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(decode, 512u);
    EXPECT_EQ(composition, 512u);
    EXPECT_FALSE(sync);
    ASSERT_EQ(b.GetCompositionTime(0, &composition), MovAtom::ERROR_OKAY);
    EXPECT_EQ(composition, 1024u);

    // co64 without stco: 64-bit offsets, written back as co64.
    const Bytes wide = stbl({stsdEmpty, stsz, stsc, co64, stts});
    SampleTableAtom c(VIDE);
    ASSERT_EQ(readInto(c, wide), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(c), wide);
    // Samples 0 and 1 fill 10 + 20 bytes, so sample 2 starts 30 bytes into a chunk that lies past
    // what 32 bits can hold.
    ASSERT_EQ(c.GetSampleLocation(2, &offset, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 0x100000000ull + 30);

    // Without stss every sample is a sync sample; without stts the timing queries fail.
    SampleTableAtom d(VIDE);
    ASSERT_EQ(readInto(d, stbl({stsdEmpty, stsz, stsc, stco})), MovAtom::ERROR_OKAY);
    ASSERT_EQ(d.IsSyncSample(2, &sync), MovAtom::ERROR_OKAY);
    EXPECT_TRUE(sync);
    // GetSampleSize needs the stts as well, though the sizes are in the stsz; GetSampleLocation
    // below gives the size without it.
    EXPECT_EQ(d.GetSampleSize(0, &size), MovAtom::ERROR_ATOM_NOT_FOUND);
    EXPECT_EQ(d.GetDecodeTime(0, &decode), MovAtom::ERROR_ATOM_NOT_FOUND);
    EXPECT_EQ(d.GetCompositionTime(0, &decode), MovAtom::ERROR_ATOM_NOT_FOUND);
    EXPECT_EQ(d.GetSampleAtTime(0, &size), MovAtom::ERROR_ATOM_NOT_FOUND);
    EXPECT_EQ(d.GetConstantSampleDuration(&size), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(d.GetSampleLocation(2, &offset, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 130u);
    EXPECT_EQ(size, 30u);

    // A second read replaces the optional children: the table read into 'a' now has none.
    ASSERT_EQ(readInto(a, stbl({stsdEmpty, stsz, stsc, stco})), MovAtom::ERROR_OKAY);
    // These four were present after the first read. The getters return null for an absent child,
    // so their callers have to check.
    EXPECT_EQ(a.GetTimeToSampleAtom(), nullptr);
    EXPECT_EQ(a.GetSyncSampleAtom(), nullptr);
    EXPECT_EQ(a.GetCompositionOffsetsAtom(), nullptr);
    EXPECT_EQ(a.GetSampleDependenciesAtom(), nullptr);

    // A truncated sdtp fails the read and is not attached; the ctts read before it stays.
    Bytes broken = stbl({stsdEmpty, stsz, stsc, stco, stts, ctts, sdtp});
    // sdtp is the last child, so its box begins sdtp.size() bytes from the end, and byte 3 is the
    // low byte of its big-endian size: 15 becomes 64.
    broken[broken.size() - sdtp.size() + 3] = 0x40; // sdtp size past the table
    // The extra 64 bytes keep the claimed size inside the buffer, so the end of the table, and not
    // the end of the buffer, is what refuses it.
    broken.resize(broken.size() + 64, 0);
    SampleTableAtom e(VIDE);
    EXPECT_EQ(readInto(e, broken, &position), MovAtom::ERROR_ATOM_READ_FAILED);
    // The cursor goes back but the atom does not: after a failed read it holds the children read
    // so far.
    EXPECT_EQ(position, 0);
    EXPECT_EQ(e.GetSampleDependenciesAtom(), nullptr);
    EXPECT_NE(e.GetCompositionOffsetsAtom(), nullptr);

    std::string printed;
    b.PrintToString(&printed, 0);
    const char* order[] = {"***** SampleTableAtom Begin", "|\t***** SampleDescriptionAtom Begin", "|\t***** SampleSizeAtom Begin",
                           "|\t***** SampleToChunkAtom Begin", "|\t***** ChunkOffsetAtom Begin", "|\t***** TimeToSampleAtom Begin",
                           "|\t***** SyncSampleAtom Begin", "|\t***** CompositionOffsetsAtom Begin",
                           "|\t***** SampleDependenciesAtom Begin", "***** SampleTableAtom End"};
    size_t at = 0;
    for (const char* line : order) {
        const size_t found = printed.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << printed;
        at = found;
    }
}

TEST(SampleTableAtom, HostileTablesAreRefused)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    Bytes childPastEnd = stbl({stsdEmpty, stsz});
    // Byte 3 of the stsz box, behind the 8-byte table header and the 16-byte stsd: its size goes
    // from 32 to 48 while the table's own size stays 56. The padding added next keeps those 48
    // bytes inside the buffer.
    childPastEnd[8 + stsdEmpty.size() + 3] = uint8_t(stsz.size() + 16); // stsz runs past the table
    childPastEnd.resize(childPastEnd.size() + 16, 0);
    const Bytes hugeStsd = stbl({fullBox("stsd", 0, be32(0x7FFFFFFF)), stsz});
    // The count claims 0x40000000 sizes and one is there. At 4 bytes each they would take 2^32
    // bytes, which is 0 in 32-bit arithmetic, so a 32-bit length check would let the table
    // through.
    const Bytes hugeStsz = stbl({fullBox("stsz", 0, words({0, 0x40000000, 1}))});
    const Bytes whole = stbl({stsdEmpty, stsz, stsc, stco});
    const Case cases[] = {
        {"child past the table", childPastEnd},
        {"huge stsd count", hugeStsd},
        {"huge stsz count", hugeStsz},
        {"table past the buffer", Bytes(whole.begin(), whole.end() - 4)},
        {"zero size", cat({be32(0), text("stbl"), stsz})},
        {"wrong type", plainBox("stbx", stsz)},
    };
    for (const Case& c : cases) {
        SampleTableAtom atom(VIDE);
        int64_t position = -1;
        EXPECT_EQ(readInto(atom, c.bytes, &position), MovAtom::ERROR_ATOM_READ_FAILED) << c.what;
        EXPECT_EQ(position, 0) << c.what;
    }
    // A handler the sample description cannot read fails the table.
    SampleTableAtom hint(fourCC('h', 'i', 'n', 't'));
    // The same bytes read well under 'vide'; here the handler alone fails them, even with a
    // description count of 0.
    EXPECT_EQ(readInto(hint, whole), MovAtom::ERROR_ATOM_READ_FAILED);
}

// Video appends need AddVideoSampleDescription first, since it makes the stts; each AddVideoChunk
// then adds one chunk with its sizes, duration and sync mark, and the queries read back what was
// appended.
TEST(SampleTableAtom, VideoAppendsAndLocations)
{
    SampleTableAtom table(VIDE);
    EXPECT_EQ(table.AddSoundSampleDescription(2, 48000, fourCC('s', 'o', 'w', 't')), MovAtom::ERROR_MALFORMED_ATOM);
    const uint32_t sizes[] = {100, 200};
    EXPECT_EQ(table.AddVideoChunk(1000, 1, sizes, 1001, true), MovAtom::ERROR_MALFORMED_ATOM); // no stts yet
    ASSERT_EQ(table.AddVideoSampleDescription(1920, 1080, 1001, 30000, 1, 1, 24, AVC1, fourCC('V', 'X', 'N', ' '), "H.264"),
              MovAtom::ERROR_OKAY);
    // Microseconds per tick of the time scale: 1000000 / 30000 = 33.3. The timed appends turn
    // their times into ticks with it.
    EXPECT_DOUBLE_EQ(table.GetRateFactor(), 1000000.0 / 30000.0);
    // An 'avc1' description comes with a sync table; the 'mjpa' one further down does not.
    ASSERT_NE(table.GetSyncSampleAtom(), nullptr);
    ASSERT_EQ(table.AddVideoChunk(1000, 1, &sizes[0], 1001, true), MovAtom::ERROR_OKAY);
    ASSERT_EQ(table.AddVideoChunk(5000, 1, &sizes[1], 1001, false), MovAtom::ERROR_OKAY);
    ASSERT_EQ(table.AddVideoChunk(9000, 1, &sizes[0], 1001, true), MovAtom::ERROR_OKAY);
    EXPECT_EQ(table.AddVideoChunk(9000, 1, nullptr, 1001, true), MovAtom::ERROR_MALFORMED_ATOM);
    const uint32_t zero = 0;
    EXPECT_EQ(table.AddVideoChunk(9000, 1, &zero, 1001, true), MovAtom::ERROR_MALFORMED_ATOM);
    std::set<uint32_t> syncs;
    ASSERT_EQ(table.GetSyncSamples(&syncs), MovAtom::ERROR_OKAY);
    EXPECT_EQ(syncs, (std::set<uint32_t>{1, 3}));
    uint64_t chunkOffset = 0, offsetInChunk = 0, offset = 0;
    uint32_t chunkSize = 0, size = 0, duration = 0;
    ASSERT_EQ(table.GetVideoSampleInfo(1, &chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkOffset, 5000u);
    EXPECT_EQ(chunkSize, 200u);
    EXPECT_EQ(offsetInChunk, 0u);
    EXPECT_EQ(size, 200u);
    ASSERT_EQ(table.GetConstantSampleDuration(&duration), MovAtom::ERROR_OKAY);
    EXPECT_EQ(duration, 1001u);
    // Past the last sample: a chunk number past the last chunk.
    EXPECT_EQ(table.GetVideoSampleInfo(3, &chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(table.GetSampleLocation(3, &offset, &size), MovAtom::ERROR_INVALID_ARG);
    // A copy made while writing starts its chunk count at 0.
    SampleTableAtom copy(table);
    // The count follows appends made through this object, not the rows of the chunk offset table:
    // the copy writes the same bytes and still reports 0.
    EXPECT_EQ(copy.GetVideoChunkCount(), 0u);
    EXPECT_EQ(table.GetVideoChunkCount(), 3u);
    EXPECT_EQ(writeOf(copy), writeOf(table));

    // One chunk of three samples at 100.
    SampleTableAtom three(VIDE);
    ASSERT_EQ(three.AddVideoSampleDescription(64, 48, 1, 25, 1, 1, 24, fourCC('m', 'j', 'p', 'a'), 0, nullptr),
              MovAtom::ERROR_OKAY);
    EXPECT_EQ(three.GetSyncSampleAtom(), nullptr);
    const uint32_t threeSizes[] = {10, 20, 30}, durations[] = {1, 2, 3};
    // Sizes 10, 20, 30 put sample 2 at 30 in a chunk of 60; durations 1, 2, 3 give it decode time
    // 1 + 2 = 3.
    ASSERT_EQ(three.AddVideoChunkWithDurations(100, 3, threeSizes, durations, false), MovAtom::ERROR_OKAY);
    ASSERT_EQ(three.GetVideoSampleInfo(2, &chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkOffset + offsetInChunk, 130u);
    EXPECT_EQ(chunkSize, 60u);
    EXPECT_EQ(offsetInChunk, 30u);
    bool sync = false;
    ASSERT_EQ(three.IsSyncSample(1, &sync), MovAtom::ERROR_OKAY);
    // The chunk was added with the sync flag false, but with no stss each sample counts as a sync
    // sample.
    EXPECT_TRUE(sync);
    uint64_t decode = 0;
    ASSERT_EQ(three.GetDecodeTime(2, &decode), MovAtom::ERROR_OKAY);
    EXPECT_EQ(decode, 3u);
    uint32_t smallest = 0, largest = 0;
    ASSERT_EQ(three.GetSampleDeltaRange(&smallest, &largest), MovAtom::ERROR_OKAY);
    EXPECT_EQ(smallest, 1u);
    EXPECT_EQ(largest, 3u);
    EXPECT_EQ(three.GetConstantSampleDuration(&duration), MovAtom::ERROR_INVALID_OP);

    // An offset of 2^32 or more makes the chunk offsets co64.
    const uint64_t far = 0x100000010ull;
    ASSERT_EQ(three.AddVideoChunkWithDurations(far, 1, threeSizes, durations, true), MovAtom::ERROR_OKAY);
    const Bytes written = writeOf(three);
    SampleTableAtom reread(VIDE);
    ASSERT_EQ(readInto(reread, written), MovAtom::ERROR_OKAY);
    // The table has one width for all offsets, so the first chunk's 100 is stored in 64 bits too.
    EXPECT_EQ(reread.GetChunkOffsetAtom().GetType(), fourCC('c', 'o', '6', '4'));
    ASSERT_EQ(reread.GetSampleLocation(3, &offset, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, far);
    EXPECT_EQ(writeOf(reread), written);
}

// AddVideoChunkScaled takes the presentation time, then the decode time, in microseconds. A
// sample's duration is known only from the next decode time, so the latest sample stays pending,
// and reading the table gives it a provisional duration.
TEST(SampleTableAtom, TimedAppendsWaitForTheNextDecodeTime)
{
    SampleTableAtom table(VIDE);
    ASSERT_EQ(table.AddVideoSampleDescription(64, 48, 1001, 30000, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_OKAY);
    const uint32_t size = 50;
    // Decode 0 then 100 µs (a tick is 1 000 000 / 30000 = 33.3 µs): 3 ticks.
    ASSERT_EQ(table.AddVideoChunkScaled(0, 1, &size, 0, 0, true), MovAtom::ERROR_OKAY);
    // Alone, the pending sample lasts one frame.
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> rows;
    ASSERT_EQ(table.GetTimeToSampleTable(&rows), MovAtom::ERROR_OKAY);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], TimeToSampleAtom::TimeToSampleTableEntry(1, 1));
    ASSERT_EQ(table.AddVideoChunkScaled(100, 1, &size, 100, 100, false), MovAtom::ERROR_OKAY);
    ASSERT_EQ(table.GetTimeToSampleTable(&rows), MovAtom::ERROR_OKAY);
    ASSERT_EQ(rows.size(), 1u);
    // 100 / 33.3 = 3 ticks for the first sample. The second is now the pending one and takes over
    // the last known duration, so both fall into one row.
    EXPECT_EQ(rows[0], TimeToSampleAtom::TimeToSampleTableEntry(2, 3));
    // A decode time that does not move on, or a step that rounds to nothing, is refused and
    // changes nothing.
    const Bytes before = writeOf(table);
    EXPECT_EQ(table.AddVideoChunkScaled(300, 1, &size, 100, 100, false), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(table.AddVideoChunkScaled(300, 1, &size, 50, 50, false), MovAtom::ERROR_MALFORMED_ATOM);
    // 10 microseconds after the last decode time is 0.3 of a tick, which rounds to 0.
    EXPECT_EQ(table.AddVideoChunkScaled(300, 1, &size, 110, 110, false), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(writeOf(table), before);

    // Halves round away from zero (rate factor 2): steps of 3 and 1 last 2 and 1.
    SampleTableAtom halves(VIDE);
    ASSERT_EQ(halves.AddVideoSampleDescription(64, 48, 2, 500000, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_OKAY);
    // 3 / 2 = 1.5 becomes 2 and 1 / 2 = 0.5 becomes 1; the pending last sample repeats the 1,
    // hence a second row of two samples.
    for (uint64_t t : {0, 3, 4})
        ASSERT_EQ(halves.AddVideoChunkScaled(t, 1, &size, t, t, false), MovAtom::ERROR_OKAY);
    ASSERT_EQ(halves.GetTimeToSampleTable(&rows), MovAtom::ERROR_OKAY);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], TimeToSampleAtom::TimeToSampleTableEntry(1, 2));
    EXPECT_EQ(rows[1], TimeToSampleAtom::TimeToSampleTableEntry(2, 1));

    // A presentation time before the decode time: a signed offset and a version-1 ctts.
    const uint32_t sizes[] = {10};
    SampleTableAtom signedTable(VIDE);
    ASSERT_EQ(signedTable.AddVideoSampleDescription(64, 48, 1, 1000000, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_OKAY);
    // With a scale of 1000000 a tick is one microsecond. The offset is 1000 - 2000 = -1000 here
    // and 3000 - 2500 = 500 for the next sample, whose composition time is 500 + 500 = 1000;
    // decode times in the table start at 0, not at 2000.
    ASSERT_EQ(signedTable.AddVideoChunkScaled(0, 1, sizes, 1000, 2000, true), MovAtom::ERROR_OKAY);
    ASSERT_EQ(signedTable.AddVideoChunkScaled(10, 1, sizes, 3000, 2500, false), MovAtom::ERROR_OKAY);
    ASSERT_NE(signedTable.GetCompositionOffsetsAtom(), nullptr);
    EXPECT_EQ(signedTable.GetCompositionOffsetsAtom()->GetVersion(), 1);
    uint64_t composition = 0;
    ASSERT_EQ(signedTable.GetCompositionTime(0, &composition), MovAtom::ERROR_OKAY);
    // The result is unsigned, so a time before zero comes back wrapped and has to be read as
    // int64_t.
    EXPECT_EQ(int64_t(composition), -1000);
    ASSERT_EQ(signedTable.GetCompositionTime(1, &composition), MovAtom::ERROR_OKAY);
    EXPECT_EQ(composition, 1000u);
    // One pair of times can place only one sample, so a count of 2 is refused; sizes has a single
    // element here, and sizes[1] must not be read.
    EXPECT_EQ(signedTable.AddVideoChunkScaled(20, 2, sizes, 3000, 3000, false), MovAtom::ERROR_MALFORMED_ATOM);
}

TEST(SampleTableAtom, SoundAppendsAndLocations)
{
    SampleTableAtom pcm(SOUN);
    ASSERT_EQ(pcm.AddSoundSampleDescription(2, 48000, fourCC('s', 'o', 'w', 't')), MovAtom::ERROR_OKAY);
    EXPECT_EQ(pcm.AddVideoSampleDescription(1, 1, 1, 1, 1, 1, 24, AVC1, 0, nullptr), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(pcm.AddSoundFrames(5000, 0), MovAtom::ERROR_MALFORMED_ATOM);
    ASSERT_EQ(pcm.AddSoundFrames(5000, 1024), MovAtom::ERROR_OKAY);
    // For this PCM format the stsz holds a constant 1 per frame, not a byte size. The bytes come
    // from the sound description: 2 channels of 2 bytes make 4 per frame.
    EXPECT_EQ(pcm.GetSampleSizeAtom().SampleSize, 1u);
    EXPECT_EQ(pcm.GetSampleSizeAtom().NumberOfEntries, 1024u);
    ASSERT_EQ(pcm.GetSampleToChunkAtom().SampleToChunkTable.size(), 1u);
    EXPECT_EQ(pcm.GetSampleToChunkAtom().SampleToChunkTable[0], SampleToChunkAtom::SampleToChunkTableEntry(1, 1024, 1));
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> rows;
    pcm.GetTimeToSampleTable(&rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], TimeToSampleAtom::TimeToSampleTableEntry(1024, 1));
    uint64_t chunkOffset = 0, offsetInChunk = 0, offset = 0;
    uint32_t chunkSize = 0, size = 0;
    ASSERT_EQ(pcm.GetSoundSampleInfo(10, &chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
    // 10 frames of 4 bytes are 40 into the chunk at 5000; taking the stsz value as bytes would
    // give 5010. The whole chunk is 1024 * 4 = 4096.
    EXPECT_EQ(chunkOffset + offsetInChunk, 5040u);
    EXPECT_EQ(chunkSize, 4096u);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(pcm.GetSoundSampleLocation(10, &offset, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 5040u);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(pcm.GetSoundChunkInfo(0, &chunkOffset, &chunkSize), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkOffset, 5000u);
    EXPECT_EQ(chunkSize, 4096u);
    // Chunks count from 0 in this query, so 1 is already past the end; the size is set to 0 on
    // failure.
    EXPECT_EQ(pcm.GetSoundChunkInfo(1, &chunkOffset, &chunkSize), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(chunkSize, 0u);

    // A 96 kHz version-2 entry locates its frames from its bytes per packet.
    SampleTableAtom high(SOUN);
    ASSERT_EQ(high.AddSoundSampleDescription(2, 96000, fourCC('i', 'n', '2', '4')), MovAtom::ERROR_OKAY);
    ASSERT_EQ(high.AddSoundFrames(0, 100), MovAtom::ERROR_OKAY);
    ASSERT_EQ(high.GetSoundSampleLocation(7, &offset, &size), MovAtom::ERROR_OKAY);
    // Two channels of 3 bytes are 6 per packet, and 7 * 6 = 42.
    EXPECT_EQ(offset, 42u);
    EXPECT_EQ(size, 6u);

    // Compressed sound: sizes from stsz; the chunk as far as the sample.
    SampleTableAtom aac(SOUN);
    ASSERT_EQ(aac.AddSoundSampleDescription(2, 48000, fourCC('m', 'p', '4', 'a')), MovAtom::ERROR_OKAY);
    const uint32_t sizes[] = {300, 310, 320}, durations[] = {1024, 1024, 1024};
    ASSERT_EQ(aac.AddVideoChunkWithDurations(1000, 3, sizes, durations, false), MovAtom::ERROR_OKAY);
    ASSERT_EQ(aac.AddSoundPacket(9000, 400, 1024), MovAtom::ERROR_OKAY);
    ASSERT_EQ(aac.GetSoundSampleInfo(1, &chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offsetInChunk, 300u);
    // GetSoundSampleInfo counts the chunk up to the end of the asked sample, 300 + 310 = 610; the
    // whole chunk's 930 comes from GetSoundChunkInfo.
    EXPECT_EQ(chunkSize, 610u);
    EXPECT_EQ(size, 310u);
    // Asking for a size fails on this compressed entry, yet the offset is still set, 1000 + 300 +
    // 310 = 1610. With null for the size the same call succeeds.
    EXPECT_EQ(aac.GetSoundSampleLocation(2, &offset, &size), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(offset, 1610u);
    ASSERT_EQ(aac.GetSoundSampleLocation(2, &offset, nullptr), MovAtom::ERROR_OKAY);
    ASSERT_EQ(aac.GetSoundChunkInfo(0, &chunkOffset, &chunkSize), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkSize, 930u);
    ASSERT_EQ(aac.GetSoundChunkInfo(1, &chunkOffset, &chunkSize), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkOffset, 9000u);
    EXPECT_EQ(chunkSize, 400u);
    // Other formats with sizes that vary: the chunk's sizes are summed.
    SampleTableAtom twos(SOUN);
    ASSERT_EQ(twos.AddSoundSampleDescription(1, 8000, fourCC('t', 'w', 'o', 's')), MovAtom::ERROR_OKAY);
    ASSERT_EQ(twos.AddVideoChunkWithDurations(0, 3, sizes, durations, false), MovAtom::ERROR_OKAY);
    ASSERT_EQ(twos.GetSoundChunkInfo(0, &chunkOffset, &chunkSize), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkSize, 930u);

    // The pass-through guards of the sound table.
    uint32_t width = 0, height = 0;
    EXPECT_EQ(aac.GetVideoDimensions(&width, &height), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(aac.SetVideoDimensions(1, 1), MovAtom::ERROR_INVALID_RET_VAL);
    uint64_t extension = 0;
    EXPECT_EQ(aac.GetSoundExtensionAtom(fourCC('c', 'h', 'a', 'n'), nullptr, 0, &extension), MovAtom::ERROR_INVALID_ARG);
    int16_t order = 0;
    ASSERT_EQ(twos.GetSoundByteOrder(&order), MovAtom::ERROR_OKAY);
    EXPECT_EQ(order, 2);
}

TEST(SampleTableAtom, BaseMediaAppendsAndTimecodeDescription)
{
    SampleTableAtom tmcd(TMCD);
    char name[8];
    // Before a description exists a request for the name alone succeeds, so this result does not
    // prove that there is one; asking for the scale does fail.
    EXPECT_EQ(tmcd.GetTimeCodeDescription(nullptr, nullptr, nullptr, name, 8), MovAtom::ERROR_OKAY);
    int32_t scale = 0;
    EXPECT_EQ(tmcd.GetTimeCodeDescription(&scale, nullptr, nullptr, nullptr, 0), MovAtom::ERROR_MALFORMED_ATOM);
    ASSERT_EQ(tmcd.AddTimeCodeSampleDescription(30000, 1001, 30), MovAtom::ERROR_OKAY);
    ASSERT_EQ(tmcd.AddSingleSample(48, 4), MovAtom::ERROR_OKAY);
    ASSERT_EQ(tmcd.AddSampleDuration(300300), MovAtom::ERROR_OKAY);
    int32_t duration = 0;
    uint8_t frames = 0;
    // Filling with 'z' shows that all eight bytes are written when no name is set, and not just a
    // terminator.
    std::memset(name, 'z', sizeof name);
    ASSERT_EQ(tmcd.GetTimeCodeDescription(&scale, &duration, &frames, name, 8), MovAtom::ERROR_OKAY);
    EXPECT_EQ(scale, 30000);
    EXPECT_EQ(duration, 1001);
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(Bytes(name, name + 8), Bytes(8, 0));
    ASSERT_EQ(tmcd.SetTimeCodeName("Reel0001"), MovAtom::ERROR_OKAY);
    ASSERT_EQ(tmcd.GetTimeCodeDescription(nullptr, nullptr, nullptr, name, 8), MovAtom::ERROR_OKAY);
    // Eight characters fill the field and leave no room for a NUL, so the length has to be given.
    EXPECT_EQ(std::string(name, 8), "Reel0001");
    uint64_t chunkOffset = 0, offsetInChunk = 0, offset = 0, composition = 0;
    uint32_t chunkSize = 0, size = 0;
    ASSERT_EQ(tmcd.GetFirstSampleInfo(&chunkOffset, &chunkSize, &offsetInChunk, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(chunkOffset, 48u);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(tmcd.GetBaseSampleInfoEx(0, &offset, &size, &composition), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 48u);
    EXPECT_EQ(composition, 0u);

    SampleTableAtom meta(fourCC('m', 'e', 't', 'a'));
    EXPECT_EQ(meta.AddBaseSample(0, 10), MovAtom::ERROR_MALFORMED_ATOM);
    ASSERT_EQ(meta.AddMetadataSampleDescription(), MovAtom::ERROR_OKAY);
    ASSERT_EQ(meta.AddBaseSample(100, 10), MovAtom::ERROR_OKAY);
    ASSERT_EQ(meta.AddBaseSample(110, 12), MovAtom::ERROR_OKAY);
    ASSERT_EQ(meta.GetBaseSampleLocation(1, &offset, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 110u);
    EXPECT_EQ(size, 12u);
    uint32_t count = 0;
    ASSERT_EQ(meta.GetSampleCount(&count), MovAtom::ERROR_OKAY);
    EXPECT_EQ(count, 2u);

    // Whole tables in and out.
    SampleTableAtom vide(VIDE);
    std::set<uint32_t> syncs;
    EXPECT_EQ(vide.GetSyncSamples(&syncs), MovAtom::ERROR_ATOM_NOT_FOUND);
    // The null check comes before the look for the stss, which this table does not have either.
    EXPECT_EQ(vide.GetSyncSamples(nullptr), MovAtom::ERROR_INVALID_ARG);
    std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry> offsets = {{3, 7}};
    ASSERT_EQ(vide.SetCompositionOffsets(&offsets), MovAtom::ERROR_OKAY);
    offsets.clear();
    ASSERT_EQ(vide.GetCompositionOffsets(&offsets), MovAtom::ERROR_OKAY);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets[0].SampleOffset, 7u);
    std::vector<uint8_t> dependencies = {1, 2}, none = {9};
    // An absent sdtp is reported as success with the vector untouched, unlike the absent stss
    // above, which is an error.
    ASSERT_EQ(vide.GetSampleDependencies(&none), MovAtom::ERROR_OKAY);
    EXPECT_EQ(none, std::vector<uint8_t>{9});
    ASSERT_EQ(vide.SetSampleDependencies(&dependencies), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vide.GetSampleDependencies(&none), MovAtom::ERROR_OKAY);
    EXPECT_EQ(none, dependencies);
    const std::set<uint32_t> numbers = {1, 5};
    ASSERT_EQ(vide.SetSyncSamples(&numbers), MovAtom::ERROR_OKAY);
    bool sync = true;
    ASSERT_EQ(vide.IsSyncSample(1, &sync), MovAtom::ERROR_OKAY);
    // Index 1 is sample number 2, which the set {1, 5} does not hold.
    EXPECT_FALSE(sync);
}

// The running sums behind the queries answer what the tables' own lookups answer, on tables
// of many rows, damaged ones (rows that do not ascend, zero-sample rows) included.
TEST(SampleTableAtom, IndexedLookupsMatchTheTables)
{
    // A fixed seed makes the same tables on each run, so a round number in a failure message can
    // be reproduced.
    std::mt19937 random(51u);
    int located = 0, timed = 0;
    for (int round = 0; round < 200; ++round) {
        SampleTableAtom table(VIDE);
        const uint32_t samples = 1 + random() % 300;
        std::vector<uint32_t> sizes(samples);
        for (uint32_t& s : sizes)
            s = 1 + random() % 5000;
        // stsc rows with gaps, repeats and (every few rounds) rows out of order.
        std::vector<uint32_t> stscWords;
        uint32_t rows = 1 + random() % 8, chunk = 1;
        stscWords.push_back(rows);
        for (uint32_t r = 0; r < rows; ++r) {
            // In each fifth round the third row starts one chunk early. After a step of 1 it then
            // repeats the chunk of the row before, and the rows do not ascend.
            stscWords.push_back(round % 5 == 0 && r == 2 ? chunk - 1 : chunk);
            stscWords.push_back(random() % 4 == 0 && round % 3 == 0 ? 0 : 1 + random() % 6);
            stscWords.push_back(1);
            chunk += 1 + random() % 10;
        }
        // Offsets beyond the last row's first chunk give that row a run of chunks. They are 100000
        // apart, more than the 6 * 5000 bytes a chunk can hold here, so a wrong chunk shows in the
        // offset.
        std::vector<uint32_t> stcoWords = {chunk + 20};
        for (uint32_t c = 0; c < chunk + 20; ++c)
            stcoWords.push_back(c * 100000);
        std::vector<uint32_t> sttsWords = {0}, cttsWords = {0};
        // The stts rows add up to exactly the samples. The ctts counts are drawn apart from them
        // (0 to 14), so that table may end early or hold empty rows, and its offsets run from
        // -1000 to 2999.
        for (uint32_t left = samples; left > 0;) {
            const uint32_t n = std::min(left, 1 + uint32_t(random() % 20));
            sttsWords.insert(sttsWords.end(), {n, uint32_t(random() % 3000)});
            cttsWords.insert(cttsWords.end(), {uint32_t(random() % 15), uint32_t(int32_t(random() % 4000) - 1000)});
            ++sttsWords[0];
            ++cttsWords[0];
            left -= n;
        }
        auto pack = [](const std::vector<uint32_t>& w) {
            Bytes out;
            for (uint32_t v : w)
                out = cat({out, be32(v)});
            return out;
        };
        std::vector<uint32_t> stszWords = {0, samples};
        stszWords.insert(stszWords.end(), sizes.begin(), sizes.end());
        const Bytes bytes = stbl({fullBox("stsd", 0, be32(0)), fullBox("stsz", 0, pack(stszWords)), fullBox("stsc", 0, pack(stscWords)),
                                  fullBox("stco", 0, pack(stcoWords)), fullBox("stts", 0, pack(sttsWords)),
                                  fullBox("ctts", 0, pack(cttsWords))});
        ASSERT_EQ(readInto(table, bytes), MovAtom::ERROR_OKAY) << round;
        const SampleToChunkAtom& stsc = table.GetSampleToChunkAtom();
        for (uint32_t s = 0; s < samples + 3; ++s) {
            uint32_t chunkNumber = 0, position = 0;
            // The chunk table's own lookup is the yardstick: it gives the chunk, counted from 1,
            // and the sample's place within it.
            const MovAtom::Error expected = stsc.GetChunkForSample(s, &chunkNumber, &position, nullptr);
            uint64_t chunkOffset = 0, offsetInChunk = 0;
            uint32_t chunkSize = 0, size = 0;
            const MovAtom::Error got = table.GetVideoSampleInfo(s, &chunkOffset, &chunkSize, &offsetInChunk, &size);
            // Only the failure has to agree, not its code; the decode times below must match in
            // the code too.
            if (expected != MovAtom::ERROR_OKAY) {
                EXPECT_NE(got, MovAtom::ERROR_OKAY) << round << " sample " << s;
            } else if (got == MovAtom::ERROR_OKAY) {
                uint64_t wanted = 0;
                ASSERT_EQ(table.GetChunkOffsetAtom().GetChunkOffset(chunkNumber, &wanted), MovAtom::ERROR_OKAY);
                EXPECT_EQ(chunkOffset, wanted) << round << " sample " << s;
                uint64_t before = 0;
                // Adds the sizes from the chunk's first sample, s - position, up to s, the slow
                // way, as a check on the running sums.
                for (uint32_t k = s - position; k < s; ++k)
                    before += sizes[k];
                EXPECT_EQ(offsetInChunk, before) << round << " sample " << s;
                EXPECT_EQ(size, sizes[s]);
                ++located;
            } else {
                // Only a chunk past the offsets or samples past the sizes fail here.
                EXPECT_TRUE(chunkNumber > table.GetChunkOffsetAtom().GetChunkCount() || s - position + 1 > samples ||
                            got == MovAtom::ERROR_INVALID_ARG)
                    << round << " sample " << s;
            }
            uint64_t decode = 0, wantedDecode = 0, composition = 0;
            const MovAtom::Error decodeExpected = table.GetTimeToSampleAtom()->GetDecodeTime(s, &wantedDecode);
            EXPECT_EQ(table.GetDecodeTime(s, &decode), decodeExpected) << round << " sample " << s;
            if (decodeExpected == MovAtom::ERROR_OKAY) {
                EXPECT_EQ(decode, wantedDecode) << round << " sample " << s;
                int64_t offset = 0;
                // The result is left unchecked because the ctts may end before sample s;
                // GetCompositionTime then has to agree with whatever value offset is left with.
                table.GetCompositionOffsetsAtom()->GetOffset(s, &offset);
                ASSERT_EQ(table.GetCompositionTime(s, &composition), MovAtom::ERROR_OKAY);
                // The difference is taken unsigned and then read as signed, since a negative
                // offset can put the composition time below the decode time or even below zero.
                EXPECT_EQ(int64_t(composition - decode), offset) << round << " sample " << s;
                ++timed;
            }
        }
    }
    // Guards against a loop that compares next to nothing: 200 rounds of about 150 samples give
    // some 30000 candidates.
    EXPECT_GT(located, 10000);
    EXPECT_GT(timed, 20000);
}

// Runs of movie fragments appended to a table: their samples' places, times and sync marks; the
// composition and sync tables made when a run first needs them, the samples before listed with
// offset 0 and as sync samples. A table whose constant sample size claims more samples than a
// fragmented file's movie atom holds takes no run (each would get a row), nor does a run of an
// empty size; neither changes the table.
TEST(SampleTableAtom, FragmentRunsAppendTheirSamples)
{
    SampleTableAtom table(VIDE);
    // The child tables are present but empty, as in the movie atom of a fragmented file, and there
    // is no ctts or stss yet.
    ASSERT_EQ(readInto(table, stbl({stsdEmpty, fullBox("stsz", 0, words({0, 0})), fullBox("stsc", 0, words({0})),
                                    fullBox("stco", 0, words({0})), fullBox("stts", 0, words({0}))})),
              MovAtom::ERROR_OKAY);
    const uint32_t sizes1[] = {10, 20}, steps1[] = {512, 512};
    ASSERT_EQ(table.AddFragmentRun(1000, 2, sizes1, steps1, nullptr, nullptr), MovAtom::ERROR_OKAY);
    const uint32_t sizes2[] = {30, 40, 50}, steps2[] = {512, 512, 1024};
    const int32_t offsets2[] = {1024, -512, 0};
    const uint8_t sync2[] = {1, 0, 0};
    // The first run passed null for offsets and sync marks and needed neither table; this one
    // brings both, so the ctts and stss are made now and also cover the two samples already there.
    ASSERT_EQ(table.AddFragmentRun(5000, 3, sizes2, steps2, offsets2, sync2), MovAtom::ERROR_OKAY);
    uint32_t count = 0;
    ASSERT_EQ(table.GetSampleCount(&count), MovAtom::ERROR_OKAY);
    ASSERT_EQ(count, 5u);
    // Within a run the samples lie end to end: 5000, then 5000 + 30, then 5030 + 40.
    const uint64_t places[] = {1000, 1010, 5000, 5030, 5070};
    // Decode times carry on across runs, so the second run starts at 512 + 512 = 1024. The last
    // step, 1024, shows in no decode time, as no sample follows it.
    const uint64_t decode[] = {0, 512, 1024, 1536, 2048};
    const int64_t shift[] = {0, 0, 1024, -512, 0};
    const bool keys[] = {true, true, true, false, false};
    for (uint32_t n = 0; n < 5; ++n) {
        uint64_t offset = 0, ct = 0, dt = 0;
        uint32_t size = 0;
        bool sync = false;
        ASSERT_EQ(table.GetSampleLocation(n, &offset, &size), MovAtom::ERROR_OKAY);
        EXPECT_EQ(offset, places[n]) << n;
        EXPECT_EQ(size, n < 2 ? sizes1[n] : sizes2[n - 2]) << n;
        ASSERT_EQ(table.GetDecodeTime(n, &dt), MovAtom::ERROR_OKAY);
        EXPECT_EQ(dt, decode[n]) << n;
        ASSERT_EQ(table.GetCompositionTime(n, &ct), MovAtom::ERROR_OKAY);
        EXPECT_EQ(int64_t(ct), int64_t(decode[n]) + shift[n]) << n;
        ASSERT_EQ(table.IsSyncSample(n, &sync), MovAtom::ERROR_OKAY);
        EXPECT_EQ(sync, keys[n]) << n;
    }
    const uint32_t empty[] = {0};
    EXPECT_EQ(table.AddFragmentRun(9000, 1, empty, steps1, nullptr, nullptr), MovAtom::ERROR_MALFORMED_ATOM);

    SampleTableAtom claimed(VIDE);
    // Twenty bytes of stsz claim 0x7FFFFFFF samples of 8 bytes. The run's sizes of 10 and 20
    // differ from that constant and sync2 asks for marks, so taking it would mean rows for the
    // samples claimed.
    ASSERT_EQ(readInto(claimed, stbl({stsdEmpty, fullBox("stsz", 0, words({8, 0x7FFFFFFF})), fullBox("stsc", 0, words({0})),
                                      fullBox("stco", 0, words({0})), fullBox("stts", 0, words({0}))})),
              MovAtom::ERROR_OKAY);
    EXPECT_EQ(claimed.AddFragmentRun(1000, 2, sizes1, steps1, nullptr, sync2), MovAtom::ERROR_MALFORMED_ATOM);
    ASSERT_EQ(claimed.GetSampleCount(&count), MovAtom::ERROR_OKAY);
    EXPECT_EQ(count, 0x7FFFFFFFu);
    ASSERT_EQ(table.GetSampleCount(&count), MovAtom::ERROR_OKAY);
    EXPECT_EQ(count, 5u);
}
