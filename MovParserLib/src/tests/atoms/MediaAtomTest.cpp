// The media atom: the handler subtype picks the media information class on read and on copy,
// children stand in any order, new video, sound, timecode and metadata media are set up, and
// the guarded operations answer with their codes (fixtures of tests/data/make_media_fixtures.py).

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "atoms/MediaAtom.h"
#include "atoms/TrackAtom.h"
#include "tables/SoundSampleDescription.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Packed four-character codes, compared below with the subtypes and handler types that the atoms
// report.
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t META = fourCC('m', 'e', 't', 'a');

// Gives the whole content of one file below media/ in the test data. The tests compute offsets
// into these bytes, so a fixture that is rebuilt must keep its leading layout.
Bytes mediaFixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("media/") + QString::fromLatin1(name))));
}

// Reads one media atom from a buffer that lives only inside this call, so whatever a test checks
// afterwards must be held by the atom itself. The position is taken after a failed read too, which
// lets callers see whether the cursor was put back.
MovAtom::Error readInto(MediaAtom& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

} // namespace

// Uses mdia_usual.bin as the reference: other fixtures are compared with it after writing, and the
// damaged inputs at the end are made from it by changing a few bytes.
TEST(MediaAtom, HandlerSubtypePicksTheMediaInformation)
{
    const Bytes usual = mediaFixture("mdia_usual.bin");
    // The damaged copies further down cut ten bytes off the end and write at fixed offsets, so the
    // test must stop here when there are no bytes.
    ASSERT_FALSE(usual.empty());
    MediaAtom a, b;
    int64_t position = 0;
    ASSERT_EQ(readInto(a, usual), MovAtom::ERROR_OKAY);
    ASSERT_EQ(readInto(b, mediaFixture("mdia_shuffled.bin"), &position), MovAtom::ERROR_OKAY);
    // Both fixtures have the same length, and the cursor must end exactly behind the atom whatever
    // the order of its children.
    EXPECT_EQ(position, int64_t(usual.size()));
    EXPECT_EQ(writeOf(a), usual);
    // The writer has one fixed child order, so the shuffled input comes out as the usual bytes and
    // not as it was read.
    EXPECT_EQ(writeOf(b), usual);
    EXPECT_NE(dynamic_cast<const VideoMediaInformationAtom*>(b.GetMediaInformation()), nullptr);
    uint32_t type = 0, count = 0, scale = 0;
    ASSERT_EQ(b.GetMediaType(&type), MovAtom::ERROR_OKAY);
    EXPECT_EQ(type, VIDE);
    ASSERT_EQ(b.GetSampleCount(&count), MovAtom::ERROR_OKAY);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(b.GetMediaTimeScale(&scale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(scale, 30000u);
    char name[255];
    ASSERT_EQ(b.GetHandlerName(name), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(name, "Video");

    // Without hdlr: no handler, no media information, written back with the mdhd alone.
    MediaAtom bare;
    ASSERT_EQ(readInto(bare, mediaFixture("mdia_no_hdlr.bin")), MovAtom::ERROR_OKAY);
    EXPECT_EQ(bare.GetHandler(), nullptr);
    EXPECT_EQ(bare.GetMediaInformation(), nullptr);
    // The 8 bytes of the atom's own size and type, then a version 0 mdhd of 32 bytes: 12 for its
    // header and 20 for its fields.
    EXPECT_EQ(writeOf(bare).size(), 8u + 32u);
    // An unknown subtype keeps its handler and drops the minf.
    MediaAtom subtitles;
    ASSERT_EQ(readInto(subtitles, mediaFixture("mdia_subt.bin")), MovAtom::ERROR_OKAY);
    ASSERT_NE(subtitles.GetHandler(), nullptr);
    EXPECT_EQ(subtitles.GetHandler()->GetComponentSubtype(), fourCC('s', 'u', 'b', 't'));
    EXPECT_EQ(subtitles.GetMediaInformation(), nullptr);

    // A metadata medium copies as base media information and writes the source's bytes after
    // the source is gone.
    const Bytes meta = mediaFixture("mdia_meta.bin");
    // Held by pointer so that it can be destroyed before the copies are examined. A copy that
    // shared children with its source would then be left with dangling pointers.
    std::unique_ptr<MediaAtom> source(new MediaAtom);
    ASSERT_EQ(readInto(*source, meta), MovAtom::ERROR_OKAY);
    EXPECT_EQ(writeOf(*source), meta);
    MediaAtom copy(*source);
    MediaAtom assigned;
    assigned = *source;
    source.reset();
    EXPECT_NE(dynamic_cast<const BaseMediaInformationAtom*>(copy.GetMediaInformation()), nullptr);
    EXPECT_EQ(writeOf(copy), meta);
    EXPECT_EQ(writeOf(assigned), meta);
    EXPECT_TRUE(copy.HasSamples());

    // Hostile: no mdhd, a child past the atom, an atom past the buffer.
    Bytes cut(usual.begin(), usual.end() - 10);
    // The mdhd is the first child: bytes 0 to 7 are the mdia header, 8 to 11 the child's size and
    // 12 to 15 its type. Only the type changes, so the sizes still add up and the read fails for
    // want of a header alone.
    Bytes noHeader = usual;
    std::memcpy(&noHeader[12], "mdhx", 4);
    Bytes childPast = usual;
    // Offset 40 is where the hdlr starts, behind the 8-byte header and the 32-byte mdhd. Its size
    // is big-endian, so a 4 in the third byte adds 4 * 256 = 1024 to the claimed length.
    childPast[8 + 32 + 2] = 4; // the hdlr runs past the mdia
    // The padding makes the buffer longer than the enlarged hdlr claims. The read must therefore
    // fail on the end of the mdia, not on the end of the data.
    childPast.resize(childPast.size() + 2048, 0);
    for (const Bytes& bytes : {cut, noHeader, childPast}) {
        MediaAtom atom;
        EXPECT_EQ(readInto(atom, bytes, &position), MovAtom::ERROR_ATOM_READ_FAILED);
        // A refused read puts the cursor back to where the atom began, so that the caller can go
        // on from a known place.
        EXPECT_EQ(position, 0);
    }
}

// Sets up one medium of each kind and checks both what its own calls store and that calls meant
// for another kind are refused. The video atom stays in use to the end, where it has to refuse a
// metadata duration.
TEST(MediaAtom, NewMediaAndTheirSamples)
{
    MediaAtom video;
    ASSERT_EQ(video.InitVideo(1920, 1080, 1001, 30000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, "H.264"), MovAtom::ERROR_OKAY);
    // Set-up works once per atom. Neither a repeated call nor one for another kind may replace the
    // medium, and the time scale read below is still 30000, not the 48000 of the refused sound
    // call.
    EXPECT_EQ(video.InitVideo(1920, 1080, 1001, 30000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, "H.264"),
              MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(video.InitSound(2, 48000, fourCC('s', 'o', 'w', 't')), MovAtom::ERROR_MALFORMED_ATOM);
    uint32_t scale = 0;
    video.GetMediaTimeScale(&scale);
    EXPECT_EQ(scale, 30000u);
    auto* info = dynamic_cast<VideoMediaInformationAtom*>(video.GetMediaInformation());
    ASSERT_NE(info, nullptr);
    // This handler belongs to the media information and describes the data (dhlr, alis). It is a
    // different object from the media handler that GetHandler returns.
    EXPECT_EQ(info->Handler.GetComponentType(), fourCC('d', 'h', 'l', 'r'));
    EXPECT_EQ(info->Handler.GetComponentSubtype(), fourCC('a', 'l', 'i', 's'));
    ASSERT_NE(info->DataInformation, nullptr);
    // 8 bytes of dinf header, 16 of dref (12 of header and a 4-byte count) and one empty alis
    // entry of 12 make 36.
    EXPECT_EQ(info->DataInformation->GetSize(), 36u);
    const uint32_t sizes[] = {500};
    // One sync sample of 500 bytes at file offset 48, lasting 1001 units of the 30000 scale. The
    // sound and single-sample calls after it must be refused because the medium is video.
    ASSERT_EQ(video.AddVideoChunk(48, 1, sizes, 1001, true), MovAtom::ERROR_OKAY);
    EXPECT_EQ(video.AddSoundFrames(48, 10), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(video.AddSingleSample(48, 4), MovAtom::ERROR_MALFORMED_ATOM);
    uint64_t offset = 0;
    uint32_t size = 0;
    bool sync = false;
    // Sample indices start at 0 here, and null stands for the results the caller does not want.
    ASSERT_EQ(video.GetVideoSampleInfoEx(0, &offset, &size, nullptr, nullptr, &sync), MovAtom::ERROR_OKAY);
    EXPECT_EQ(offset, 48u);
    EXPECT_TRUE(sync);
    uint32_t width = 0, height = 0;
    ASSERT_EQ(video.GetVideoDimensions(&width, &height), MovAtom::ERROR_OKAY);
    EXPECT_EQ(width, 1920u);
    char compressor[32];
    ASSERT_EQ(video.GetVideoCompressorName(compressor), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(compressor, "H.264");
    // Written and read back: the same bytes.
    const Bytes written = writeOf(video);
    MediaAtom reread;
    ASSERT_EQ(readInto(reread, written), MovAtom::ERROR_OKAY);
    // Comparing the second writing with the first shows that the reader keeps everything the
    // writer puts out.
    EXPECT_EQ(writeOf(reread), written);

    MediaAtom sound;
    ASSERT_EQ(sound.InitSound(2, 48000, fourCC('s', 'o', 'w', 't')), MovAtom::ERROR_OKAY);
    ASSERT_EQ(sound.AddSoundFrames(1000, 1024), MovAtom::ERROR_OKAY);
    int32_t rate = 0;
    ASSERT_EQ(sound.GetSoundSampleRate(&rate), MovAtom::ERROR_OKAY);
    // The rate is 16.16 fixed point in a signed 32-bit value. 48000 << 16 is 3145728000, above the
    // signed maximum of 2147483647, so the rate arrives negative and has to be cast to unsigned
    // before it is compared.
    EXPECT_EQ(uint32_t(rate), 48000u << 16);
    sound.GetMediaTimeScale(&scale);
    EXPECT_EQ(scale, 48000u);
    // On the wrong kind of medium the video calls do not share one code: the setter answers
    // ERROR_INVALID_RET_VAL, the dimensions getter ERROR_MALFORMED_ATOM. Callers may tell them
    // apart, so both are pinned.
    EXPECT_EQ(sound.SetVideoAVCC(AVCCAtom()), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(sound.GetVideoDimensions(&width, &height), MovAtom::ERROR_MALFORMED_ATOM);
    int32_t has = 0;
    EXPECT_EQ(sound.HasSpatialAudio(&has), MovAtom::ERROR_OKAY);
    ASSERT_EQ(sound.SetSpatialAudio(1), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sound.HasSpatialAudio(&has), MovAtom::ERROR_OKAY);
    EXPECT_EQ(has, 1);
    // A failed set-up leaves nothing attached (ulaw is no format of the writer).
    MediaAtom refused;
    EXPECT_EQ(refused.InitSound(1, 8000, fourCC('u', 'l', 'a', 'w')), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(refused.GetHandler(), nullptr);
    EXPECT_EQ(refused.GetMediaInformation(), nullptr);

    MediaAtom timecode;
    ASSERT_EQ(timecode.InitTimeCode(30000, 1001, 30), MovAtom::ERROR_OKAY);
    ASSERT_EQ(timecode.AddSingleSample(64, 4), MovAtom::ERROR_OKAY);
    ASSERT_EQ(timecode.SetTimeCodeName("Reel"), MovAtom::ERROR_OKAY);
    // 300300 units are 300 frames of 1001. The timecode track has a single 4-byte sample, which
    // must carry the whole duration.
    ASSERT_EQ(timecode.SetTimeCodeDuration(300300), MovAtom::ERROR_OKAY);
    uint64_t duration = 0;
    timecode.GetMediaDuration(&duration);
    EXPECT_EQ(duration, 300300u);
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> rows;
    ASSERT_EQ(timecode.GetTimeToSampleTable(&rows), MovAtom::ERROR_INVALID_RET_VAL); // not a video medium
    // The public getter above serves video only, so the test goes through the base media
    // information to reach the table.
    auto* base = dynamic_cast<BaseMediaInformationAtom*>(timecode.GetMediaInformation());
    ASSERT_NE(base, nullptr);
    ASSERT_NE(base->Header.GetTimeCodeHandler(), nullptr);
    base->Table->GetTimeToSampleTable(&rows);
    ASSERT_EQ(rows.size(), 1u);
    // One row of one sample: setting the duration rewrote the row of the existing sample and did
    // not append another.
    EXPECT_EQ(rows[0], TimeToSampleAtom::TimeToSampleTableEntry(1, 300300));
    int32_t tcScale = 0;
    ASSERT_EQ(timecode.GetTimeCodeTimeScale(&tcScale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(tcScale, 30000);

    // Metadata: the "Vexan MET" handler; its duration spread over its samples, no entry added.
    MediaAtom metadata;
    ASSERT_EQ(metadata.InitMetadata(), MovAtom::ERROR_OKAY);
    ASSERT_NE(metadata.GetHandler(), nullptr);
    EXPECT_EQ(metadata.GetHandler()->GetComponentSubtype(), META);
    char name[255];
    ASSERT_EQ(metadata.GetHandlerName(name), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(name, "Vexan MET");
    for (uint64_t at : {100, 200, 300})
        ASSERT_EQ(metadata.AddBaseSample(at, 16), MovAtom::ERROR_OKAY);
    // Must follow the samples, since the duration is divided among those present. 1000 / 3 is 333
    // with 1 left over, and the last sample takes the remainder: 333 + 333 + 334 = 1000. Equal
    // neighbours share a row, which gives (2, 333) and (1, 334).
    ASSERT_EQ(metadata.SetMetadataDuration(1000), MovAtom::ERROR_OKAY);
    base = dynamic_cast<BaseMediaInformationAtom*>(metadata.GetMediaInformation());
    base->Table->GetTimeToSampleTable(&rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], TimeToSampleAtom::TimeToSampleTableEntry(2, 333));
    EXPECT_EQ(rows[1], TimeToSampleAtom::TimeToSampleTableEntry(1, 334));
    metadata.GetMediaDuration(&duration);
    EXPECT_EQ(duration, 1000u);
    EXPECT_EQ(metadata.SetTimeCodeName("x"), MovAtom::ERROR_MALFORMED_ATOM); // no timecode entry
    EXPECT_EQ(video.SetMetadataDuration(10), MovAtom::ERROR_MALFORMED_ATOM);
}

// The first half queries an atom with neither handler nor media information and pins the code of
// each call, as they differ between methods. It has to come before SetVideoAVCC, which turns the
// same atom into a video medium.
TEST(MediaAtom, FreshMediaAnswers)
{
    MediaAtom fresh;
    // Starts at 7 so that the 0 found after the failed call proves that the result is cleared and
    // not merely left alone.
    uint32_t type = 7, count = 0;
    EXPECT_EQ(fresh.GetMediaType(&type), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(type, 0u);
    // A null argument is reported as such even though the atom also has no handler, so the
    // argument is checked first.
    EXPECT_EQ(fresh.GetMediaType(nullptr), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(fresh.GetSampleCount(&count), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_FALSE(fresh.HasSamples());
    bool sync = false;
    // With no table that lists sync samples, a sample counts as sync. The call succeeds even for
    // an index that does not exist.
    EXPECT_EQ(fresh.IsSyncSample(3, &sync), MovAtom::ERROR_OKAY);
    EXPECT_TRUE(sync);
    std::set<uint32_t> syncs;
    EXPECT_EQ(fresh.GetSyncSamples(&syncs), MovAtom::ERROR_OKAY);
    uint64_t offset = 0;
    uint32_t size = 0;
    EXPECT_EQ(fresh.GetVideoSampleInfoEx(0, &offset, &size, nullptr, nullptr, nullptr), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(fresh.GetBaseSampleLocation(0, &offset, &size), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(fresh.GetDecodeTime(0, &offset), MovAtom::ERROR_INVALID_RET_VAL);
    uint32_t format = 0;
    EXPECT_EQ(fresh.GetDataFormat(&format), MovAtom::ERROR_MALFORMED_ATOM);
    // The address of size serves as a one-element array of sample sizes. The refusal comes from
    // the missing medium.
    EXPECT_EQ(fresh.AddVideoChunk(0, 1, &size, 1, true), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(fresh.GetVideoVendor(&format), MovAtom::ERROR_MALFORMED_ATOM);
    uint16_t depth = 0;
    EXPECT_EQ(fresh.GetVideoDepth(&depth), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(fresh.GetVideoDimensions(&format, &count), MovAtom::ERROR_MALFORMED_ATOM);
    int32_t has = 0;
    EXPECT_EQ(fresh.HasSpatialAudio(&has), MovAtom::ERROR_INVALID_RET_VAL);
    char name[255];
    EXPECT_EQ(fresh.GetHandlerName(name), MovAtom::ERROR_MALFORMED_ATOM);
    // Naming does not create a handler; one has to be there already.
    EXPECT_EQ(fresh.SetHandlerName("x"), MovAtom::ERROR_MALFORMED_ATOM);

    // A video setter on a fresh media atom makes the video media information and its table.
    AVCCAtom avcc;
    avcc.GetConfiguration().AVCProfileIndication = 100;
    ASSERT_EQ(fresh.SetVideoAVCC(avcc), MovAtom::ERROR_OKAY);
    auto* info = dynamic_cast<VideoMediaInformationAtom*>(fresh.GetMediaInformation());
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->Table, nullptr);
    EXPECT_EQ(info->Table->GetHandlerType(), VIDE);
    AVCCAtom back;
    ASSERT_EQ(fresh.GetVideoAVCC(&back), MovAtom::ERROR_OKAY);
    EXPECT_EQ(back.GetConfiguration().AVCProfileIndication, 100);
    // The atom now holds video media information, so the sound setter is refused and does not
    // replace it.
    EXPECT_EQ(fresh.SetSpatialAudio(1), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(fresh.SetStereoMode(1), MovAtom::ERROR_OKAY);
    int32_t mode = 0;
    ASSERT_EQ(fresh.GetStereoMode(&mode), MovAtom::ERROR_OKAY);
    EXPECT_EQ(mode, 1);
    std::string printed;
    fresh.PrintToString(&printed, 0);
    // rfind with start position 0 can match only at the beginning, so this tests the prefix. The
    // next check finds the child atom indented by one level.
    EXPECT_EQ(printed.rfind("***** MediaAtom Begin\n|\tSize: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("|\t***** VideoMediaInformationAtom Begin"), std::string::npos);
}

// The plain sound-compression setter needs a sound medium; the Ex form makes the sound media
// information and its table when they are missing, as the other setters do. The track passes
// both on, and its header value is the matrix position of its header.
TEST(MediaAtom, SoundCompressionSetters)
{
    const Bytes payload = {0, 0, 0, 0, 1, 2, 3, 4};
    const GenericSoundCompressionAtom compression(payload.data(), payload.size());
    MediaAtom fresh;
    // Has to run before the Ex call: that call creates the sound media information, after which
    // the plain setter succeeds on the same atom, as checked at the end of this block.
    EXPECT_EQ(fresh.SetSoundCompressionAtom(compression), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(fresh.SetSoundCompressionAtomEx(compression), MovAtom::ERROR_OKAY);
    auto* sound = dynamic_cast<SoundMediaInformationAtom*>(fresh.GetMediaInformation());
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->Table, nullptr);
    EXPECT_EQ(sound->Table->GetHandlerType(), SOUN);
    GenericSoundCompressionAtom back;
    ASSERT_EQ(sound->Table->GetSoundCompressionAtom(&back), MovAtom::ERROR_OKAY);
    EXPECT_EQ(back.GetSize(), compression.GetSize());
    EXPECT_EQ(fresh.SetSoundCompressionAtom(compression), MovAtom::ERROR_OKAY);

    MediaAtom video;
    // Any video setter would do here; this one is a short way to give the atom video media
    // information.
    ASSERT_EQ(video.SetStereoMode(1), MovAtom::ERROR_OKAY);
    // The Ex form fills in what is missing but does not replace media information of another kind.
    EXPECT_EQ(video.SetSoundCompressionAtomEx(compression), MovAtom::ERROR_INVALID_RET_VAL);

    TrackAtom track(1);
    // The track starts without sound media, so success here, and a readable sound description
    // after it, show that the call made the whole chain beneath the track.
    ASSERT_EQ(track.SetSoundCompressionAtomEx(compression), MovAtom::ERROR_OKAY);
    SoundDescriptionValues values;
    EXPECT_EQ(track.GetSoundDescriptionValues(&values), MovAtom::ERROR_OKAY);
    uint64_t where = 0;
    EXPECT_EQ(track.GetTrackHeaderValue(&where), MovAtom::ERROR_INVALID_RET_VAL); // never read
    EXPECT_EQ(track.GetTrackHeaderValue(nullptr), MovAtom::ERROR_INVALID_ARG);
}
