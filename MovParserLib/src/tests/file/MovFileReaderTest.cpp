// The file reader over ffmpeg-made MP4 and MOV files (with and without the movie atom first)
// and over hand-made layouts: which files open, every video sample where and when ffprobe puts
// it, frame rate, timecode, sound reads that stop at a chunk, and the camera-maker test.

#include "MovParserLib/src/tests/MovFileTestSupport.h"

#include "MovFileReader.h"
#include "MovFileWriter.h"
#include "SoundChannels.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

class MovFileReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const QStringList av = {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=30000/1001", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000", "-t", "2", "-pix_fmt", "yuv420p",
                                "-c:v", "libx264", "-bf", "2", "-g", "12"};
        const std::pair<const char*, QStringList> clips[] = {
            {"plain.mp4", QStringList(av) << "-c:a" << "aac"},
            {"faststart.mp4", QStringList(av) << "-c:a" << "aac" << "-movflags" << "+faststart"},
            {"vexan_handler.mp4", QStringList(av) << "-c:a" << "aac" << "-metadata:s:v" << "handler_name=Vexan Video"},
            {"timecode.mov", {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=30", "-f", "lavfi", "-i",
                              "sine=sample_rate=48000", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a",
                              "pcm_s16le", "-timecode", "01:02:03:04"}},
            {"dropframe.mov", {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=30000/1001", "-t", "1", "-pix_fmt",
                               "yuv420p", "-c:v", "libx264", "-timecode", "10:00:00;00"}},
            {"hevc.mp4", {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100", "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx265",
                          "-x265-params", "log-level=error", "-c:a", "aac"}},
            {"lpcm96k.mov", {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i",
                             "sine=sample_rate=96000", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a",
                             "pcm_s16le"}},
            {"fragmented.mp4", QStringList(av) << "-c:a" << "aac" << "-movflags" << "frag_keyframe+empty_moov"},
            // Fragments whose data offsets count from their own 'moof' (as DASH segments), and a
            // fragment for every frame in a QuickTime file.
            {"fragmented_base_moof.mp4", QStringList(av) << "-c:a" << "aac" << "-movflags"
                                                         << "frag_keyframe+empty_moov+default_base_moof"},
            {"fragmented_every_frame.mov", QStringList(av) << "-c:a" << "aac" << "-movflags" << "frag_every_frame+empty_moov"},
            // Speaker layouts the AAC encoder describes with a program configuration element.
            {"surround21.mp4", {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i",
                                "aevalsrc=exprs=0.2*sin(2*PI*400*t)|0.2*sin(2*PI*570*t)|0.2*sin(2*PI*60*t):c=2.1:s=48000",
                                "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"}},
            {"surround61.mov", {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-f", "lavfi", "-i",
                                "aevalsrc=exprs=0.2*sin(2*PI*400*t):c=6.1:s=48000", "-t", "1", "-pix_fmt", "yuv420p",
                                "-c:v", "libx264", "-c:a", "aac"}},
        };
        for (const auto& clip : clips) {
            const QString path = dir->filePath(clip.first);
            made[clip.first] = makeClip(clip.second, path) ? path : QString();
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QString clip(const char* name)
    {
        const QString path = made[name];
        EXPECT_FALSE(path.isEmpty()) << "ffmpeg (scripts/install-deps.sh) failed on " << name;
        return path;
    }
    QString write(const char* name, const Bytes& bytes)
    {
        const QString path = dir->filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    static QTemporaryDir* dir;
    static std::map<std::string, QString> made;
};

QTemporaryDir* MovFileReaderTest::dir = nullptr;
std::map<std::string, QString> MovFileReaderTest::made;

Bytes moovOf(const Bytes& file)
{
    for (const TopLevel& t : topLevel(file))
        if (t.type == fourCC('m', 'o', 'o', 'v'))
            return Bytes(file.begin() + int64_t(t.offset), file.begin() + int64_t(t.offset + t.size));
    return {};
}

// The movie atom's children without its 'udta'.
Bytes childrenWithoutUserData(const Bytes& moov)
{
    Bytes payload;
    for (uint64_t at = 8; at + 8 <= moov.size();) {
        const uint32_t size = peekBe32(&moov[at]);
        if (size < 8 || size > moov.size() - at)
            break;
        if (peekBe32(&moov[at + 4]) != fourCC('u', 'd', 't', 'a'))
            payload.insert(payload.end(), moov.begin() + int64_t(at), moov.begin() + int64_t(at + size));
        at += size;
    }
    return payload;
}

// The movie atom with its 'udta' replaced by one holding children.
Bytes withUserData(const Bytes& moov, const Bytes& children)
{
    return atom("moov", cat({childrenWithoutUserData(moov), atom("udta", children)}));
}

// An iTunes-style 'meta' whose encoding tool item carries text with that type indicator.
Bytes toolMeta(const char* tool, uint32_t indicator = 1, const char* handler = "mdir")
{
    const Bytes hdlr = atom("hdlr", cat({be32(0), be32(0), text(handler), be32(0), be32(0), be32(0), Bytes{0}}));
    const Bytes data = atom("data", cat({be32(indicator), be32(0), text(tool)}));
    const Bytes item = cat({be32(uint32_t(data.size() + 8)), Bytes{0xA9, 't', 'o', 'o'}, data});
    return atom("meta", cat({be32(0), hdlr, atom("ilst", item)}));
}

Bytes be16(uint16_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

Bytes be64(uint64_t v)
{
    return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}

int64_t number(const QJsonObject& o, const char* key)
{
    return o.value(key).toVariant().toLongLong();
}

uint64_t micro(int64_t value, uint32_t scale)
{
    return uint64_t(double(value) * 1000000.0 / double(scale));
}

} // namespace

TEST_F(MovFileReaderTest, EveryVideoSampleIsWhereFfprobeFindsIt)
{
    for (const char* name : {"plain.mp4", "faststart.mp4", "timecode.mov"}) {
        const QString path = clip(name);
        MovFileReader reader;
        ASSERT_EQ(reader.Open(path), 0u) << name;
        const TrackAtom& video = reader.GetMovie().GetTracks()[size_t(reader.GetMovie().FindTrack(fourCC('v', 'i', 'd', 'e'), 0))];
        uint32_t scale = 0;
        ASSERT_EQ(video.GetMediaTimeScale(&scale), MovAtom::ERROR_OKAY);
        // ffprobe's times are shifted by the first edit's media time.
        int64_t shift = 0;
        video.GetEditMediaTime(&shift);
        if (shift < 0)
            shift = 0;
        const QJsonArray packets = probePackets(path, 0);
        uint32_t count = 0;
        ASSERT_EQ(reader.GetVideoSampleCount(&count), 0u);
        ASSERT_EQ(count, uint32_t(packets.size())) << name;
        ASSERT_GT(count, 20u);
        uint64_t lastDts = 0;
        int keys = 0;
        SampleBuffer sample;
        const Bytes file = readFile(path);
        for (uint32_t n = 0; n < count; ++n) {
            const QJsonObject p = packets[int(n)].toObject();
            uint64_t offset = 0, ct = 0, dt = 0;
            uint32_t size = 0;
            bool sync = false;
            ASSERT_EQ(reader.GetVideoSampleInfo(n, &offset, &size, &ct, &dt, &sync), 0u);
            EXPECT_EQ(offset, uint64_t(number(p, "pos"))) << name << " sample " << n;
            EXPECT_EQ(size, uint32_t(number(p, "size"))) << name << " sample " << n;
            EXPECT_EQ(ct, micro(number(p, "pts") + shift, scale)) << name << " sample " << n;
            EXPECT_EQ(dt, micro(number(p, "dts") + shift, scale)) << name << " sample " << n;
            EXPECT_EQ(sync, p.value("flags").toString().startsWith('K')) << name << " sample " << n;
            if (n > 0) {
                EXPECT_GT(dt, lastDts);
            }
            lastDts = dt;
            keys += sync;
            // The bytes read are the file's bytes there, with the same times.
            ASSERT_EQ(reader.ReadVideoSample(n, sample), 0u);
            ASSERT_EQ(sample.GetDataSize(), int64_t(size));
            EXPECT_EQ(std::memcmp(sample.GetData(), &file[offset], size), 0);
            EXPECT_EQ(sample.compositionTime, int64_t(ct));
            EXPECT_EQ(sample.syncSample, sync);
        }
        EXPECT_GE(keys, 1) << name;
        uint8_t small[4];
        uint64_t got = 0;
        EXPECT_EQ(reader.ReadVideoSampleInto(0, small, sizeof small, &got), 0x40001u);
    }
}

TEST_F(MovFileReaderTest, FrameRateDurationAndSoundOfFfmpegFiles)
{
    MovFileReader reader;
    ASSERT_EQ(reader.Open(clip("plain.mp4")), 0u);
    double rate = 0;
    ASSERT_EQ(reader.GetVideoFrameRate(&rate), 0u);
    EXPECT_EQ(rate, 29.97);
    uint32_t width = 0, height = 0, codec = 0;
    ASSERT_EQ(reader.GetVideoDimensions(&width, &height), 0u);
    EXPECT_EQ(width, 128u);
    EXPECT_EQ(height, 96u);
    ASSERT_EQ(reader.GetVideoCodec(&codec), 0u);
    EXPECT_EQ(codec, fourCC('a', 'v', 'c', '1'));
    EXPECT_TRUE(reader.IsConstantFrameRate());
    uint32_t channels = 0, sampleRate = 0, format = 0;
    ASSERT_EQ(reader.GetSoundChannels(0, &channels, &sampleRate, &format), 0u);
    // ffmpeg's mp4a entry carries 2 channels whatever the stream.
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(sampleRate, 48000u);
    EXPECT_EQ(format, fourCC('m', 'p', '4', 'a'));
    // Sound track n equal to the number of sound tracks.
    std::string err = captureStderr([&] { EXPECT_EQ(reader.GetSoundChannels(1, &channels, nullptr, nullptr), 0x40001u); });
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(reader.GetVideoSampleCount(nullptr), 5u);

    // Sound reads stop at the end of the chunk holding the first sample.
    uint64_t chunkOffset = 0;
    uint32_t chunkSize = 0, samples = 0, read = 0;
    ASSERT_EQ(reader.GetSoundChunkInfo(0, 0, &chunkOffset, &chunkSize), 0u);
    ASSERT_EQ(reader.GetSoundSampleCount(0, &samples), 0u);
    SampleBuffer buffer;
    ASSERT_EQ(reader.ReadSoundSamples(0, 0, samples, &read, buffer), 0u);
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, samples);
    EXPECT_EQ(uint64_t(buffer.GetDataSize()), uint64_t(chunkSize));
    reader.Close();
    EXPECT_NE(reader.ReadVideoSample(0, buffer), 0u);
}

TEST_F(MovFileReaderTest, StartTimeCodeOfAMovTimecodeTrack)
{
    MovFileReader reader;
    ASSERT_EQ(reader.Open(clip("timecode.mov")), 0u);
    ASSERT_TRUE(reader.HasTimeCode());
    StartTimeCode tc;
    tc.value = 7;
    ASSERT_EQ(reader.ReadStartTimeCode(&tc), 0u);
    EXPECT_EQ(tc.hours, 1);
    EXPECT_EQ(tc.minutes, 2);
    EXPECT_EQ(tc.seconds, 3);
    EXPECT_EQ(tc.frames, 4);
    EXPECT_EQ(tc.value, 0);
    EXPECT_EQ(tc.framesPerSecond, 30);
    EXPECT_EQ(reader.ReadStartTimeCode(nullptr), 5u);
    uint32_t format = 0;
    ASSERT_EQ(reader.GetSoundFormat(0, &format, nullptr), 0u);
    EXPECT_EQ(format, fourCC('s', 'o', 'w', 't'));

    MovFileReader none;
    ASSERT_EQ(none.Open(clip("plain.mp4")), 0u);
    captureStderr([&] { EXPECT_EQ(none.ReadStartTimeCode(&tc), 0x40002u); });
}

TEST_F(MovFileReaderTest, WhichLayoutsOpen)
{
    const Bytes file = readFile(clip("plain.mp4"));
    const Bytes moov = moovOf(file);
    ASSERT_FALSE(moov.empty());
    const Bytes ftyp = atom("ftyp", cat({text("isom"), be32(0x200), text("isom")}));
    const Bytes mdat = atom("mdat", Bytes(100, 0));
    const Bytes wide64 = cat({be32(1), text("free"), be32(0), be32(24), Bytes(8, 0)});
    struct Case
    {
        const char* name;
        Bytes bytes;
        uint32_t result;
        const char* printed;
    } cases[] = {
        {"ftyp_wide_mdat_moov", cat({ftyp, atom("wide", {}), mdat, moov}), 0, ""},
        {"moov_first", cat({moov, mdat}), 0, ""},
        {"free_first_64bit", cat({wide64, moov}), 0, ""},
        {"skip_first", cat({atom("skip", {}), moov}), 2, "ERROR_FILE_NOT_COMPATIBLE"},
        {"zero_size_before_moov", cat({ftyp, be32(0), text("mdat"), Bytes(16, 0), moov}), 2, "ERROR_MISSING_MOVIE_HEADER"},
        {"no_moov", cat({ftyp, mdat}), 2, "ERROR_MISSING_MOVIE_HEADER"},
        {"moov_past_end", cat({ftyp, Bytes(moov.begin(), moov.end() - 10)}), 2, "ERROR_MISSING_MOVIE_HEADER"},
        {"empty", {}, 2, "ERROR_MISSING_MOVIE_HEADER"},
    };
    for (const Case& c : cases) {
        MovFileReader reader;
        uint32_t result = 99;
        const std::string err = captureStderr([&] { result = reader.Open(write(c.name, c.bytes)); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_NE(err.find(c.printed), std::string::npos) << c.name << ": " << err;
        if (c.result == 0) {
            uint32_t count = 0;
            EXPECT_EQ(reader.GetVideoSampleCount(&count), 0u);
            EXPECT_EQ(count, 60u) << c.name;
        }
    }
    MovFileReader missing;
    captureStderr([&] { EXPECT_EQ(missing.Open(dir->filePath("absent.mp4")), 0x10002u); });
}

TEST_F(MovFileReaderTest, OneSampleChunksYieldOneSamplePerRead)
{
    // A sound track whose every AAC packet is its own chunk, as the writer lays them out.
    MovieAtom movie;
    ASSERT_EQ(movie.AddSoundTrack(2, 48000, fourCC('m', 'p', '4', 'a'), nullptr), MovAtom::ERROR_OKAY);
    const Bytes ftyp = atom("ftyp", cat({text("mp42"), be32(0), text("mp42")}));
    Bytes media;
    for (uint32_t i = 0; i < 20; ++i) {
        const Bytes packet(100 + i, uint8_t(i));
        ASSERT_EQ(movie.AddSoundPacket(0, ftyp.size() + 8 + media.size(), uint32_t(packet.size()), 1024), MovAtom::ERROR_OKAY);
        media.insert(media.end(), packet.begin(), packet.end());
    }
    ASSERT_EQ(movie.FinishSound(0.0), MovAtom::ERROR_OKAY);
    FileBuffer moov;
    moov.Init(movie.GetSize(), nullptr);
    ASSERT_EQ(movie.Write(moov), MovAtom::ERROR_OKAY);
    const QString path = write("one_sample_chunks.mp4", cat({ftyp, atom("mdat", media), written(moov)}));

    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    SampleBuffer buffer;
    uint32_t read = 0;
    ASSERT_EQ(reader.ReadSoundSamples(0, 3, 1024, &read, buffer), 0u);
    EXPECT_EQ(read, 1u);
    ASSERT_EQ(buffer.GetDataSize(), 103);
    EXPECT_EQ(buffer.GetData()[0], 3);
    // A range gathers the runs of several chunks.
    std::vector<uint8_t> out(100 * 4, 0xEE);
    uint32_t done = 0;
    ASSERT_EQ(reader.ReadSoundSampleRange(0, 0, 1, out.data(), out.size(), &done, nullptr), 0u);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(out[99], 0);
    EXPECT_EQ(out[100], 0xEE);
}

TEST_F(MovFileReaderTest, CameraMakerFiles)
{
    const Bytes file = readFile(clip("plain.mp4"));
    const Bytes moov = moovOf(file);
    const Bytes ftyp = atom("ftyp", cat({text("isom"), be32(0x200), text("isom")}));
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool vexan;
    } cases[] = {
        {"ffmpeg_tool", file, false},
        {"empty_udta", cat({ftyp, withUserData(moov, {})}), false},
        {"tool_vexan", cat({ftyp, withUserData(moov, toolMeta("Vexan"))}), true},
        {"tool_vexan_longer", cat({ftyp, withUserData(moov, toolMeta("Vexan 2"))}), false},
        {"tool_binary_type", cat({ftyp, withUserData(moov, toolMeta("Vexan", 0))}), false},
        {"tool_other_handler", cat({ftyp, withUserData(moov, toolMeta("Vexan", 1, "mdta"))}), false},
        {"firmware", cat({ftyp, withUserData(moov, atom("FIRM", text("V1.2.3")))}), true},
    };
    for (const Case& c : cases) {
        MovFileReader reader;
        ASSERT_EQ(reader.Open(write(c.name, c.bytes)), 0u) << c.name;
        bool vexan = !c.vexan;
        EXPECT_EQ(reader.IsVexanFile(&vexan), 0u) << c.name;
        EXPECT_EQ(vexan, c.vexan) << c.name;
    }
    MovFileReader handler;
    ASSERT_EQ(handler.Open(clip("vexan_handler.mp4")), 0u);
    bool vexan = false;
    EXPECT_EQ(handler.IsVexanFile(&vexan), 0u);
    EXPECT_TRUE(vexan);
    EXPECT_EQ(handler.IsVexanFile(nullptr), 5u);
}

TEST_F(MovFileReaderTest, CameraMakerBoxesRigShotAndTags)
{
    const Bytes file = readFile(clip("plain.mp4"));
    const Bytes moov = moovOf(file);
    const Bytes ftyp = atom("ftyp", cat({text("isom"), be32(0x200), text("isom")}));
    const Bytes cameraId = {1, 2, 3, 4, 5, 6};
    const Bytes boxes = cat({
        atom("CAME", cameraId),
        atom("SETT", {0x12, 0x34, 0x56, 0x78}),
        atom("LENS", text("F")),
        cat({be32(11), Bytes{'F', 'O', 'V', 0}, text("120")}),
        // rig: node serial, type 2, firmware 1.4.7, 6 cameras, node 3
        atom("VURI", cat({be64(0x0102030405060708ull), Bytes{2, 1, 4, 7}, be16(6), be16(3)})),
        // shot: camera serial, capture start, chapter 2
        atom("VUSI", cat({be64(0xA1A2A3A4B1B2B3B4ull), be32(1700000000), be16(2), be16(0)})),
        atom("MRKT", cat({be32(2), be32(10000), be32(70000)})),
    });
    MovFileReader reader;
    ASSERT_EQ(reader.Open(write("camera_boxes.mp4", cat({ftyp, withUserData(moov, boxes)}))), 0u);

    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(reader.GetCameraID(&data, &length), 0u);
    ASSERT_EQ(length, 6u);
    EXPECT_EQ(Bytes(data, data + length), cameraId);
    EXPECT_EQ(reader.GetCameraSettingsData(&data, &length), 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(reader.GetLens(&data, &length), 0u);
    ASSERT_EQ(length, 1u);
    EXPECT_EQ(data[0], 'F');
    EXPECT_EQ(reader.GetFOV(&data, &length), 0u);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "120");
    CameraSettingsValues settings;
    EXPECT_EQ(reader.GetCameraSettings(&settings), 0u);
    EXPECT_EQ(settings.value1, 1);
    EXPECT_EQ(settings.value3, 0x34);
    EXPECT_EQ(settings.value10, 3);

    uint32_t id[3] = {};
    uint32_t rigSize = 0;
    uint16_t node = 0;
    ASSERT_EQ(reader.GetRigInfo(id, &rigSize, &node), 0u);
    EXPECT_EQ(id[0], 0x01020304u);
    EXPECT_EQ(id[1], 0x05060708u);
    // Rig type in the lowest byte, the firmware bytes above it in order.
    EXPECT_EQ(id[2], 0x07040102u);
    EXPECT_EQ(rigSize, 6u);
    EXPECT_EQ(node, 3);
    RigInfoValues rig;
    ASSERT_EQ(reader.GetRigInfoValues(&rig), 0u);
    EXPECT_EQ(rig.rig_primary_node_esn, 0x0102030405060708ull);
    EXPECT_EQ(rig.rig_fw[2], 7);

    uint16_t chapter = 0;
    ASSERT_EQ(reader.GetShotInfo(id, &chapter), 0u);
    EXPECT_EQ(id[0], 0xA1A2A3A4u);
    EXPECT_EQ(id[1], 0xB1B2B3B4u);
    EXPECT_EQ(id[2], 1700000000u);
    EXPECT_EQ(chapter, 2);
    ShotInfoValues shot;
    ASSERT_EQ(reader.GetShotInfoValues(&shot), 0u);
    EXPECT_EQ(shot.chapter_number, 2);
    EXPECT_EQ(shot.pelta_shot_count, 0);

    uint32_t count = 0, tag = 0;
    ASSERT_EQ(reader.GetMarkletTagCount(&count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(reader.GetMarkletTag(1, &tag), 0u);
    EXPECT_EQ(tag, 70000u);
    std::string err = captureStderr([&] { EXPECT_EQ(reader.GetMarkletTag(2, &tag), 0x40001u); });
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(tag, 0u);

    for (uint32_t result : {reader.GetRigInfo(nullptr, &rigSize, &node), reader.GetShotInfo(nullptr, &chapter),
                            reader.GetRigInfoValues(nullptr), reader.GetShotInfoValues(nullptr),
                            reader.GetMarkletTagCount(nullptr), reader.GetMarkletTag(0, nullptr)})
        EXPECT_EQ(result, 5u);
}

TEST_F(MovFileReaderTest, CameraMakerQueriesWithoutTheBoxes)
{
    const Bytes moov = moovOf(readFile(clip("plain.mp4")));
    const Bytes ftyp = atom("ftyp", cat({text("isom"), be32(0x200), text("isom")}));
    // No user data at all, and user data without the camera maker's boxes.
    const std::pair<const char*, Bytes> files[] = {
        {"no_udta.mp4", cat({ftyp, atom("moov", childrenWithoutUserData(moov))})},
        {"empty_udta.mp4", cat({ftyp, withUserData(moov, {})})},
    };
    for (const auto& f : files) {
        MovFileReader reader;
        ASSERT_EQ(reader.Open(write(f.first, f.second)), 0u) << f.first;
        const uint8_t dummy = 0;
        for (auto query : {&MovFileReader::GetCameraID, &MovFileReader::GetCameraSettingsData, &MovFileReader::GetLens,
                           &MovFileReader::GetFOV}) {
            const uint8_t* data = &dummy;
            uint32_t length = 9;
            EXPECT_EQ((reader.*query)(&data, &length), 0u) << f.first;
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0u);
        }
        CameraSettingsValues settings;
        settings.value1 = 9;
        EXPECT_EQ(reader.GetCameraSettings(&settings), 0u);
        EXPECT_EQ(settings.value1, 9) << "nothing copied";
        uint32_t id[3] = {1, 1, 1};
        uint32_t value = 7;
        uint16_t chapter = 7;
        RigInfoValues rig;
        const std::string err = captureStderr([&] {
            EXPECT_EQ(reader.GetRigInfo(id, nullptr, nullptr), 0x40003u) << f.first;
            EXPECT_EQ(reader.GetShotInfo(id, &chapter), 0x40003u) << f.first;
            EXPECT_EQ(reader.GetRigInfoValues(&rig), 0x40003u) << f.first;
        });
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(id[0] | id[1] | id[2], 0u);
        EXPECT_EQ(chapter, 0);
        if (std::string(f.first) == "no_udta.mp4") {
            captureStderr([&] { EXPECT_EQ(reader.GetMarkletTagCount(&value), 0x40003u); });
            EXPECT_EQ(value, 0u);
        }
    }
}

TEST_F(MovFileReaderTest, MatrixOffsetHandlerNamesAndTimecodeValues)
{
    for (const char* name : {"plain.mp4", "faststart.mp4"}) {
        MovFileReader reader;
        ASSERT_EQ(reader.Open(clip(name)), 0u);
        const Bytes file = readFile(clip(name));
        uint32_t matrix[9] = {};
        uint64_t offset = 0;
        ASSERT_EQ(reader.GetVideoMatrix(matrix), 0u);
        ASSERT_EQ(reader.GetVideoMatrixFileOffset(&offset), 0u);
        ASSERT_LE(offset + 36, file.size());
        // The nine words stand at that offset of the file.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(peekBe32(&file[offset + 4 * i]), matrix[i]) << name << " word " << i;
        EXPECT_EQ(matrix[0], 0x10000u);
        EXPECT_EQ(matrix[8], 0x40000000u);

        std::string video;
        QString first;
        ASSERT_EQ(reader.GetVideoHandlerName(video), 0u);
        ASSERT_EQ(reader.GetTrackHandlerName(0, first), 0u);
        EXPECT_EQ(first.toStdString(), video);
        EXPECT_EQ(video, "VideoHandler");
        captureStderr([&] { EXPECT_EQ(reader.GetTrackHandlerName(2, first), 0x40002u); });

        // No timecode track: the name is left alone, the values are missing.
        std::string tmcd = "kept";
        EXPECT_EQ(reader.GetTimeCodeHandlerName(tmcd), 0u);
        EXPECT_EQ(tmcd, "kept");
        uint8_t frames = 1;
        captureStderr([&] { EXPECT_EQ(reader.GetTimeCodeFrameCount(&frames), 0x40002u); });
        EXPECT_EQ(frames, 0);
    }
    MovFileReader reader;
    ASSERT_EQ(reader.Open(clip("timecode.mov")), 0u);
    std::string tmcd;
    ASSERT_EQ(reader.GetTimeCodeHandlerName(tmcd), 0u);
    EXPECT_FALSE(tmcd.empty());
    uint8_t frames = 0;
    int32_t scale = 0, duration = 0;
    ASSERT_EQ(reader.GetTimeCodeFrameCount(&frames), 0u);
    ASSERT_EQ(reader.GetTimeCodeTimeScale(&scale), 0u);
    ASSERT_EQ(reader.GetTimeCodeFrameDuration(&duration), 0u);
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(double(scale) / duration, 30.0);
    EXPECT_EQ(reader.GetTimeCodeFrameCount(nullptr), 5u);
    std::string compressor;
    ASSERT_EQ(reader.GetVideoCompressorName(compressor), 0u);
    char field[32];
    ASSERT_EQ(reader.GetVideoCompressorName(field), 0u);
    EXPECT_EQ(compressor, std::string(field, strnlen(field, 32)));
}

TEST_F(MovFileReaderTest, TextAndMetadataTracks)
{
    // A MOV with a two-line subtitle track (handler type 'text').
    const QString srt = dir->filePath("lines.srt");
    ASSERT_TRUE(writeFile(srt, text("1\n00:00:00,000 --> 00:00:00,500\nhello\n\n2\n00:00:00,500 --> 00:00:01,000\nworld\n")));
    const QString path = dir->filePath("text.mov");
    ASSERT_TRUE(makeClip({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-i", srt, "-t", "1", "-c:v", "libx264",
                          "-c:s", "mov_text", "-metadata:s:s", "handler_name=Lines"},
                         path));
    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    ASSERT_TRUE(reader.HasText());
    std::string name;
    ASSERT_EQ(reader.GetTextHandlerName(0, name), 0u);
    EXPECT_EQ(name, "Lines");
    uint32_t count = 0, duration = 0, scale = 0;
    ASSERT_EQ(reader.GetTextSampleCount(0, &count), 0u);
    EXPECT_GE(count, 2u);
    ASSERT_EQ(reader.GetTextTiming(0, &duration, &scale), 0u);
    ASSERT_GT(scale, 0u);
    ASSERT_GT(duration, 0u);
    captureStderr([&] {
        EXPECT_EQ(reader.GetTextHandlerName(1, name), 0x40002u);
        EXPECT_EQ(reader.GetTextTiming(1, &duration, &scale), 0x40002u);
    });
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(reader.GetTextTiming(0, nullptr, &scale), 5u);

    // A metadata track of ten samples 100 ms apart, as the writer lays them out.
    MovieAtom movie;
    ASSERT_EQ(movie.AddMetadataTrack(), MovAtom::ERROR_OKAY);
    const Bytes ftyp = atom("ftyp", cat({text("mp42"), be32(0), text("mp42")}));
    Bytes media;
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(movie.AddMetadataSample(ftyp.size() + 8 + media.size(), 16), MovAtom::ERROR_OKAY);
        media.insert(media.end(), 16, uint8_t(i));
    }
    ASSERT_EQ(movie.FinishMetadata(1000, 1000), MovAtom::ERROR_OKAY);
    FileBuffer moov;
    moov.Init(movie.GetSize(), nullptr);
    ASSERT_EQ(movie.Write(moov), MovAtom::ERROR_OKAY);
    MovFileReader meta;
    ASSERT_EQ(meta.Open(write("metadata.mov", cat({ftyp, atom("mdat", media), written(moov)}))), 0u);
    ASSERT_EQ(meta.GetMetadataSampleCount(0, &count), 0u);
    EXPECT_EQ(count, 10u);
    ASSERT_EQ(meta.GetMetadataTiming(0, &duration, &scale), 0u);
    EXPECT_EQ(double(duration) / scale, 0.1);
    uint64_t start = 5;
    ASSERT_EQ(meta.GetMetadataStartTime(0, &start), 0u);
    EXPECT_EQ(start, 0u);
    captureStderr([&] { EXPECT_EQ(meta.GetMetadataStartTime(1, &start), 0x40002u); });
    EXPECT_EQ(meta.GetMetadataStartTime(0, nullptr), 5u);
    SampleBuffer sample;
    ASSERT_EQ(meta.ReadMetadataSample(0, 7, sample), 0u);
    EXPECT_EQ(sample.GetData()[0], 7);
}

TEST_F(MovFileReaderTest, MovieMetaAtomAndRoundTrip)
{
    const Bytes moov = moovOf(readFile(clip("plain.mp4")));
    const Bytes ftyp = atom("ftyp", cat({text("isom"), be32(0x200), text("isom")}));
    const Bytes payload = cat({be32(0), text("a kept meta payload")});
    MovFileReader reader;
    ASSERT_EQ(reader.Open(write("moov_meta.mp4", cat({ftyp, atom("moov", cat({childrenWithoutUserData(moov), atom("meta", payload)}))}))), 0u);
    Bytes out(payload.size(), 0);
    uint64_t size = 0;
    ASSERT_EQ(reader.GetMovieMetaAtomData(out.data(), out.size(), &size), 0u);
    EXPECT_EQ(size, payload.size());
    EXPECT_EQ(out, payload);
    // Size queries (a null destination or a capacity of 0), then too small an area.
    for (void* destination : {static_cast<void*>(out.data()), static_cast<void*>(nullptr)}) {
        size = 0;
        ASSERT_EQ(reader.GetMovieMetaAtomData(destination, 0, &size), 0u);
        EXPECT_EQ(size, payload.size());
    }
    size = 0;
    ASSERT_EQ(reader.GetMovieMetaAtomData(nullptr, 4, &size), 0u);
    EXPECT_EQ(size, payload.size());
    captureStderr([&] { EXPECT_EQ(reader.GetMovieMetaAtomData(out.data(), 4, &size), 0x40001u); });
    EXPECT_EQ(reader.GetMovieMetaAtomData(nullptr, 0, nullptr), 5u);

    MovFileReader plain;
    ASSERT_EQ(plain.Open(clip("plain.mp4")), 0u);
    captureStderr([&] { EXPECT_EQ(plain.GetMovieMetaAtomData(out.data(), out.size(), &size), 0x40001u); });

    // The movie is written whole and the copy read back is printed, every track included.
    FileBuffer buffer;
    uint32_t result = 99;
    const std::string printed = captureStdout([&] { result = plain.CheckMovieRoundTrip(buffer); });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(uint64_t(buffer.GetPosition()), plain.GetMovie().GetSize());
    EXPECT_EQ(printed.rfind("***** MovieAtom Begin", 0), 0u);
    size_t tracks = 0;
    for (size_t at = printed.find("TrackAtom Begin"); at != std::string::npos; at = printed.find("TrackAtom Begin", at + 1))
        ++tracks;
    EXPECT_EQ(tracks, plain.GetMovie().GetTracks().size());
}

// The movie atom of an ffmpeg MP4 (H.264 or HEVC with AAC) parsed and written back in place of
// the original: ffprobe still sees the sound track as sound, and ffmpeg decodes every stream.
// A movie atom read and written again keeps its sound decodable: the AAC configuration of each
// track (with the program configuration element of a 2.1 or 6.1 layout, in the entry's esds of an
// MP4 or inside the 'wave' of a MOV) is the file's own, the same before and after.
TEST_F(MovFileReaderTest, RewrittenMoviesKeepTheirSoundTracks)
{
    for (const char* name : {"plain.mp4", "hevc.mp4", "surround21.mp4", "surround61.mov"}) {
        SCOPED_TRACE(name);
        const Bytes file = readFile(clip(name));
        MovFileReader reader;
        ASSERT_EQ(reader.Open(clip(name)), 0u);
        std::vector<uint8_t> config;
        EXPECT_EQ(reader.GetSoundDecoderConfig(0, &config), 0u);
        EXPECT_GE(config.size(), 2u);
        // AAC-LC; configuration 0 (a program configuration element follows) for the surround
        // clips.
        if (config.size() >= 2) {
            EXPECT_EQ(config[0] >> 3, 2);
            if (std::string(name).find("surround") == 0) {
                EXPECT_EQ(config[1] & 0x78, 0);
            }
        }
        MovieAtom movie = reader.GetMovie();
        FileBuffer buffer;
        ASSERT_EQ(buffer.Init(movie.GetSize(), nullptr), GenericBuffer::ERROR_OKAY);
        ASSERT_EQ(movie.Write(buffer), MovAtom::ERROR_OKAY);
        const Bytes moov(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
        // ffmpeg writes the movie atom last: the media data keeps its offsets.
        const uint64_t at = reader.GetMovieOffset();
        const Bytes original = moovOf(file);
        ASSERT_EQ(at + original.size(), file.size());
        const QString path = write((std::string("rewritten_") + name).c_str(), cat({Bytes(file.begin(), file.begin() + int64_t(at)), moov}));

        QByteArray json;
        ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type,codec_name", "-of", "json", path},
                            &json));
        const QJsonArray streams = QJsonDocument::fromJson(json).object().value("streams").toArray();
        ASSERT_EQ(streams.size(), 2);
        EXPECT_EQ(streams[0].toObject().value("codec_type").toString(), "video");
        EXPECT_EQ(streams[1].toObject().value("codec_type").toString(), "audio");
        EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "aac");
        // Every packet of both streams decodes; ffmpeg's complaints would fail the run.
        QProcess decode;
        decode.start(QStandardPaths::findExecutable("ffmpeg"), {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
        ASSERT_TRUE(decode.waitForFinished(-1));
        EXPECT_EQ(decode.exitCode(), 0);
        EXPECT_TRUE(decode.readAllStandardError().isEmpty());
        // The channels and speakers of the sound as they were.
        ztest::DecodedSound before, after;
        QString why;
        ASSERT_TRUE(ztest::decodeSound(clip(name), &before, &why)) << qPrintable(why);
        ASSERT_TRUE(ztest::decodeSound(path, &after, &why)) << qPrintable(why);
        EXPECT_EQ(after.channels.size(), before.channels.size());
        EXPECT_EQ(after.layout, before.layout);
        MovFileReader rewritten;
        ASSERT_EQ(rewritten.Open(path), 0u);
        std::vector<uint8_t> kept;
        EXPECT_EQ(rewritten.GetSoundDecoderConfig(0, &kept), 0u);
        EXPECT_EQ(kept, config);
    }
    // PCM holds no AAC configuration; a track past the last is refused.
    MovFileReader pcm;
    ASSERT_EQ(pcm.Open(clip("timecode.mov")), 0u);
    std::vector<uint8_t> config = {1};
    captureStderr([&] {
        EXPECT_NE(pcm.GetSoundDecoderConfig(0, &config), 0u);
        EXPECT_TRUE(config.empty());
        EXPECT_NE(pcm.GetSoundDecoderConfig(1, &config), 0u);
        EXPECT_NE(pcm.GetSoundDecoderConfig(0, nullptr), 0u);
    });
}

// Version-2 sound entries hold rates of 65536 Hz and more: ffmpeg's 96 kHz 'lpcm' and the
// writer's own 96 kHz track read their rate in hertz.
TEST_F(MovFileReaderTest, VersionTwoSoundEntriesReadTheirRate)
{
    const QString own = dir->filePath("own96k.mov");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(own, 0), 0u);
        ASSERT_EQ(w.AddVideoTrack(64, 48, 1000, 25000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr, nullptr), 0u);
        uint32_t index = 0;
        ASSERT_EQ(w.AddSoundTrack(&index, 2, 96000, fourCC('i', 'n', '2', '4'), nullptr), 0u);
        SampleBuffer s;
        s.syncSample = true;
        Bytes picture(50, 1), sound(6 * 3840, 0);
        ASSERT_EQ(s.Init(picture.size(), picture.data()), GenericBuffer::ERROR_OKAY);
        ASSERT_EQ(w.WriteVideoSamples(s, 0), 0u);
        ASSERT_EQ(s.Init(sound.size(), sound.data()), GenericBuffer::ERROR_OKAY);
        ASSERT_EQ(w.WriteSoundSamples(0, s, 3840), 0u);
        ASSERT_EQ(w.Close(false, 0, 0), 0u);
    }
    struct Case
    {
        QString path;
        uint32_t channels, format;
    };
    const Case cases[] = {{clip("lpcm96k.mov"), 1, fourCC('l', 'p', 'c', 'm')}, {own, 2, fourCC('i', 'n', '2', '4')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        MovFileReader reader;
        ASSERT_EQ(reader.Open(c.path), 0u);
        uint32_t rate = 0, channels = 0, format = 0;
        ASSERT_EQ(reader.GetSoundSampleRate(0, &rate), 0u);
        EXPECT_EQ(rate, 96000u);
        rate = 0;
        ASSERT_EQ(reader.GetSoundChannels(0, &channels, &rate, &format), 0u);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, 96000u);
        EXPECT_EQ(format, c.format);
        SoundDescriptionValues values;
        ASSERT_EQ(reader.GetSoundDescriptionValues(0, &values), 0u);
        EXPECT_EQ(values.Version, 2);
        EXPECT_EQ(values.AudioSampleRate, 96000.0);
        EXPECT_EQ(values.NumAudioChannels, c.channels);
        EXPECT_EQ(reader.GetSoundDescriptionValues(0, nullptr), 5u);
        captureStderr([&] { EXPECT_EQ(reader.GetSoundDescriptionValues(1, &values), 0x40001u); });
    }
    // A version-1 entry gives its values too.
    MovFileReader plain;
    ASSERT_EQ(plain.Open(clip("timecode.mov")), 0u);
    SoundDescriptionValues values;
    ASSERT_EQ(plain.GetSoundDescriptionValues(0, &values), 0u);
    EXPECT_LT(values.Version, 2);
    EXPECT_EQ(values.SampleRate, 48000u << 16);
}

TEST_F(MovFileReaderTest, DropFrameTimeCodesReadBack)
{
    MovFileReader reader;
    ASSERT_EQ(reader.Open(clip("dropframe.mov")), 0u);
    StartTimeCode tc;
    ASSERT_EQ(reader.ReadStartTimeCode(&tc), 0u);
    EXPECT_EQ(tc.hours, 10);
    EXPECT_EQ(tc.minutes, 0);
    EXPECT_EQ(tc.seconds, 0);
    EXPECT_EQ(tc.frames, 0);
    EXPECT_EQ(tc.framesPerSecond, 30);
    EXPECT_EQ(tc.value & 1, 1);

    // Frame numbers on both sides of a dropped minute start and of a tenth minute, written into
    // the drop-frame track's sample: 00:01:00;02 follows 00:00:59;29, 00:10:00;00 keeps its 0.
    const Bytes file = readFile(clip("dropframe.mov"));
    uint64_t chunkOffset = 0, inChunk = 0;
    uint32_t chunkSize = 0, sampleSize = 0;
    ASSERT_EQ(reader.GetMovie().GetTimeCodeTrack()->GetFirstSampleInfo(&chunkOffset, &chunkSize, &inChunk, &sampleSize),
              MovAtom::ERROR_OKAY);
    struct Case
    {
        uint32_t number;
        int h, m, s, f;
    };
    const Case cases[] = {{1799, 0, 0, 59, 29}, {1800, 0, 1, 0, 2}, {17981, 0, 9, 59, 29}, {17982, 0, 10, 0, 0},
                          {17984, 0, 10, 0, 2}, {111582, 1, 2, 3, 4}, {107892 * 23 + 107891, 23, 59, 59, 29}};
    for (const Case& c : cases) {
        Bytes changed = file;
        const Bytes n = be32(c.number);
        std::copy(n.begin(), n.end(), changed.begin() + int64_t(chunkOffset + inChunk));
        MovFileReader r;
        ASSERT_EQ(r.Open(write("dropframe_n.mov", changed)), 0u);
        ASSERT_EQ(r.ReadStartTimeCode(&tc), 0u);
        EXPECT_EQ(std::make_tuple(int(tc.hours), int(tc.minutes), int(tc.seconds), int(tc.frames)),
                  std::make_tuple(c.h, c.m, c.s, c.f))
            << c.number;
    }
}

// The writer's drop-frame count reads back as written at 30 and 60 frames per second (2 and 4
// numbers left out a minute); at 25 there is no drop-frame counting and the flag is not kept.
TEST_F(MovFileReaderTest, DropFrameTimeCodesOfTheWriterReadBack)
{
    struct Case
    {
        uint32_t scale, duration;
        uint8_t fps;
        int h, m, s, f;
        int value;
    };
    const Case cases[] = {{30000, 1001, 30, 10, 0, 0, 0, 1}, {30000, 1001, 30, 23, 59, 59, 29, 1},
                          {60000, 1001, 60, 1, 2, 3, 4, 1},  {60000, 1001, 60, 0, 11, 0, 4, 1},
                          {25000, 1000, 25, 1, 2, 3, 4, 0}};
    for (const Case& c : cases) {
        const QString path = dir->filePath("writer_drop.mov");
        {
            MovFileWriter w;
            ASSERT_EQ(w.Open(path, 0), 0u);
            ASSERT_EQ(w.AddVideoTrack(64, 48, c.duration, c.scale, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr, nullptr), 0u);
            ASSERT_EQ(w.AddTimeCodeTrack(c.scale, c.duration, c.fps, nullptr, 0, 0, 0), 0u);
            SampleBuffer s;
            s.syncSample = true;
            Bytes picture(50, 1);
            ASSERT_EQ(s.Init(picture.size(), picture.data()), GenericBuffer::ERROR_OKAY);
            ASSERT_EQ(w.WriteVideoSamples(s, 0), 0u);
            StartTimeCode tc;
            tc.hours = uint8_t(c.h);
            tc.minutes = uint8_t(c.m);
            tc.seconds = uint8_t(c.s);
            tc.frames = uint8_t(c.f);
            tc.value = 1;
            ASSERT_EQ(w.WriteTimeCode(&tc), 0u);
            ASSERT_EQ(w.Close(false, 0, 0), 0u);
        }
        MovFileReader reader;
        ASSERT_EQ(reader.Open(path), 0u);
        StartTimeCode back;
        ASSERT_EQ(reader.ReadStartTimeCode(&back), 0u);
        EXPECT_EQ(std::make_tuple(int(back.hours), int(back.minutes), int(back.seconds), int(back.frames), back.value),
                  std::make_tuple(c.h, c.m, c.s, c.f, c.value))
            << int(c.fps);
    }
}

// A crafted timecode description: a rate that rounds outside 1 to 255 frames per second, or a
// time scale or frame duration of 0 or below, makes the time code unreadable.
TEST_F(MovFileReaderTest, TimeCodeRatesOutsideTheirRangeAreRefused)
{
    const Bytes file = readFile(clip("timecode.mov"));
    // The 'tmcd' entry of the timecode track's 'stsd': flags at +20, time scale at +24, frame
    // duration at +28 from the entry's start.
    size_t entry = 0;
    for (size_t at = 0; at + 32 < file.size(); ++at)
        if (peekBe32(&file[at]) == fourCC('s', 't', 's', 'd') && peekBe32(&file[at + 16]) == fourCC('t', 'm', 'c', 'd')) {
            entry = at + 12;
            break;
        }
    ASSERT_NE(entry, 0u);
    struct Case
    {
        uint32_t scale, duration;
        uint32_t result;
    };
    const Case cases[] = {
        {65546, 1, 0x4000Au},        // 65546.5 frames per second
        {256, 1, 0x4000Au},          // 256.5
        {255, 1, 0u},                // the largest that counts
        {1, 3, 0x4000Au},            // 0.83: no whole frame
        {30, 0, 0x4000Au},           // no duration
        {30, 0xFFFFFFFFu, 0x4000Au}, // a negative duration
        {0x80000000u, 1, 0x4000Au},  // a negative time scale
    };
    for (const Case& c : cases) {
        Bytes changed = file;
        const Bytes scale = be32(c.scale), duration = be32(c.duration);
        std::copy(scale.begin(), scale.end(), changed.begin() + int64_t(entry + 24));
        std::copy(duration.begin(), duration.end(), changed.begin() + int64_t(entry + 28));
        MovFileReader reader;
        ASSERT_EQ(reader.Open(write("crafted_tc.mov", changed)), 0u);
        StartTimeCode tc;
        uint32_t result = 99;
        captureStderr([&] { result = reader.ReadStartTimeCode(&tc); });
        EXPECT_EQ(result, c.result) << c.scale << "/" << c.duration;
        EXPECT_EQ(tc.framesPerSecond, c.result ? 0 : 255);
    }
}

// A composition offset of a damaged table that puts a picture before the start wraps its time
// past what 64 bits of microseconds hold: the sample's times are refused (ERROR_MALFORMED_ATOM),
// the next picture still reads.
TEST_F(MovFileReaderTest, SampleTimesPastSixtyFourBitsOfMicrosecondsAreRefused)
{
    const Bytes file = readFile(clip("plain.mp4"));
    // The video's 'ctts' (version and flags, entry count, then count and offset of each row):
    // its first row becomes one picture shown 1 tick before the start.
    size_t table = 0;
    for (size_t at = 4; at + 24 < file.size(); ++at)
        if (peekBe32(&file[at]) == fourCC('c', 't', 't', 's')) {
            table = at - 4;
            break;
        }
    ASSERT_NE(table, 0u);
    Bytes changed = file;
    const Bytes row = cat({be32(1), be32(0xFFFFFFFFu)});
    std::copy(row.begin(), row.end(), changed.begin() + int64_t(table + 16));
    MovFileReader reader;
    ASSERT_EQ(reader.Open(write("negative_ctts.mp4", changed)), 0u);
    uint64_t offset = 0, ct = 0, dt = 0;
    uint32_t size = 0;
    bool sync = false;
    SampleBuffer sample;
    MovFileReader intact;
    ASSERT_EQ(intact.Open(clip("plain.mp4")), 0u);
    uint64_t intactOffset = 0;
    uint32_t intactSize = 0;
    bool intactSync = false;
    ASSERT_EQ(intact.GetVideoSampleInfo(0, &intactOffset, &intactSize, &ct, &dt, &intactSync), 0u);
    captureStderr([&] {
        // Both times 0, the place, size and sync flag those of the intact file.
        ct = dt = 7;
        EXPECT_EQ(reader.GetVideoSampleInfo(0, &offset, &size, &ct, &dt, &sync), 0x4000Au);
        EXPECT_EQ(ct, 0u);
        EXPECT_EQ(dt, 0u);
        EXPECT_EQ(offset, intactOffset);
        EXPECT_EQ(size, intactSize);
        EXPECT_EQ(sync, intactSync);
        EXPECT_EQ(reader.GetVideoCompositionTime(0, &ct), 0x4000Au);
        EXPECT_EQ(ct, 0u);
        EXPECT_EQ(reader.ReadVideoSample(0, sample), 0x4000Au);
    });
    EXPECT_EQ(reader.GetVideoDecodeTime(0, &dt), 0u);
    EXPECT_EQ(dt, 0u);
    EXPECT_EQ(reader.GetVideoSampleInfo(1, &offset, &size, &ct, &dt, &sync), 0u);
    EXPECT_EQ(reader.ReadVideoSample(1, sample), 0u);
}

// A fragmented file's samples are those of its fragments, where ffprobe finds them: their
// places, sizes, sync marks and times, the sound's packets, the rate and the duration.
TEST_F(MovFileReaderTest, FragmentedFilesGiveTheSamplesOfTheirFragments)
{
    for (const char* name : {"fragmented.mp4", "fragmented_base_moof.mp4", "fragmented_every_frame.mov"}) {
        SCOPED_TRACE(name);
        const QString path = clip(name);
        MovFileReader reader;
        uint32_t result = 1;
        EXPECT_EQ(captureStderr([&] { result = reader.Open(path); }), "");
        ASSERT_EQ(result, 0u);
        const QJsonArray packets = probePackets(path, 0);
        uint32_t count = 0, held = 0;
        ASSERT_EQ(reader.GetVideoSampleCount(&count), 0u);
        ASSERT_EQ(count, uint32_t(packets.size()));
        ASSERT_EQ(count, 60u); // 2 s at 29.97 fps
        ASSERT_EQ(reader.GetVideoSampleCountInFile(&held), 0u);
        EXPECT_EQ(held, count);
        const TrackAtom& video =
            reader.GetMovie().GetTracks()[size_t(reader.GetMovie().FindTrack(fourCC('v', 'i', 'd', 'e'), 0))];
        uint32_t scale = 0;
        ASSERT_EQ(video.GetMediaTimeScale(&scale), MovAtom::ERROR_OKAY);
        const Bytes file = readFile(path);
        SampleBuffer sample;
        int keys = 0;
        for (uint32_t n = 0; n < count; ++n) {
            const QJsonObject p = packets[int(n)].toObject();
            uint64_t offset = 0, ct = 0, dt = 0;
            uint32_t size = 0;
            bool sync = false;
            ASSERT_EQ(reader.GetVideoSampleInfo(n, &offset, &size, &ct, &dt, &sync), 0u);
            EXPECT_EQ(offset, uint64_t(number(p, "pos"))) << "sample " << n;
            EXPECT_EQ(size, uint32_t(number(p, "size"))) << "sample " << n;
            EXPECT_EQ(ct, micro(number(p, "pts"), scale)) << "sample " << n;
            EXPECT_EQ(dt, micro(number(p, "dts"), scale)) << "sample " << n;
            EXPECT_EQ(sync, p.value("flags").toString().startsWith('K')) << "sample " << n;
            keys += sync;
            ASSERT_EQ(reader.ReadVideoSample(n, sample), 0u);
            ASSERT_EQ(sample.GetDataSize(), int64_t(size));
            EXPECT_EQ(std::memcmp(sample.GetData(), &file[offset], size), 0) << "sample " << n;
        }
        EXPECT_EQ(keys, 5); // a key frame every 12 frames
        double rate = 0;
        ASSERT_EQ(reader.GetVideoFrameRate(&rate), 0u);
        EXPECT_EQ(rate, 29.97);
        uint64_t ms = 0;
        ASSERT_EQ(reader.GetVideoDuration(&ms), 0u);
        EXPECT_NEAR(double(ms), 60 * 1001 / 30.0, 1.0);
        // The sound's packets, in their places.
        const QJsonArray sound = probePackets(path, 1);
        uint32_t soundSamples = 0;
        ASSERT_EQ(reader.GetSoundSampleCount(0, &soundSamples), 0u);
        ASSERT_EQ(soundSamples, uint32_t(sound.size()));
        const TrackAtom& audio =
            reader.GetMovie().GetTracks()[size_t(reader.GetMovie().FindTrack(fourCC('s', 'o', 'u', 'n'), 0))];
        for (uint32_t n = 0; n < soundSamples; ++n) {
            uint64_t offset = 0;
            uint32_t size = 0;
            ASSERT_EQ(audio.GetMedia().GetMediaInformation()->GetSampleTable()->GetSampleLocation(n, &offset, &size),
                      MovAtom::ERROR_OKAY);
            EXPECT_EQ(offset, uint64_t(number(sound[int(n)].toObject(), "pos"))) << "sound sample " << n;
            EXPECT_EQ(size, uint32_t(number(sound[int(n)].toObject(), "size"))) << "sound sample " << n;
        }
    }
}

// A file cut off before its end lists samples it no longer holds: those held are the ones
// whose data ffprobe finds whole inside the cut length. A fragmented file cut inside a fragment's
// data keeps that fragment's samples up to the cut; one cut inside a 'moof' box gives the
// fragments before it.
TEST_F(MovFileReaderTest, CutFilesHoldTheSamplesWhoseDataLieInside)
{
    struct Case
    {
        const char* name;
        double cut; // of the file's size; below 0: inside the 'moof' of that 0-based fragment
    };
    const Case cases[] = {{"faststart.mp4", 0.3}, {"faststart.mp4", 0.6}, {"faststart.mp4", 0.9},
                          {"fragmented.mp4", 0.5}, {"fragmented_every_frame.mov", 0.5},
                          {"fragmented_base_moof.mp4", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(c.cut));
        const QString whole = clip(c.name);
        const Bytes bytes = readFile(whole);
        uint64_t length = uint64_t(double(bytes.size()) * c.cut);
        if (c.cut < 0) {
            int fragment = 0;
            for (const TopLevel& t : topLevel(bytes))
                if (t.type == fourCC('m', 'o', 'o', 'f') && fragment++ == int(-c.cut))
                    length = t.offset + t.size / 2;
        }
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, bytes.size());
        const QString path = write("cut.mp4", Bytes(bytes.begin(), bytes.begin() + int64_t(length)));
        // The whole file's packets that lie inside the cut length.
        const QJsonArray packets = probePackets(whole, 0);
        uint32_t inside = 0;
        while (inside < uint32_t(packets.size())
               && uint64_t(number(packets[int(inside)].toObject(), "pos") + number(packets[int(inside)].toObject(), "size"))
                      <= length)
            ++inside;
        ASSERT_GT(inside, 0u);
        ASSERT_LT(inside, uint32_t(packets.size()));

        MovFileReader reader;
        uint32_t result = 1;
        EXPECT_EQ(captureStderr([&] { result = reader.Open(path); }), "");
        ASSERT_EQ(result, 0u);
        uint32_t count = 0, held = 0;
        ASSERT_EQ(reader.GetVideoSampleCount(&count), 0u);
        ASSERT_EQ(reader.GetVideoSampleCountInFile(&held), 0u);
        if (c.cut < 0) {
            // The fragments before the cut box, whole: every sample they list is inside.
            EXPECT_EQ(count, held);
            EXPECT_EQ(held, inside);
        } else {
            EXPECT_EQ(held, inside);
            EXPECT_GE(count, held);
            // Tables in front list every sample of the whole file.
            if (std::string(c.name) == "faststart.mp4")
                EXPECT_EQ(count, uint32_t(packets.size()));
        }
        for (uint32_t n = 0; n < held; ++n) {
            uint64_t offset = 0, ct = 0, dt = 0;
            uint32_t size = 0;
            bool sync = false;
            ASSERT_EQ(reader.GetVideoSampleInfo(n, &offset, &size, &ct, &dt, &sync), 0u);
            EXPECT_EQ(offset, uint64_t(number(packets[int(n)].toObject(), "pos"))) << "sample " << n;
        }
    }
}

// Probing an ordinary file for the camera maker's marks answers false and prints nothing, also
// for the files of the system's own writer, whose tracks have no handler name.
TEST_F(MovFileReaderTest, OrdinaryFilesAreNotTheCameraMakersSilently)
{
    const QString own = dir->filePath("own_unnamed.mov");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(own, 0), 0u);
        ASSERT_EQ(w.AddVideoTrack(64, 48, 1000, 25000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr, nullptr), 0u);
        SampleBuffer s;
        s.syncSample = true;
        Bytes picture(50, 1);
        ASSERT_EQ(s.Init(picture.size(), picture.data()), GenericBuffer::ERROR_OKAY);
        ASSERT_EQ(w.WriteVideoSamples(s, 0), 0u);
        ASSERT_EQ(w.Close(false, 0, 0), 0u);
    }
    for (const QString& name : {clip("plain.mp4"), clip("timecode.mov"), clip("hevc.mp4"), clip("lpcm96k.mov"), own}) {
        SCOPED_TRACE(qPrintable(name));
        MovFileReader reader;
        ASSERT_EQ(reader.Open(name), 0u);
        bool vexan = true;
        uint32_t result = 99;
        const std::string printed = captureStderr([&] { result = reader.IsVexanFile(&vexan); });
        EXPECT_EQ(result, 0u);
        EXPECT_FALSE(vexan);
        EXPECT_EQ(printed, "");
    }
}

namespace {

// A QuickTime file of one track built byte by byte: 'soun' with a version-0 16-bit mono 'sowt'
// entry (no bytes per frame: the sample-size table gives every sample's size) or 'vide' with an
// 'avc1' entry. Sample i is sizes[i] bytes of value i + 1, chunks hold perChunk samples; the
// size table is written in its constant form when every size is the same. The media header
// (time scale 8000, one tick a sample) may be given.
Bytes oneTrackFile(const char* handler, const std::vector<uint32_t>& sizes, uint32_t perChunk, Bytes mdhd = {})
{
    const bool sound = std::string(handler) == "soun";
    const Bytes ftyp = atom("ftyp", cat({text("qt  "), be32(0), text("qt  ")}));
    Bytes media;
    std::vector<uint32_t> chunks;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i % perChunk == 0)
            chunks.push_back(uint32_t(ftyp.size() + 8 + media.size()));
        media.insert(media.end(), sizes[i], uint8_t(i + 1));
    }
    const Bytes matrix = cat({be32(0x10000), be32(0), be32(0), be32(0), be32(0x10000), be32(0), be32(0), be32(0),
                              be32(0x40000000)});
    const uint32_t count = uint32_t(sizes.size());
    auto full = [](const char* type, const Bytes& payload) { return atom(type, cat({be32(0), payload})); };
    const Bytes mvhd = full("mvhd", cat({be32(0), be32(0), be32(8000), be32(count), be32(0x10000), be32(0x01000000),
                                         Bytes(8, 0), matrix, Bytes(24, 0), be32(2)}));
    const Bytes tkhd = atom("tkhd", cat({be32(3), be32(0), be32(0), be32(1), be32(0), be32(count), Bytes(8, 0), be32(0),
                                         be32(sound ? 0x01000000 : 0), matrix, be32(sound ? 0 : 64u << 16),
                                         be32(sound ? 0 : 48u << 16)}));
    if (mdhd.empty())
        mdhd = full("mdhd", cat({be32(0), be32(0), be32(8000), be32(count), be32(0)}));
    const Bytes hdlr = full("hdlr", cat({text("mhlr"), text(handler), be32(0), be32(0), be32(0), Bytes{0}}));
    const Bytes entry =
        sound ? cat({be32(36), text("sowt"), Bytes(6, 0), Bytes{0, 1}, be32(0), be32(0), Bytes{0, 1, 0, 16}, be32(0),
                     be32(8000u << 16)})
              : cat({be32(86), text("avc1"), Bytes(6, 0), Bytes{0, 1}, be32(0), be32(0x20202020), be32(0), be32(1023),
                     Bytes{0, 64, 0, 48}, be32(0x480000), be32(0x480000), be32(0), Bytes{0, 1}, Bytes(32, 0),
                     Bytes{0, 24, 0xFF, 0xFF}});
    const bool constant = std::all_of(sizes.begin(), sizes.end(), [&](uint32_t s) { return s == sizes[0]; });
    Bytes sizeTable = cat({be32(constant ? sizes[0] : 0), be32(count)});
    if (!constant)
        for (uint32_t s : sizes)
            sizeTable = cat({sizeTable, be32(s)});
    Bytes offsets = be32(uint32_t(chunks.size()));
    for (uint32_t c : chunks)
        offsets = cat({offsets, be32(c)});
    const Bytes stbl = atom("stbl", cat({full("stsd", cat({be32(1), entry})), full("stts", cat({be32(1), be32(count), be32(1)})),
                                         full("stsc", cat({be32(1), be32(1), be32(perChunk), be32(1)})),
                                         full("stsz", sizeTable), full("stco", offsets)}));
    const Bytes header = sound ? full("smhd", be32(0)) : atom("vmhd", cat({be32(1), Bytes(8, 0)}));
    const Bytes dinf = atom("dinf", full("dref", cat({be32(1), atom("url ", be32(1))})));
    const Bytes mdia = atom("mdia", cat({mdhd, hdlr, atom("minf", cat({header, dinf, stbl}))}));
    return cat({ftyp, atom("mdat", media), atom("moov", cat({mvhd, atom("trak", cat({tkhd, mdia}))}))});
}

// Sample after sample as single reads give them: what a range of them must hold.
Bytes soundSamplesOneByOne(MovFileReader& reader, uint32_t first, uint32_t count)
{
    Bytes all;
    for (uint32_t s = first; s < first + count; ++s) {
        SampleBuffer buffer;
        uint32_t read = 0;
        EXPECT_EQ(reader.ReadSoundSamples(0, s, 1, &read, buffer), 0u) << s;
        EXPECT_EQ(read, 1u) << s;
        all.insert(all.end(), buffer.GetData(), buffer.GetData() + buffer.GetDataSize());
    }
    return all;
}

} // namespace

// A range of sound samples holds each sample right after the ones before it, whatever their
// sizes (AAC packets, and a PCM track whose size table lists differing sizes as a damaged file's
// does), and fills no byte past the capacity it is given: a range that does not fit is refused
// with nothing written.
TEST_F(MovFileReaderTest, SoundRangesHoldTheirSamplesBackToBack)
{
    std::vector<uint32_t> listed = {2, 64, 64, 30, 64, 64, 7, 64, 64, 64, 1, 64};
    struct Case
    {
        const char* name;
        QString path;
        uint32_t first, count;
    } cases[] = {
        {"ffmpeg AAC from the start", clip("plain.mp4"), 0, 40},
        {"ffmpeg AAC from the middle", clip("plain.mp4"), 17, 9},
        {"PCM with listed sizes", write("pcm_listed_sizes.mov", oneTrackFile("soun", listed, 4)), 0, 12},
        {"PCM with listed sizes from the middle", dir->filePath("pcm_listed_sizes.mov"), 3, 6},
        {"ffmpeg PCM of one size", clip("timecode.mov"), 100, 50},
        {"ffmpeg PCM of whole frames", clip("lpcm96k.mov"), 10, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovFileReader reader;
        ASSERT_EQ(reader.Open(c.path), 0u);
        const Bytes expected = soundSamplesOneByOne(reader, c.first, c.count);
        ASSERT_FALSE(expected.empty());
        // Room for the range and a margin that must stay untouched.
        std::vector<uint8_t> out(expected.size() + 4096, 0xEE);
        uint32_t done = 0;
        uint64_t bytes = 0;
        ASSERT_EQ(reader.ReadSoundSampleRange(0, c.first, c.count, out.data(), expected.size(), &done, &bytes), 0u);
        EXPECT_EQ(done, c.count);
        EXPECT_EQ(bytes, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + int64_t(expected.size()), out.end(), [](uint8_t b) { return b == 0xEE; }));
        // One byte less, or a range past the track's samples: refused, nothing written.
        std::fill(out.begin(), out.end(), 0xEE);
        uint32_t samples = 0;
        ASSERT_EQ(reader.GetSoundSampleCount(0, &samples), 0u);
        captureStderr([&] {
            EXPECT_NE(reader.ReadSoundSampleRange(0, c.first, c.count, out.data(), expected.size() - 1, &done, &bytes), 0u);
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(bytes, 0u);
            EXPECT_NE(reader.ReadSoundSampleRange(0, samples - 1, 2, out.data(), out.size(), &done, &bytes), 0u);
            EXPECT_NE(reader.ReadSoundSampleRange(0, 0xFFFFFFFFu, 2, out.data(), out.size(), &done, &bytes), 0u);
        });
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

// Samples past a track's count have no place and no size, also when the size table holds one
// size for all and the chunk table names more samples than the track has (the last chunk of
// two samples holds the fifth alone): their queries and reads are refused, the last sample
// still answers.
TEST_F(MovFileReaderTest, SamplesPastTheTrackCountAreRefused)
{
    const std::vector<uint32_t> five(5, 100);
    MovFileReader video;
    ASSERT_EQ(video.Open(write("video_one_size.mov", oneTrackFile("vide", five, 2))), 0u);
    uint64_t offset = 0, ct = 0, dt = 0, got = 0;
    uint32_t size = 0;
    bool sync = false;
    SampleBuffer sample;
    std::vector<uint8_t> into(1000);
    ASSERT_EQ(video.GetVideoSampleInfo(4, &offset, &size, &ct, &dt, &sync), 0u);
    EXPECT_EQ(size, 100u);
    ASSERT_EQ(video.ReadVideoSample(4, sample), 0u);
    EXPECT_EQ(sample.GetData()[99], 5);
    for (uint32_t n : {5u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        captureStderr([&] {
            EXPECT_NE(video.GetVideoSampleSize(n, &size), 0u);
            EXPECT_NE(video.GetVideoSampleInfo(n, &offset, &size, &ct, &dt, &sync), 0u);
            EXPECT_NE(video.ReadVideoSample(n, sample), 0u);
            EXPECT_NE(video.ReadVideoSampleInto(n, into.data(), into.size(), &got), 0u);
        });
    }

    // Sound of one size, of whole frames (ffmpeg's 96 kHz 'lpcm') and of listed sizes.
    struct Case
    {
        const char* name;
        QString path;
    } cases[] = {
        {"one size", write("sound_one_size.mov", oneTrackFile("soun", std::vector<uint32_t>(5, 2), 2))},
        {"whole frames", clip("lpcm96k.mov")},
        {"listed sizes", clip("plain.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovFileReader sound;
        ASSERT_EQ(sound.Open(c.path), 0u);
        uint32_t count = 0, read = 0;
        ASSERT_EQ(sound.GetSoundSampleCount(0, &count), 0u);
        ASSERT_EQ(sound.ReadSoundSamples(0, count - 1, 1, &read, sample), 0u);
        EXPECT_EQ(read, 1u);
        for (uint32_t n : {count, count + 1, 0xFFFFFFFFu})
            captureStderr([&] { EXPECT_NE(sound.ReadSoundSamples(0, n, 1, &read, sample), 0u) << n; });
    }
    // The last chunk of the one-size track names two samples, the track holds one of them.
    MovFileReader sound;
    ASSERT_EQ(sound.Open(dir->filePath("sound_one_size.mov")), 0u);
    ASSERT_EQ(sound.GetSoundChunkInfo(0, 1, &offset, &size), 0u);
    EXPECT_EQ(size, 4u);
    captureStderr([&] { EXPECT_NE(sound.GetSoundChunkInfo(0, 2, &offset, &size), 0u); });
}

// The video duration in milliseconds over the whole 64-bit range: past 2^32 ms (a version-0
// media header of 2^32 - 1 s) it is not cut to 32 bits; only milliseconds past 64 bits (a
// version-1 header of 2^63 s) are refused. A time scale of 0 gives the media duration itself.
TEST_F(MovFileReaderTest, VideoDurationsInMillisecondsOfEveryRange)
{
    auto header0 = [](uint32_t scale, uint32_t duration) {
        return atom("mdhd", cat({be32(0), be32(0), be32(0), be32(scale), be32(duration), be32(0)}));
    };
    auto header1 = [](uint32_t scale, uint64_t duration) {
        return atom("mdhd", cat({be32(1u << 24), be64(0), be64(0), be32(scale), be64(duration), be32(0)}));
    };
    struct Case
    {
        const char* name;
        Bytes mdhd;
        uint32_t result;
        uint64_t milliseconds;
    } cases[] = {
        {"90 s at 90 kHz", header0(90000, 8100000), 0, 90000},
        {"2^32 - 1 ms", header0(1000, 0xFFFFFFFFu), 0, 0xFFFFFFFFu},
        {"2^32 ms", header1(1000, 0x100000000u), 0, 0x100000000u},
        {"2^32 - 1 s", header0(1, 0xFFFFFFFFu), 0, 4294967295000u},
        {"scale 0", header0(0, 12345), 0, 12345},
        {"scale 0, 64 bits", header1(0, 0x123456789ABCu), 0, 0x123456789ABCu},
        {"2^63 s", header1(1, 1ull << 63), 0x4000A, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovFileReader reader;
        ASSERT_EQ(reader.Open(write("duration.mov", oneTrackFile("vide", {100, 100}, 1, c.mdhd))), 0u);
        uint64_t ms = 7;
        captureStderr([&] { EXPECT_EQ(reader.GetVideoDuration(&ms), c.result); });
        EXPECT_EQ(ms, c.milliseconds);
    }
}
