// The sample description atom: the handler type picks the entry class, hostile counts and
// entries are refused, the writer's Add operations build their entries, and the first-entry
// queries and setters answer with their codes.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/SampleDescriptionAtom.h"
#include "tables/SimpleSampleDescriptions.h"
#include "tables/SoundSampleDescription.h"
#include "tables/VideoSampleDescription.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Handler types for the constructor; these, not an entry's data format, decide which class an
// entry is read into.
constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t TMCD = fourCC('t', 'm', 'c', 'd');

// The fields add up to 86 bytes, with the width at byte 32 and the height at byte 34. Child atoms
// follow directly and are counted in the entry's size, so an entry with a 16-byte pasp states 102.
Bytes videoEntry(const char* format, const Bytes& children = {})
{
    return cat({be32(uint32_t(86 + children.size())), text(format), Bytes(6, 0), be16(1), be16(0), be16(0), text("    "),
                be32(0), be32(1023), be16(64), be16(48), be32(0x00480000), be32(0x00480000), be32(0), be16(1), Bytes(32, 0),
                be16(24), be16(0xFFFF), children});
}

// The count is given apart from the entries so that a test can state one that does not match the
// bytes.
Bytes stsd(uint32_t count, const Bytes& entries)
{
    return fullBox("stsd", 0, cat({be32(count), entries}));
}

// Reads from a fresh buffer and returns the code. The position is reported after failures too,
// which lets tests check that a refused read goes back to where it began.
MovAtom::Error readInto(SampleDescriptionAtom& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

// Gives null when the first entry is of another class, so a null check on the result also checks
// the class. The pointer leads to the atom's own entry, not to a copy.
const VideoSampleDescription* video(const SampleDescriptionAtom& atom)
{
    return dynamic_cast<const VideoSampleDescription*>(atom.GetEntry(0));
}

const SoundSampleDescription* sound(const SampleDescriptionAtom& atom)
{
    return dynamic_cast<const SoundSampleDescription*>(atom.GetEntry(0));
}

} // namespace

// Reads one kind of bytes under several handler types, then checks copying, writing and printing
// on what was read.
TEST(SampleDescriptionAtom, HandlerTypeAlonePicksTheEntryClass)
{
    // No entries: 16 bytes back.
    SampleDescriptionAtom empty(VIDE);
    ASSERT_EQ(readInto(empty, stsd(0, {})), MovAtom::ERROR_OKAY);
    EXPECT_EQ(empty.GetEntryListSize(), 0u);
    EXPECT_EQ(writeOf(empty), stsd(0, {}));

    // Any data format of a 'vide' track is a video entry; bytes after the last entry are skipped
    // and not written back.
    const Bytes jpeg = stsd(1, cat({videoEntry("jpeg"), text("tail")}));
    SampleDescriptionAtom vide(VIDE);
    int64_t position = 0;
    // The atom has 16 head bytes, 86 of entry and 4 of tail, 106 in all. Reading ends at 106 so
    // that the next atom is found, while GetSize() gives the 102 bytes a write would produce.
    ASSERT_EQ(readInto(vide, jpeg, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(jpeg.size()));
    ASSERT_NE(video(vide), nullptr);
    EXPECT_EQ(video(vide)->Width, 64);
    EXPECT_EQ(vide.GetSize(), jpeg.size() - 4);
    EXPECT_EQ(writeOf(vide), stsd(1, videoEntry("jpeg")));

    // The same bytes under a 'tmcd' handler are a timecode entry; 'hint' cannot be read.
    const Bytes tmcdEntry = cat({be32(34), text("tmcd"), Bytes(6, 0), be16(1), words({0, 2, 30000, 1001}), Bytes{30, 0}});
    SampleDescriptionAtom timecode(TMCD);
    // The 34 bytes are the 16-byte entry head, four 32-bit words, the frame count 30 and one last
    // byte.
    ASSERT_EQ(readInto(timecode, stsd(1, tmcdEntry)), MovAtom::ERROR_OKAY);
    EXPECT_NE(dynamic_cast<const TimeCodeSampleDescription*>(timecode.GetEntry(0)), nullptr);
    SampleDescriptionAtom hint(fourCC('h', 'i', 'n', 't'));
    EXPECT_EQ(readInto(hint, stsd(1, videoEntry("rtp ")), &position), MovAtom::ERROR_ATOM_READ_FAILED);
    // The variable still held 106 from the video read, so 0 shows that the refused read went back
    // to the start.
    EXPECT_EQ(position, 0);

    // A deep copy writes the source's bytes after the source is gone.
    std::unique_ptr<SampleDescriptionAtom> source(new SampleDescriptionAtom(VIDE));
    ASSERT_EQ(readInto(*source, stsd(1, videoEntry("avc1", plainBox("pasp", words({4, 3}))))), MovAtom::ERROR_OKAY);
    const Bytes original = writeOf(*source);
    SampleDescriptionAtom copy(*source);
    SampleDescriptionAtom assigned(SOUN);
    // The target was made for sound; assignment has to replace its handler type along with its
    // entries, or the copied video entry would sit under the wrong type.
    assigned = *source;
    // Destroying the source before the comparison exposes a copy that still shares entries with
    // it.
    source.reset();
    EXPECT_EQ(writeOf(copy), original);
    EXPECT_EQ(writeOf(assigned), original);
    EXPECT_EQ(assigned.GetHandlerType(), VIDE);

    // Count and list must agree to write: nothing is written after ClearEntries.
    copy.ClearEntries();
    FileBuffer out;
    out.Init(64, nullptr);
    EXPECT_EQ(copy.Write(out), MovAtom::ERROR_ATOM_WRITE_FAILED);
    // A refused write leaves the position where it was, so no partial atom stays in the output.
    EXPECT_EQ(out.GetPosition(), 0);

    std::string printed;
    assigned.PrintToString(&printed, 0);
    // rfind with a start of 0 can match at the first character alone, which makes this a "starts
    // with" test.
    EXPECT_EQ(printed.rfind("***** SampleDescriptionAtom Begin\n|\tSize: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("|\tNumberOfEntries: 1\n|\tSampleDescriptionTable: \n|\t|\t***** VideoSampleDescription Begin"),
              std::string::npos)
        << printed;
}

TEST(SampleDescriptionAtom, HostileCountsAndEntriesAreRefused)
{
    // Each case spoils one thing in an otherwise valid atom; what names it in the failure message.
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    const Bytes entry = videoEntry("avc1");
    // Byte 3 is the low byte of the big-endian size, 86 in a valid entry, so changing it alone
    // changes the stated size and leaves the data as it was.
    Bytes shortEntry = entry;
    shortEntry[3] = 40; // Size below the 86 fixed bytes
    Bytes longEntry = entry;
    longEntry[3] = 200; // past the end of the stsd
    Bytes tinyEntry = entry;
    // A size of 8 covers the size and type fields but not the rest of the 16-byte entry head.
    tinyEntry[3] = 8;
    const Bytes whole = stsd(1, entry);
    // The valid atom is 102 bytes. A count of 2 needs at least 172 bytes of entries where 86 are
    // present. The entry of 200 bytes would end at 216, and the 200 zeros behind the atom put that
    // inside the buffer, so the refusal has to come from the atom's own end at 102. Cutting 10
    // bytes leaves a stated size of 102 with 92 bytes to read.
    const Case cases[] = {
        {"huge count", stsd(0xFFFFFFFFu, entry)},
        {"count above the bytes", stsd(2, entry)},
        {"entry below its fixed part", stsd(1, shortEntry)},
        {"entry past the atom", cat({stsd(1, longEntry), Bytes(200, 0)})},
        {"entry below its head", stsd(1, tinyEntry)},
        {"atom past the buffer", Bytes(whole.begin(), whole.end() - 10)},
        {"wrong type", fullBox("stsz", 0, cat({be32(1), entry}))},
    };
    for (const Case& c : cases) {
        SampleDescriptionAtom atom(VIDE);
        int64_t position = -1;
        EXPECT_EQ(readInto(atom, c.bytes, &position), MovAtom::ERROR_ATOM_READ_FAILED) << c.what;
        // Every refusal returns the buffer to the atom's start, however far the parsing had come.
        EXPECT_EQ(position, 0) << c.what;
    }
}

// Builds entries through the Add operations and inspects their fields directly; the 96 kHz entry
// also goes through a write and a second read.
TEST(SampleDescriptionAtom, WriterEntries)
{
    // Video: pasp from the spacing, default colr and fiel, and (not for 'appl') gama and clap.
    SampleDescriptionAtom vide(VIDE);
    ASSERT_EQ(vide.AddVideoSampleDescription(1920, 1080, 4, 3, 24, fourCC('a', 'v', 'c', '1'), fourCC('V', 'X', 'N', ' '),
                                             "0123456789012345678901234567890123456789"),
              MovAtom::ERROR_OKAY);
    EXPECT_EQ(vide.NumberOfEntries, 1u);
    const VideoSampleDescription* v = video(vide);
    ASSERT_NE(v, nullptr);
    // The name field is 32 bytes: a length byte, then up to 31 characters. The 40-character name
    // is cut to 31 and the length says so.
    EXPECT_EQ(v->CompressorName[0], 31);
    EXPECT_EQ(std::memcmp(v->CompressorName + 1, "0123456789012345678901234567890", 31), 0);
    ASSERT_TRUE(v->Gamma && v->ClearAperture && v->PixelAspect && v->Color && v->Fields);
    EXPECT_EQ(v->ClearAperture->WidthN, 1920);
    EXPECT_EQ(v->ClearAperture->HeightN, 1080);
    // With a denominator of 1 the aperture height is the plain pixel count, 1080/1.
    EXPECT_EQ(v->ClearAperture->HeightD, 1);
    EXPECT_EQ(v->PixelAspect->Width, 4);
    EXPECT_EQ(v->PixelAspect->Height, 3);
    EXPECT_EQ(vide.AddVideoSampleDescription(16, 16, 1, 1, 24, 0, 0, nullptr), MovAtom::ERROR_MALFORMED_ATOM);
    // Room for 31 characters and the terminating zero, the longest name the field can give.
    char name[32];
    ASSERT_EQ(vide.GetVideoCompressorName(name), MovAtom::ERROR_OKAY);
    EXPECT_EQ(std::string(name), "0123456789012345678901234567890");

    SampleDescriptionAtom apple(VIDE);
    ASSERT_EQ(apple.AddVideoSampleDescription(64, 48, 1, 1, 24, fourCC('j', 'p', 'e', 'g'), fourCC('a', 'p', 'p', 'l'), "abc"),
              MovAtom::ERROR_OKAY);
    EXPECT_FALSE(video(apple)->Gamma || video(apple)->ClearAperture);
    EXPECT_TRUE(video(apple)->PixelAspect && video(apple)->Color && video(apple)->Fields);
    EXPECT_EQ(video(apple)->CompressorName[0], 3);
    // The length is at index 0 and "abc" at 1 to 3, so index 4 is the first unused byte.
    EXPECT_EQ(video(apple)->CompressorName[4], 0);

    // Sound: bit depth, byte order of the wave's endian atom, the 16.16 rate.
    struct SoundCase
    {
        const char* format;
        uint16_t bits, bytesPerFrame, endian;
    };
    // Bytes per frame are the two channels times the bytes of one value: 2 * 24 / 8 = 6 for in24.
    // The endian value is 1 for the little-endian sowt and s24l and 2 for the other formats
    // listed.
    const SoundCase pcm[] = {{"sowt", 16, 4, 1}, {"twos", 16, 4, 2}, {"in24", 24, 6, 2}, {"s24l", 24, 6, 1},
                             {"fl32", 32, 8, 2}, {"fl64", 64, 16, 2}, {"lpcm", 16, 4, 2}};
    for (const SoundCase& c : pcm) {
        SampleDescriptionAtom soun(SOUN);
        const uint32_t format = fourCC(c.format[0], c.format[1], c.format[2], c.format[3]);
        ASSERT_EQ(soun.AddSoundSampleDescription(2, 48000, format), MovAtom::ERROR_OKAY) << c.format;
        const SoundSampleDescription* s = sound(soun);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Version, 1) << c.format;
        EXPECT_EQ(s->SampleSize, c.bits) << c.format;
        EXPECT_EQ(s->BytesPerPacket, c.bits / 8u) << c.format;
        EXPECT_EQ(s->BytesPerFrame, c.bytesPerFrame) << c.format;
        // This field is 2 for every format here, even the 24-bit and 64-bit ones, so the width of
        // a value has to come from SampleSize or BytesPerPacket.
        EXPECT_EQ(s->BytesPerSample, 2u) << c.format;
        EXPECT_EQ(s->CompressionID, 0) << c.format;
        // The rate is 16.16 fixed point: 48000 is 0xBB80, moved up 16 bits.
        EXPECT_EQ(s->SampleRate, 0xBB800000u) << c.format;
        ASSERT_NE(s->Wave, nullptr);
        EXPECT_EQ(s->Wave->Endianness.Endian, c.endian) << c.format;
        EXPECT_EQ(s->Wave->Format.DataFormat, format) << c.format;
        int32_t rate = 0;
        ASSERT_EQ(soun.GetSoundSampleRate(&rate), MovAtom::ERROR_OKAY);
        // The query returns a signed integer, and 0xBB800000 is above its maximum, so the value
        // comes out negative. A caller has to convert it to unsigned before using it.
        EXPECT_EQ(uint32_t(rate), 0xBB800000u);
    }
    SampleDescriptionAtom aac(SOUN);
    ASSERT_EQ(aac.AddSoundSampleDescription(2, 44100, fourCC('m', 'p', '4', 'a')), MovAtom::ERROR_OKAY);
    // Compressed audio takes another shape than PCM: a version-0 entry with the esds directly in
    // it and no wave atom.
    EXPECT_EQ(sound(aac)->Version, 0);
    EXPECT_EQ(sound(aac)->CompressionID, -2);
    ASSERT_NE(sound(aac)->Esds, nullptr);
    EXPECT_EQ(sound(aac)->Esds->channelConfiguration, 2);
    EXPECT_EQ(sound(aac)->Wave, nullptr);
    // The same call succeeded just before, so the refusal comes from the entry that is already
    // there: Add does not append a second one.
    EXPECT_EQ(aac.AddSoundSampleDescription(2, 44100, fourCC('m', 'p', '4', 'a')), MovAtom::ERROR_MALFORMED_ATOM);
    SampleDescriptionAtom ulaw(SOUN);
    EXPECT_EQ(ulaw.AddSoundSampleDescription(1, 8000, fourCC('u', 'l', 'a', 'w')), MovAtom::ERROR_INVALID_ARG);
    // A refused format leaves the atom without an entry, so a caller can still add a supported
    // one.
    EXPECT_EQ(ulaw.NumberOfEntries, 0u);
    EXPECT_EQ(vide.AddSoundSampleDescription(2, 48000, fourCC('s', 'o', 'w', 't')), MovAtom::ERROR_MALFORMED_ATOM);

    // 96 kHz does not fit 16.16: a version-2 entry that reads back through the queries.
    SampleDescriptionAtom high(SOUN);
    // The whole part of a 16.16 number ends at 65535; the version-2 entry holds the rate as a
    // floating-point number instead.
    ASSERT_EQ(high.AddSoundSampleDescription(2, 96000, fourCC('i', 'n', '2', '4')), MovAtom::ERROR_OKAY);
    EXPECT_EQ(sound(high)->Version, 2);
    EXPECT_EQ(sound(high)->AudioSampleRate, 96000.0);
    SampleDescriptionAtom reread(SOUN);
    // Going through the written bytes checks that the version-2 fields survive serialization, not
    // just that they were set in memory.
    ASSERT_EQ(readInto(reread, writeOf(high)), MovAtom::ERROR_OKAY);
    int32_t channels = 0, bytes = 0, rate = 0;
    int16_t bits = 0;
    EXPECT_EQ(reread.GetSoundChannelCount(&channels), MovAtom::ERROR_OKAY);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(reread.GetSoundBitsPerSample(&bits), MovAtom::ERROR_OKAY);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(reread.GetSoundBytesPerSample(&bytes), MovAtom::ERROR_OKAY);
    // The query answers with the real width, 24 / 8 = 3 bytes.
    EXPECT_EQ(bytes, 3);
    // 96000 cannot be returned as 16.16, so the query fails instead of giving a truncated rate.
    EXPECT_EQ(reread.GetSoundSampleRate(&rate), MovAtom::ERROR_INVALID_RET_VAL);
    // A version-2 rate 16.16 can hold answers in 16.16.
    const_cast<SoundSampleDescription*>(sound(reread))->AudioSampleRate = 44100.0;
    ASSERT_EQ(reread.GetSoundSampleRate(&rate), MovAtom::ERROR_OKAY);
    EXPECT_EQ(uint32_t(rate), 44100u << 16);

    // Timecode and metadata.
    SampleDescriptionAtom tmcd(TMCD);
    // 30000 / 1001 is about 29.97 frames per second, counted as 30 whole frames.
    ASSERT_EQ(tmcd.AddTimeCodeSampleDescription(30000, 1001, 30), MovAtom::ERROR_OKAY);
    int32_t scale = 0, duration = 0;
    uint8_t frames = 0;
    EXPECT_EQ(tmcd.GetTimeCodeTimeScale(&scale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(tmcd.GetTimeCodeFrameDuration(&duration), MovAtom::ERROR_OKAY);
    EXPECT_EQ(tmcd.GetTimeCodeFrameCount(&frames), MovAtom::ERROR_OKAY);
    EXPECT_EQ(scale, 30000);
    EXPECT_EQ(duration, 1001);
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(tmcd.AddMetadataSampleDescription(), MovAtom::ERROR_MALFORMED_ATOM);
    SampleDescriptionAtom meta(fourCC('m', 'e', 't', 'a'));
    ASSERT_EQ(meta.AddMetadataSampleDescription(), MovAtom::ERROR_OKAY);
    // 16 bytes of atom head and a 20-byte entry.
    EXPECT_EQ(meta.GetSize(), 16u + 20u);
}

// The checks share one video atom and build on each other: later queries rely on the entry and
// children made by earlier setters, so their order matters.
TEST(SampleDescriptionAtom, VideoQueriesAndSetters)
{
    SampleDescriptionAtom vide(VIDE);
    int32_t h = 0, v = 0;
    // On an atom without entries the query fails and creates nothing, while the setter that
    // follows makes the entry itself.
    EXPECT_EQ(vide.GetPixelAspect(&h, &v), MovAtom::ERROR_INVALID_RET_VAL);
    ASSERT_EQ(vide.SetPixelAspect(4, 3), MovAtom::ERROR_OKAY);
    EXPECT_EQ(vide.NumberOfEntries, 1u);
    // The count field and the list must grow together, because writing is refused when they
    // differ.
    EXPECT_EQ(vide.GetEntryListSize(), 1u);
    ASSERT_EQ(vide.GetPixelAspect(&h, &v), MovAtom::ERROR_OKAY);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(v, 3);
    // The starting 9s are not among the expected answers, so each value must have been written by
    // the query. No colour was set; the 1, 1, 1, 0 come with the entry that SetPixelAspect
    // created.
    uint16_t colour[4] = {9, 9, 9, 9};
    ASSERT_EQ(vide.GetColorParameters(&colour[0], &colour[1], &colour[2], &colour[3]), MovAtom::ERROR_OKAY);
    EXPECT_EQ(colour[0], 1);
    EXPECT_EQ(colour[1], 1);
    EXPECT_EQ(colour[2], 1);
    EXPECT_EQ(colour[3], 0);
    ASSERT_EQ(vide.SetVideoDimensions(1920, 1080), MovAtom::ERROR_OKAY);
    // Setting the dimensions also creates the clean aperture, so it describes the same picture
    // size.
    ASSERT_NE(video(vide)->ClearAperture, nullptr);
    EXPECT_EQ(video(vide)->ClearAperture->WidthN, 1920);
    EXPECT_EQ(video(vide)->ClearAperture->VertOffD, 1);
    uint32_t width = 0, height = 0;
    ASSERT_EQ(vide.GetVideoDimensions(&width, &height), MovAtom::ERROR_OKAY);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1080u);

    // A length byte above 31 gives the 31 text bytes and a terminating zero.
    VideoSampleDescription* entry = const_cast<VideoSampleDescription*>(video(vide));
    // Trusting this byte would copy 200 characters out of a 32-byte field and into the 32-byte
    // name.
    entry->CompressorName[0] = 200;
    std::memset(entry->CompressorName + 1, 'x', 31);
    char name[32];
    ASSERT_EQ(vide.GetVideoCompressorName(name), MovAtom::ERROR_OKAY);
    EXPECT_EQ(std::string(name), std::string(31, 'x'));

    // Configuration atoms: absent 3, a copy stored and given back.
    AVCCAtom avcc;
    // The entry exists by now, so the answer is that the atom is missing and not that there is no
    // entry.
    EXPECT_EQ(vide.GetVideoAVCC(&avcc), MovAtom::ERROR_ATOM_NOT_FOUND);
    avcc.GetConfiguration().AVCProfileIndication = 77;
    ASSERT_EQ(vide.SetVideoAVCC(avcc), MovAtom::ERROR_OKAY);
    AVCCAtom back;
    ASSERT_EQ(vide.GetVideoAVCC(&back), MovAtom::ERROR_OKAY);
    EXPECT_EQ(back.GetConfiguration().AVCProfileIndication, 77);
    // The missing hvcC is reported even though the argument is null, so the lookup comes before
    // any complaint about the argument.
    EXPECT_EQ(vide.GetVideoHVCC(nullptr), MovAtom::ERROR_ATOM_NOT_FOUND);

    // Stereo: one st3d holding the last mode; spherical software and projections.
    ASSERT_EQ(vide.SetStereoMode(1), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vide.SetStereoMode(2), MovAtom::ERROR_OKAY);
    int32_t mode = -1;
    ASSERT_EQ(vide.GetStereoMode(&mode), MovAtom::ERROR_OKAY);
    EXPECT_EQ(mode, 2);
    int32_t projection = -1;
    // Without a projection the query still succeeds, with type 0 and a pose of zeros. Success
    // therefore does not tell a caller that a projection is stored.
    ASSERT_EQ(vide.GetProjectionType(&projection), MovAtom::ERROR_OKAY);
    EXPECT_EQ(projection, 0);
    float pose[3] = {5, 5, 5};
    ASSERT_EQ(vide.GetProjectionPose(&pose[0], &pose[1], &pose[2]), MovAtom::ERROR_OKAY);
    EXPECT_EQ(pose[0] + pose[1] + pose[2], 0.0f);
    EXPECT_EQ(vide.SetSphericalSoftware(""), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(vide.SetSphericalSoftware("Stitcher"), MovAtom::ERROR_OKAY);
    std::string software;
    ASSERT_EQ(vide.GetSphericalSoftware(software), MovAtom::ERROR_OKAY);
    EXPECT_EQ(software, "Stitcher");
    ASSERT_EQ(vide.SetEquirectangularProjection(0, 0, 0, 0), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vide.GetProjectionType(&projection), MovAtom::ERROR_OKAY);
    EXPECT_EQ(projection, 1);
    // The pose is given after the projection, replacing the zero angles that it was created with.
    ASSERT_EQ(vide.SetProjectionPose(90.0f, 0.0f, 0.0f), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vide.GetProjectionPose(&pose[0], &pose[1], &pose[2]), MovAtom::ERROR_OKAY);
    EXPECT_EQ(pose[0], 90.0f);
    // All the setters above worked on the first entry and added no other.
    EXPECT_EQ(vide.NumberOfEntries, 1u);

    // Kept children: the two-call payload copy.
    SampleDescriptionAtom read(VIDE);
    const Bytes btrt = plainBox("btrt", words({1, 2, 3}));
    ASSERT_EQ(readInto(read, stsd(1, videoEntry("avc1", btrt))), MovAtom::ERROR_OKAY);
    uint64_t size = 0;
    // With no buffer the call reports the size: three 32-bit words, 12 bytes, without the 8-byte
    // header.
    ASSERT_EQ(read.GetVideoExtensionAtom(fourCC('b', 't', 'r', 't'), nullptr, 0, &size), MovAtom::ERROR_OKAY);
    EXPECT_EQ(size, 12u);
    uint8_t payload[12] = {};
    // One byte too few is refused outright. Byte 3 still being 0 shows that no part of the payload
    // was copied.
    EXPECT_EQ(read.GetVideoExtensionAtom(fourCC('b', 't', 'r', 't'), payload, 11, &size), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(payload[3], 0);
    ASSERT_EQ(read.GetVideoExtensionAtom(fourCC('b', 't', 'r', 't'), payload, 12, &size), MovAtom::ERROR_OKAY);
    // Byte 3 is the low byte of the first big-endian word, whose value is 1.
    EXPECT_EQ(payload[3], 1);
    // The type 'uuid' is rejected as an argument, not reported as an atom that is missing.
    EXPECT_EQ(read.GetVideoExtensionAtom(fourCC('u', 'u', 'i', 'd'), nullptr, 0, &size), MovAtom::ERROR_INVALID_ARG);
    // The size pointer is required even when no payload is asked for.
    EXPECT_EQ(read.GetVideoExtensionAtom(fourCC('b', 't', 'r', 't'), nullptr, 0, nullptr), MovAtom::ERROR_INVALID_ARG);

    // A sound atom answers every video operation with 2 and creates nothing.
    SampleDescriptionAtom soun(SOUN);
    EXPECT_EQ(soun.GetPixelAspect(&h, &v), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(soun.SetPixelAspect(1, 1), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(soun.SetVideoDimensions(1, 1), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(soun.SetStereoMode(1), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(soun.GetVideoAVCC(&back), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(soun.SetVideoAVCC(avcc), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(soun.GetEntryListSize(), 0u);
    uint32_t format = 0;
    // Asking for the format also needs an entry, and the refused setters above made none.
    EXPECT_EQ(soun.GetDataFormat(&format), MovAtom::ERROR_INVALID_RET_VAL);
}

// Checks the byte order on freshly added entries, then follows one sound atom and one timecode
// atom from empty to filled. As each step changes the atom, the order of the calls is part of the
// test.
TEST(SampleDescriptionAtom, SoundAndTimecodeQueries)
{
    struct Order
    {
        const char* format;
        int16_t order;
    };
    // The expected order follows the data format: 1 for sowt, s24l and "raw ", 2 for twos, in24
    // and mp4a. The space in "raw " matters, since four characters are read from each string.
    for (const Order& c : {Order{"sowt", 1}, Order{"twos", 2}, Order{"in24", 2}, Order{"s24l", 1}, Order{"mp4a", 2},
                           Order{"raw ", 1}}) {
        SampleDescriptionAtom soun(SOUN);
        ASSERT_EQ(soun.AddSoundSampleDescription(2, 48000, fourCC(c.format[0], c.format[1], c.format[2], c.format[3])),
                  MovAtom::ERROR_OKAY);
        int16_t order = 0;
        ASSERT_EQ(soun.GetSoundByteOrder(&order), MovAtom::ERROR_OKAY);
        EXPECT_EQ(order, c.order) << c.format;
    }
    SampleDescriptionAtom soun(SOUN);
    int32_t has = 7, ordering = 0, normalization = 0;
    // The two queries answer an empty sound atom with different codes: this one reports a missing
    // atom, GetSoundBytesPerFrame an invalid return value.
    EXPECT_EQ(soun.HasSpatialAudio(&has), MovAtom::ERROR_ATOM_NOT_FOUND);
    uint32_t perFrame = 0;
    EXPECT_EQ(soun.GetSoundBytesPerFrame(&perFrame), MovAtom::ERROR_INVALID_RET_VAL);
    // The setters create the entry.
    EsdsAtom esds;
    EXPECT_EQ(soun.GetSoundEsds(&esds), MovAtom::ERROR_ATOM_NOT_FOUND);
    // The GetSoundEsds call above found nothing and yet left an entry behind, so this query
    // changes the atom. The calls that follow depend on that entry.
    EXPECT_EQ(soun.NumberOfEntries, 1u);
    EXPECT_EQ(soun.HasSpatialAudio(&has), MovAtom::ERROR_OKAY);
    // With an entry but no spatial audio atom the query succeeds and leaves the output as it was,
    // here the 7 from above. A caller must therefore set the variable before the call.
    EXPECT_EQ(has, 7);
    ASSERT_EQ(soun.SetSpatialAudio(1), MovAtom::ERROR_OKAY);
    ASSERT_EQ(soun.HasSpatialAudio(&has), MovAtom::ERROR_OKAY);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(soun.GetSpatialAudio(&ordering, &normalization), MovAtom::ERROR_OKAY);
    EXPECT_EQ(soun.GetSoundBytesPerFrame(&perFrame), MovAtom::ERROR_OKAY); // a default entry is version 1
    int16_t order = 0;
    EXPECT_EQ(soun.GetSoundByteOrder(&order), MovAtom::ERROR_MALFORMED_ATOM); // DataFormat 0
    GenericSoundCompressionAtom compression;
    EXPECT_EQ(soun.GetSoundCompressionAtom(&compression), MovAtom::ERROR_ATOM_NOT_FOUND);
    ASSERT_EQ(soun.SetSoundCompressionAtom(GenericSoundCompressionAtom()), MovAtom::ERROR_OKAY);
    EXPECT_EQ(soun.GetSoundCompressionAtom(&compression), MovAtom::ERROR_OKAY);
    esds.SetAudioParameters(1, 16, 22050);
    ASSERT_EQ(soun.SetSoundEsds(esds), MovAtom::ERROR_OKAY);
    EsdsAtom back;
    ASSERT_EQ(soun.GetSoundEsds(&back), MovAtom::ERROR_OKAY);
    // Compared with the source atom's own field and not with 22050, so the check holds in whatever
    // form the field stores the frequency.
    EXPECT_EQ(back.samplingFrequency, esds.samplingFrequency);
    EXPECT_EQ(back.channelConfiguration, 1);
    int32_t value = 0;
    // A null output is reported as a bad argument, though the entry is there to answer from.
    EXPECT_EQ(soun.GetSoundChannelCount(nullptr), MovAtom::ERROR_INVALID_ARG);
    EXPECT_EQ(soun.GetTimeCodeTimeScale(&value), MovAtom::ERROR_INVALID_RET_VAL);
    SampleDescriptionAtom vide(VIDE);
    // The video atom is refused for its handler type, where an empty sound atom got a missing-atom
    // answer to the same call.
    EXPECT_EQ(vide.GetSoundEsds(&back), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(vide.HasSpatialAudio(&has), MovAtom::ERROR_INVALID_RET_VAL);

    // A 'tmcd' atom without entries: queries 2, setters 10, no name.
    SampleDescriptionAtom tmcd(TMCD);
    uint8_t frames = 0;
    EXPECT_EQ(tmcd.GetTimeCodeTimeScale(&value), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(tmcd.GetTimeCodeFrameDuration(&value), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(tmcd.GetTimeCodeFrameCount(&frames), MovAtom::ERROR_INVALID_RET_VAL);
    EXPECT_EQ(tmcd.SetTimeCodeName("Reel"), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(tmcd.SetTimeCodeFlag(), MovAtom::ERROR_MALFORMED_ATOM);
    EXPECT_EQ(tmcd.ClearTimeCodeFlag(), MovAtom::ERROR_MALFORMED_ATOM);
    // Without an entry the name is a null pointer and not an empty string, so a caller has to test
    // it before use.
    EXPECT_EQ(tmcd.GetTimeCodeName(), nullptr);
    // Unlike the video and sound setters, the timecode setters do not create an entry; the same
    // calls succeed once this one has added it.
    ASSERT_EQ(tmcd.AddTimeCodeSampleDescription(25, 1, 25), MovAtom::ERROR_OKAY);
    ASSERT_EQ(tmcd.SetTimeCodeName("Reel01"), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(tmcd.GetTimeCodeName(), "Reel01");
    ASSERT_EQ(tmcd.SetTimeCodeFlag(), MovAtom::ERROR_OKAY);
    // One SetTimeCodeFlag call on the added entry leaves the two lowest bits set, 1 + 2 = 3.
    EXPECT_EQ(dynamic_cast<const TimeCodeSampleDescription*>(tmcd.GetEntry(0))->Flags, 3u);
}
