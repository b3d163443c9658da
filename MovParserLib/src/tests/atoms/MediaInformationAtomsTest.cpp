// The media information atoms: every operation of the interface answers, per kind and with or
// without a sample table, with the table's own result or its fixed code; the three kinds read
// their children in any order (tests/data/make_media_fixtures.py), write them in their fixed
// order with default headers where a file had none, and copy deeply.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "atoms/MediaInformationAtoms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Checks the media information atoms from three sides: how each operation is answered, how
// children are read, written and copied, and how broken sizes are refused. Small sample tables
// built in code feed the first test, which puts the same call to an atom and to a separate copy of
// its table, then compares result codes and written bytes. The second test reads boxes from
// fixture files, writes them back and compares child order and bytes, also for copies. The last
// one damages the sizes of a good fixture and expects a failed read with the cursor back at the
// start.
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');

// Looks the name up under media/ in the test data. The tests that index into or cut the returned
// bytes first assert that they are not empty, as fixed indices would be out of range on an empty
// array.
Bytes mediaFixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("media/") + QString::fromLatin1(name))));
}

// Two chunks of one sample each, 1001 ticks long at a scale of 30000. Index 1, which the rows
// below ask for, is therefore the last valid one: offset 2000, 200 bytes, not a sync sample.
std::unique_ptr<SampleTableAtom> videoTable()
{
    std::unique_ptr<SampleTableAtom> t(new SampleTableAtom(VIDE));
    t->AddVideoSampleDescription(64, 48, 1001, 30000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr);
    const uint32_t sizes[] = {100, 200};
    t->AddVideoChunk(1000, 1, &sizes[0], 1001, true);
    t->AddVideoChunk(2000, 1, &sizes[1], 1001, false);
    return t;
}

// One run of 1024 stereo frames starting at offset 5000. The rows ask for indices 1 and 3, which
// both lie inside the run.
std::unique_ptr<SampleTableAtom> soundTable()
{
    std::unique_ptr<SampleTableAtom> t(new SampleTableAtom(SOUN));
    t->AddSoundSampleDescription(2, 48000, fourCC('s', 'o', 'w', 't'));
    t->AddSoundFrames(5000, 1024);
    return t;
}

// A single 4-byte sample at offset 48. The sample and its duration are added by separate calls,
// and index 0 is the one valid index, so the base media rows ask for that.
std::unique_ptr<SampleTableAtom> timecodeTable()
{
    std::unique_ptr<SampleTableAtom> t(new SampleTableAtom(TMCD));
    t->AddTimeCodeSampleDescription(25, 1, 25);
    t->AddSingleSample(48, 4);
    t->AddSampleDuration(50);
    return t;
}

// The four atoms of one round: the base class and the three kinds.
struct Kinds
{
    // The member order matches the columns of Row::answers and the loop index k: 0 base, 1 video,
    // 2 sound, 3 base media. Moving one means moving all three together.
    MediaInformationAtom base;
    VideoMediaInformationAtom video;
    SoundMediaInformationAtom sound;
    BaseMediaInformationAtom media;
};

} // namespace

// One row per operation: what the base class and the video, sound and base media kinds answer.
// "T<n>": the sample table's own result with a table, n without one; "<n>": n always.
TEST(MediaInformationAtom, EveryOperationOfEveryKind)
{
    // The lambdas capture these outputs by reference, so all rows share them and nothing resets
    // them in between. Each Set row passes in what the Get row above it left in the container;
    // swapping the two rows would change the input of the Set.
    uint64_t u64a = 0, u64b = 0, u64c = 0;
    uint32_t u32a = 0, u32b = 0;
    int32_t i32a = 0, i32b = 0;
    int16_t i16 = 0;
    uint16_t u16[4] = {};
    uint8_t u8 = 0;
    bool flag = false;
    char name[8];
    std::set<uint32_t> syncs;
    std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry> offsets;
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> durations;
    std::vector<uint8_t> dependencies;
    struct Row
    {
        const char* name;
        // onAtom and onTable hold the same call with the same arguments, once for an atom and once
        // for a plain table, so the two results can be compared directly.
        std::function<int(MediaInformationAtom&)> onAtom;
        std::function<int(SampleTableAtom&)> onTable;
        const char* answers[4]; // base, video, sound, base media
    };
// Pastes one call expression into both lambdas; int() brings differing return types to one type.
// In the GetTimeCodeDescription row the word name inside the call still means the local char
// buffer, because macro parameters are not replaced inside a substituted argument.
#define ROW(name, call, b, v, s, m)                                                                                       \
    Row                                                                                                                  \
    {                                                                                                                    \
        name, [&](MediaInformationAtom& a) { return int(a.call); }, [&](SampleTableAtom& a) { return int(a.call); },     \
        {                                                                                                                \
            b, v, s, m                                                                                                   \
        }                                                                                                                \
    }
    // The numbers are error code values; the checks after the loop show 2 as ERROR_INVALID_RET_VAL
    // and 9 as ERROR_UNIMPLEMENTED_FUNCTION. The GetSyncSamples row, for example, reads: base
    // gives 2, video gives the table's result or 0 without a table, sound gives 9 even with a
    // table, base media gives 2.
    const Row rows[] = {
        ROW("GetVideoSampleInfo", GetVideoSampleInfo(1, &u64a, &u32a, &u64b, &u32b), "2", "T2", "2", "2"),
        ROW("GetVideoSampleInfoEx", GetVideoSampleInfoEx(1, &u64a, &u32a, &u64b, &u64c, &flag), "2", "T2", "2", "2"),
        ROW("GetSoundSampleInfo", GetSoundSampleInfo(3, &u64a, &u32a, &u64b, &u32b), "2", "2", "T2", "2"),
        ROW("GetSoundSampleLocation", GetSoundSampleLocation(3, &u64a, &u32a), "2", "2", "T2", "2"),
        ROW("GetSoundChunkInfo", GetSoundChunkInfo(0, &u64a, &u32a), "2", "2", "T2", "2"),
        ROW("GetSyncSamples", GetSyncSamples(&syncs), "2", "T0", "9", "2"),
        ROW("SetSyncSamples", SetSyncSamples(&syncs), "2", "T0", "9", "2"),
        ROW("GetCompositionOffsets", GetCompositionOffsets(&offsets), "2", "T0", "9", "2"),
        ROW("SetCompositionOffsets", SetCompositionOffsets(&offsets), "2", "T0", "9", "2"),
        ROW("GetSampleDependencies", GetSampleDependencies(&dependencies), "2", "T0", "9", "2"),
        ROW("SetSampleDependencies", SetSampleDependencies(&dependencies), "2", "T0", "9", "2"),
        ROW("GetTimeToSampleTable", GetTimeToSampleTable(&durations), "2", "T0", "9", "2"),
        ROW("SetTimeToSampleTable", SetTimeToSampleTable(&durations), "2", "T0", "9", "2"),
        ROW("GetSampleAtTime", GetSampleAtTime(1500, &u32a), "2", "T2", "T2", "2"),
        ROW("GetSampleSize", GetSampleSize(1, &u32a), "2", "T2", "2", "2"),
        ROW("GetCompositionTime", GetCompositionTime(1, &u64a), "2", "T2", "T2", "2"),
        ROW("GetDecodeTime", GetDecodeTime(1, &u64a), "2", "T2", "T2", "2"),
        ROW("IsSyncSample", IsSyncSample(1, &flag), "2", "T0", "T0", "2"),
        ROW("GetSampleDeltaRange", GetSampleDeltaRange(&u32a, &u32b), "2", "T2", "T2", "2"),
        ROW("GetConstantSampleDuration", GetConstantSampleDuration(&u32a), "2", "T2", "T2", "2"),
        ROW("GetDataFormat", GetDataFormat(&u32a), "2", "T2", "T2", "2"),
        ROW("GetSampleCount", GetSampleCount(&u32a), "2", "T2", "T2", "T2"),
        ROW("GetSoundChannelCount", GetSoundChannelCount(&i32a), "2", "2", "T2", "2"),
        ROW("GetSoundSampleRate", GetSoundSampleRate(&i32a), "2", "2", "T2", "2"),
        ROW("GetSoundBytesPerSample", GetSoundBytesPerSample(&i32a), "2", "2", "T2", "2"),
        ROW("GetSoundBitsPerSample", GetSoundBitsPerSample(&i16), "2", "2", "T2", "2"),
        ROW("GetSoundBytesPerFrame", GetSoundBytesPerFrame(&u32a), "2", "2", "T2", "2"),
        ROW("GetColorParameters", GetColorParameters(&u16[0], &u16[1], &u16[2], &u16[3]), "2", "T2", "2", "2"),
        ROW("GetPixelAspect", GetPixelAspect(&i32a, &i32b), "2", "T2", "2", "2"),
        ROW("GetSoundCompressionId", GetSoundCompressionId(&i16), "2", "2", "T2", "2"),
        ROW("GetTimeCodeDescription", GetTimeCodeDescription(&i32a, &i32b, &u8, name, 8), "2", "2", "2", "T2"),
        ROW("GetFirstSampleInfo", GetFirstSampleInfo(&u64a, &u32a, &u64b, &u32b), "2", "2", "2", "T2"),
        ROW("GetBaseSampleInfo", GetBaseSampleInfo(0, &u64a, &u32a, &u64b, &u32b), "2", "2", "2", "T2"),
        ROW("GetBaseSampleLocation", GetBaseSampleLocation(0, &u64a, &u32a), "2", "2", "2", "T2"),
        ROW("GetBaseSampleInfoEx", GetBaseSampleInfoEx(0, &u64a, &u32a, &u64b), "2", "2", "2", "T2"),
        ROW("AddBaseSample", AddBaseSample(7000, 4), "2", "2", "2", "T2"),
        ROW("GetTimeCodeTimeScale", GetTimeCodeTimeScale(&i32a), "2", "2", "2", "T10"),
        ROW("GetTimeCodeFrameDuration", GetTimeCodeFrameDuration(&i32a), "2", "2", "2", "T10"),
        ROW("GetTimeCodeFrameCount", GetTimeCodeFrameCount(&u8), "2", "2", "2", "T10"),
    };
#undef ROW
    for (const Row& row : rows) {
        for (bool withTable : {false, true}) {
            // Fresh atoms and tables for each row and pass: operations such as SetSyncSamples and
            // AddBaseSample change the table and would otherwise influence the rows after them.
            Kinds kinds;
            if (withTable) {
                kinds.video.Table = videoTable();
                kinds.sound.Table = soundTable();
                kinds.media.Table = timecodeTable();
            }
            MediaInformationAtom* atoms[] = {&kinds.base, &kinds.video, &kinds.sound, &kinds.media};
            // The copies are taken before any call reaches the atoms, so a changing operation runs
            // once on the atom's table and once on the copy, from the same starting state. Entry 0
            // stays null because the base class is given no table, and without tables the loop
            // does not run, as there would be nothing to dereference.
            std::unique_ptr<SampleTableAtom> directs[4];
            for (int k = 1; k < 4 && withTable; ++k)
                directs[k].reset(new SampleTableAtom(*atoms[k]->GetSampleTable()));
            for (int k = 0; k < 4; ++k) {
                const std::string answer = row.answers[k];
                const std::string what = std::string(row.name) + " kind " + std::to_string(k) + (withTable ? " with table" : "");
                const int got = row.onAtom(*atoms[k]);
                // Takes the fixed number when the answer has no T or there is no table to ask.
                // "T10" without a table is cut to "10" and compared as 10; "2" is compared as 2 in
                // both passes. With a table, the digits after T are ignored.
                if (answer[0] != 'T' || !withTable || k == 0) {
                    EXPECT_EQ(got, std::stoi(answer[0] == 'T' ? answer.substr(1) : answer)) << what;
                } else {
                    // The same question asked of a copy of the table (made before) directly.
                    EXPECT_EQ(got, row.onTable(*directs[k])) << what;
                    // Equal codes alone would not show that the atom really changed its table.
                    // After AddBaseSample(7000, 4), both tables must hold the added sample and so
                    // write the same bytes.
                    const SampleTableAtom& direct = *directs[k];
                    SampleTableAtom afterwards(direct);
                    EXPECT_EQ(writeOf(*atoms[k]->GetSampleTable()), writeOf(afterwards)) << what;
                }
            }
        }
    }

    // The rest: media type, auxiliary atom, further sync and count answers.
    Kinds bare;
    // The media type follows the table: it is 0 here without one, and SOUN further down once a
    // sound table is set.
    EXPECT_EQ(bare.base.GetMediaType(), 0u);
    EXPECT_EQ(bare.video.GetMediaType(), 0u);
    EXPECT_EQ(bare.base.GetAuxiliaryAtom(), 2u);
    EXPECT_EQ(bare.video.GetAuxiliaryAtom(), 0u);
    EXPECT_EQ(bare.sound.GetAuxiliaryAtom(), 0u);
    EXPECT_EQ(bare.media.GetAuxiliaryAtom(), 2u);
    // Cleared first because the rows above wrote to it; the true below can then come from this
    // call alone. Without a table, any index such as 5 counts as a sync sample.
    flag = false;
    EXPECT_EQ(bare.video.IsSyncSample(5, &flag), MovAtom::ERROR_OKAY);
    EXPECT_TRUE(flag);
    // A null output is refused although there is no table, while the same call with a valid
    // pointer succeeds in the rows above. The argument check therefore comes before the answer for
    // a missing table.
    EXPECT_EQ(bare.sound.IsSyncSample(5, nullptr), MovAtom::ERROR_INVALID_ARG);
    EXPECT_FALSE(bare.base.HasSamples() || bare.video.HasSamples() || bare.sound.HasSamples() || bare.media.HasSamples());
    EXPECT_EQ(bare.sound.GetSoundExtensionAtom(fourCC('c', 'h', 'a', 'n'), nullptr, 0, &u64a), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(bare.sound.ReservedSoundQuery1(), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(bare.media.GetBaseSampleInfo2(0, &u64a, &u32a, &u64b, &u32b, nullptr), MovAtom::ERROR_INVALID_RET_VAL);
    // Untouched outputs of an operation that is not forwarded.
    syncs = {42};
    bare.sound.Table = soundTable();
    // A table is present now, so this code does not come from a missing table: the sound kind
    // refuses the call itself, and the marker 42 must survive.
    EXPECT_EQ(bare.sound.GetSyncSamples(&syncs), MovAtom::ERROR_UNIMPLEMENTED_FUNCTION);
    EXPECT_EQ(syncs, std::set<uint32_t>{42});
    EXPECT_EQ(bare.sound.GetSampleSize(0, &u32a), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_TRUE(bare.sound.HasSamples());
    EXPECT_EQ(bare.sound.GetMediaType(), SOUN);
    // Without a table the same query gave ERROR_INVALID_RET_VAL above; the changed code shows that
    // the call now gets past the check for a table.
    EXPECT_EQ(bare.sound.GetSoundExtensionAtom(fourCC('c', 'h', 'a', 'n'), nullptr, 0, &u64a), MovAtom::ERROR_INVALID_ARG);
    // A table without samples has none.
    bare.video.Table.reset(new SampleTableAtom(VIDE));
    EXPECT_FALSE(bare.video.HasSamples());
    bare.media.Table = timecodeTable();
    // The last output may be null. The offset checked next is the 48 passed to AddSingleSample in
    // timecodeTable().
    EXPECT_EQ(bare.media.GetBaseSampleInfo2(0, &u64a, &u32a, &u64b, &u32b, nullptr), MovAtom::ERROR_OKAY);
    EXPECT_EQ(u64a, 48u);
}

// Writing uses the kind's own child order whatever the order in the file was. Fixtures already in
// that order must come back byte for byte, while the shuffled one is compared by child types and
// size.
TEST(MediaInformationAtom, KindsReadInAnyOrderAndWriteInTheirOwn)
{
    // Video: dinf, stbl, free, hdlr, vmhd read back as vmhd, hdlr, dinf, stbl.
    const Bytes shuffled = mediaFixture("minf_video_shuffled.bin");
    ASSERT_FALSE(shuffled.empty());
    FileBuffer b;
    fill(b, shuffled);
    // Held by pointer so that it can be destroyed before its copies are written further down.
    std::unique_ptr<VideoMediaInformationAtom> video(new VideoMediaInformationAtom);
    ASSERT_EQ(video->Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), int64_t(shuffled.size()));
    ASSERT_NE(video->Table, nullptr);
    ASSERT_NE(video->DataInformation, nullptr);
    EXPECT_EQ(video->Handler.GetComponentType(), fourCC('d', 'h', 'l', 'r'));
    const Bytes written = writeOf(*video);
    // Lists the four-letter types of the direct children. It starts behind the 8-byte minf header,
    // reads each big-endian 32-bit size and type, and steps on by that size. The step is at least
    // 8, so a size of 0 cannot stall the loop, and the loop condition keeps all eight header bytes
    // inside the array.
    auto childTypes = [](const Bytes& minf) {
        std::vector<std::string> types;
        for (size_t at = 8; at + 8 <= minf.size();) {
            const size_t size = size_t(minf[at]) << 24 | size_t(minf[at + 1]) << 16 | size_t(minf[at + 2]) << 8 | minf[at + 3];
            types.emplace_back(reinterpret_cast<const char*>(&minf[at + 4]), 4);
            at += std::max<size_t>(size, 8);
        }
        return types;
    };
    EXPECT_EQ(childTypes(written), (std::vector<std::string>{"vmhd", "hdlr", "dinf", "stbl"}));
    // The difference is one whole box: 8 header bytes plus 4 bytes of payload. Any other change in
    // size would mean that a child was lost or rewritten differently.
    EXPECT_EQ(written.size(), shuffled.size() - 12); // the 'free' is not kept
    uint64_t offset = 0;
    uint32_t size = 0;
    // The outputs that are not wanted may be null. Index 2 is the third sample of the fixture's
    // table.
    ASSERT_EQ(video->GetVideoSampleInfoEx(2, &offset, &size, nullptr, nullptr, nullptr), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 2048u);
    EXPECT_EQ(size, 300u);
    // Read again into the same atom: one dinf and one table, the same bytes.
    fill(b, shuffled);
    ASSERT_EQ(video->Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(*video), written);
    // A copy outlives its source.
    VideoMediaInformationAtom copy(*video);
    VideoMediaInformationAtom assigned;
    assigned = *video;
    // Destroying the source before writing makes a copy that merely shared its table or data
    // information fail here, since those would be gone.
    video.reset();
    EXPECT_EQ(writeOf(copy), written);
    EXPECT_EQ(writeOf(assigned), written);
    std::string printed;
    copy.PrintToString(&printed, 0);
    // rfind with start position 0 can match at the beginning only, so this tests a prefix. Each
    // nesting level adds one "|\t" to the lines of the inner atom.
    EXPECT_EQ(printed.rfind("***** VideoMediaInformationAtom Begin\n|\t***** MediaInformationAtom Begin\n|\t|\tSize: ", 0), 0u)
        << printed;
    EXPECT_NE(printed.find("|\t***** SampleTableAtom Begin"), std::string::npos);
    // 36 is the length of the closing line including its newline; it has to change together with
    // the class name in the text.
    EXPECT_EQ(printed.substr(printed.size() - 36), "***** VideoMediaInformationAtom End\n");

    // Video without vmhd fails with the cursor back; a bare one has no samples.
    VideoMediaInformationAtom failing;
    fill(b, mediaFixture("minf_video_no_vmhd.bin"));
    EXPECT_EQ(failing.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(b.GetPosition(), 0);
    const Bytes bare = mediaFixture("minf_video_bare.bin");
    fill(b, bare);
    VideoMediaInformationAtom bareVideo;
    ASSERT_EQ(bareVideo.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_FALSE(bareVideo.HasSamples());
    // Without a handler reference (as in ISO files) none is written back: a reader would take a
    // written one as the track's kind.
    EXPECT_EQ(writeOf(bareVideo), bare);

    const Bytes sound = mediaFixture("minf_sound_no_hdlr.bin");
    fill(b, sound);
    SoundMediaInformationAtom soun;
    ASSERT_EQ(soun.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(childTypes(writeOf(soun)), (std::vector<std::string>{"smhd", "dinf", "stbl"}));
    EXPECT_EQ(writeOf(soun), sound);
    // Copies through a temporary to check that the absence of a handler is copied too, rather than
    // replaced by a default one.
    EXPECT_EQ(writeOf(*std::make_unique<SoundMediaInformationAtom>(soun)), sound); // the copy keeps it so
    int32_t rate = 0;
    ASSERT_EQ(soun.GetSoundSampleRate(&rate), MovAtom::ERROR_OKAY);
    // The rate is 16.16 fixed point. 48000 << 16 is 3145728000, more than an int32_t can hold as a
    // positive number, so the comparison is made on the unsigned bits.
    EXPECT_EQ(uint32_t(rate), 48000u << 16);
    EXPECT_EQ(soun.GetMediaType(), SOUN);
    VideoMediaInformationAtom wrongKind;
    fill(b, sound);
    EXPECT_EQ(wrongKind.Read(b), MovAtom::ERROR_ATOM_READ_FAILED); // no vmhd

    // Base media: read for its handler type; without gmhd it gets the 32-byte default; without
    // hdlr none is written.
    const Bytes tmcd = mediaFixture("minf_tmcd.bin");
    fill(b, tmcd);
    BaseMediaInformationAtom media;
    // The second argument is the handler type of the media, not the type of the box as in
    // MovAtom::ReadTyped; GetMediaType returns it afterwards.
    ASSERT_EQ(media.ReadTyped(b, TMCD), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(media), tmcd);
    EXPECT_EQ(media.GetMediaType(), TMCD);
    int32_t scale = 0;
    ASSERT_EQ(media.GetTimeCodeTimeScale(&scale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(scale, 25);
    const Bytes noGmhd = mediaFixture("minf_tmcd_no_gmhd.bin");
    fill(b, noGmhd);
    BaseMediaInformationAtom media2;
    ASSERT_EQ(media2.ReadTyped(b, TMCD), MovAtom::ERROR_OKAY);
    const Bytes withDefault = writeOf(media2);
    // Exactly the default gmhd is added; the other children keep their sizes.
    EXPECT_EQ(withDefault.size(), noGmhd.size() + 32);
    EXPECT_EQ(childTypes(withDefault), (std::vector<std::string>{"gmhd", "hdlr", "dinf", "stbl"}));
    // Despite the variable's name these bytes still contain the hdlr. They record what media2
    // writes before its copy is changed, for the comparison at the end.
    Bytes noHandler = writeOf(media2);
    BaseMediaInformationAtom media3(media2);
    // Here the handler can be emptied. Writing then leaves the hdlr out and keeps the order of the
    // remaining children.
    media3.Handler.reset();
    EXPECT_EQ(childTypes(writeOf(media3)), (std::vector<std::string>{"gmhd", "dinf", "stbl"}));
    EXPECT_EQ(writeOf(media2), noHandler); // the copy's change leaves the source alone
}

TEST(MediaInformationAtom, HostileChildrenAreRefused)
{
    Bytes shuffled = mediaFixture("minf_video_shuffled.bin");
    ASSERT_FALSE(shuffled.empty());
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    Bytes pastEnd = shuffled;
    // Raises the lowest byte of the big-endian size, so the box claims 40 bytes more than the
    // buffer holds.
    pastEnd[3] = uint8_t(pastEnd[3] + 40); // the minf runs past the buffer
    Bytes childPast = shuffled;
    // The child's size field starts at byte 8, behind the minf header, so byte 10 counts in units
    // of 256 and the value 2 claims at least 512 bytes. The 1024 zero bytes added next let that
    // child fit into the buffer, which leaves the end of the minf as the limit it breaks.
    childPast[8 + 2] = 2; // the dinf (first child) runs past the minf
    childPast.resize(childPast.size() + 1024, 0);
    Bytes zero = shuffled;
    zero[0] = zero[1] = zero[2] = zero[3] = 0;
    // The cut case keeps the size stated in the header but supplies just the first 100 bytes.
    const Case cases[] = {{"minf past the buffer", pastEnd}, {"child past the minf", childPast}, {"zero size", zero},
                          {"cut", Bytes(shuffled.begin(), shuffled.begin() + 100)}};
    for (const Case& c : cases) {
        FileBuffer b;
        fill(b, c.bytes);
        VideoMediaInformationAtom video;
        // All four cases give the same code, including the zero size, for which a plain
        // MovAtom::Read reports ERROR_ZERO_SIZE_ATOM.
        EXPECT_EQ(video.Read(b), MovAtom::ERROR_ATOM_READ_FAILED) << c.what;
        EXPECT_EQ(b.GetPosition(), 0) << c.what;
        BaseMediaInformationAtom media;
        // Reads the same buffer without filling it again, which works because the failed video
        // read put the cursor back to 0.
        EXPECT_EQ(media.ReadTyped(b, TMCD), MovAtom::ERROR_ATOM_READ_FAILED) << c.what;
        EXPECT_EQ(b.GetPosition(), 0) << c.what;
    }
}
