// The file writer: the bytes of the prologue, the mdat header and where the movie atom goes,
// the 64-bit mdat header past 4 GiB (through a stand-in file writer), the fixed codes, the
// timecode sample, dropped empty sound tracks, and a remux of ffmpeg's H.264 and PCM that
// ffprobe reads back with the same packets, timecode and spherical side data, and the speakers
// of a sound track in its 'chan' atom.

#include "MovParserLib/src/tests/MovFileTestSupport.h"

#include "MovFileReader.h"
#include "MovFileWriter.h"
#include "SamplePoolBuffer.h"
#include "SoundChannels.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Sample format code passed to AddVideoTrack. The channel layout test passes 'raw ' instead,
// because its picture is uncompressed.
constexpr uint32_t AVC1 = fourCC('a', 'v', 'c', '1');

// Refills the buffer and hands it back, so a test can fill and write in one expression. Flags such
// as syncSample are set on the buffer beforehand and reach the writer along with the new bytes.
SampleBuffer& sampleOf(SampleBuffer& b, const Bytes& bytes)
{
    fill(b, bytes);
    return b;
}

// A file writer keeping what is written in memory; the position can jump ahead as if gigabytes
// of media had been written.
class MemoryWriter : public FileWriter
{
public:
    // One entry per Write or WriteAt call, in call order. The position tells an append apart from
    // a patch of earlier bytes.
    struct Written
    {
        uint64_t position;
        Bytes bytes;
    };
    Error Open(const char*) override
    {
        opened = true;
        return ERROR_OKAY;
    }
    // Appends: the bytes are recorded at the current position, which then moves on by size. A test
    // that changes position between two samples therefore leaves a gap that takes no memory.
    Error Write(FileBuffer& buffer, uint64_t size) override
    {
        writes->push_back({position, Bytes(buffer.GetData(), buffer.GetData() + size)});
        position += size;
        return ERROR_OKAY;
    }
    // Records a write at a given place and leaves position alone, so patching the mdat header does
    // not move the end of the file where the movie atom goes.
    Error WriteAt(FileBuffer& buffer, uint64_t at, uint64_t size) override
    {
        writes->push_back({at, Bytes(buffer.GetData(), buffer.GetData() + size)});
        return ERROR_OKAY;
    }
    Error Close() override { return ERROR_OKAY; }
    // Gives all ones until Open is called. Close does not reset the flag, so the position stays
    // readable afterwards.
    uint64_t GetPosition() override { return opened ? position : ~uint64_t(0); }

    // Points at a list owned by the test, because the writer object itself is moved into
    // MovFileWriter. It must be set before the first write, and the list must outlive the
    // MovFileWriter.
    std::vector<Written>* writes = nullptr;
    // Public so that a test can push it past 4 GiB between two samples.
    uint64_t position = 0;
    bool opened = false;
};

uint32_t addVideo(MovFileWriter& w, uint32_t duration = 1001, uint32_t scale = 30000)
{
    return w.AddVideoTrack(64, 48, duration, scale, 1, 1, 24, AVC1, 0, nullptr, nullptr);
}

} // namespace

// A single 1000-byte sample keeps each offset easy to work out: 32 bytes of 'ftyp', 8 of 'wide'
// and 8 of mdat header put the media at 48, and the movie atom starts at 48 + 1000 = 1048.
TEST(MovFileWriter, PrologueMdatAndMovieAtomBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one.mp4");
    {
        // The inner scope destroys the writer before the file is read back.
        MovFileWriter w;
        ASSERT_EQ(w.Open(path, 1), 0u);
        // A writer takes one file in its life: a second Open is refused while the first file is
        // open, and also after Close, as the end of this block checks.
        EXPECT_EQ(w.Open(path, 1), 0x20002u);
        ASSERT_EQ(addVideo(w), 0u);
        // A movie takes one video track; the second is refused and the first stays usable.
        EXPECT_EQ(addVideo(w), 0x20000u);
        SampleBuffer s;
        s.syncSample = true;
        ASSERT_EQ(w.WriteVideoSample(sampleOf(s, Bytes(1000, 0xAB)), 0), 0u);
        ASSERT_EQ(w.Close(false, 0.0, 0.0), 0u);
        // Closing again after a successful Close is accepted and returns 0.
        EXPECT_EQ(w.Close(false, 0.0, 0.0), 0u);
        EXPECT_EQ(w.Open(path, 1), 0x20002u);
    }
    const Bytes file = readFile(path);
    ASSERT_GT(file.size(), 1048u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32),
              cat({be32(32), text("ftyp"), text("mp42"), be32(1), text("isom"), text("mp42"), be32(0), be32(0)}));
    // The mdat size counts its own 8-byte header: 8 + 1000 = 1008. The empty 'wide' atom before it
    // reserves the 8 bytes that a 64-bit header needs, so the media need not move when the file
    // grows large.
    EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 48), cat({be32(8), text("wide"), be32(1008), text("mdat")}));
    EXPECT_EQ(Bytes(file.begin() + 48, file.begin() + 1048), Bytes(1000, 0xAB));
    EXPECT_EQ(peekBe32(&file[1052]), fourCC('m', 'o', 'o', 'v'));
    // The size of the movie atom must reach exactly to the end of the file, so nothing follows it.
    EXPECT_EQ(1048 + peekBe32(&file[1048]), file.size());

    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    uint64_t offset = 0, ct = 0, dt = 0;
    uint32_t size = 0;
    bool sync = false;
    ASSERT_EQ(reader.GetVideoSampleInfo(0, &offset, &size, &ct, &dt, &sync), 0u);
    // Sample offsets count from the start of the file, not from the start of the media data.
    EXPECT_EQ(offset, 48u);
    EXPECT_EQ(size, 1000u);
    EXPECT_TRUE(sync);
    double rate = 0;
    ASSERT_EQ(reader.GetVideoFrameRate(&rate), 0u);
    // 30000 / 1001 is 29.97002997..., so this exact comparison holds only if the reader rounds the
    // rate to 29.97.
    EXPECT_EQ(rate, 29.97);

    // QuickTime brands.
    const QString qt = dir.filePath("qt.mov");
    MovFileWriter q;
    ASSERT_EQ(q.Open(qt, 0), 0u);
    ASSERT_EQ(addVideo(q), 0u);
    // A movie with a video track but no samples still closes successfully; only the brands matter
    // here.
    ASSERT_EQ(q.Close(false, 0.0, 0.0), 0u);
    const Bytes head = readFile(qt);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 32),
              cat({be32(32), text("ftyp"), text("qt  "), be32(1), text("qt  "), be32(0), be32(0), be32(0)}));
}

TEST(MovFileWriter, MediaPast4GiBTakesTheWideAtom)
{
    // Declared before the writer so that it is still alive while the writer is closed and
    // destroyed.
    std::vector<MemoryWriter::Written> writes;
    auto memory = std::make_unique<MemoryWriter>();
    memory->writes = &writes;
    // Ownership moves into the MovFileWriter on the next line; this plain pointer stays valid only
    // as long as that writer lives.
    MemoryWriter* file = memory.get();
    MovFileWriter w(nullptr, std::move(memory));
    ASSERT_EQ(w.Open("big.mov", 1), 0u);
    ASSERT_EQ(addVideo(w), 0u);
    SampleBuffer s;
    ASSERT_EQ(w.WriteVideoSample(sampleOf(s, Bytes(100, 1)), 0), 0u);
    // Jumps beyond 4 GiB between the samples, so the first has an offset that fits in 32 bits and
    // the second one that does not.
    file->position = 0x123456789ull;
    ASSERT_EQ(w.WriteVideoSample(sampleOf(s, Bytes(100, 2)), 0), 0u);
    // Taken before Close, because appending the movie atom moves the position on. This is where
    // the media ends and where the movie atom has to start.
    const uint64_t end = file->position;
    ASSERT_EQ(w.Close(false, 0.0, 0.0), 0u);
    ASSERT_GE(writes.size(), 5u);
    // Close patches the mdat header first and appends the movie atom last, so the header is the
    // last write but one.
    const MemoryWriter::Written& header = writes[writes.size() - 2];
    // The 64-bit header starts at 32, on the 'wide' atom, and takes its 8 bytes plus the 8 of the
    // short header. A size field of 1 says that the real size follows the type as 64 bits. That
    // size runs from 32 to the end: if the second sample's 100 bytes are all that follows the
    // jump, end is 0x1234567ED and the size 0x1234567CD, stored as the words 1 and 0x234567CD.
    EXPECT_EQ(header.position, 32u);
    EXPECT_EQ(header.bytes, cat({be32(1), text("mdat"), be32(uint32_t((end - 32) >> 32)), be32(uint32_t(end - 32))}));
    EXPECT_EQ(writes.back().position, end);
    // An atom starts with its 4-byte size, so the type is read at byte 4.
    EXPECT_EQ(peekBe32(&writes.back().bytes[4]), fourCC('m', 'o', 'o', 'v'));
    // The second sample's chunk offset lies beyond 4 GiB: the table is a co64.
    const Bytes& moov = writes.back().bytes;
    const Bytes co64 = text("co64");
    EXPECT_NE(std::search(moov.begin(), moov.end(), co64.begin(), co64.end()), moov.end());
}

TEST(MovFileWriter, FixedCodesTimeCodeAndEmptySoundTracks)
{
    QTemporaryDir dir;
    {
        MovFileWriter w;
        SampleBuffer s;
        // Neither a file nor a video track exists yet; the same code comes back further down, when
        // the file is open but still has no video track.
        EXPECT_EQ(w.WriteVideoSamples(sampleOf(s, Bytes(10, 0)), 0), 0x20001u);
        EXPECT_EQ(w.Close(false, 0, 0), 0x20001u);
        ASSERT_EQ(w.Open(dir.filePath("novideo.mov"), 0), 0u);
        // The timecode track needs a video track to exist first, so the order of the Add calls
        // matters.
        EXPECT_EQ(w.AddTimeCodeTrack(30, 1, 30, nullptr, 0, 0, 0), 0x20001u);
        EXPECT_EQ(w.WriteVideoSamples(sampleOf(s, Bytes(10, 0)), 0), 0x20001u);
        // Starts at 9 so that reading 0 afterwards proves that the call stored the index.
        uint32_t index = 9;
        ASSERT_EQ(w.AddSoundTrack(&index, 2, 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
        EXPECT_EQ(index, 0u);
        // 100 sound frames of two 16-bit channels take 100 * 2 * 2 = 400 bytes. The last argument
        // counts frames, not bytes or single samples.
        ASSERT_EQ(w.WriteSoundSamples(0, sampleOf(s, Bytes(400, 3)), 100), 0u);
        // Only sound track 0 exists, so index 1 is out of range.
        EXPECT_EQ(w.WriteSoundSamples(1, s, 100), 0x40001u);
        // No video track: no movie atom.
        uint32_t result = 0;
        // The capture keeps what Close prints out of the test log; the text is dropped and only
        // the code is checked.
        captureStderr([&] { result = w.Close(false, 0, 0); });
        EXPECT_EQ(result, 0x40002u);
    }
    // The file exists and holds media, but none of its top-level atoms may be a movie atom.
    for (const TopLevel& t : topLevel(readFile(dir.filePath("novideo.mov"))))
        EXPECT_NE(t.type, fourCC('m', 'o', 'o', 'v'));

    // Runs the same movie twice, with plain counting and with drop-frame counting, which differ
    // only in the frame number stored in the timecode sample.
    for (const bool drop : {false, true}) {
        const QString path = dir.filePath(drop ? "drop.mov" : "tc.mov");
        {
            MovFileWriter w;
            ASSERT_EQ(w.Open(path, 0), 0u);
            ASSERT_EQ(addVideo(w, 1000, 30000), 0u);
            uint32_t a = 0, b = 0;
            ASSERT_EQ(w.AddSoundTrack(&a, 2, 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
            // This second sound track never gets a sample, so Close is expected to leave it out of
            // the movie.
            ASSERT_EQ(w.AddSoundTrack(&b, 1, 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
            EXPECT_EQ(b, 1u);
            ASSERT_EQ(w.AddTimeCodeTrack(30000, 1000, 30, nullptr, 0, 0, 0), 0u);
            // A movie takes one timecode track, as with the video track.
            EXPECT_EQ(w.AddTimeCodeTrack(30000, 1000, 30, nullptr, 0, 0, 0), 0x20000u);
            SampleBuffer s;
            s.syncSample = true;
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(w.WriteVideoSamples(sampleOf(s, Bytes(50, uint8_t(i))), 0), 0u);
            // 4800 sound frames are 0.1 s at 48 kHz, as long as the three pictures at 30 frames a
            // second.
            ASSERT_EQ(w.WriteSoundSamples(0, sampleOf(s, Bytes(4 * 4800, 0)), 4800), 0u);
            StartTimeCode tc;
            tc.hours = 1;
            tc.minutes = 2;
            tc.seconds = 3;
            tc.frames = 4;
            tc.name = QStringLiteral("Reel 7");
            // A value of 1 selects drop-frame counting and 0 plain counting.
            tc.value = drop ? 1 : 0;
            // A null timecode is refused and does not use up the one write the track allows: the
            // next call still succeeds, and only the one after it is refused.
            EXPECT_EQ(w.WriteTimeCode(nullptr), 5u);
            ASSERT_EQ(w.WriteTimeCode(&tc), 0u);
            EXPECT_EQ(w.WriteTimeCode(&tc), 0x20000u);
            ASSERT_EQ(w.Close(false, 0, 0), 0u);
        }
        // The timecode sample lies at 48 + 3 * 50 + 4 * 4800 = 19398. At 30 frames a second
        // 01:02:03:04 is frame 3723 * 30 + 4 = 111694. Drop-frame counting skips two numbers in
        // each minute not divisible by ten, here 62 - 6 = 56 minutes, so 112 fewer: 111582.
        const Bytes file = readFile(path);
        MovFileReader reader;
        ASSERT_EQ(reader.Open(path), 0u);
        // The sample follows the video and sound bytes.
        EXPECT_EQ(peekBe32(&file[48 + 150 + 4 * 4800]), drop ? 111582u : 111694u);
        EXPECT_EQ(reader.GetSoundTrackCount(), 1u);
        // The last argument is a zero-based index among the sound tracks; -1 means that there is
        // no second one.
        EXPECT_EQ(reader.GetMovie().FindTrack(fourCC('s', 'o', 'u', 'n'), 1), -1);
        // Read back with its own counting.
        StartTimeCode back;
        // Turning the frame number back into 01:02:03:04 needs the same counting mode as the
        // writing did. The mode itself has to come back too, since both files must give the same
        // time.
        ASSERT_EQ(reader.ReadStartTimeCode(&back), 0u);
        EXPECT_EQ(back.hours, 1);
        EXPECT_EQ(back.minutes, 2);
        EXPECT_EQ(back.seconds, 3);
        EXPECT_EQ(back.frames, 4);
        EXPECT_EQ(back.value, drop ? 1 : 0);
        EXPECT_EQ(back.name, QStringLiteral("Reel 7"));
    }
}

// ffmpeg's H.264 (with B-frames) and PCM written anew through the writer, the samples taken
// with their own times: ffprobe finds the same packets, the timecode and the spherical tags.
TEST(MovFileWriter, RemuxedFfmpegStreamsReadBackInFfprobe)
{
    QTemporaryDir dir;
    // The source has B-frames, so decode and presentation order differ and the copy has to carry
    // both times.
    const QString source = dir.filePath("source.mov");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "testsrc=size=128x96:rate=30000/1001", "-f", "lavfi", "-i",
                          "sine=sample_rate=48000", "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "2", "-g",
                          "12", "-c:a", "pcm_s16le"},
                         source));
    MovFileReader in;
    ASSERT_EQ(in.Open(source), 0u);
    AVCCAtom avcc;
    ASSERT_EQ(in.GetVideoAVCC(&avcc), 0u);
    uint32_t count = 0, duration = 0, scale = 0, chunks = 0;
    ASSERT_EQ(in.GetVideoSampleCount(&count), 0u);
    ASSERT_EQ(in.GetVideoFrameTiming(&duration, &scale), 0u);

    const QString path = dir.filePath("written.mp4");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(path, 1), 0u);
        const std::string handler = "Vexan Video";
        // Timed samples are counted in a time scale of a thousand ticks per frame.
        ASSERT_EQ(w.AddVideoTrack(128, 96, 1000, 29970, 1, 1, 24, AVC1, 0, &handler, nullptr), 0u);
        // The H.264 parameter sets come from this atom, because only the samples themselves are
        // copied below; a decoder needs them to read the pictures.
        ASSERT_EQ(w.SetVideoAVCCAtom(&avcc), 0u);
        ASSERT_EQ(w.SetStitchingSoftware("Zevra Stitcher"), 0u);
        // Mode 2 is what the tools below report as top and bottom.
        ASSERT_EQ(w.SetStereoMode(2), 0u);
        ASSERT_EQ(w.SetEquirectangularProjection(0, 0, 0, 0, 0, 0, 0), 0u);
        uint32_t sound = 0;
        ASSERT_EQ(w.AddSoundTrack(&sound, 1, 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
        // 29970 / 1000 matches the rate of the video track; 30 is the whole number of frames that
        // the timecode counts per second.
        ASSERT_EQ(w.AddTimeCodeTrack(29970, 1000, 30, nullptr, 0, 0, 0), 0u);
        SampleBuffer s;
        for (uint32_t n = 0; n < count; ++n) {
            // The reader fills the buffer with the bytes of the sample and with its times and sync
            // flag, which WriteVideoSamplesTimed takes from the buffer, having no other argument.
            ASSERT_EQ(in.ReadVideoSample(n, s), 0u);
            ASSERT_EQ(w.WriteVideoSamplesTimed(s), 0u) << n;
        }
        uint64_t offset = 0;
        uint32_t size = 0;
        // The reader is not asked for the number of chunks: the loop stops at the first index it
        // refuses, and chunks then holds the count.
        while (in.GetSoundChunkInfo(0, chunks, &offset, &size) == 0) {
            ASSERT_EQ(in.ReadSoundChunk(0, chunks, s), 0u);
            // Mono 16-bit sound has two bytes a frame, so size / 2 is the frame count.
            ASSERT_EQ(w.WriteSoundSamples(0, s, size / 2), 0u);
            ++chunks;
        }
        StartTimeCode tc;
        tc.hours = 10;
        ASSERT_EQ(w.WriteTimeCode(&tc), 0u);
        // With true as first argument the movie atom goes in front of the media, directly after
        // 'ftyp', which the layout check below confirms. With false it goes at the end.
        ASSERT_EQ(w.Close(true, 0.0, 0.0), 0u);
    }
    EXPECT_GT(chunks, 0u);
    const std::vector<TopLevel> layout = topLevel(readFile(path));
    ASSERT_GE(layout.size(), 2u);
    EXPECT_EQ(layout[1].type, fourCC('m', 'o', 'o', 'v'));

    const QJsonArray before = probePackets(source, 0), after = probePackets(path, 0);
    ASSERT_EQ(after.size(), before.size());
    // The lowest possible value lets the first decode time pass, which may be negative.
    int64_t lastDts = INT64_MIN;
    int keys = 0;
    for (int i = 0; i < after.size(); ++i) {
        // Both lists are in stored order, so packet i of the copy must have the size and key flag
        // of packet i of the source.
        const QJsonObject a = after[i].toObject(), b = before[i].toObject();
        EXPECT_EQ(a.value("size"), b.value("size")) << i;
        EXPECT_EQ(a.value("flags").toString().startsWith('K'), b.value("flags").toString().startsWith('K')) << i;
        // The same frame position: the source counts 1001 ticks a frame, the copy 1000.
        const double a0 = after[0].toObject().value("pts").toDouble(), b0 = before[0].toObject().value("pts").toDouble();
        EXPECT_EQ(std::llround((a.value("pts").toDouble() - a0) / 1000.0), std::llround((b.value("pts").toDouble() - b0) / 1001.0))
            << i;
        // Decode times must rise strictly; two packets with the same time fail here as well.
        const int64_t dts = a.value("dts").toVariant().toLongLong();
        EXPECT_GT(dts, lastDts) << i;
        lastDts = dts;
        keys += a.value("flags").toString().startsWith('K');
    }
    EXPECT_GE(keys, 2);
    QByteArray json;
    ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-show_streams", "-show_entries", "stream_side_data", "-of", "json", path},
                        &json));
    const QJsonArray streams = QJsonDocument::fromJson(json).object().value("streams").toArray();
    ASSERT_GE(streams.size(), 2);
    const QJsonObject v = streams[0].toObject();
    // 29970 / 1000 reduced to lowest terms, not the 30000/1001 of the source.
    EXPECT_EQ(v.value("r_frame_rate").toString(), "2997/100");
    EXPECT_EQ(v.value("nb_frames").toString().toInt(), int(count));
    // ffprobe puts the start of the timecode track into the tags of the video stream, so this
    // checks the link between the two tracks too.
    EXPECT_EQ(v.value("tags").toObject().value("timecode").toString(), "10:00:00:00");
    EXPECT_TRUE(json.contains("Spherical Mapping")) << json.constData();
    EXPECT_TRUE(json.contains("Stereo 3D")) << json.constData();
    EXPECT_TRUE(json.contains("top and bottom")) << json.constData();
    EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "pcm_s16le");

    // MediaInfo reads the stream and the timecode, exiftool the spherical video fields.
    QByteArray info;
    ASSERT_TRUE(runTool({"mediainfo", "--Output=JSON", path}, &info)) << "mediainfo (scripts/install-deps.sh)";
    int videoTracks = 0;
    bool timecode = false;
    for (const QJsonValue t : QJsonDocument::fromJson(info).object().value("media").toObject().value("track").toArray()) {
        const QJsonObject o = t.toObject();
        if (o.value("@type").toString() == "Video") {
            ++videoTracks;
            EXPECT_EQ(o.value("Format").toString(), "AVC");
            EXPECT_EQ(o.value("FrameCount").toString().toInt(), int(count));
            EXPECT_EQ(o.value("FrameRate").toString(), "29.970");
        }
        // Collected over all tracks, since the entry need not be on the video track.
        timecode |= o.value("TimeCode_FirstFrame").toString() == "10:00:00:00";
    }
    // The timecode track and the sound must not be counted as a further video track.
    EXPECT_EQ(videoTracks, 1);
    EXPECT_TRUE(timecode) << info.constData();
    QByteArray exif;
    ASSERT_TRUE(runTool({"exiftool", "-j", "-XMP-GSpherical:all", path}, &exif));
    // exiftool prints an array with one object per file, hence the first element.
    const QJsonObject tags = QJsonDocument::fromJson(exif).array().first().toObject();
    // Going through QVariant gives "true" whether the tool prints a JSON boolean or a string.
    EXPECT_EQ(tags.value("Spherical").toVariant().toString(), "true") << exif.constData();
    EXPECT_EQ(tags.value("StitchingSoftware").toString(), "Zevra Stitcher") << exif.constData();
    EXPECT_EQ(tags.value("ProjectionType").toString(), "equirectangular") << exif.constData();
    EXPECT_EQ(tags.value("StereoMode").toString(), "top-bottom") << exif.constData();
}

// What the reader refuses to divide by: a video track without a frame duration, a timecode
// description with frame duration 0.
TEST(MovFileWriter, ZeroRatesReadBackAsErrors)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("zero.mov");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(path, 0), 0u);
        // No sample is written to this track, so it has a time scale but no frame duration to
        // divide by.
        ASSERT_EQ(addVideo(w, 1000, 30000), 0u);
        // The writer accepts a frame duration of 0; the reader is the one that has to refuse it.
        ASSERT_EQ(w.AddTimeCodeTrack(30000, 0, 30, nullptr, 0, 0, 0), 0u);
        StartTimeCode tc;
        ASSERT_EQ(w.WriteTimeCode(&tc), 0u);
        ASSERT_EQ(w.Close(false, 0, 0), 0u);
    }
    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    // Starts at -1 to show that a failed call leaves the output untouched.
    double rate = -1;
    // The missing video rate is an ordinary answer and prints nothing, while the bad timecode
    // description below is reported on stderr as a malformed atom.
    std::string err = captureStderr([&] { EXPECT_EQ(reader.GetVideoFrameRate(&rate), 0x10000u); });
    EXPECT_EQ(rate, -1);
    EXPECT_EQ(err, "");
    StartTimeCode back;
    // Starts at 5 to show that ReadStartTimeCode resets its output even when it fails, unlike the
    // frame rate call.
    back.hours = 5;
    err = captureStderr([&] { EXPECT_EQ(reader.ReadStartTimeCode(&back), 0x4000Au); });
    EXPECT_EQ(back.hours, 0);
    EXPECT_NE(err.find("ERROR_MALFORMED_ATOM"), std::string::npos);
}

// A camera-metadata track and the video tables written by the writer read back in the reader.
TEST(MovFileWriter, MetadataSamplesAndVideoTablesReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("meta.mov");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(path, 0), 0u);
        // Goes in as the last argument of AddVideoTrack; the null before it leaves out the handler
        // name.
        const std::string compressor = "Zevra";
        ASSERT_EQ(w.AddVideoTrack(64, 48, 1000, 25000, 1, 1, 24, AVC1, 0, nullptr, &compressor), 0u);
        ASSERT_EQ(w.AddMetadataTrack(), 0u);
        EXPECT_EQ(w.AddMetadataTrack(), 0x20000u);
        SampleBuffer s;
        for (int i = 0; i < 4; ++i) {
            // Pictures 0 and 2 are sync samples. The sync table counts from 1, so it reads back as
            // 1 and 3.
            s.syncSample = i % 2 == 0;
            // Each sample has its own size, 20 to 23 bytes, so a size alone tells which one was
            // read.
            ASSERT_EQ(w.WriteVideoSamples(sampleOf(s, Bytes(20 + i, uint8_t(i))), 0), 0u);
            ASSERT_EQ(w.WriteMetadataSample(sampleOf(s, Bytes(8, uint8_t(0x40 + i)))), 0u);
        }
        ASSERT_EQ(w.Close(false, 0, 0), 0u);
    }
    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    // The name field has a fixed 32 bytes. The check below builds the string with that length and
    // searches in it, so it relies neither on a terminator nor on where in the field the name
    // starts.
    char name[32];
    ASSERT_EQ(reader.GetVideoCompressorName(name), 0u);
    EXPECT_NE(std::string(name, 32).find("Zevra"), std::string::npos);
    std::set<uint32_t> sync;
    ASSERT_EQ(reader.GetVideoSyncSamples(&sync), 0u);
    EXPECT_EQ(sync, (std::set<uint32_t>{1, 3}));
    SampleBuffer sample;
    // At 1000 ticks a frame, time 2500 falls within the third picture, which covers 2000 to 2999
    // and has 20 + 2 = 22 bytes.
    ASSERT_EQ(reader.ReadVideoSampleAtTime(2500, sample), 0u);
    EXPECT_EQ(sample.GetDataSize(), 22);
    uint32_t count = 0;
    ASSERT_EQ(reader.GetMetadataSampleCount(0, &count), 0u);
    EXPECT_EQ(count, 4u);
    // Sample numbers here count from 0, so 3 is the last one, filled with 0x40 + 3.
    ASSERT_EQ(reader.ReadMetadataSample(0, 3, sample), 0u);
    ASSERT_EQ(sample.GetDataSize(), 8);
    EXPECT_EQ(sample.GetData()[0], 0x43);
    EXPECT_TRUE(sample.syncSample);
    EXPECT_TRUE(reader.HasVexanMetadataTrack());
}

namespace {

// The NAL units of an Annex-B stream (start codes of three or four bytes), without their codes.
std::vector<Bytes> nalUnits(const Bytes& s)
{
    // Positions of the first byte after each start code.
    std::vector<size_t> starts;
    // Looks for 00 00 01, which is also the tail of the four-byte code. After a match, i += 2 and
    // the loop's own step move past the code. The bound keeps i + 2 inside the stream, and an
    // empty stream gives no units.
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next code begins, and the last unit at the end of the stream.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        // Removes zeros in front of the next code, such as the first byte of a four-byte one; a
        // NAL unit itself does not end in a zero byte. For 00 00 00 01 67 AA 00 00 00 01 68 the
        // starts are 4 and 10, the first end is 7 and becomes 6, which leaves 67 AA.
        while (end > starts[k] && s[end - 1] == 0 && k + 1 < starts.size())
            --end;
        out.emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
    }
    return out;
}

// ADTS frames of an AAC stream as raw access units.
std::vector<Bytes> adtsFrames(const Bytes& s)
{
    std::vector<Bytes> out;
    // Seven bytes is the shortest ADTS header, so the fields read below lie inside the stream. A
    // shorter tail is ignored.
    for (size_t at = 0; at + 7 <= s.size();) {
        // Each frame must start with twelve set bits. If one does not, the whole result is empty
        // rather than partial, and the caller's check on the number of frames fails.
        if (s[at] != 0xFF || (s[at + 1] & 0xF0) != 0xF0)
            return {};
        // The lowest bit set means that there is no checksum; otherwise two checksum bytes
        // lengthen the header to 9.
        const size_t header = (s[at + 1] & 1) ? 7 : 9;
        // The frame length has 13 bits spread over three bytes (2 + 8 + 3) and includes the
        // header. Low bits 0 in the first, 0x17 in the second and 0xFC in the third give 0 + 184 +
        // 7 = 191, so 184 bytes of payload after a 7-byte header.
        const size_t length = size_t(s[at + 3] & 3) << 11 | size_t(s[at + 4]) << 3 | s[at + 5] >> 5;
        // Refusing a length below the header size also rules out 0, with which the loop would not
        // advance.
        if (length < header || at + length > s.size())
            return {};
        out.emplace_back(s.begin() + long(at + header), s.begin() + long(at + length));
        at += length;
    }
    return out;
}

// Converts a packet time from ticks of num/den seconds to microseconds. It multiplies before
// dividing and cuts off the fraction: 1001 ticks of 1/30000 s give 33366, not 33366.67.
int64_t micros(const QJsonObject& packet, const char* key, int64_t num, int64_t den)
{
    return packet.value(key).toVariant().toLongLong() * 1000000 * num / den;
}

} // namespace

// An Annex-B H.264 stream with B-frames cut into pictures by the sample pool and written with its
// own times at 30000/1001, beside AAC packets, a PCM track, a timecode and the spherical tags: the
// tools read frame rate, frames, key frames, rising decode times, timecode and side data.
TEST(MovFileWriter, AnnexBStreamWithAacPcmAndTimecode)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.mp4"), h264 = dir.filePath("video.h264"), adts = dir.filePath("sound.aac"),
                  pcm = dir.filePath("sound.raw");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "testsrc=size=160x80:rate=30000/1001", "-t", "3", "-pix_fmt", "yuv420p", "-c:v",
                          "libx264", "-bf", "2", "-g", "15", "-x264-params", "sliced-threads=0:threads=1"},
                         source));
    // Copies the same pictures into a stream with start codes, without encoding again, so the
    // packet times of the source still belong to them one by one.
    ASSERT_TRUE(makeClip({"-i", source, "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264"}, h264));
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-ac", "2", "-t", "3", "-c:a", "aac", "-f",
                          "adts"},
                         adts));
    // Raw 16-bit mono samples without a header, so the size checked below is exactly 3 * 48000 * 2
    // bytes.
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=660", "-t", "3", "-f", "s16le"}, pcm));
    const QJsonArray packets = probePackets(source, 0);
    ASSERT_EQ(packets.size(), 90);
    QByteArray streamJson;
    ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-show_streams", "-of", "json", source}, &streamJson));
    // The time base is a fraction such as 1/30000, split into num and den for micros.
    const QStringList base =
        QJsonDocument::fromJson(streamJson).object().value("streams").toArray()[0].toObject().value("time_base").toString().split('/');
    ASSERT_EQ(base.size(), 2);
    const int64_t num = base[0].toLongLong(), den = base[1].toLongLong();

    const Bytes stream = readFile(h264);
    AvcConfigurationRecord avc;
    // Keeps the first sequence parameter set (NAL type 7) and the first picture parameter set
    // (type 8), as the stream may repeat them. The type is in the low five bits of the first byte.
    for (const Bytes& unit : nalUnits(stream)) {
        if (unit.empty())
            continue;
        if ((unit[0] & 0x1F) == 7 && !avc.HoldsSps()) {
            // The three bytes after the NAL header of a sequence parameter set are its profile,
            // compatibility flags and level, which the configuration record repeats in front of
            // the sets.
            avc.AVCProfileIndication = unit[1];
            avc.profile_compatibility = unit[2];
            avc.AVCLevelIndication = unit[3];
            avc.numOfSequenceParameterSets = 1;
            avc.sequenceParameterSetLength = uint16_t(unit.size());
            // The whole unit is kept with its header byte, in agreement with the length set above.
            avc.sps = unit;
        } else if ((unit[0] & 0x1F) == 8 && !avc.HoldsPps()) {
            avc.numOfPictureParameterSets = 1;
            avc.pictureParameterSetLength = uint16_t(unit.size());
            avc.pps = unit;
        }
    }
    ASSERT_TRUE(avc.HoldsSps() && avc.HoldsPps());
    const std::vector<Bytes> aac = adtsFrames(readFile(adts));
    ASSERT_GT(aac.size(), 100u);
    const Bytes samples16 = readFile(pcm);
    ASSERT_EQ(samples16.size(), 3u * 48000 * 2);

    const QString path = dir.filePath("annexb.mp4");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(path, 1), 0u);
        ASSERT_EQ(w.AddVideoTrack(160, 80, 1001, 30000, 1, 1, 24, AVC1, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(w.SetVideoAVCC(nullptr), 5u);
        ASSERT_EQ(w.SetVideoAVCC(&avc), 0u);
        ASSERT_EQ(w.SetStitchingSoftware("Zevra Stitcher"), 0u);
        ASSERT_EQ(w.SetStereoMode(2), 0u);
        ASSERT_EQ(w.SetEquirectangularProjection(0, 0, 0, 0, 0, 0, 0), 0u);
        uint32_t aacTrack = 0, pcmTrack = 0;
        ASSERT_EQ(w.AddSoundTrack(&aacTrack, 2, 48000, fourCC('m', 'p', '4', 'a'), nullptr), 0u);
        ASSERT_EQ(w.AddSoundTrack(&pcmTrack, 1, 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
        ASSERT_EQ(w.AddTimeCodeTrack(30000, 1001, 30, nullptr, 0, 0, 0), 0u);

        // The whole stream in one pool: one sample per picture, in decode order.
        SamplePoolBuffer pool;
        fill(pool, stream);
        // The pool has to find as many pictures as the source has packets, since the times below
        // are matched to them by position alone.
        ASSERT_EQ(pool.GetSampleCount(), uint64_t(packets.size()));
        std::deque<int64_t> pts, dts;
        std::deque<uint8_t> keys;
        // Decode times start below 0 with B-frames: shift everything by the first one.
        const int64_t shift = -micros(packets[0].toObject(), "dts", num, den);
        for (const QJsonValue& value : packets) {
            const QJsonObject p = value.toObject();
            pts.push_back(micros(p, "pts", num, den) + shift);
            dts.push_back(micros(p, "dts", num, den) + shift);
            keys.push_back(p.value("flags").toString().startsWith('K'));
        }
        // Takes one entry per picture in each list, in decode order, with the times in
        // microseconds.
        ASSERT_EQ(pool.SetSampleTimes(pts, dts, keys), GenericBuffer::ERROR_OKAY);
        // A single call writes all 90 pictures, each with its own times and key flag from the
        // pool.
        ASSERT_EQ(w.WriteVideoSamplesTimed(pool), 0u);

        SampleBuffer s;
        // Compressed sound goes in packet by packet. Each AAC packet stands for 1024 sound frames
        // whatever its size in bytes, so the count is passed separately.
        for (const Bytes& frame : aac)
            ASSERT_EQ(w.WriteSoundPacket(aacTrack, sampleOf(s, frame), 1024), 0u);
        // Steps of 9600 bytes are 4800 mono frames, so 288000 bytes take 30 writes. The two
        // std::min calls keep the range and the frame count in step if the last piece is shorter.
        for (size_t at = 0; at < samples16.size(); at += 2 * 4800)
            ASSERT_EQ(w.WriteSoundSamples(pcmTrack,
                                          sampleOf(s, Bytes(samples16.begin() + long(at),
                                                            samples16.begin() + long(std::min(samples16.size(), at + 2 * 4800)))),
                                          uint32_t(std::min<size_t>(4800, (samples16.size() - at) / 2))),
                      0u);
        StartTimeCode tc;
        tc.hours = 10;
        ASSERT_EQ(w.WriteTimeCode(&tc), 0u);
        ASSERT_EQ(w.Close(true, 0.0, 0.0), 0u);
    }
    EXPECT_EQ(topLevel(readFile(path)).at(1).type, fourCC('m', 'o', 'o', 'v'));

    QByteArray json;
    ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-show_streams", "-show_entries", "stream_side_data", "-of", "json", path},
                        &json));
    const QJsonArray streams = QJsonDocument::fromJson(json).object().value("streams").toArray();
    // Video, AAC, PCM and timecode, in that order; the checks below pick the streams by index.
    ASSERT_EQ(streams.size(), 4) << json.constData();
    const QJsonObject v = streams[0].toObject();
    EXPECT_EQ(v.value("codec_name").toString(), "h264");
    EXPECT_EQ(v.value("r_frame_rate").toString(), "30000/1001");
    EXPECT_EQ(v.value("avg_frame_rate").toString(), "30000/1001");
    EXPECT_EQ(v.value("nb_frames").toString().toInt(), packets.size());
    EXPECT_EQ(v.value("tags").toObject().value("timecode").toString(), "10:00:00:00");
    EXPECT_TRUE(json.contains("Spherical Mapping")) << json.constData();
    EXPECT_TRUE(json.contains("top and bottom")) << json.constData();
    EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "aac");
    EXPECT_EQ(streams[1].toObject().value("sample_rate").toString(), "48000");
    EXPECT_EQ(streams[1].toObject().value("channels").toInt(), 2);
    EXPECT_EQ(streams[2].toObject().value("codec_name").toString(), "pcm_s16le");

    // The pictures keep their key flags and presentation times; decode times rise strictly.
    const QJsonArray after = probePackets(path, 0);
    ASSERT_EQ(after.size(), packets.size());
    int64_t lastDts = INT64_MIN;
    int keys = 0;
    const int64_t firstPts = packets[0].toObject().value("pts").toVariant().toLongLong();
    // Times are compared relative to the first packet, because everything was shifted before
    // writing. The writer got microseconds with the fraction cut off, so it has to round to the
    // nearest tick: 33366 microseconds are 1000.98 ticks and must come back as 1001.
    const int64_t firstAfter = after[0].toObject().value("pts").toVariant().toLongLong();
    for (int i = 0; i < after.size(); ++i) {
        const QJsonObject a = after[i].toObject(), b = packets[i].toObject();
        EXPECT_EQ(a.value("flags").toString().startsWith('K'), b.value("flags").toString().startsWith('K')) << i;
        keys += a.value("flags").toString().startsWith('K');
        // Both count 1001 ticks a frame in a scale of 30000.
        EXPECT_EQ(a.value("pts").toVariant().toLongLong() - firstAfter,
                  (b.value("pts").toVariant().toLongLong() - firstPts) * 30000 * num / den)
            << i;
        const int64_t dts = a.value("dts").toVariant().toLongLong();
        EXPECT_GT(dts, lastDts) << i;
        lastDts = dts;
    }
    // 90 pictures with a key frame every 15 make 6.
    EXPECT_EQ(keys, 6);
    // The edit list shows the track from its first presentation time: a decoder gets every
    // picture, the reordered last ones too.
    QByteArray counted;
    // Here ffprobe really decodes and counts the pictures, unlike nb_frames above, which comes
    // from the sample table.
    ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "json", path},
                        &counted));
    const QJsonArray countedStreams = QJsonDocument::fromJson(counted).object().value("streams").toArray();
    ASSERT_EQ(countedStreams.size(), 1) << counted.constData();
    EXPECT_EQ(countedStreams[0].toObject().value("nb_read_frames").toString().toInt(), packets.size());
    // Everything decodes without a complaint.
    QProcess decode;
    decode.start(QStandardPaths::findExecutable("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-map", "0:a", "-f", "null", "-"});
    // -1 waits without a time limit, as the decoding time depends on the machine.
    ASSERT_TRUE(decode.waitForFinished(-1));
    // At this log level ffmpeg prints errors only, so an empty stderr means that it reported none
    // for the video and both sound tracks.
    EXPECT_EQ(decode.readAllStandardError(), QByteArray());

    QByteArray info;
    ASSERT_TRUE(runTool({"mediainfo", "--Output=JSON", path}, &info));
    int audio = 0;
    bool video = false;
    for (const QJsonValue t : QJsonDocument::fromJson(info).object().value("media").toObject().value("track").toArray()) {
        const QJsonObject o = t.toObject();
        if (o.value("@type").toString() == "Video") {
            video = true;
            EXPECT_EQ(o.value("Format").toString(), "AVC");
            EXPECT_EQ(o.value("FrameRate").toString(), "29.970");
            EXPECT_EQ(o.value("FrameCount").toString().toInt(), packets.size());
        }
        audio += o.value("@type").toString() == "Audio";
    }
    EXPECT_TRUE(video) << info.constData();
    EXPECT_EQ(audio, 2) << info.constData();
    QByteArray exif;
    ASSERT_TRUE(runTool({"exiftool", "-j", "-XMP-GSpherical:all", path}, &exif));
    const QJsonObject tags = QJsonDocument::fromJson(exif).array().first().toObject();
    EXPECT_EQ(tags.value("ProjectionType").toString(), "equirectangular") << exif.constData();
    EXPECT_EQ(tags.value("StereoMode").toString(), "top-bottom") << exif.constData();
    EXPECT_EQ(tags.value("StitchingSoftware").toString(), "Zevra Stitcher") << exif.constData();
}

// A video track copied from another movie, the user data, the replaced video tables, a cube map
// and the sound description setters, read back from the written file.
TEST(MovFileWriter, CopiedTrackTablesCubeMapAndSoundDescriptions)
{
    QTemporaryDir dir;
    // The pixel aspect of 4:3 and the handler name differ from plain defaults, so finding them in
    // the copy shows that they came from the source track.
    const QString source = dir.filePath("source.mov");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                          "-vf", "setsar=4/3", "-metadata:s:v", "handler_name=Camera Video"},
                         source));
    MovFileReader in;
    ASSERT_EQ(in.Open(source), 0u);

    // Built by parsing the bytes of a 'udta' atom with one child of a type of its own, which has
    // to survive writing and reading as unparsed data.
    UserDataAtom userData;
    {
        FileBuffer b;
        fill(b, atom("udta", atom("zevr", text("rig 4"))));
        ASSERT_EQ(userData.Read(b), MovAtom::ERROR_OKAY);
    }
    // Rows are a sample count and a duration: two samples of 512 ticks and one of 1024. Each table
    // here describes exactly the three samples written below; the offset rows cover 1 + 2, and the
    // dependencies have one byte per sample.
    const TrackAtom::TimeToSampleRows durations = {{2, 512}, {1, 1024}};
    const std::set<uint32_t> syncs = {1, 3};
    const TrackAtom::CompositionOffsetRows offsets = {{1, 0}, {2, 512}};
    const std::vector<uint8_t> dependencies = {0x20, 0x10, 0x10};
    SoundDescriptionValues values;
    values.Version = 1;
    values.NumberOfChannels = 3;
    values.SampleSize = 24;
    values.SampleRate = 96000u << 16;
    values.BytesPerPacket = 3;
    // Three channels of three bytes each. The 900 bytes of sound written below are therefore 100
    // frames.
    values.BytesPerFrame = 9;
    values.BytesPerSample = 3;
    // A compression atom of the sound description: an AAC configuration as its payload.
    EsdsAtom esds;
    ASSERT_EQ(esds.SetAudioParameters(2, 16, 44100), MovAtom::ERROR_OKAY);
    FileBuffer esdsBytes;
    ASSERT_EQ(esdsBytes.Init(esds.GetSize(), nullptr), GenericBuffer::ERROR_OKAY);
    ASSERT_EQ(esds.Write(esdsBytes), MovAtom::ERROR_OKAY);
    const Bytes compression = written(esdsBytes);
    // Leaves out the first 8 bytes, the size and type of the atom, and passes the payload only.
    // The search at the end of the test looks for the complete atom, header included.
    const GenericSoundCompressionAtom compressionAtom(compression.data() + 8, compression.size() - 8);

    const QString path = dir.filePath("copied.mov");
    {
        MovFileWriter w;
        // Without a video track the table setters do nothing; null tables are refused.
        EXPECT_EQ(w.SetVideoTimeToSampleTable(&durations), 0u);
        // Null arguments are refused with 5 even before the file is open or a track exists.
        EXPECT_EQ(w.SetVideoSyncSamples(nullptr), 5u);
        EXPECT_EQ(w.SetUserData(nullptr), 5u);
        ASSERT_EQ(w.Open(path, 0), 0u);
        // Takes the description of the track, such as size, format, time scale, pixel aspect and
        // handler name. The samples still have to be written, and the movie takes no second video
        // track.
        ASSERT_EQ(w.AddVideoTrackFrom(in.GetMovie()), 0u);
        EXPECT_EQ(w.AddVideoTrackFrom(in.GetMovie()), 0x20000u);
        ASSERT_EQ(w.SetUserData(&userData), 0u);
        ASSERT_EQ(w.SetEquirectangularProjection(0, 0, 0, 0, 0, 0, 0), 0u);
        // Set after the equirectangular projection on purpose: the later call has to replace the
        // earlier one instead of leaving both in the file.
        ASSERT_EQ(w.SetCubemapProjection(0, 2, 90.0f, 0.0f, 0.0f), 0u);
        uint32_t sound = 0;
        ASSERT_EQ(w.AddSoundTrack(&sound, 1, 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
        // Sound track 0 is the only one, so index 1 is refused and the error is printed.
        std::string err = captureStderr([&] { EXPECT_EQ(w.SetSoundSpatialAudio(1, 0, 0), 0x40001u); });
        EXPECT_NE(err.find("ERROR_INVALID_ARG"), std::string::npos);
        EXPECT_EQ(w.SetSoundDescriptionValues(0, nullptr), 5u);
        EXPECT_EQ(w.SetSoundCompressionAtom(0, nullptr), 5u);
        ASSERT_EQ(w.SetSoundSpatialAudio(0, 1, 2), 0u);
        ASSERT_EQ(w.SetSoundCompressionAtom(0, &compressionAtom), 0u);
        ASSERT_EQ(w.SetSoundDescriptionValues(0, &values), 0u);
        SampleBuffer s;
        // The number of samples must match the tables set afterwards, which cover three.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(w.WriteVideoSamples(sampleOf(s, Bytes(40, uint8_t(i))), 0), 0u);
        ASSERT_EQ(w.WriteSoundSamples(0, sampleOf(s, Bytes(900, 0)), 100), 0u);
        // The tables go in after the samples and before Close, which writes them into the movie
        // atom in place of those gathered from the samples.
        ASSERT_EQ(w.SetVideoTimeToSampleTable(&durations), 0u);
        ASSERT_EQ(w.SetVideoSyncSamples(&syncs), 0u);
        ASSERT_EQ(w.SetVideoCompositionOffsets(&offsets), 0u);
        ASSERT_EQ(w.SetVideoSampleDependencies(&dependencies), 0u);
        ASSERT_EQ(w.Close(false, 0, 0), 0u);
    }

    MovFileReader back;
    ASSERT_EQ(back.Open(path), 0u);
    const MovieAtom& a = in.GetMovie();
    const MovieAtom& b = back.GetMovie();
    // FindTrack gives an index into GetTracks, or -1 if there is no such track.
    const TrackAtom& va = a.GetTracks()[size_t(a.FindTrack(fourCC('v', 'i', 'd', 'e'), 0))];
    const TrackAtom& vb = b.GetTracks()[size_t(b.FindTrack(fourCC('v', 'i', 'd', 'e'), 0))];
    uint32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0, f0 = 0, f1 = 0, s0 = 0, s1 = 0;
    ASSERT_EQ(va.GetVideoDimensions(&w0, &h0), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vb.GetVideoDimensions(&w1, &h1), MovAtom::ERROR_OKAY);
    EXPECT_EQ(std::make_pair(w1, h1), std::make_pair(w0, h0));
    ASSERT_EQ(va.GetDataFormat(&f0), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vb.GetDataFormat(&f1), MovAtom::ERROR_OKAY);
    EXPECT_EQ(f1, f0);
    ASSERT_EQ(va.GetMediaTimeScale(&s0), MovAtom::ERROR_OKAY);
    ASSERT_EQ(vb.GetMediaTimeScale(&s1), MovAtom::ERROR_OKAY);
    EXPECT_EQ(s1, s0);
    int32_t ah = 0, av = 0;
    ASSERT_EQ(vb.GetPixelAspect(&ah, &av), MovAtom::ERROR_OKAY);
    EXPECT_EQ(std::make_pair(ah, av), std::make_pair(4, 3));
    char handler[256] = {};
    ASSERT_EQ(b.GetTrackHandlerName(0, handler), MovAtom::ERROR_OKAY);
    EXPECT_STREQ(handler, "Camera Video");

    // The replaced tables.
    TrackAtom::TimeToSampleRows readDurations;
    std::set<uint32_t> readSyncs;
    TrackAtom::CompositionOffsetRows readOffsets;
    std::vector<uint8_t> readDependencies;
    ASSERT_EQ(vb.GetTimeToSampleTable(&readDurations), MovAtom::ERROR_OKAY);
    EXPECT_EQ(readDurations, durations);
    ASSERT_EQ(vb.GetSyncSamples(&readSyncs), MovAtom::ERROR_OKAY);
    EXPECT_EQ(readSyncs, syncs);
    ASSERT_EQ(vb.GetCompositionOffsets(&readOffsets), MovAtom::ERROR_OKAY);
    EXPECT_EQ(readOffsets, offsets);
    ASSERT_EQ(vb.GetSampleDependencies(&readDependencies), MovAtom::ERROR_OKAY);
    EXPECT_EQ(readDependencies, dependencies);

    // The cube map replaced the version-1 box and the equirectangular projection.
    int32_t projection = 0;
    ASSERT_EQ(vb.GetProjectionType(&projection), MovAtom::ERROR_OKAY);
    EXPECT_EQ(projection, 256);
    EXPECT_EQ(vb.GetSphericalVideo1(), nullptr);
    float yaw = 0, pitch = 0, roll = 0;
    ASSERT_EQ(vb.GetProjectionPose(&yaw, &pitch, &roll), MovAtom::ERROR_OKAY);
    // The 90 degrees passed as the third argument of SetCubemapProjection.
    EXPECT_EQ(yaw, 90.0f);

    ASSERT_NE(b.GetUserData(), nullptr);
    // Larger than the five bytes stored, so rigSize has to report the real length and not that of
    // the buffer.
    uint8_t rig[16] = {};
    uint64_t rigSize = 0;
    ASSERT_EQ(b.GetUserData()->GetUnparsedAtomData(fourCC('z', 'e', 'v', 'r'), rig, sizeof rig, &rigSize), MovAtom::ERROR_OKAY);
    EXPECT_EQ(Bytes(rig, rig + rigSize), text("rig 4"));

    const TrackAtom& sb = b.GetTracks()[size_t(b.FindTrack(fourCC('s', 'o', 'u', 'n'), 0))];
    SoundDescriptionValues readValues;
    ASSERT_EQ(sb.GetSoundDescriptionValues(&readValues), MovAtom::ERROR_OKAY);
    // The values set by hand have to win over the mono 48 kHz description that AddSoundTrack made.
    EXPECT_TRUE(readValues == values);
    int32_t spatial = 0;
    ASSERT_EQ(sb.HasSpatialAudio(&spatial), MovAtom::ERROR_OKAY);
    EXPECT_EQ(spatial, 1);
    const Bytes file = readFile(path);
    EXPECT_NE(std::search(file.begin(), file.end(), compression.begin(), compression.end()), file.end());
}

// A sound track's 'chan' atom: the speakers of a channel mask go in as a channel bitmap, or as
// channel descriptions where the bitmap has no bit for them, which ffprobe names and our reader
// gives back; a payload copied from another file (a layout tag) is written as it is; a mask of a
// speaker no label names, or an empty payload, writes none. Every channel decodes.
TEST(MovFileWriter, SoundChannelLayoutAtom)
{
    QTemporaryDir dir;
    // The four words are version and flags, layout tag, channel bitmap and number of descriptions.
    // The low half of this tag is the channel count, 3.
    const Bytes mpeg30 = cat({be32(0), be32((113u << 16) | 3), be32(0), be32(0)}); // L R C by its tag
    // A tag of 0 with a count of 4 says that the channels are described one by one. Each
    // description is a label and 16 further bytes, here zero, so the payload is 16 + 4 * 20 = 96
    // bytes.
    Bytes wideDescribed = cat({be32(0), be32(0), be32(0), be32(4)});
    for (uint32_t label : {1u, 2u, 35u, 36u})
        wideDescribed = cat({wideDescribed, be32(label), Bytes(16, 0)});
    struct Case
    {
        const char* name;
        int channels;
        // Needs 64 bits: the wide pair is at bits 31 and 32, and the surround-direct pair at 33
        // and 34.
        uint64_t mask;
        Bytes payload; // written in place of the mask's when not empty
        const char* layout;     // as ffprobe names it, empty for none
        // Stays 0 for a payload that names its layout by a tag, although the payload itself reads
        // back whole.
        uint64_t readMask;
        Bytes readPayload;
    };
    // A tag of 1 << 16 says that the bitmap names the speakers, so the mask appears there
    // unchanged, as 0x7 for left, right and centre.
    const Case cases[] = {
        {"3.0", 3, 0x7, {}, "3.0", 0x7, cat({be32(0), be32(1u << 16), be32(0x7), be32(0)})},
        {"hexagonal", 6, 0x137, {}, "hexagonal", 0x137, cat({be32(0), be32(1u << 16), be32(0x137), be32(0)})},
        // Speakers the bitmap has no bit for: one channel description each (labels 1, 2, and
        // 35 and 36 for the wide pair).
        {"wide", 4, 0x3 | (uint64_t(3) << 31), {}, "4 channels (FL+FR+WL+WR)", 0x3 | (uint64_t(3) << 31), wideDescribed},
        // The surround-direct pair has no label: no atom.
        {"surround direct", 4, 0x3 | (uint64_t(3) << 33), {}, "", 0, {}},
        {"tag", 3, 0, mpeg30, "3.0", 0, mpeg30},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.mov").arg(c.name));
        {
            MovFileWriter w;
            ASSERT_EQ(w.Open(path, 0), 0u);
            // One picture of uncompressed RGB, which ffprobe reads without complaint.
            ASSERT_EQ(w.AddVideoTrack(64, 48, 1001, 30000, 1, 1, 24, fourCC('r', 'a', 'w', ' '), 0, nullptr, nullptr), 0u);
            uint32_t index = 0;
            ASSERT_EQ(w.AddSoundTrack(&index, uint32_t(c.channels), 48000, fourCC('s', 'o', 'w', 't'), nullptr), 0u);
            // A second call replaces the first.
            ASSERT_EQ(w.SetSoundChannelMask(index, 0x3f), 0u);
            if (c.payload.empty())
                ASSERT_EQ(w.SetSoundChannelMask(index, c.mask), 0u);
            else
                ASSERT_EQ(w.SetSoundChannelLayout(index, c.payload), 0u);
            EXPECT_NE(w.SetSoundChannelMask(index + 1, 0x7), 0u);
            SampleBuffer s;
            s.syncSample = true;
            // 64 * 48 pixels of three bytes, the exact size of one picture at 24 bits.
            ASSERT_EQ(w.WriteVideoSamples(sampleOf(s, Bytes(64 * 48 * 3, 1)), 0), 0u);
            // Two bytes per channel and frame, for 4800 frames; the decoded length is checked
            // against the same number at the end.
            ASSERT_EQ(w.WriteSoundSamples(index, sampleOf(s, Bytes(size_t(2 * c.channels) * 4800, 0)), 4800), 0u);
            ASSERT_EQ(w.Close(false, 0, 0), 0u);
        }
        MovFileReader reader;
        ASSERT_EQ(reader.Open(path), 0u);
        // Starts at 1, as the payload below starts with one byte, so that the cases expecting 0 or
        // nothing prove that the reader stored its answer.
        uint64_t mask = 1;
        ASSERT_EQ(reader.GetSoundChannelMask(0, &mask), 0u);
        EXPECT_EQ(mask, c.readMask);
        Bytes payload = {1};
        // A track without a 'chan' atom is no error: the call succeeds and the payload comes back
        // empty.
        ASSERT_EQ(reader.GetSoundChannelLayout(0, &payload), 0u);
        EXPECT_EQ(payload, c.readPayload);
        EXPECT_NE(reader.GetSoundChannelMask(1, &mask), 0u);

        ztest::DecodedSound sound;
        QString why;
        // Decodes the sound for real, so a layout that does not fit the track's channel count
        // would show up here and not only in the atom bytes.
        ASSERT_TRUE(ztest::decodeSound(path, &sound, &why)) << qPrintable(why);
        EXPECT_EQ(sound.layout, QString(c.layout));
        EXPECT_EQ(int(sound.channels.size()), c.channels);
        EXPECT_EQ(sound.channels[0].size(), 4800u);
    }
}
