// The track atom: children in any order, a foreign 'uuid' box kept byte for byte, the write
// order, the finishing of video, sound and timecode tracks, the sample timing and the
// spherical setters (fixtures of tests/data/make_media_fixtures.py).

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "atoms/TrackAtom.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

Bytes mediaFixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("media/") + QString::fromLatin1(name))));
}

// The position is taken whatever Read returns, so callers can check both that a good read stops at
// the end of the box and that a failed one puts the cursor back.
MovAtom::Error readInto(TrackAtom& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

// Lists the types of the direct children in written order. The walk starts behind the 8-byte
// header and goes from child to child by the big-endian 32-bit size, so grandchildren do not show
// up. A 64-bit size, announced by a size field of 1, is not followed.
std::vector<std::string> childTypes(const Bytes& box)
{
    std::vector<std::string> types;
    for (size_t at = 8; at + 8 <= box.size();) {
        const size_t size = size_t(box[at]) << 24 | size_t(box[at + 1]) << 16 | size_t(box[at + 2]) << 8 | box[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&box[at + 4]), 4);
        // A size below 8 still moves on by a header's length; a size of 0 would otherwise loop for
        // ever.
        at += std::max<size_t>(size, 8);
    }
    return types;
}

} // namespace

TEST(TrackAtom, ChildrenAnyOrderAndForeignUuidKept)
{
    TrackAtom track;
    int64_t position = 0;
    const Bytes shuffled = mediaFixture("trak_shuffled.bin");
    ASSERT_FALSE(shuffled.empty());
    ASSERT_EQ(readInto(track, shuffled, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(shuffled.size()));
    EXPECT_EQ(childTypes(writeOf(track)), (std::vector<std::string>{"tkhd", "mdia"})); // udta skipped
    EXPECT_EQ(track.GetTrackID(), 1u);
    uint32_t count = 0;
    ASSERT_EQ(track.GetSampleCount(&count), MovAtom::ERROR_OKAY);
    EXPECT_EQ(count, 3u);

    // A foreign uuid box survives byte for byte, after the media; a copy outlives its source.
    const Bytes withUuid = mediaFixture("trak_uuid.bin");
    // Held by pointer so that the source can be destroyed before the copy is written; a copy that
    // only shared the uuid bytes would then write from freed memory.
    std::unique_ptr<TrackAtom> source(new TrackAtom);
    ASSERT_EQ(readInto(*source, withUuid), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(*source), withUuid);
    TrackAtom copy(*source);
    source.reset();
    EXPECT_EQ(writeOf(copy), withUuid);
    int64_t mediaTime = -1;
    ASSERT_EQ(copy.GetEditMediaTime(&mediaTime), MovAtom::ERROR_OKAY);
    EXPECT_EQ(mediaTime, 0);
    // Only the spherical setters make a new box; the cube map has no version-1 form.
    ASSERT_EQ(copy.SetStitchingSoftware("Stitcher"), MovAtom::ERROR_OKAY);
    EXPECT_NE(writeOf(copy), withUuid);
    ASSERT_EQ(copy.SetCubemapProjection(0, 0), MovAtom::ERROR_OKAY);
    EXPECT_EQ(copy.GetSphericalVideo1(), nullptr);
    // No uuid box of any kind is written after the cube map: neither the one from the fixture nor
    // the one with the stitching software.
    EXPECT_EQ(childTypes(writeOf(copy)), (std::vector<std::string>{"tkhd", "edts", "mdia"}));
    int32_t projection = 0;
    ASSERT_EQ(copy.GetProjectionType(&projection), MovAtom::ERROR_OKAY);
    EXPECT_EQ(projection, 256);

    // Required children; the cursor goes back.
    TrackAtom refused;
    EXPECT_EQ(readInto(refused, mediaFixture("trak_no_mdia.bin"), &position), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);
    // Five bytes short, the track's own size field claims more than the buffer holds. The read
    // must fail and leave the cursor at 0, not behind the children already read.
    Bytes cut(withUuid.begin(), withUuid.end() - 5);
    EXPECT_EQ(readInto(refused, cut, &position), MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);
}

TEST(TrackAtom, SetUpAndFinish)
{
    TrackAtom video(1);
    // An aspect ratio of 4 to 0 is refused, and the same object can still be set up with a valid
    // one afterwards.
    EXPECT_EQ(video.InitVideo(1440, 1080, 1001, 30000, 4, 0, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(video.InitVideo(1440, 1080, 1001, 30000, 4, 3, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr), MovAtom::ERROR_OKAY);
    // The header holds the display size in 16.16 fixed point. The height stays 1080 and the width
    // is stretched by the aspect ratio: 1440 * 4 / 3 = 1920.
    EXPECT_EQ(video.GetTrackHeader().GetWidth(), 1920u << 16);
    EXPECT_EQ(video.GetTrackHeader().GetHeight(), 1080u << 16);
    const uint32_t size = 100;
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(video.AddVideoChunk(48 + 100 * i, 1, &size, 1001, i % 30 == 0), MovAtom::ERROR_OKAY);
    ASSERT_EQ(video.AddTrackReference(fourCC('t', 'm', 'c', 'd'), 2), MovAtom::ERROR_OKAY);
    // Copied before finishing, so that the same 300 samples can be finished a second time with 0.5
    // instead of 0.0.
    TrackAtom delayed(video);
    ASSERT_EQ(video.FinishVideo(1001, 30000, 0.0), MovAtom::ERROR_OKAY);
    uint64_t duration = 0, trackDuration = 0;
    int64_t mediaTime = -1;
    float rate = 0;
    ASSERT_NE(video.GetEdit(), nullptr);
    ASSERT_EQ(video.GetEdit()->GetTrackDuration(0, &trackDuration), MovAtom::ERROR_OKAY);
    ASSERT_EQ(video.GetEdit()->GetMediaTime(0, &mediaTime), MovAtom::ERROR_OKAY);
    // 300 samples of 1001 ticks make 300300. The media and the movie share the scale 30000 here,
    // so the edit, the media header and the track header all hold this number.
    EXPECT_EQ(trackDuration, 300300u);
    EXPECT_EQ(mediaTime, 0);
    video.GetMediaDuration(&duration);
    EXPECT_EQ(duration, 300300u);
    video.GetTrackHeader().GetDuration(&duration);
    EXPECT_EQ(duration, 300300u);
    uint32_t scale = 0;
    ASSERT_EQ(video.GetMediaTimeScale(&scale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(scale, 30000u);
    EXPECT_EQ(video.GetMediaTimeScale(nullptr), MovAtom::ERROR_INVALID_ARG);
    (void)rate;
    ASSERT_EQ(delayed.FinishVideo(1001, 30000, 0.5), MovAtom::ERROR_OKAY);
    ASSERT_EQ(delayed.GetEditMediaTime(&mediaTime), MovAtom::ERROR_OKAY);
    // The offset is given in seconds: 0.5 * 30000 ticks = 15000 as the start of the edit within
    // the media.
    EXPECT_EQ(mediaTime, 15000);
    EXPECT_EQ(childTypes(writeOf(video)), (std::vector<std::string>{"tkhd", "edts", "mdia", "tref"}));
    uint32_t type = 0, id = 0;
    ASSERT_EQ(video.GetTrackReference(0, &type, &id), MovAtom::ERROR_OKAY);
    EXPECT_EQ(id, 2u);
    // The finishing methods check the kind of the track: a video track refuses the timecode one
    // here and the sound one further down.
    EXPECT_EQ(video.FinishTimeCode(30000, 300300), MovAtom::ERROR_INVALID_OP);

    // Sample timing: 1000 x 1001 at 30000.
    TrackAtom timed;
    ASSERT_EQ(timed.InitVideo(64, 48, 1001, 30000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr), MovAtom::ERROR_OKAY);
    for (uint32_t i = 0; i < 1000; ++i)
        timed.AddVideoChunk(48 + i, 1, &size, 1001, false);
    ASSERT_EQ(timed.FinishVideo(1001, 30000, 0.0), MovAtom::ERROR_OKAY);
    uint32_t each = 0;
    ASSERT_EQ(timed.GetSampleTiming(&each, &scale), MovAtom::ERROR_OKAY);
    // The finer form multiplies both numbers by 1000: 1001 ticks at 30000 become 1001000 at
    // 30000000. The ratio, and so the frame rate, stays the same.
    EXPECT_EQ(each, 1001000u);
    EXPECT_EQ(scale, 30000000u);
    EXPECT_EQ(timed.GetSampleTiming(nullptr, &scale), MovAtom::ERROR_INVALID_ARG);

    // The frame duration is the one most samples have in the time-to-sample table, whatever
    // the media header says: "ffmpeg -t 2 -c copy" of a 30 fps clip at 15360 writes 62 samples
    // of 512 under a media duration of 33280 (65 frames: the source's composition delay). Only
    // a table without usable rows leaves the header's length spread over the samples.
    using Rows = TrackAtom::TimeToSampleRows;
    using Row = TimeToSampleAtom::TimeToSampleTableEntry;
    // Each case gives the table, the number of samples, the header's duration and scale, and the
    // expected timing. In the first, 512 * 1000 = 512000 comes from the table, where the header
    // would give 33280 / 62 = 536.77, rounded to 537. Equal durations are added up over separate
    // rows: 20 + 20 samples of 1001 beat 10 + 25 of 2002, although the largest single row is one
    // of 2002.
    const struct
    {
        const char* what;
        Rows rows;
        uint32_t samples;
        uint64_t mediaDuration;
        uint32_t timeScale;
        uint32_t each, scale;
    } tables[] = {
        {"cut without re-encoding", {Row(62, 512)}, 62, 33280, 15360, 512000, 15360000},
        {"cut, one sample fewer than the header's", {Row(999, 1001)}, 999, 1001000, 30000, 1001000, 30000000},
        {"a short last and a long first sample", {Row(1, 1024), Row(60, 512), Row(1, 256)}, 62, 33280, 15360, 512000,
         15360000},
        {"most samples in rows apart", {Row(20, 1001), Row(10, 2002), Row(20, 1001), Row(25, 2002)}, 75, 110110, 30000,
         1001000, 30000000},
        {"equal shares: the shorter", {Row(5, 3000), Row(5, 1500)}, 10, 22500, 90000, 1500000, 90000000},
        {"rows of no duration are left out", {Row(40, 0), Row(10, 1001)}, 50, 40040, 30000, 1001000, 30000000},
        {"no duration at all: the header's", {Row(62, 0)}, 62, 33280, 15360, 537000, 15360000},
        {"an empty table: the header's", {}, 62, 33280, 15360, 537000, 15360000},
    };
    for (const auto& t : tables) {
        TrackAtom cut;
        ASSERT_EQ(cut.InitVideo(64, 48, 512, t.timeScale, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr), MovAtom::ERROR_OKAY);
        for (uint32_t i = 0; i < t.samples; ++i)
            cut.AddVideoChunk(48 + i, 1, &size, 1, false);
        ASSERT_EQ(cut.FinishVideo(1, t.timeScale, 0.0), MovAtom::ERROR_OKAY);
        // The table and the duration of the case are put in after FinishVideo, which leaves the
        // track with values for samples of one tick each.
        ASSERT_EQ(cut.SetTimeToSampleTable(&t.rows), MovAtom::ERROR_OKAY);
        cut.SetMediaDuration(t.mediaDuration);
        // Through the file as a reader meets it.
        TrackAtom reread;
        ASSERT_EQ(readInto(reread, writeOf(cut)), MovAtom::ERROR_OKAY) << t.what;
        each = scale = 7;
        EXPECT_EQ(reread.GetSampleTiming(&each, &scale), MovAtom::ERROR_OKAY) << t.what;
        EXPECT_EQ(each, t.each) << t.what;
        EXPECT_EQ(scale, t.scale) << t.what;
    }

    // Media durations and time scales of damaged headers (no table to go by): the finer form
    // only where both products fit into 32 bits, a sample of 2^32 ticks or more refused.
    const struct
    {
        // The single sample has the whole duration. 4294967295 * 1000 does not fit into 32 bits,
        // nor does the scale 5000000 * 1000, so the first two cases keep the plain numbers;
        // 4294967 * 1000 = 4294967000 just fits below 2^32 = 4294967296. The last two durations do
        // not fit even unscaled.
        uint64_t mediaDuration;
        uint32_t timeScale;
        MovAtom::Error result;
        uint32_t each, scale;
    } timings[] = {
        {4294967295u, 1, MovAtom::ERROR_OKAY, 4294967295u, 1},
        {1001, 5000000, MovAtom::ERROR_OKAY, 1001, 5000000},
        {1001, 4294967, MovAtom::ERROR_OKAY, 1001000, 4294967000u},
        {4294967296u, 1, MovAtom::ERROR_MALFORMED_ATOM, 7, 7},
        {65008300000000u, 90000, MovAtom::ERROR_MALFORMED_ATOM, 7, 7},
    };
    // An empty table makes GetSampleTiming fall back on the media duration of the header.
    const Rows noRows;
    for (const auto& t : timings) {
        TrackAtom one;
        ASSERT_EQ(one.InitVideo(64, 48, 1001, t.timeScale, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr), MovAtom::ERROR_OKAY);
        one.AddVideoChunk(48, 1, &size, 1001, false);
        ASSERT_EQ(one.FinishVideo(1001, t.timeScale, 0.0), MovAtom::ERROR_OKAY);
        ASSERT_EQ(one.SetTimeToSampleTable(&noRows), MovAtom::ERROR_OKAY);
        one.SetMediaDuration(t.mediaDuration);
        // In the refused cases the 7s must still be there afterwards: a failing call leaves both
        // outputs untouched.
        each = scale = 7;
        EXPECT_EQ(one.GetSampleTiming(&each, &scale), t.result) << t.mediaDuration << " at " << t.timeScale;
        EXPECT_EQ(each, t.each) << t.mediaDuration << " at " << t.timeScale;
        EXPECT_EQ(scale, t.scale) << t.mediaDuration << " at " << t.timeScale;
    }
    // A table's duration stays in the finer form's limits too.
    TrackAtom slow;
    ASSERT_EQ(slow.InitVideo(64, 48, 1001, 600, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr), MovAtom::ERROR_OKAY);
    slow.AddVideoChunk(48, 1, &size, 1, false);
    ASSERT_EQ(slow.FinishVideo(1, 600, 0.0), MovAtom::ERROR_OKAY);
    const Rows longSample{Row(1, 4294967295u)};
    ASSERT_EQ(slow.SetTimeToSampleTable(&longSample), MovAtom::ERROR_OKAY);
    ASSERT_EQ(slow.GetSampleTiming(&each, &scale), MovAtom::ERROR_OKAY);
    // 4294967295 * 1000 would overflow 32 bits, so both numbers stay unscaled, although 600 * 1000
    // alone would fit.
    EXPECT_EQ(each, 4294967295u);
    EXPECT_EQ(scale, 600u);

    // Sound: 100 packets of 1024 at 48 kHz in a 30000 movie.
    TrackAtom sound(2);
    ASSERT_EQ(sound.InitSound(2, 48000, fourCC('m', 'p', '4', 'a')), MovAtom::ERROR_OKAY);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(sound.AddSoundPacket(5000 + 300 * i, 300, 1024), MovAtom::ERROR_OKAY);
    ASSERT_EQ(sound.FinishSound(30000, 0.0), MovAtom::ERROR_OKAY);
    sound.GetMediaDuration(&duration);
    EXPECT_EQ(duration, 102400u);
    sound.GetTrackHeader().GetDuration(&duration);
    // The media counts 100 * 1024 = 102400 in its own scale of 48000, the track header in the
    // movie's scale: 102400 * 30000 / 48000 = 64000.
    EXPECT_EQ(duration, 64000u);
    EXPECT_EQ(video.FinishSound(30000, 0.0), MovAtom::ERROR_INVALID_OP);
    // Packets of their own durations (a shorter last one): the media lasts their sum.
    TrackAtom uneven;
    ASSERT_EQ(uneven.InitSound(2, 48000, fourCC('m', 'p', '4', 'a')), MovAtom::ERROR_OKAY);
    uneven.AddSoundPacket(0, 10, 1024);
    uneven.AddSoundPacket(10, 10, 960);
    ASSERT_EQ(uneven.FinishSound(30000, 0.0), MovAtom::ERROR_OKAY);
    uneven.GetMediaDuration(&duration);
    // 1024 + 960 = 1984, and in the movie's scale 1984 * 30000 / 48000 = 1240. Two packets counted
    // as 1024 each would give 2048 and 1280.
    EXPECT_EQ(duration, 1984u);
    uneven.GetTrackHeader().GetDuration(&duration);
    EXPECT_EQ(duration, 1240u);

    // Timecode: flags 0x0E, volume 0, one sample that spans the video.
    TrackAtom timecode(3);
    ASSERT_EQ(timecode.InitTimeCode(30000, 1001, 30, 64, 48, 0), MovAtom::ERROR_OKAY);
    // Index 2 is the lowest of the three flag bytes. 0x0E leaves bit 0, the enabled flag of a
    // track header, clear.
    EXPECT_EQ(timecode.GetTrackHeader().GetFlags()[2], 0x0E);
    EXPECT_EQ(timecode.GetTrackHeader().GetVolume(), 0);
    ASSERT_EQ(timecode.AddSingleSample(48, 4), MovAtom::ERROR_OKAY);
    ASSERT_EQ(timecode.FinishTimeCode(30000, 300300), MovAtom::ERROR_OKAY);
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> rows;
    TrackAtom reread;
    ASSERT_EQ(readInto(reread, writeOf(timecode)), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(reread), writeOf(timecode));
    int32_t tcScale = 0;
    ASSERT_EQ(reread.GetTimeCodeTimeScale(&tcScale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(tcScale, 30000);

    // Metadata: its duration spread over its samples.
    TrackAtom metadata(4);
    ASSERT_EQ(metadata.InitMetadata(), MovAtom::ERROR_OKAY);
    char name[255];
    ASSERT_EQ(metadata.GetHandlerName(name), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(name, "Vexan MET");
    metadata.AddBaseSample(100, 8);
    metadata.AddBaseSample(108, 8);
    ASSERT_EQ(metadata.FinishMetadata(30000, 2002), MovAtom::ERROR_OKAY);
    ASSERT_EQ(metadata.GetSampleTiming(&each, &scale), MovAtom::ERROR_OKAY);
    // 2002 ticks over 2 samples are 1001 each, given in the finer form, times 1000.
    EXPECT_EQ(each, 1001000u);
    EXPECT_EQ(scale, 30000000u);

    std::string printed;
    timecode.PrintToString(&printed, 0);
    // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
    // nested media atom is indented by one more bar and tab.
    EXPECT_EQ(printed.rfind("***** TrackAtom Begin\n|\tSize: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("|\t***** MediaAtom Begin"), std::string::npos);
}
