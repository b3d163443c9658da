// The encoders: preset choice and size fitting, the start timecode, H.264 into our own MOV
// writer (read back by ffprobe, ffmpeg and MediaInfo), the container encoder's MP4, AVI and
// transport stream, and the facade's routing and locking.

#include "encode/H264MovSettings.h"
#include "PoolTestSupport.h"
#include "ZVideo/tests/SoundOnlyDecoder.h"
#include "MovFileReader.h"
#include "MovFileWriter.h"
#include "MvqdCodec.h"
#include "encode/VideoEncoderPreset.h"
#include "encode/VideoOutputRules.h"
#include "ZCodecAacConfig.h"
#include "ZCodecDecodePipe.h"
#include "ZCodecEncoder.h"
#include "decode/ZVideoDecoderPipelineMVQD.h"
#include "cached/ZImageCached.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "decode/ZVideoDecoderPipelineMc.h"
#include "encode/SphericalMetadataSettings.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/ZVideoEncoderMovSupport.h"
#include "encode/ZVideoEncoderPipeline.h"
#include "ZVideo/tests/VideoLibraryStarted.h"
#include "encode/ZVideoEncoderPipeline264_MOV.h"
#include "SmallVolume.h"
#include "SoundChannels.h"
#include "TransportPackets.h"
#include "tables/SphericalVideo1Atom.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>

using namespace Vexan::MovParserLib;

namespace {

// 48 kHz stereo 16-bit sine, endless.
class ToneDecoder : public SoundOnlyDecoder
{
protected:
    void fill(int16_t* s, int count) override
    {
        for (int j = 0; j < count; ++j)
            s[2 * j] = s[2 * j + 1] = int16_t(6000 * std::sin(2 * M_PI * 440.0 * double(position + j) / rate));
    }
};

ZImage testPicture(int w, int h, int n)
{
    ZImage image(w, h, ZImage::RGB, 8);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = image.line(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = uint8_t((x + n * 8) / 8);
            p[1] = uint8_t(y / 8);
            p[2] = uint8_t(128);
        }
    }
    return image;
}

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitCode() == 0;
}

QJsonObject probe(const QString& path)
{
    QByteArray json;
    if (!run("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-show_entries", "stream_side_data", "-of", "json", path},
             &json))
        return {};
    return QJsonDocument::fromJson(json).object();
}

// The pictures a decoder gets from the file's first video stream, edit list applied; -1 when
// ffprobe fails.
int decodedFrames(const QString& path)
{
    QByteArray json;
    if (!run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                         "json", path},
             &json))
        return -1;
    const QJsonArray streams = QJsonDocument::fromJson(json).object().value("streams").toArray();
    bool ok = false;
    const int n = streams.size() == 1 ? streams[0].toObject().value("nb_read_frames").toString().toInt(&ok) : 0;
    return ok ? n : -1;
}

// The top-level atom types of a MOV file in order.
QStringList topLevel(const QString& path)
{
    QFile f(path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray d = f.readAll();
    for (qint64 at = 0; at + 8 <= d.size();) {
        const auto b = reinterpret_cast<const uint8_t*>(d.constData() + at);
        uint64_t size = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
        if (size == 1)
            size = uint64_t(b[12]) << 24 | uint64_t(b[13]) << 16 | uint64_t(b[14]) << 8 | b[15];
        out << QString::fromLatin1(d.mid(int(at) + 4, 4));
        if (size < 8)
            break;
        at += qint64(size);
    }
    return out;
}

// The text of the file's V1 spherical box; empty when there is none.
std::string sphericalV1Box(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = f.readAll();
    const QByteArray id(reinterpret_cast<const char*>(sphericalVideo1Atom::Identifier), 16);
    const int at = d.indexOf("uuid" + id);
    if (at < 4)
        return {};
    const auto b = reinterpret_cast<const uint8_t*>(d.constData() + at - 4);
    const int size = int(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    if (size < 24 || at - 4 + size > d.size())
        return {};
    return d.mid(at + 20, size - 24).toStdString();
}

VideoOutputRules rulesFor(std::initializer_list<int> presets, float rate, int aspect)
{
    VideoOutputRules r;
    r.presets = presets;
    r.framerateMode = 1;
    r.framerate = rate;
    r.aspectRatio = aspect;
    return r;
}

// Encodes frames test pictures through a fresh encoder pipeline opened with the given output
// type, size, rate (the encoder may change them) and rules; what the encoder reports as errors
// goes into errors. Failing to open or to take a picture fails the test.
void encodeTestPictures(int type, const QString& path, int& w, int& h, float& fps, int frames, ZAudioTranscoder* audio,
                        const VideoOutputRules& rules, bool disableFastStart, QStringList& errors,
                        QString* soundNote = nullptr)
{
    ZVideoEncoderPipeline encoder;
    QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
    ASSERT_TRUE(encoder.open(type, path, w, h, fps, 0, frames, audio, rules, nullptr, disableFastStart))
        << qPrintable(errors.join('\n'));
    if (soundNote)
        *soundNote = encoder.soundNote();
    for (int n = 0; n < frames; ++n)
        ASSERT_TRUE(encoder.writeImage(testPicture(w, h, n))) << qPrintable(errors.join('\n'));
    encoder.close();
}

} // namespace

TEST(EncoderPresets, ChoiceFittingAndAlignment)
{
    const VideoLibraryStarted library;
    QString error;
    EXPECT_EQ(chooseVideoPreset(rulesFor({5}, 0, 1), 320, 240, &error), 5);
    EXPECT_EQ(chooseVideoPreset(rulesFor({2, 5}, 0, 1), 1920, 1080, &error), 2);
    EXPECT_EQ(chooseVideoPreset(rulesFor({2, 5}, 0, 1), 1921, 1080, &error), 5);
    EXPECT_EQ(chooseVideoPreset(rulesFor({}, 0, 1), 10, 10, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(chooseVideoPreset(rulesFor({2, 99}, 0, 1), 10, 10, &error), -1);

    const QVector<VideoEncoderPreset>& list = videoEncoderPresetList();
    ASSERT_EQ(list.size(), builtinVideoEncoderPresetCount);
    EXPECT_EQ(list[6].maxVideoBitRate, 25000000);
    EXPECT_EQ(list[7].maxVideoBitRate, 62500000);
    EXPECT_EQ(list[0].maxVideoBitRate, 300000000);
    struct Fit
    {
        int w, h;
        double fps;
        int preset, mode, aspect;
        int ew, eh;
        double efps;
        int easpect;
    };
    const Fit fits[] = {
        {3840, 1920, 30, 2, 1, 1, 1920, 960, 25, 1},
        {3840, 1920, 30, 2, 1, 0, 1920, 1080, 25, 0},
        {1921, 1081, 30, 3, 0, 1, 1922, 1082, 30, 1},
        {1920, 1080, 29.97, 7, 1, 1, 1920, 1080, 25, 0},
        // Following the source keeps its rate, whatever the preset's standard allows.
        {3840, 1920, 60000.0 / 1001.0, 2, 0, 1, 1920, 960, 60000.0 / 1001.0, 1},
        {1920, 1080, 29.97, 7, 0, 1, 1920, 1080, 29.97, 0},
        {720, 576, 24, 6, 0, 1, 720, 576, 24, 1},
        {1000, 0, 30, 2, 1, 1, 1000, 0, 30, 1},
    };
    for (const Fit& f : fits) {
        int w = f.w, h = f.h;
        double fps = f.fps;
        VideoOutputRules rules = rulesFor({f.preset}, 0, f.aspect);
        rules.framerateMode = f.mode;
        fitVideoSizeToPreset(w, h, fps, list[f.preset], rules);
        EXPECT_EQ(w, f.ew) << f.w << "x" << f.h;
        EXPECT_EQ(h, f.eh) << f.w << "x" << f.h;
        EXPECT_EQ(fps, f.efps) << f.w << "x" << f.h;
        EXPECT_EQ(rules.aspectRatio, f.easpect) << f.w << "x" << f.h;
    }
    int w = 1000, h = 500;
    alignVideoSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1008, 504));
    w = 20000;
    h = 10000;
    alignVideoSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(16384, 10000));
}

TEST(EncoderPipelines, StartTimeCodeAtTheNearestWholeRate)
{
    QTemporaryDir dir;
    struct Case
    {
        double fps;
        int32_t scale, duration;
    };
    for (const Case c : {Case{30000.0 / 1001.0, 30000, 1001}, Case{25.0, 25000, 1000}}) {
        const QString path = dir.filePath(QString("tc%1.mov").arg(c.fps));
        {
            MovFileWriter w;
            ASSERT_EQ(w.Open(path, 0), 0u);
            ASSERT_EQ(w.AddVideoTrack(16, 16, 1000, uint32_t(c.fps * 1000), 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr,
                                      nullptr),
                      0u);
            EXPECT_FALSE(writeStartTimeCode(w, nullptr, c.fps));
            StartTimeCode tc;
            tc.hours = 1;
            tc.minutes = 2;
            tc.seconds = 3;
            tc.frames = 4;
            ASSERT_TRUE(writeStartTimeCode(w, &tc, c.fps));
            ASSERT_EQ(w.Close(false, 0, 0), 0u);
        }
        MovFileReader r;
        ASSERT_EQ(r.Open(path), 0u);
        const TrackAtom* t = r.GetMovie().GetTimeCodeTrack();
        ASSERT_NE(t, nullptr);
        int32_t scale = 0, duration = 0;
        ASSERT_EQ(t->GetTimeCodeTimeScale(&scale), MovAtom::ERROR_OKAY);
        ASSERT_EQ(t->GetTimeCodeFrameDuration(&duration), MovAtom::ERROR_OKAY);
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(duration, c.duration);
        StartTimeCode back;
        ASSERT_EQ(r.ReadStartTimeCode(&back), 0u);
        EXPECT_EQ(back.minutes, 2);
        EXPECT_EQ(back.frames, 4);
    }
}

// Types 5 and 1 through the facade: 2 s with sound into our own MOV writer.
TEST(EncoderPipelines, H264IntoOurMovWriter)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    struct Case
    {
        int type;
        int width, height;
        bool spherical;
        const char* aspect;
    };
    const Case cases[] = {{5, 1920, 960, true, "1:1"}, {1, 1920, 1080, false, "9:8"}};
    ASSERT_TRUE(globalH264MovSettings == nullptr || globalH264MovSettings->setAsMp4Default);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QString path = dir.filePath(QString("out%1.mp4").arg(c.type));
        ToneDecoder sound;
        ZAudioTranscoder audio;
        audio.addSource(&sound);
        SphericalMetadataSettings meta;
        meta.equirectangular = 1;
        meta.stereoMode = 2;
        meta.stitchingSoftware = "Zevra";
        meta.sourceCount = 3;
        int w = c.width, h = c.height;
        float fps = 30.0f;
        {
            ZVideoEncoderPipeline encoder;
            QStringList errors;
            QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
            ASSERT_TRUE(encoder.open(c.type, path, w, h, fps, 0, 60, &audio, rulesFor({2, 5}, 30.0f, 0),
                                     c.spherical ? &meta : nullptr, false))
                << qPrintable(errors.join('\n'));
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height));
            EXPECT_EQ(encoder.rawFrameFormat(), 0);
            for (int n = 0; n < 60; ++n)
                ASSERT_TRUE(encoder.writeImage(testPicture(w, h, n))) << n;
            StartTimeCode tc;
            tc.hours = 10;
            ASSERT_TRUE(encoder.writeTimeCode(&tc));
            encoder.close();
            EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        }
        EXPECT_EQ(topLevel(path).mid(0, 2), (QStringList{"ftyp", "moov"}));
        const QJsonObject info = probe(path);
        const QJsonArray streams = info.value("streams").toArray();
        ASSERT_EQ(streams.size(), 3) << QJsonDocument(info).toJson().constData();
        const QJsonObject v = streams[0].toObject();
        EXPECT_EQ(v.value("codec_name").toString(), "h264");
        EXPECT_EQ(v.value("nb_frames").toString().toInt(), 60);
        // Reordered pictures: every written picture reaches the decoder, the last ones too.
        EXPECT_EQ(decodedFrames(path), 60);
        EXPECT_EQ(v.value("r_frame_rate").toString(), "30/1");
        EXPECT_EQ(v.value("sample_aspect_ratio").toString(), c.aspect);
        EXPECT_EQ(v.value("tags").toObject().value("timecode").toString(), "10:00:00:00");
        const QByteArray side = QJsonDocument(v.value("side_data_list").toArray()).toJson();
        EXPECT_EQ(side.contains("Spherical Mapping"), c.spherical) << side.constData();
        EXPECT_EQ(side.contains("top and bottom"), c.spherical) << side.constData();
        // The V1 box holds the text the render action tags other files with.
        EXPECT_EQ(sphericalV1Box(path), c.spherical ? sphericalV1Text("Zevra", 3, "top-bottom") : std::string());
        const QJsonObject a = streams[1].toObject();
        EXPECT_EQ(a.value("codec_name").toString(), "aac");
        EXPECT_EQ(a.value("sample_rate").toString(), "48000");
        EXPECT_NEAR(a.value("duration").toString().toDouble(), 2.0, 0.05);

        QByteArray out, err;
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v", "-map", "0:a", "-f", "null", "-"}, &out, &err));
        EXPECT_EQ(err, QByteArray());
        QByteArray packets;
        ASSERT_TRUE(run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts,dts", "-of", "csv=p=0", path},
                        &packets));
        const QList<QByteArray> lines = packets.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 60);
        long long last = LLONG_MIN;
        QList<long long> pts;
        for (const QByteArray& l : lines) {
            const QList<QByteArray> f = l.split(',');
            ASSERT_EQ(f.size(), 2);
            EXPECT_GT(f[1].toLongLong(), last);
            last = f[1].toLongLong();
            pts << f[0].toLongLong();
        }
        std::sort(pts.begin(), pts.end());
        for (int i = 1; i < pts.size(); ++i)
            EXPECT_EQ(pts[i] - pts[i - 1], 1000) << i;
        QByteArray media;
        ASSERT_TRUE(run("mediainfo", {"--Output=JSON", path}, &media));
        QStringList formats;
        for (const QJsonValue t : QJsonDocument::fromJson(media).object().value("media").toObject().value("track").toArray())
            formats << t.toObject().value("@type").toString() + ":" + t.toObject().value("Format").toString();
        EXPECT_TRUE(formats.contains("Video:AVC")) << qPrintable(formats.join(' '));
        EXPECT_TRUE(formats.contains("Audio:AAC")) << qPrintable(formats.join(' '));
    }
}

// NAL units are found behind three- and four-byte start codes alike, up to the next code of
// either length, padding zeros left out.
TEST(EncoderPipelines, NalUnitsBehindBothStartCodeLengths)
{
    using B = std::vector<uint8_t>;
    struct Case
    {
        const char* what;
        B stream;
        int type;
        size_t offset, length;
    };
    const Case cases[] = {
        {"four, four", {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 9}, 7, 4, 4},
        {"four then three", {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 9, 8, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 7}, 8, 12, 3},
        {"three only", {0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 9, 7, 0, 0, 1, 0x65}, 8, 10, 3},
        {"last unit runs to the end", {0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 1, 2, 3, 4}, 5, 8, 5},
        {"padding zeros", {0, 0, 0, 1, 0x68, 9, 0, 0, 0, 0, 0, 1, 0x65}, 8, 4, 2},
        {"type from the low bits", {0, 0, 1, 0x27, 1, 2, 3, 0, 0, 1, 0x28, 4}, 8, 10, 2},
        {"missing", {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x65, 1}, 8, 0, 0},
        {"no start code", {1, 2, 3, 4, 5}, 7, 0, 0},
        {"empty", {}, 7, 0, 0},
    };
    for (const Case& c : cases) {
        size_t offset = 99, length = 99;
        ZVideoEncoderPipeline264_MOV::findNalUnit(c.stream.data(), c.stream.size(), c.type, &offset, &length);
        EXPECT_EQ(std::make_pair(offset, length), std::make_pair(c.offset, c.length)) << c.what;
    }

    // The record holds exactly the two sets; without one, or with one too long, it is refused.
    const B picture = {0, 0, 0, 1, 0x67, 100, 0, 40, 0xAC, 0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 0x88};
    AvcConfigurationRecord record;
    QString why;
    ASSERT_TRUE(ZVideoEncoderPipeline264_MOV::avcConfiguration(picture.data(), picture.size(), &record, &why));
    EXPECT_EQ(record.sps, (B{0x67, 100, 0, 40, 0xAC}));
    EXPECT_EQ(record.pps, (B{0x68, 0xEB, 0xE3}));
    EXPECT_EQ(record.AVCProfileIndication, 100);
    EXPECT_EQ(record.AVCLevelIndication, 40);
    const B noPps = {0, 0, 0, 1, 0x67, 100, 0, 40, 0xAC, 0, 0, 1, 0x65, 0x88};
    EXPECT_FALSE(ZVideoEncoderPipeline264_MOV::avcConfiguration(noPps.data(), noPps.size(), &record, &why));
    EXPECT_FALSE(why.isEmpty());
    B longPps = {0, 0, 0, 1, 0x67, 100, 0, 40, 0xAC, 0, 0, 0, 1, 0x68};
    longPps.resize(longPps.size() + 0x10000, 0x55);
    why.clear();
    EXPECT_FALSE(ZVideoEncoderPipeline264_MOV::avcConfiguration(longPps.data(), longPps.size(), &record, &why));
    EXPECT_TRUE(why.contains("65535")) << qPrintable(why);
}

// A 3840 x 1920 picture of noise: x264's first picture is far above 64 KiB and puts three-byte
// start codes before its SEI and slice. The file opens in ffprobe, every picture decodes, and its
// avcC holds the SPS and PPS alone.
TEST(EncoderPipelines, H264At4kWithAFirstPictureAbove64KiB)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    const QString path = dir.filePath("noise.mp4");
    const int frames = 3;
    int w = 3840, h = 1920;
    float fps = 30.0f;
    ZImage noise(w, h, ZImage::RGB, 8);
    std::mt19937 random(125);
    {
        ZVideoEncoderPipeline264_MOV encoder;
        QStringList errors;
        QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
        ASSERT_TRUE(encoder.open(path, w, h, fps, 0, frames, nullptr, rulesFor({3}, 0.0f, 1), nullptr)) << qPrintable(errors.join('\n'));
        ASSERT_EQ(std::make_pair(w, h), std::make_pair(3840, 1920));
        for (int n = 0; n < frames; ++n) {
            for (int y = 0; y < h; ++y) {
                uint8_t* p = noise.line(y);
                for (int x = 0; x < 3 * w; x += 4) {
                    const uint32_t r = random();
                    std::memcpy(p + x, &r, size_t(std::min(4, 3 * w - x)));
                }
            }
            ASSERT_TRUE(encoder.writeImage(noise)) << n << qPrintable(errors.join('\n'));
        }
        encoder.close();
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        EXPECT_EQ(encoder.videoSamplesWritten(), frames);
    }
    QByteArray sizes;
    ASSERT_TRUE(run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of", "csv=p=0", path}, &sizes));
    ASSERT_GT(sizes.split('\n').first().trimmed().toLongLong(), 0x10000) << "the fixture's first picture must pass 64 KiB";
    const QJsonArray streams = probe(path).value("streams").toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject().value("width").toInt(), 3840);
    EXPECT_EQ(decodedFrames(path), frames);
    QByteArray out, err;
    EXPECT_TRUE(run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"}, &out, &err));
    EXPECT_EQ(err, QByteArray());

    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    AVCCAtom avcc;
    ASSERT_EQ(reader.GetVideoAVCC(&avcc), 0u);
    const AvcConfigurationRecord& record = avcc.GetConfiguration();
    ASSERT_TRUE(record.HoldsSps());
    ASSERT_TRUE(record.HoldsPps());
    EXPECT_EQ(record.sps[0] & 0x1F, 7);
    EXPECT_EQ(record.pps[0] & 0x1F, 8);
    // x264's parameter sets are a few dozen bytes; nothing of the picture came along.
    EXPECT_LT(record.sequenceParameterSetLength, 64);
    EXPECT_LT(record.pictureParameterSetLength, 16);
}

TEST(EncoderPipelines, ContainerEncoderFiles)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    struct Case
    {
        int type;
        const char* name;
        QVector<int> presets;
        bool disableFastStart;
        const char* container;
    };
    const Case cases[] = {
        {1, "fast.mp4", {2}, false, "mov,mp4,m4a,3gp,3g2,mj2"},
        {1, "slow.mp4", {2}, true, "mov,mp4,m4a,3gp,3g2,mj2"},
        {0, "raw.avi", {2}, false, "avi"},
        {7, "disc.m2ts", {7}, false, "mpegts"},
    };
    H264MovSettings settings;
    settings.setAsMp4Default = false;
    H264MovSettings* const saved = globalH264MovSettings;
    globalH264MovSettings = &settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        ToneDecoder sound;
        ZAudioTranscoder audio;
        audio.addSource(&sound);
        int w = 320, h = 240;
        float fps = 25.0f;
        QStringList errors;
        VideoOutputRules rules = rulesFor({}, 0, 1);
        rules.presets = c.presets;
        ASSERT_NO_FATAL_FAILURE(encodeTestPictures(c.type, path, w, h, fps, 25, &audio, rules, c.disableFastStart, errors));
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        const QJsonObject info = probe(path);
        EXPECT_EQ(info.value("format").toObject().value("format_name").toString(), c.container);
        const QJsonArray streams = info.value("streams").toArray();
        ASSERT_EQ(streams.size(), 2);
        const QJsonObject v = streams[0].toObject(), a = streams[1].toObject();
        if (c.type == 1) {
            const QStringList layout = topLevel(path);
            EXPECT_EQ(layout.indexOf("moov") < layout.indexOf("mdat"), !c.disableFastStart) << qPrintable(layout.join(','));
            EXPECT_EQ(v.value("codec_name").toString(), "h264");
            EXPECT_EQ(a.value("codec_name").toString(), "aac");
        } else if (c.type == 0) {
            EXPECT_EQ(v.value("codec_name").toString(), "rawvideo");
            EXPECT_EQ(a.value("codec_name").toString(), "pcm_s16le");
            // Uncompressed: the pictures come back exactly.
            auto pipe = CodecDecodePipe::create(path.toStdString(), false);
            ASSERT_TRUE(pipe);
            ASSERT_EQ(pipe->selectVideoStream(0), 0);
            ASSERT_EQ(pipe->decodeNextFrame(), 0);
            CodecColorConverter bgr(codecPixelCode("BGR3"));
            CodecFrame out;
            ASSERT_TRUE(bgr.convert(pipe->frame(), out));
            const ZImage first = testPicture(w, h, 0);
            for (int y = 0; y < h; y += 7)
                for (int x = 0; x < w; x += 5)
                    ASSERT_EQ(out.plane(0)[y * out.stride(0) + x * 3 + 2], first.line(y)[x * 3]) << x << "," << y;
        } else {
            EXPECT_EQ(v.value("field_order").toString(), "tt");
            EXPECT_EQ(a.value("codec_name").toString(), "pcm_bluray");
            EXPECT_EQ(a.value("sample_rate").toString(), "48000");
        }
    }
    globalH264MovSettings = saved;
}

namespace {

// The settings libx264 wrote into the file's H.264 stream ("key=value" words of its "x264 - core"
// text), as ffmpeg hands the stream over.
QMap<QString, QString> x264Settings(const QString& path)
{
    QByteArray stream;
    QMap<QString, QString> out;
    if (!run("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "h264", "-"}, &stream))
        return out;
    const int at = stream.indexOf("x264 - core");
    if (at < 0)
        return out;
    const int end = stream.indexOf('\0', at);
    for (const QString& word : QString::fromLatin1(stream.mid(at, end - at)).split(' '))
        if (word.contains('='))
            out.insert(word.section('=', 0, 0), word.section('=', 1));
    return out;
}

// The most kbit the coded picture buffer of an H.264 level may hold in the High profile (the
// standard's table for the baseline and main profiles, times 1.25).
int levelBufferKbitHigh(int level)
{
    const QMap<int, int> main = {{30, 10000}, {31, 14000}, {32, 20000},  {40, 25000},  {41, 62500},
                                 {42, 62500}, {50, 135000}, {51, 240000}, {52, 240000}};
    return main.value(level, 0) * 5 / 4;
}

} // namespace

// Every H.264 route holds its stream to the preset's ceiling through a buffer, as libx264 records
// them in the stream and as a player's buffer model reads them: the codec layer's routes 1.2 times
// the preset's average, our MOV writer's 1.5 times (both within the level's ceiling), a ceiling
// below a user's own average raised to it; the buffer twice the ceiling, within what the stream's
// level allows and, on a Blu-ray disc, within 30 Mbit. Every picture decodes.
TEST(EncoderPipelines, EveryH264RouteHoldsThePresetsCeiling)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        int type;
        bool throughMovWriter;
        int preset;
        int ownBitRate;
        int average, maximum, buffer; // kbit/s and kbit, as the stream says
    };
    const Case cases[] = {
        {"default.mp4", 1, true, 2, 0, 6000, 9000, 18000},
        {"codec-layer.mp4", 1, false, 2, 0, 6000, 7200, 14400},
        {"writer.mov", 5, true, 2, 0, 6000, 9000, 18000},
        {"disc-high.m2ts", 7, false, 7, 0, 20000, 24000, 30000},
        {"disc-low.m2ts", 7, false, 6, 0, 8000, 9600, 19200},
        // Twice the ceiling is more than level 3.2 allows the High profile.
        {"disc-low-own-rate.m2ts", 7, false, 6, 20000000, 20000, 20000, 25000},
        {"own-rate.mp4", 1, true, 2, 12000000, 12000, 12000, 24000},
        {"own-rate-codec-layer.mp4", 1, false, 2, 4000000, 4000, 7200, 14400},
    };
    H264MovSettings settings;
    H264MovSettings* const saved = globalH264MovSettings;
    globalH264MovSettings = &settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAsMp4Default = c.throughMovWriter;
        const QString path = dir.filePath(c.name);
        ToneDecoder sound;
        ZAudioTranscoder audio;
        audio.addSource(&sound);
        int w = 640, h = 320;
        float fps = 25.0f;
        QStringList errors;
        VideoOutputRules rules = rulesFor({c.preset}, 0, 1);
        rules.vbitrate = c.ownBitRate;
        ASSERT_NO_FATAL_FAILURE(encodeTestPictures(c.type, path, w, h, fps, 30, &audio, rules, false, errors));
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        const QMap<QString, QString> x264 = x264Settings(path);
        // A ceiling at the average makes a constant rate.
        EXPECT_EQ(x264.value("rc"), c.maximum == c.average ? "cbr" : "abr");
        EXPECT_EQ(x264.value("bitrate").toInt(), c.average);
        EXPECT_EQ(x264.value("vbv_maxrate").toInt(), c.maximum);
        EXPECT_EQ(x264.value("vbv_bufsize").toInt(), c.buffer);
        EXPECT_EQ(x264.value("sliced_threads"), "1");
        const QJsonArray streams = probe(path).value("streams").toArray();
        ASSERT_FALSE(streams.isEmpty());
        const QJsonObject v = streams[0].toObject();
        EXPECT_EQ(v.value("profile").toString(), "High");
        EXPECT_LE(c.buffer, levelBufferKbitHigh(v.value("level").toInt())) << "level " << v.value("level").toInt();
        EXPECT_EQ(decodedFrames(path), 30);
    }
    globalH264MovSettings = saved;
}

// Renders whose sound comes from ffmpeg clips at rates the encoders do not take (37,800 Hz PCM
// into AAC, 44.1 kHz into the Blu-ray presets' PCM) finish with the sound converted to the
// nearest rate the encoder takes; the Blu-ray files are m2ts streams whatever their names.
TEST(EncoderPipelines, SoundAtRatesTheEncoderRefusesIsConverted)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    auto makeSource = [&](int rate) {
        const QString path = dir.filePath(QStringLiteral("source%1.mov").arg(rate));
        EXPECT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                                   QStringLiteral("sine=frequency=440:sample_rate=%1").arg(rate), "-t", "2", "-pix_fmt",
                                   "yuv420p", "-c:v", "libx264", "-c:a", "pcm_s16le", path}));
        return path;
    };
    const QString r37800 = makeSource(37800), r44100 = makeSource(44100);
    struct Case
    {
        int type;
        bool throughMovWriter;
        const char* name;
        QVector<int> presets;
        QString source;
        const char* codec;
        const char* rate;
    };
    const Case cases[] = {
        {1, true, "mov_writer.mp4", {2}, r37800, "aac", "32000"},
        {1, false, "container.mp4", {2}, r37800, "aac", "32000"},
        {7, false, "disc6.ts", {6}, r44100, "pcm_bluray", "48000"},
        {7, false, "disc7.mpg", {7}, r44100, "pcm_bluray", "48000"},
    };
    H264MovSettings settings;
    H264MovSettings* const saved = globalH264MovSettings;
    globalH264MovSettings = &settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAsMp4Default = c.throughMovWriter;
        const QString path = dir.filePath(c.name);
        ZVideoDecoderPipelineMc decoder;
        ASSERT_TRUE(decoder.open(c.source, 0));
        ASSERT_TRUE(decoder.hasAudio());
        ZAudioTranscoder audio;
        audio.addSource(&decoder);
        int w = 320, h = 240;
        float fps = 25.0f;
        QStringList errors;
        VideoOutputRules rules = rulesFor({}, 0, 1);
        rules.presets = c.presets;
        ASSERT_NO_FATAL_FAILURE(encodeTestPictures(c.type, path, w, h, fps, 25, &audio, rules, false, errors));
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        EXPECT_EQ(decodedFrames(path), 25);
        QByteArray json;
        ASSERT_TRUE(run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=codec_name,sample_rate:packet=duration_time", "-of", "json", path},
                        &json));
        const QJsonObject info = QJsonDocument::fromJson(json).object();
        const QJsonArray streams = info.value("streams").toArray();
        ASSERT_EQ(streams.size(), 1);
        EXPECT_EQ(streams[0].toObject().value("codec_name").toString(), c.codec);
        EXPECT_EQ(streams[0].toObject().value("sample_rate").toString(), c.rate);
        // One second of sound for the 25 pictures (AAC adds its priming frame).
        double seconds = 0;
        for (const QJsonValue p : info.value("packets").toArray())
            seconds += p.toObject().value("duration_time").toString().toDouble();
        EXPECT_NEAR(seconds, 1.0, 0.07);
    }
    globalH264MovSettings = saved;
}

// The Blu-ray presets write the m2ts flavour of the transport stream with sound or without:
// 192-byte packets, each a 4-byte arrival time and a 188-byte packet starting with its 0x47 sync
// byte. Sound of 1 to 8 channels from the source clip becomes Blu-ray PCM of that many channels,
// but for the usual layouts of 3 and 7 channels (2.1 and 6.1), whose LFE channel only 5.1 and 7.1
// carry on an LFE speaker.
TEST(EncoderPipelines, BluRayPresetsWriteM2tsOfAnyChannelCount)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    struct Case
    {
        int preset;
        int channels; // 0: no sound
    };
    std::vector<Case> cases = {{6, 0}, {7, 0}};
    for (int channels = 1; channels <= 8; ++channels)
        cases.push_back({6, channels});
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("preset %1, %2 channels").arg(c.preset).arg(c.channels).toStdString());
        ZVideoDecoderPipelineMc decoder;
        ZAudioTranscoder audio;
        if (c.channels > 0) {
            const QString source = dir.filePath(QStringLiteral("source%1.mov").arg(c.channels));
            ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi",
                                       "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.5", "-ac",
                                       QString::number(c.channels), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a",
                                       "pcm_s16le", source}));
            ASSERT_TRUE(decoder.open(source, 0));
            ASSERT_EQ(decoder.audioChannels(0), c.channels);
            audio.addSource(&decoder);
        }
        // The names do not ask for the flavour: only the .m2ts ending would make FFmpeg choose it.
        const QString path = dir.filePath(QStringLiteral("disc%1_%2.%3").arg(c.preset).arg(c.channels).arg(c.channels % 2 ? "mpg" : "ts"));
        int w = 320, h = 240;
        float fps = 25.0f;
        QStringList errors;
        VideoOutputRules rules = rulesFor({}, 0, 1);
        rules.presets = {c.preset};
        ASSERT_NO_FATAL_FAILURE(
            encodeTestPictures(7, path, w, h, fps, 10, c.channels > 0 ? &audio : nullptr, rules, false, errors));
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));

        const ztest::TransportPackets packets = ztest::scanTransportPackets(path, 192, 4);
        ASSERT_TRUE(packets.read);
        EXPECT_TRUE(packets.whole) << packets.bytes;
        EXPECT_EQ(packets.unsynced, 0);

        const QJsonObject info = probe(path);
        EXPECT_EQ(info.value("format").toObject().value("format_name").toString(), "mpegts");
        const QJsonArray streams = info.value("streams").toArray();
        ASSERT_EQ(streams.size(), c.channels > 0 ? 2 : 1);
        EXPECT_EQ(streams[0].toObject().value("codec_name").toString(), "h264");
        if (c.channels > 0) {
            EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "pcm_bluray");
            EXPECT_EQ(streams[1].toObject().value("channels").toInt(), c.channels == 3 ? 6 : c.channels == 7 ? 8 : c.channels);
        }
    }
}

// Sound of each layout from a clip, through every route that carries sound of several channels:
// MP4 through our MOV writer and through the codec layer's container, MOV (AAC), the
// intermediate-codec MOV (PCM, its speakers in a 'chan' atom), AVI (PCM, its speakers in the wave
// format's channel mask) and both Blu-ray presets (PCM, which takes fewer layouts). The clips'
// sound is PCM that names its speakers, or AAC whose speakers FFmpeg's encoder put in a program
// configuration element (PCE): quad and 5.0 with side speakers and hexagonal, read as their PCEs
// name them; 5.1 with side speakers and 6.1, whose PCEs name no speaker for their LFE channel and
// so no layout at all (the usual layout of the count is taken); 7.0 and octagonal, whose PCEs
// name a side pair for the element that holds FFmpeg's back pair, and more: such a clip is taken
// as its configuration names its speakers. Every written file is decoded as a player decodes it
// (ffmpeg, its own channel order for the layout it names), must name a layout ffmpeg lists (and
// for AAC of more than two channels, GStreamer the same speakers), and
// each source channel's tone is found on the speakers it must be heard from, at its level, and
// on no other. AAC keeps a layout its encoder writes as it is; else the layout of fewest speakers
// that keeps every speaker, in a channel configuration (5.0 and 5.1 with sides, 7.0 as 7.1) or a
// PCE listed from the centre outwards (hexagonal, octagonal). A speaker the target has not is
// mixed into its neighbours as libswresample mixes it: 6.1's back centre into both backs at
// -3 dB, 7.1 wide's front left/right-of-centre into the front left/right, hexagonal's and
// octagonal's back centre on Blu-ray; Blu-ray moves the back pair of quad and 5.0 to its sides.
// The 'chan' atom is also read back by our own reader.
namespace {

struct SoundLayoutCase
{
    const char* layout;
    int channels;
    int lfe; // the source's LFE channel, -1: none
    bool aacSource;
    // The speakers the program reads the source's channels as (empty: those of the layout).
    const char* read;
    // AAC, and Blu-ray: the layout a player names and the speakers each source channel is
    // heard from (empty: those it is read as).
    const char* aac;
    const char* aacHeard;
    const char* disc;
    const char* discHeard;
    // The intermediate-codec MOV and AVI: the layout a player names.
    const char* pcm;
};

// libswresample's mix of a back centre into a back pair.
#define Z_BACK_CENTRE "BL:0.7071+BR:0.7071"

const SoundLayoutCase kSoundLayouts[] = {
    {"mono", 1, -1, false, "", "mono", "", "mono", "", "mono"},
    {"stereo", 2, -1, false, "", "stereo", "", "stereo", "", "stereo"},
    // Blu-ray has no three-speaker layout with an LFE speaker: 5.1, its centre and sides silent.
    {"2.1", 3, 2, false, "", "2.1", "", "5.1(side)", "", "2.1"},
    {"3.0", 3, -1, false, "", "3.0", "", "3.0", "", "3.0"},
    {"quad", 4, -1, false, "", "quad", "", "quad(side)", "FL FR SL SR", "quad"},
    {"quad(side)", 4, -1, false, "", "quad(side)", "", "quad(side)", "", "quad(side)"},
    {"4.0", 4, -1, false, "", "4.0", "", "4.0", "", "4.0"},
    {"5.0", 5, -1, false, "", "5.0", "", "5.0(side)", "FL FR FC SL SR", "5.0"},
    {"5.0(side)", 5, -1, false, "", "7.1", "", "5.0(side)", "", "5.0(side)"},
    {"5.1", 6, 3, false, "", "5.1", "", "5.1(side)", "FL FR FC LFE SL SR", "5.1"},
    {"5.1(side)", 6, 3, false, "", "7.1", "", "5.1(side)", "", "5.1(side)"},
    {"hexagonal", 6, -1, false, "", "hexagonal", "", "7.0", "FL FR FC BL BR " Z_BACK_CENTRE, "hexagonal"},
    {"6.1", 7, 3, false, "", "7.1", "FL FR FC LFE " Z_BACK_CENTRE " SL SR", "7.1", "FL FR FC LFE " Z_BACK_CENTRE " SL SR", "6.1"},
    {"7.0", 7, -1, false, "", "7.1", "", "7.0", "", "7.0"},
    {"7.1", 8, 3, false, "", "7.1", "", "7.1", "", "7.1"},
    {"7.1(wide)", 8, 3, false, "", "7.1", "FL FR FC LFE BL BR FL FR", "7.1", "FL FR FC LFE BL BR FL FR", "7.1(wide)"},
    {"octagonal", 8, -1, false, "", "octagonal", "", "7.1", "FL FR FC BL BR " Z_BACK_CENTRE " SL SR", "octagonal"},
    {"hexagonal", 6, -1, true, "", "hexagonal", "", "7.0", "FL FR FC BL BR " Z_BACK_CENTRE, "hexagonal"},
    {"quad(side)", 4, -1, true, "", "quad(side)", "", "quad(side)", "", "quad(side)"},
    {"5.0(side)", 5, -1, true, "", "7.1", "", "5.0(side)", "", "5.0(side)"},
    {"5.1(side)", 6, 3, true, "FL FR FC LFE BL BR", "5.1", "", "5.1(side)", "FL FR FC LFE SL SR", "5.1"},
    {"6.1", 7, 3, true, "", "7.1", "FL FR FC LFE " Z_BACK_CENTRE " SL SR", "7.1", "FL FR FC LFE " Z_BACK_CENTRE " SL SR", "6.1"},
    // FFmpeg's 7.0 and octagonal, heard as their configurations name their speakers.
    {"7.0", 7, -1, true, "FL FR FC SL SR BL BR", "7.1", "", "7.0", "", "7.0"},
    {"octagonal", 8, -1, true, "FL FR FC SL SR BL BR BC", "octagonal", "", "7.1", "FL FR FC SL SR BL BR " Z_BACK_CENTRE,
     "octagonal"},
};

#undef Z_BACK_CENTRE

enum class SoundRoute { Mp4, Mp4Container, Mov, Intermediate, Avi, BluRay, BluRaySecond };

void checkSoundLayouts(SoundRoute route)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    // MP4 goes through our MOV writer unless the route is the codec layer's container; the
    // record is put back however the test leaves.
    struct MovWriterForMp4
    {
        H264MovSettings settings;
        H264MovSettings* const saved = globalH264MovSettings;
        explicit MovWriterForMp4(bool on)
        {
            settings.setAsMp4Default = on;
            globalH264MovSettings = &settings;
        }
        ~MovWriterForMp4() { globalH264MovSettings = saved; }
    } movWriter(route != SoundRoute::Mp4Container);
    const bool aac = route == SoundRoute::Mp4 || route == SoundRoute::Mp4Container || route == SoundRoute::Mov;
    const bool disc = route == SoundRoute::BluRay || route == SoundRoute::BluRaySecond;
    const double amplitude = 0.25;
    for (const SoundLayoutCase& c : kSoundLayouts) {
        const QString name = QStringLiteral("%1-%2").arg(c.aacSource ? "aac" : "pcm", c.layout);
        SCOPED_TRACE(name.toStdString());
        const QString source = dir.filePath(QStringLiteral("source-%1.%2").arg(name, c.aacSource ? "mp4" : "mov"));
        // An AAC clip at 64 kb/s a channel, so that its tones keep their level through a second
        // encoding.
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                                   ztest::channelTonesSource(c.layout, c.channels, c.lfe, amplitude, 48000, 0.6), "-t", "0.6",
                                   "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", c.aacSource ? "aac" : "pcm_s16le", "-b:a",
                                   QStringLiteral("%1k").arg(64 * c.channels), source}));
        ZVideoDecoderPipelineMc decoder;
        ASSERT_TRUE(decoder.open(source, 0));
        ASSERT_EQ(decoder.audioChannels(0), c.channels);
        ZAudioTranscoder audio;
        audio.addSource(&decoder);

        const int type = route == SoundRoute::Mov            ? 5
                         : route == SoundRoute::Intermediate ? 3
                         : route == SoundRoute::Avi          ? 0
                         : disc                              ? 7
                                                             : 1;
        const char* suffix = disc ? "m2ts" : type == 1 ? "mp4" : type == 0 ? "avi" : "mov";
        const QString path = dir.filePath(QStringLiteral("out-%1.%2").arg(name, suffix));
        int w = 64, h = 32;
        float fps = 25.0f;
        QStringList errors;
        VideoOutputRules rules = rulesFor({}, 0, 1);
        rules.presets = {route == SoundRoute::BluRay ? 6 : route == SoundRoute::BluRaySecond ? 7 : 2};
        ASSERT_NO_FATAL_FAILURE(encodeTestPictures(type, path, w, h, fps, 10, &audio, rules, false, errors));
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));

        ztest::DecodedSound sound;
        QString why;
        ASSERT_TRUE(ztest::decodeSound(path, &sound, &why)) << qPrintable(why);
        const QString read = *c.read ? QString(c.read) : ztest::namedLayoutSpeakers(c.layout).join(' ');
        ASSERT_EQ(read.split(' ').size(), c.channels) << qPrintable(read);
        QString layout = c.pcm, heard = read;
        if (aac) {
            layout = c.aac;
            heard = *c.aacHeard ? QString(c.aacHeard) : read;
        } else if (disc) {
            layout = c.disc;
            heard = *c.discHeard ? QString(c.discHeard) : read;
        } else if (route == SoundRoute::Intermediate) {
            // Our own reader gives the decoder the speakers of the 'chan' atom.
            ZVideoDecoderPipelineMVQD written;
            ASSERT_TRUE(written.open(path, 0));
            const uint64_t meant = decoder.audioChannelMask(0) ? decoder.audioChannelMask(0) : codecUsualChannelMask(c.channels);
            EXPECT_EQ(written.audioChannelMask(0), meant);
        } else if (c.channels <= 2) {
            // AVI: one or two channels have the plain wave format, which names no speakers; a
            // player plays them as mono and stereo.
            EXPECT_EQ(sound.layout, QString());
            sound.layout = layout;
        }
        EXPECT_EQ(sound.layout, layout);
        std::vector<double> hz;
        for (int k = 0; k < c.channels; ++k)
            hz.push_back(ztest::channelToneHz(k, k == c.lfe));
        // A quarter second from 0.1 s on, inside the 0.4 s of sound. AAC made from AAC has been
        // coded twice, the second time at the preset's 128 kb/s for up to 8 channels: its levels
        // are held to 20 % (a tone on a wrong speaker misses by 30 % or more).
        const double tolerance = aac && c.aacSource ? 0.2 : 0.12;
        const QStringList problems = ztest::misplacedTones(sound, hz, ztest::heardOn(heard), amplitude,
                                                           size_t(sound.rate) / 10, size_t(sound.rate) / 4, tolerance);
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join('\n'));
        if (aac && c.channels > 2) {
            // GStreamer names the same speakers.
            QStringList gst = ztest::gstreamerSpeakers(path), named = ztest::namedLayoutSpeakers(layout);
            gst.sort();
            named.sort();
            EXPECT_EQ(gst, named);
        }
    }
}

} // namespace

TEST(EncoderPipelines, SoundLayoutsThroughMp4)
{
    checkSoundLayouts(SoundRoute::Mp4);
}

TEST(EncoderPipelines, SoundLayoutsThroughMp4Container)
{
    checkSoundLayouts(SoundRoute::Mp4Container);
}

TEST(EncoderPipelines, SoundLayoutsThroughMov)
{
    checkSoundLayouts(SoundRoute::Mov);
}

TEST(EncoderPipelines, SoundLayoutsThroughIntermediateMov)
{
    checkSoundLayouts(SoundRoute::Intermediate);
}

TEST(EncoderPipelines, SoundLayoutsThroughAvi)
{
    checkSoundLayouts(SoundRoute::Avi);
}

TEST(EncoderPipelines, SoundLayoutsThroughBluRay)
{
    checkSoundLayouts(SoundRoute::BluRay);
}

TEST(EncoderPipelines, SoundLayoutsThroughSecondBluRayPreset)
{
    checkSoundLayouts(SoundRoute::BluRaySecond);
}

// Sound of more channels than AAC and Blu-ray PCM carry (8), on every route. AAC and Blu-ray
// take the widest layout, 7.1, the speakers it lacks mixed into their neighbours as libswresample
// mixes them (the front left/right-of-centre into the front left/right, the back centre into
// both backs at -3 dB); sound whose speakers that mix cannot place (hexadecagonal's height and
// wide speakers) is refused before the first frame, the message naming the clip and its channel
// count; a sound mixed is told, naming the clip, its channel count and the layout it was mixed
// into. The intermediate MOV carries every channel, its 'chan' atom naming the speakers in
// channel descriptions where the bitmap has no bit for them, read back by ffmpeg and by our own
// reader; an AVI file carries the speakers its WAVE mask names and refuses the others.
namespace {

struct WideSoundCase
{
    const char* layout;
    int channels;
    int lfe; // the source's LFE channel, -1: none
    // AAC and Blu-ray: where each source channel is heard in 7.1; empty: refused.
    const char* mixedHeard;
    // The layout a player names for the intermediate MOV (every channel where it was).
    const char* whole;
    bool aviWhole;
};

#define Z_BACK_CENTRE "BL:0.7071+BR:0.7071"

const WideSoundCase kWideSounds[] = {
    {"FL+FR+FC+LFE+BL+BR+BC+SL+SR", 9, 3, "FL FR FC LFE BL BR " Z_BACK_CENTRE " SL SR",
     "9 channels (FL+FR+FC+LFE+BL+BR+BC+SL+SR)", true},
    {"FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR", 11, 3, "FL FR FC LFE BL BR FL FR " Z_BACK_CENTRE " SL SR",
     "11 channels (FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR)", true},
    {"hexadecagonal", 16, -1, "", "hexadecagonal", false},
    // ffmpeg reads no label of 22.2's top side and bottom front speakers: it names no layout,
    // and only our own reader tells where each channel plays.
    {"22.2", 24, 3, "", "", false},
};

#undef Z_BACK_CENTRE

void checkWideSound(SoundRoute route)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    H264MovSettings settings;
    settings.setAsMp4Default = route != SoundRoute::Mp4Container;
    H264MovSettings* const saved = globalH264MovSettings;
    globalH264MovSettings = &settings;
    const bool disc = route == SoundRoute::BluRay || route == SoundRoute::BluRaySecond;
    const double amplitude = 0.2;
    for (const WideSoundCase& c : kWideSounds) {
        SCOPED_TRACE(c.layout);
        const QString source = dir.filePath(QStringLiteral("source-%1.mov").arg(c.channels));
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                                   ztest::channelTonesSource(c.layout, c.channels, c.lfe, amplitude, 48000, 0.6), "-t", "0.6",
                                   "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "pcm_s16le", source}));
        ZVideoDecoderPipelineMc decoder;
        ASSERT_TRUE(decoder.open(source, 0));
        ASSERT_EQ(decoder.audioChannels(0), c.channels);
        ZAudioTranscoder audio;
        audio.addSource(&decoder, source);

        const int type = route == SoundRoute::Mov            ? 5
                         : route == SoundRoute::Intermediate ? 3
                         : route == SoundRoute::Avi          ? 0
                         : disc                              ? 7
                                                             : 1;
        const char* suffix = disc ? "m2ts" : type == 1 ? "mp4" : type == 0 ? "avi" : "mov";
        const QString path = dir.filePath(QStringLiteral("out-%1.%2").arg(c.channels).arg(suffix));
        int w = 64, h = 32;
        float fps = 25.0f;
        QStringList errors;
        VideoOutputRules rules = rulesFor({}, 0, 1);
        rules.presets = {route == SoundRoute::BluRay ? 6 : route == SoundRoute::BluRaySecond ? 7 : 2};
        const bool whole = route == SoundRoute::Intermediate || (route == SoundRoute::Avi && c.aviWhole);
        const bool refused = !whole && (route == SoundRoute::Avi || !*c.mixedHeard);
        if (refused) {
            ZVideoEncoderPipeline encoder;
            QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
            EXPECT_FALSE(encoder.open(type, path, w, h, fps, 0, 10, &audio, rules, nullptr, false));
            encoder.close();
            ASSERT_FALSE(errors.isEmpty());
            EXPECT_TRUE(errors.first().contains(QStringLiteral("'%1' (%2 channels)").arg(source).arg(c.channels)))
                << qPrintable(errors.join('\n'));
            continue;
        }
        QString note;
        ASSERT_NO_FATAL_FAILURE(encodeTestPictures(type, path, w, h, fps, 10, &audio, rules, false, errors, &note));
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));

        ztest::DecodedSound sound;
        QString why;
        ASSERT_TRUE(ztest::decodeSound(path, &sound, &why)) << qPrintable(why);
        // A sound mixed into fewer speakers is told, with the layout a player names for it.
        if (whole)
            EXPECT_TRUE(note.isEmpty()) << qPrintable(note);
        else
            EXPECT_EQ(note, QStringLiteral("The sound of '%1' has %2 channels: the video's sound is mixed into %3.")
                                .arg(source)
                                .arg(c.channels)
                                .arg(sound.layout));
        const QStringList speakers = ztest::namedLayoutSpeakers(c.layout);
        QString heard = speakers.isEmpty() ? QString(c.layout).replace('+', ' ') : speakers.join(' ');
        if (whole) {
            EXPECT_EQ(sound.layout, QString(c.whole));
        } else {
            EXPECT_EQ(sound.layout, QStringLiteral("7.1"));
            heard = c.mixedHeard;
        }
        if (route == SoundRoute::Intermediate) {
            // A source that names no speakers (ffmpeg writes 22.2 without a 'chan' atom) is
            // written in the usual layout of its count.
            ZVideoDecoderPipelineMVQD written;
            ASSERT_TRUE(written.open(path, 0));
            const uint64_t meant = decoder.audioChannelMask(0) ? decoder.audioChannelMask(0) : codecUsualChannelMask(c.channels);
            EXPECT_EQ(written.audioChannelMask(0), meant);
        }
        if (!*c.whole) {
            EXPECT_EQ(int(sound.channels.size()), c.channels);
            continue;
        }
        std::vector<double> hz;
        for (int k = 0; k < c.channels; ++k)
            hz.push_back(ztest::channelToneHz(k, k == c.lfe));
        const QStringList problems = ztest::misplacedTones(sound, hz, ztest::heardOn(heard), amplitude,
                                                           size_t(sound.rate) / 10, size_t(sound.rate) / 4);
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join('\n'));
    }
    globalH264MovSettings = saved;
}

} // namespace

TEST(EncoderPipelines, WideSoundThroughMp4)
{
    checkWideSound(SoundRoute::Mp4);
}

TEST(EncoderPipelines, WideSoundThroughMp4Container)
{
    checkWideSound(SoundRoute::Mp4Container);
}

TEST(EncoderPipelines, WideSoundThroughMov)
{
    checkWideSound(SoundRoute::Mov);
}

TEST(EncoderPipelines, WideSoundThroughIntermediateMov)
{
    checkWideSound(SoundRoute::Intermediate);
}

TEST(EncoderPipelines, WideSoundThroughAvi)
{
    checkWideSound(SoundRoute::Avi);
}

TEST(EncoderPipelines, WideSoundThroughBluRay)
{
    checkWideSound(SoundRoute::BluRay);
}

// "As original video": the file keeps the source's frame rate whatever the preset's standard,
// and its sound, cut by frame count, ends with its pictures within one frame; both H.264 routes.
TEST(EncoderPipelines, FrameRateAsOriginalVideo)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    struct Rate
    {
        double fps;
        const char* fraction;
    };
    const Rate rates[] = {{24000.0 / 1001.0, "24000/1001"}, {25.0, "25/1"}, {30000.0 / 1001.0, "30000/1001"},
                          {30.0, "30/1"}, {50.0, "50/1"}, {60000.0 / 1001.0, "60000/1001"}, {60.0, "60/1"}};
    H264MovSettings settings;
    H264MovSettings* const saved = globalH264MovSettings;
    globalH264MovSettings = &settings;
    for (const bool ourWriter : {true, false}) {
        settings.setAsMp4Default = ourWriter;
        for (const Rate& r : rates) {
            SCOPED_TRACE(QString("%1 %2").arg(ourWriter ? "MOV writer" : "container encoder").arg(r.fraction).toStdString());
            const QString path = dir.filePath(QString("rate%1-%2.mp4").arg(ourWriter).arg(r.fps));
            ToneDecoder sound;
            ZAudioTranscoder audio;
            audio.addSource(&sound);
            const int frames = int(std::lround(r.fps));
            int w = 320, h = 160;
            float fps = float(r.fps);
            QStringList errors;
            VideoOutputRules rules = rulesFor({2}, 0.0f, 1);
            rules.framerateMode = 0;
            ASSERT_NO_FATAL_FAILURE(encodeTestPictures(1, path, w, h, fps, frames, &audio, rules, false, errors));
            EXPECT_FLOAT_EQ(fps, float(r.fps));
            EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
            const QJsonArray streams = probe(path).value("streams").toArray();
            ASSERT_EQ(streams.size(), 2);
            const QJsonObject v = streams[0].toObject(), a = streams[1].toObject();
            EXPECT_EQ(v.value("r_frame_rate").toString(), r.fraction);
            EXPECT_EQ(v.value("avg_frame_rate").toString(), r.fraction);
            EXPECT_EQ(decodedFrames(path), frames);
            const double picture = v.value("duration").toString().toDouble();
            const double heard = a.value("duration").toString().toDouble();
            EXPECT_NEAR(picture, frames / r.fps, 0.5 / r.fps);
            EXPECT_NEAR(heard, picture, 1.0 / r.fps);
        }
    }
    globalH264MovSettings = saved;
}

class EncoderFacade : public ztest::SwapPoolFixture
{
};

TEST_F(EncoderFacade, RoutingAndLocks)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    for (int type : {2, 4, 6, 9}) {
        ZVideoEncoderPipeline encoder;
        QStringList errors;
        QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
        int w = 64, h = 32;
        float fps = 25;
        EXPECT_FALSE(encoder.open(type, dir.filePath("x"), w, h, fps, 0, 10, nullptr, VideoOutputRules(), nullptr, false));
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_EQ(encoder.backEnd(), nullptr);
        EXPECT_FALSE(encoder.writeImage(testPicture(64, 32, 0)));
        EXPECT_FALSE(encoder.writeTimeCode(nullptr));
    }
    // No frames: the H.264 writer refuses silently, and its back-end stays.
    ZVideoEncoderPipeline none;
    int w = 64, h = 32;
    float fps = 25;
    EXPECT_FALSE(none.open(5, dir.filePath("none.mp4"), w, h, fps, 0, 0, nullptr, VideoOutputRules(), nullptr, false));
    EXPECT_NE(none.backEnd(), nullptr);

    // A failed encode still unlocks: a later write lock copies its change back.
    ZImageCached cached(testPicture(1024, 1024, 0));
    ZVideoEncoderPipeline failing;
    EXPECT_FALSE(failing.writeFrame(cached));
    ZImage& whole = cached.LockImage(true);
    whole.line(1000)[0] = 77;
    cached.UnlockImage();
    ZImage back;
    cached.ReadRect(0, 1000, 1, 1, back);
    EXPECT_EQ(back.line(0)[0], 77);
}

// Cached frames (RGB and RGBA, many blocks each) reach the file whole: the container encoder
// reads their lines itself, the H.264 writer into our own MOV writer through its copy. ffmpeg reads the
// uncompressed AVI back exactly, and every frame of both files decodes.
TEST_F(EncoderFacade, CachedFramesAreEncodedWhole)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    const int frames = 3;
    auto picture = [](int w, int h, int n, int layout) {
        const ZImage rgb = testPicture(w, h, n);
        ZImage out(w, h, layout, 8);
        const int step = out.bytesPerPixel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::memcpy(out.line(y) + x * step, rgb.line(y) + x * 3, 3);
                if (step == 4)
                    out.line(y)[x * 4 + 3] = 255;
            }
        return out;
    };
    struct Case
    {
        int type;
        const char* name;
        int layout;
    };
    const Case cases[] = {
        {0, "rgba.avi", ZImage::RGBA},
        {0, "rgb.avi", ZImage::RGB},
        {5, "rgba.mp4", ZImage::RGBA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        int w = 1024, h = 768;
        float fps = 25.0f;
        ZVideoEncoderPipeline encoder;
        QStringList errors;
        QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
        // Uncompressed AVI without presets; H.264 at the presets of the MP4 outputs.
        VideoOutputRules rules = rulesFor(c.type == 0 ? std::initializer_list<int>{} : std::initializer_list<int>{2, 5}, 0, 1);
        ASSERT_TRUE(encoder.open(c.type, path, w, h, fps, 0, frames, nullptr, rules, nullptr, false))
            << qPrintable(errors.join('\n'));
        for (int n = 0; n < frames; ++n) {
            ZImageCached cached(picture(w, h, n, c.layout));
            ASSERT_GT(cached.blockCount, 1);
            ASSERT_TRUE(encoder.writeFrame(cached)) << qPrintable(errors.join('\n'));
        }
        encoder.close();
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        EXPECT_EQ(decodedFrames(path), frames);
        if (c.type != 0)
            continue;
        QByteArray raw, err;
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &raw, &err))
            << err.constData();
        ASSERT_EQ(raw.size(), qint64(frames) * w * h * 3);
        for (int n = 0; n < frames; ++n) {
            const ZImage expected = testPicture(w, h, n);
            qint64 wrong = 0;
            for (int y = 0; y < h; ++y)
                wrong += std::memcmp(raw.constData() + (qint64(n) * h + y) * w * 3, expected.line(y), std::size_t(w) * 3) != 0;
            EXPECT_EQ(wrong, 0) << "frame " << n;
        }
    }
}

// The rate an encoder reports it writes at is the rate of its file's frames (as ffprobe reads
// it), whatever rate the caller opened it with and whether the caller's is capped: the preset's
// or the rules' on the H.264 routes and the disc preset's, the caller's on the intermediate MOV
// and the AVI, which have no preset rate. A caller hands it one picture for each of those frames.
TEST(EncoderPipelines, TheRateWrittenAtIsTheFilesRate)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    H264MovSettings settings;
    H264MovSettings* const saved = globalH264MovSettings;
    globalH264MovSettings = &settings;
    struct Case
    {
        int type;
        bool ourWriter;
        int preset;
        float rate; // the rules' rate; 0: the preset's
        bool capped;
        const char* fraction;
    } cases[] = {
        {1, true, 2, 24.0f, false, "24/1"},  {1, true, 2, 0.0f, true, "25/1"},
        {1, false, 2, 50.0f, false, "50/1"}, {1, false, 2, 15.0f, true, "15/1"},
        {1, false, 6, 0.0f, false, "25/1"},  {3, false, 2, 24.0f, false, "30/1"},
        {0, false, 2, 24.0f, false, "30/1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("type %1 writer %2 rate %3").arg(c.type).arg(c.ourWriter).arg(c.rate).toStdString());
        settings.setAsMp4Default = c.ourWriter;
        const QString path = dir.filePath(QString("written%1.%2").arg(n++).arg(c.type == 3 ? "mov" : c.type == 0 ? "avi" : "mp4"));
        VideoOutputRules rules = rulesFor({c.preset}, c.rate, 1);
        rules.capFrameRate = c.capped;
        ZVideoEncoderPipeline encoder;
        QStringList errors;
        QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
        int w = 320, h = 160;
        float fps = 30.0f;
        ASSERT_TRUE(encoder.open(c.type, path, w, h, fps, 0, 10, nullptr, rules, nullptr, false))
            << qPrintable(errors.join('\n'));
        const double written = encoder.outputFrameRate();
        for (int k = 0; k < 10; ++k)
            ASSERT_TRUE(encoder.writeImage(testPicture(w, h, k))) << qPrintable(errors.join('\n'));
        encoder.close();
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
        const QString fraction = probe(path).value("streams").toArray()[0].toObject().value("r_frame_rate").toString();
        EXPECT_EQ(fraction, c.fraction);
        const QStringList parts = fraction.split('/');
        ASSERT_EQ(parts.size(), 2);
        EXPECT_DOUBLE_EQ(written, parts[0].toDouble() / parts[1].toDouble());
    }
    globalH264MovSettings = saved;
}

TEST(EncoderPipelines, TwoH264WritersOnTwoThreads)
{
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    auto encode = [&](int k, bool* ok) {
        ZVideoEncoderPipeline264_MOV encoder;
        int w = 320, h = 160;
        float fps = 25;
        *ok = encoder.open(dir.filePath(QString("t%1.mp4").arg(k)), w, h, fps, 0, 50, nullptr, rulesFor({2}, 25.0f, 1), nullptr);
        for (int n = 0; n < 50 && *ok; ++n)
            *ok = encoder.writeImage(testPicture(w, h, n + k));
        encoder.close();
        *ok = *ok && encoder.videoSamplesWritten() == 50;
    };
    bool a = false, b = false;
    std::thread first(encode, 0, &a), second(encode, 1, &b);
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    for (int k = 0; k < 2; ++k) {
        const QJsonArray streams = probe(dir.filePath(QString("t%1.mp4").arg(k))).value("streams").toArray();
        ASSERT_EQ(streams.size(), 1);
        EXPECT_EQ(streams[0].toObject().value("nb_frames").toString(), "50");
    }
}

// A full disk fails the H.264 file: a picture write or the close reports it, the facade keeps
// the error, and no write after it claims success.
TEST(EncoderPipelines, H264WriteErrorsReachTheCaller)
{
    const VideoLibraryStarted library;
    ztest::SmallVolume volume;
    if (!volume.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << volume.error() << ")";
    // Noise compresses poorly: a few pictures are far more than the volume holds.
    std::mt19937 generator(11);
    ZImage noise(320, 160, ZImage::RGB, 8);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width() * 3; ++x)
            noise.line(y)[x] = uint8_t(generator());
    const QString path = volume.path() + "/full.mp4";
    ZVideoEncoderPipeline encoder;
    QStringList errors;
    QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
    int w = 320, h = 160;
    float fps = 25;
    ASSERT_TRUE(encoder.open(5, path, w, h, fps, 0, 40, nullptr, rulesFor({2}, 25.0f, 1), nullptr, false))
        << qPrintable(errors.join('\n'));
    int failedAt = -1;
    for (int n = 0; n < 40 && failedAt < 0; ++n)
        if (!encoder.writeImage(noise))
            failedAt = n;
    if (failedAt >= 0) {
        EXPECT_TRUE(encoder.messageConnector()->lastError().contains("full.mp4"));
        EXPECT_FALSE(encoder.writeImage(noise));
    }
    encoder.close();
    ASSERT_FALSE(errors.isEmpty()) << "pictures written until " << failedAt;
    EXPECT_TRUE(errors.first().contains("full.mp4")) << qPrintable(errors.join('\n'));
    EXPECT_FALSE(encoder.messageConnector()->lastError().isEmpty());
}

namespace {

// Stereo 16-bit sine at a given rate, as ToneDecoder, for two decoders of different rates.
class RateDecoder : public ToneDecoder
{
public:
    explicit RateDecoder(int r) { rate = r; }
};

QString sampleText(const SampleBuffer& s, uint32_t tagCode)
{
    MVQD_Metadata* m = nullptr;
    MVQD_OpenMetadata(&m);
    char text[32] = {};
    uint32_t type = 0, size = 0;
    if (MVQD_GetSampleMetadata(s.GetData(), size_t(s.GetDataSize()), m) == MVQD_OKAY)
        MVQD_MetadataGet(m, tagCode, &type, text, sizeof text - 1, &size);
    MVQD_CloseMetadata(m);
    return QString::fromLatin1(text);
}

} // namespace

// Type 3: the intermediate codec in a QuickTime file with one PCM track per sound output.
TEST(EncoderPipelines, IntermediateCodecIntoMov)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.mov");
    ToneDecoder sound;
    ZAudioTranscoder audio;
    audio.addSource(&sound);
    audio.addSource(&sound); // the same decoder again: a second output of the same format
    ASSERT_EQ(audio.outputCount(), 2);
    int w = 1000, h = 500;
    float fps = 29.97f;
    {
        ZVideoEncoderPipeline encoder;
        QStringList errors;
        QObject::connect(encoder.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
        ASSERT_TRUE(encoder.open(3, path, w, h, fps, 0, 35, &audio, VideoOutputRules(), nullptr, false))
            << qPrintable(errors.join('\n'));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(1008, 504));
        EXPECT_EQ(encoder.rawFrameFormat(), 1);
        for (int n = 0; n < 35; ++n)
            ASSERT_TRUE(encoder.writeImage(testPicture(w, h, n))) << n;
        StartTimeCode tc;
        tc.hours = 1;
        tc.minutes = 2;
        tc.seconds = 3;
        tc.frames = 4;
        ASSERT_TRUE(encoder.writeTimeCode(&tc));
        encoder.close();
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
    }
    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    uint32_t duration = 0, scale = 0, count = 0;
    const TrackAtom& video = reader.GetMovie().GetTracks()[size_t(reader.GetMovie().FindTrack(fourCC('v', 'i', 'd', 'e'), 0))];
    ASSERT_EQ(video.GetMediaTimeScale(&scale), MovAtom::ERROR_OKAY);
    EXPECT_EQ(scale, 29970u);
    ASSERT_EQ(video.GetConstantSampleDuration(&duration), MovAtom::ERROR_OKAY);
    EXPECT_EQ(duration, 1000u);
    ASSERT_EQ(reader.GetVideoSampleCount(&count), 0u);
    EXPECT_EQ(count, 35u);
    EXPECT_EQ(reader.GetSoundTrackCount(), 2u);
    const TrackAtom* tmcd = reader.GetMovie().GetTimeCodeTrack();
    ASSERT_NE(tmcd, nullptr);
    int32_t tcScale = 0, tcDuration = 0;
    ASSERT_EQ(tmcd->GetTimeCodeTimeScale(&tcScale), MovAtom::ERROR_OKAY);
    ASSERT_EQ(tmcd->GetTimeCodeFrameDuration(&tcDuration), MovAtom::ERROR_OKAY);
    EXPECT_EQ(std::make_pair(tcScale, tcDuration), std::make_pair(30000, 1001));
    StartTimeCode back;
    ASSERT_EQ(reader.ReadStartTimeCode(&back), 0u);
    EXPECT_EQ(std::make_tuple(back.hours, back.minutes, back.seconds, back.frames), std::make_tuple(1, 2, 3, 4));
    const QJsonArray streams = probe(path).value("streams").toArray();
    ASSERT_EQ(streams.size(), 4); // video, two sound tracks, timecode
    EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "pcm_s16le");

    // The samples decode upright to the source with opaque alpha; the timecode counts 29 frames
    // a second.
    SampleBuffer sample;
    ASSERT_EQ(reader.ReadVideoSample(0, sample), 0u);
    MVQD_Decoder* decoder = nullptr;
    ASSERT_EQ(MVQD_OpenDecoder(&decoder, nullptr), MVQD_OKAY);
    uint32_t pw = 0, ph = 0, format = 0;
    ASSERT_EQ(MVQD_PrepareToDecode(decoder, 0, 0, MVQD_PIXEL_BGRa, 1, 0, sample.GetData(), size_t(sample.GetDataSize()), &pw,
                                   &ph, &format),
              MVQD_OKAY);
    ASSERT_EQ(std::make_pair(pw, ph), std::make_pair(1008u, 504u));
    std::vector<uint8_t> pixels(size_t(pw) * ph * 4);
    ASSERT_EQ(MVQD_DecodeSample(decoder, sample.GetData(), size_t(sample.GetDataSize()), pixels.data(), pw * 4), MVQD_OKAY);
    MVQD_CloseDecoder(decoder);
    const ZImage source = testPicture(1008, 504, 0);
    for (int y : {0, 17, 503})
        for (int x : {0, 500, 1007}) {
            const uint8_t* p = &pixels[(size_t(y) * pw + size_t(x)) * 4];
            const uint8_t* s = source.line(y) + x * 3;
            EXPECT_EQ(p[0], s[2]) << x << "," << y;
            EXPECT_EQ(p[1], s[1]) << x << "," << y;
            EXPECT_EQ(p[2], s[0]) << x << "," << y;
            EXPECT_EQ(p[3], 255);
        }
    EXPECT_EQ(sampleText(sample, 0x54494D43), "00:00:00:00");
    ASSERT_EQ(reader.ReadVideoSample(30, sample), 0u);
    EXPECT_EQ(sampleText(sample, 0x54494D43), "00:00:01:01");

    // Sound outputs of different rates are refused.
    RateDecoder a(48000), b(44100);
    ZAudioTranscoder mixed;
    mixed.addSource(&a);
    mixed.addSource(&b);
    ZVideoEncoderPipeline refused;
    QStringList errors;
    QObject::connect(refused.messageConnector(), &ZMessageConnector::errorMessage, [&](QString e) { errors << e; });
    w = 320;
    h = 160;
    EXPECT_FALSE(refused.open(3, dir.filePath("mixed.mov"), w, h, fps, 0, 10, &mixed, VideoOutputRules(), nullptr, false));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Inconsistent output audio channels.\n")) << qPrintable(errors[0]);
}
