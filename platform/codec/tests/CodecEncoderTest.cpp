// The encoder of the codec layer: H.264 packets with their times and in-band parameter sets,
// AAC frames with their configuration, and the files of the muxers read back by the decoder.

#include "ZCodecAacConfig.h"
#include "ZCodecDecodePipe.h"
#include "ZCodecEncoder.h"
#include "CodecTestPictures.h"
#include "SoundChannels.h"
#include "TransportPackets.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A picture whose colour moves with the frame number.
std::vector<uint8_t> picture(int w, int h, int stride, int n)
{
    std::vector<uint8_t> p(size_t(stride) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[size_t(y) * size_t(stride) + size_t(x) * 3];
            q[0] = uint8_t(x * 2 + n * 2);
            q[1] = uint8_t(40 + y * 3);
            q[2] = uint8_t(200 - n * 4);
        }
    return p;
}

std::vector<int16_t> tone(int frames, int channels, int rate)
{
    std::vector<int16_t> s(size_t(frames) * size_t(channels));
    for (int j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c)
            s[size_t(j * channels + c)] = int16_t(8000 * std::sin(2 * M_PI * 440 * (c + 1) * j / rate));
    return s;
}

// A small picture stream: 80 x 60 at 25 frames a second, on one thread.
CodecVideoSettings smallVideo()
{
    CodecVideoSettings v;
    v.width = 80;
    v.height = 60;
    v.rateNum = 25;
    v.threads = 1;
    return v;
}

// ffprobe's compact text for the file's streams (and format) with the given entries; select
// names the streams (all when empty).
QString probeEntries(const std::string& path, const QString& entries, const QString& select = QString())
{
    QStringList args{"-v", "error"};
    if (!select.isEmpty())
        args << "-select_streams" << select;
    args << "-show_entries" << entries << "-of" << "compact" << QString::fromStdString(path);
    QProcess probe;
    probe.start("ffprobe", args);
    if (!probe.waitForFinished(-1))
        return QString();
    return QString::fromUtf8(probe.readAllStandardOutput());
}

bool hasUnit(const std::vector<uint8_t>& d, uint8_t type)
{
    for (size_t i = 0; i + 4 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == type)
            return true;
    return false;
}

} // namespace

TEST(CodecEncoder, H264AndAacPacketsCarryTheirTimes)
{
    std::string error;
    auto e = CodecEncoder::create("", "", &error);
    ASSERT_TRUE(e) << error;
    CodecVideoSettings v;
    v.width = 64;
    v.height = 48;
    v.rateNum = 30000;
    v.rateDen = 1001;
    v.preset = "veryfast";
    v.threads = 1;
    ASSERT_EQ(e->addVideoStream(v), 0) << e->errorText();
    EXPECT_EQ(e->addVideoStream(v), -1);
    CodecAudioSettings a;
    a.sampleRate = 48000;
    a.channels = 2;
    ASSERT_EQ(e->addAudioStream(a), 0) << e->errorText();
    ASSERT_TRUE(e->start()) << e->errorText();
    EXPECT_EQ(e->audioFrameSize(0), 1024);
    // AAC-LC, 48 kHz (index 3), two channels (then the encoder's "no SBR" signal).
    const std::vector<uint8_t> config = e->audioConfig(0);
    ASSERT_GE(config.size(), 2u);
    EXPECT_EQ(config[0], 0x11);
    EXPECT_EQ(config[1], 0x90);

    const std::vector<int16_t> sound = tone(48000, 2, 48000);
    for (int n = 0; n < 30; ++n) {
        const std::vector<uint8_t> p = picture(64, 48, 192, n);
        ASSERT_TRUE(e->writeVideo(p.data(), 192)) << e->errorText();
        ASSERT_TRUE(e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data() + n * 1600 * 2), 1600));
    }
    ASSERT_TRUE(e->finish()) << e->errorText();
    EXPECT_FALSE(e->writeVideo(picture(64, 48, 192, 0).data(), 192));
    std::vector<CodecPacket> video, audio;
    for (CodecPacket& p : e->takePackets())
        (p.stream == 0 ? video : audio).push_back(std::move(p));
    ASSERT_EQ(video.size(), 30u);
    EXPECT_TRUE(video[0].key);
    EXPECT_TRUE(hasUnit(video[0].data, 7) && hasUnit(video[0].data, 8) && hasUnit(video[0].data, 5));
    std::vector<int64_t> pts;
    bool reordered = false;
    for (size_t i = 0; i < video.size(); ++i) {
        if (i > 0)
            EXPECT_GT(video[i].dts, video[i - 1].dts) << i;
        EXPECT_LE(video[i].dts, video[i].pts) << i;
        reordered |= i > 0 && video[i].pts < video[i - 1].pts;
        pts.push_back(video[i].pts);
    }
    EXPECT_TRUE(reordered) << "B-frames expected";
    std::sort(pts.begin(), pts.end());
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_EQ(pts[i], (int64_t(i) * 1001000000 + 15000) / 30000) << i;
    // 48000 samples, the encoder's priming frame and the padded last one.
    EXPECT_GE(audio.size(), 47u);
    EXPECT_LE(audio.size(), 49u);
    // Frames of 1024 samples, the times rounded to microseconds.
    for (size_t i = 1; i < audio.size(); ++i)
        EXPECT_NEAR(double(audio[i].pts - audio[i - 1].pts), 1024e6 / 48000, 1.0) << i;
    EXPECT_TRUE(e->takePackets().empty());
}

TEST(CodecEncoder, MuxedFilesDecodeAgain)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* container;
        const char* name;
        uint32_t video, audio;
        bool exact;
        bool interlaced = false;
    };
    const Case cases[] = {
        {"mp4", "clip.mp4", codecTagCode("avc1"), codecTagCode("mp4a"), false},
        {"avi", "clip.avi", codecTagCode("raw "), codecTagCode("sowt"), true},
        {"mpegts", "clip.m2ts", codecTagCode("avc1"), codecTagCode("sowt"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        const std::string path = dir.filePath(c.name).toStdString();
        std::string error;
        auto e = CodecEncoder::create(path, c.container, &error);
        ASSERT_TRUE(e) << error;
        CodecVideoSettings v = smallVideo();
        v.codec = c.video;
        v.rateDen = 1;
        v.bitRate = 2000000;
        v.maxBitRate = 2400000;
        v.interlaced = c.interlaced;
        ASSERT_EQ(e->addVideoStream(v), 0) << e->errorText();
        CodecAudioSettings a;
        a.codec = c.audio;
        a.sampleRate = 48000;
        a.channels = 2;
        ASSERT_EQ(e->addAudioStream(a), 0) << e->errorText();
        ASSERT_TRUE(e->start()) << e->errorText();
        const std::vector<int16_t> sound = tone(48000, 2, 48000);
        for (int n = 0; n < 25; ++n) {
            ASSERT_TRUE(e->writeVideo(picture(80, 60, 240, n).data(), 240)) << e->errorText();
            ASSERT_TRUE(e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data() + n * 1920 * 2), 1920));
        }
        ASSERT_TRUE(e->finish()) << e->errorText();

        if (c.interlaced) {
            // The layer's decoder has no transport-stream index: ffprobe counts the pictures.
            QProcess probe;
            probe.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_name,field_order,sample_rate,nb_read_frames", "-of", "compact",
                                    QString::fromStdString(path)});
            ASSERT_TRUE(probe.waitForFinished(-1));
            const QString out = QString::fromUtf8(probe.readAllStandardOutput());
            EXPECT_TRUE(out.contains("codec_name=h264|field_order=tt|nb_read_frames=25")) << qPrintable(out);
            EXPECT_TRUE(out.contains("codec_name=pcm_bluray|sample_rate=48000")) << qPrintable(out);
            continue;
        }
        auto pipe = CodecDecodePipe::create(path, false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->videoStreamCount(), 1);
        ASSERT_EQ(pipe->audioStreamCount(), 1);
        EXPECT_EQ(pipe->audioSampleRate(0), 48000);
        EXPECT_EQ(pipe->audioChannels(0), 2);
        ASSERT_EQ(pipe->selectVideoStream(0), 0);
        int frames = 0;
        CodecColorConverter bgr(codecPixelCode("BGR3"));
        CodecFrame out;
        double worst = 0;
        while (pipe->decodeNextFrame() == 0) {
            ASSERT_TRUE(bgr.convert(pipe->frame(), out));
            const std::vector<uint8_t> p = picture(80, 60, 240, frames);
            for (int y = 8; y < 52; ++y)
                for (int x = 8; x < 72; ++x)
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::fabs(double(out.plane(0)[y * out.stride(0) + x * 3 + k]) -
                                                          double(p[size_t(y * 240 + x * 3 + k)])));
            ++frames;
        }
        EXPECT_EQ(frames, 25);
        if (c.exact)
            EXPECT_EQ(worst, 0.0);
        else
            EXPECT_LT(worst, 40.0);
        ASSERT_EQ(pipe->selectAudioStream(0), 0);
        int samples = 0;
        for (int r; (r = pipe->readAudio(4096)) > 0;)
            samples += r;
        EXPECT_GE(samples, 48000);
        EXPECT_LE(samples, 48000 + 2048);
    }
}

TEST(CodecEncoder, RefusedSettings)
{
    auto e = CodecEncoder::create("", "");
    ASSERT_TRUE(e);
    CodecVideoSettings v;
    EXPECT_EQ(e->addVideoStream(v), -1);
    v.width = 16;
    v.height = 16;
    v.rateNum = 25;
    v.codec = codecTagCode("xxxx");
    EXPECT_EQ(e->addVideoStream(v), -1);
    CodecAudioSettings a;
    EXPECT_EQ(e->addAudioStream(a), -1);
    EXPECT_FALSE(e->start());
    EXPECT_FALSE(e->writeVideo(nullptr, 0));
    std::string error;
    EXPECT_FALSE(CodecEncoder::create("x.zzz", "no-such-muxer", &error));
    EXPECT_FALSE(error.empty());
    // A folder that does not exist: the open fails with the file's name.
    auto f = CodecEncoder::create("/nonexistent/folder/x.mp4", "mp4");
    ASSERT_TRUE(f);
    v.codec = codecTagCode("avc1");
    ASSERT_EQ(f->addVideoStream(v), 0);
    EXPECT_FALSE(f->start());
    EXPECT_NE(f->errorText().find("/nonexistent/folder/x.mp4"), std::string::npos);
}

// An encoder that cannot open (libx264 refuses an odd picture size) fails start() with its
// reason; nothing crashes.
TEST(CodecEncoder, AnEncoderThatCannotOpenReportsIt)
{
    QTemporaryDir dir;
    for (const char* container : {"", "mp4"}) {
        SCOPED_TRACE(container);
        auto e = CodecEncoder::create(*container ? dir.filePath("odd.mp4").toStdString() : std::string(), container);
        ASSERT_TRUE(e);
        CodecVideoSettings v;
        v.width = 65;
        v.height = 49;
        v.rateNum = 25;
        v.threads = 1;
        ASSERT_EQ(e->addVideoStream(v), 0) << e->errorText();
        EXPECT_FALSE(e->start());
        EXPECT_NE(e->errorText().find("cannot open the libx264 encoder"), std::string::npos) << e->errorText();
        EXPECT_FALSE(e->writeVideo(picture(65, 49, 195, 0).data(), 195));
    }
}

// Sound at a rate the encoder does not take is converted to the nearest one it takes: AAC
// has no 37,800 Hz (32 kHz is nearest), Blu-ray PCM only 48, 96 and 192 kHz. The files hold the
// whole second of sound at the new rate, and the Blu-ray one is an m2ts stream whatever its name.
TEST(CodecEncoder, SoundAtRatesTheEncoderRefusesIsConverted)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* container;
        const char* name;
        uint32_t audio;
        int rate, encoded;
        const char* codecName;
    };
    const Case cases[] = {
        {"mp4", "r37800.mp4", codecTagCode("mp4a"), 37800, 32000, "aac"},
        {"mp4", "r44100.mp4", codecTagCode("mp4a"), 44100, 44100, "aac"},
        {"mpegts", "bd44100.ts", codecTagCode("sowt"), 44100, 48000, "pcm_bluray"},
        {"mpegts", "bd37800.mpg", codecTagCode("sowt"), 37800, 48000, "pcm_bluray"},
        {"mpegts", "bd100000.m2ts", codecTagCode("sowt"), 100000, 96000, "pcm_bluray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(c.name).toStdString();
        auto e = CodecEncoder::create(path, c.container);
        ASSERT_TRUE(e);
        CodecVideoSettings v = smallVideo();
        v.interlaced = std::string(c.container) == "mpegts";
        ASSERT_EQ(e->addVideoStream(v), 0) << e->errorText();
        CodecAudioSettings a;
        a.codec = c.audio;
        a.sampleRate = c.rate;
        a.channels = 2;
        ASSERT_EQ(e->addAudioStream(a), 0) << e->errorText();
        EXPECT_EQ(e->audioSampleRate(0), c.encoded);
        ASSERT_TRUE(e->start()) << e->errorText();
        const std::vector<int16_t> sound = tone(c.rate, 2, c.rate);
        for (int n = 0; n < 25; ++n) {
            ASSERT_TRUE(e->writeVideo(picture(80, 60, 240, n).data(), 240)) << e->errorText();
            const int from = n * c.rate / 25, to = (n + 1) * c.rate / 25;
            ASSERT_TRUE(e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data() + from * 2), to - from))
                << e->errorText();
        }
        ASSERT_TRUE(e->finish()) << e->errorText();

        const QString out = probeEntries(path, "stream=codec_name,sample_rate:packet=duration_time", "a:0");
        EXPECT_TRUE(out.contains(QStringLiteral("stream|codec_name=%1|sample_rate=%2").arg(c.codecName).arg(c.encoded)))
            << qPrintable(out);
        double seconds = 0;
        for (const QString& line : out.split('\n'))
            if (line.startsWith("packet|duration_time="))
                seconds += line.section('|', 1, 1).section('=', 1).toDouble();
        EXPECT_NEAR(seconds, 1.0, 0.05) << qPrintable(out);
    }
}

// Sound of 1 to 8 channels reaches the file through Blu-ray PCM, which lists the layouts it
// takes (none of 2.1, 5.0 and 5.1 with back speakers, or 6.1: 2.1 and 6.1 go to 5.1 and 7.1, the
// layouts of fewest speakers with an LFE speaker), and through AAC, which lists none (and whose
// configuration names no 6.1, which goes to 7.1).
TEST(CodecEncoder, EveryChannelCountReachesTheFile)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* container;
        const char* extension;
        uint32_t audio;
        const char* codecName;
    };
    const Case cases[] = {
        {"mpegts", "m2ts", codecTagCode("sowt"), "pcm_bluray"},
        {"mp4", "mp4", codecTagCode("mp4a"), "aac"},
    };
    for (const Case& c : cases) {
        for (int channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(std::string(c.codecName) + ", " + std::to_string(channels) + " channels");
            const std::string path = dir.filePath(QStringLiteral("ch%1.%2").arg(channels).arg(c.extension)).toStdString();
            auto e = CodecEncoder::create(path, c.container);
            ASSERT_TRUE(e);
            CodecAudioSettings a;
            a.codec = c.audio;
            a.sampleRate = 48000;
            a.channels = channels;
            ASSERT_EQ(e->addAudioStream(a), 0) << e->errorText();
            ASSERT_TRUE(e->start()) << e->errorText();
            const std::vector<int16_t> sound = tone(4800, channels, 48000);
            ASSERT_TRUE(e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data()), 4800)) << e->errorText();
            ASSERT_TRUE(e->finish()) << e->errorText();
            // The LFE channel of the usual 7 channels (6.1) goes to 7.1, Blu-ray's of 3 (2.1) to 5.1.
            const bool bluray = c.audio == codecTagCode("sowt");
            const int written = bluray && channels == 3 ? 6 : channels == 7 ? 8 : channels;
            const QString out = probeEntries(path, "stream=codec_name,channels");
            EXPECT_TRUE(out.contains(QStringLiteral("codec_name=%1|channels=%2").arg(c.codecName).arg(written)))
                << qPrintable(out);
        }
    }
}

// The sound's speakers reach the file, each tone heard where a player plays it: the file is
// decoded by ffmpeg in its own channel order for the layout it names, which must be a layout
// ffmpeg lists; GStreamer must name the same speakers for an AAC file. A layout the encoder writes as it is asked for stays as it is (AAC 2.1, 3.0,
// 7.1). An AAC layout the encoder's own configuration does not name goes to the layout of fewest
// speakers that keeps every speaker in a channel configuration (5.0 and 5.1 with sides and 7.0 as
// 7.1), else in a PCE listed from the centre outwards (hexagonal, octagonal). A speaker no layout
// holds is mixed into its neighbours as libswresample mixes it: 6.1's back centre into both backs
// at -3 dB, 7.1 wide's front left/right-of-centre into the front left and right, octagonal's back
// centre on Blu-ray. Blu-ray quad goes to quad with side speakers, and 2.1 (the LFE kept on an
// LFE speaker) to 5.1.
TEST(CodecEncoder, SoundKeepsItsSpeakers)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        const char* container;
        uint32_t audio;
        int channels;
        uint64_t mask;
        int lfe; // the source's LFE channel, -1: none
        uint64_t encodedMask;
        const char* layoutName;
        // The speakers each source channel is heard from (with their gains when mixed).
        const char* heard;
    };
    const uint32_t pcm = codecTagCode("sowt"), aac = codecTagCode("mp4a");
    const char* const backCentre = "BL:0.7071+BR:0.7071";
    const std::string sixOne = std::string("FL FR FC LFE ") + backCentre + " SL SR";
    const std::string hexagonalMixed = std::string("FL FR FC BL BR ") + backCentre;
    const std::string octagonalMixed = std::string("FL FR FC BL BR ") + backCentre + " SL SR";
    const std::string nineMixed = std::string("FL FR FC LFE BL BR ") + backCentre + " SL SR";
    const std::string elevenMixed = std::string("FL FR FC LFE BL BR FL FR ") + backCentre + " SL SR";
    const Case cases[] = {
        {"aac-2.1.mp4", "mp4", aac, 3, 0x0b, 2, 0x0b, "2.1", "FL FR LFE"},
        {"aac-3.0.mp4", "mp4", aac, 3, 0x07, -1, 0x07, "3.0", "FL FR FC"},
        {"aac-5.0side.mp4", "mp4", aac, 5, 0x607, -1, 0x63f, "7.1", "FL FR FC SL SR"},
        {"aac-5.1side.mp4", "mp4", aac, 6, 0x60f, 3, 0x63f, "7.1", "FL FR FC LFE SL SR"},
        {"aac-hexagonal.mp4", "mp4", aac, 6, 0x137, -1, 0x137, "hexagonal", "FL FR FC BL BR BC"},
        {"aac-6.1.mp4", "mp4", aac, 7, 0x70f, 3, 0x63f, "7.1", sixOne.c_str()},
        {"aac-7.0.mp4", "mp4", aac, 7, 0x637, -1, 0x63f, "7.1", "FL FR FC BL BR SL SR"},
        {"aac-7.1.mp4", "mp4", aac, 8, 0x63f, 3, 0x63f, "7.1", "FL FR FC LFE BL BR SL SR"},
        {"aac-7.1wide.mp4", "mp4", aac, 8, 0xff, 3, 0x63f, "7.1", "FL FR FC LFE BL BR FL FR"},
        {"aac-octagonal.mp4", "mp4", aac, 8, 0x737, -1, 0x737, "octagonal", "FL FR FC BL BR BC SL SR"},
        {"bd-quad.m2ts", "m2ts", pcm, 4, 0x33, -1, 0x603, "quad(side)", "FL FR SL SR"},
        {"bd-2.1.m2ts", "m2ts", pcm, 3, 0x0b, 2, 0x60f, "5.1(side)", "FL FR LFE"},
        {"bd-5.0side.m2ts", "m2ts", pcm, 5, 0x607, -1, 0x607, "5.0(side)", "FL FR FC SL SR"},
        {"bd-hexagonal.m2ts", "m2ts", pcm, 6, 0x137, -1, 0x637, "7.0", hexagonalMixed.c_str()},
        {"bd-6.1.m2ts", "m2ts", pcm, 7, 0x70f, 3, 0x63f, "7.1", sixOne.c_str()},
        {"bd-7.1wide.m2ts", "m2ts", pcm, 8, 0xff, 3, 0x63f, "7.1", "FL FR FC LFE BL BR FL FR"},
        {"bd-octagonal.m2ts", "m2ts", pcm, 8, 0x737, -1, 0x63f, "7.1", octagonalMixed.c_str()},
        // More channels than the encoder takes: the widest layout, the rest mixed in.
        {"aac-7.1+bc.mp4", "mp4", aac, 9, 0x73f, 3, 0x63f, "7.1", nineMixed.c_str()},
        {"aac-11.mp4", "mp4", aac, 11, 0x7ff, 3, 0x63f, "7.1", elevenMixed.c_str()},
        {"bd-7.1+flc+frc.m2ts", "m2ts", pcm, 10, 0x6ff, 3, 0x63f, "7.1", "FL FR FC LFE BL BR FL FR SL SR"},
        {"bd-11.m2ts", "m2ts", pcm, 11, 0x7ff, 3, 0x63f, "7.1", elevenMixed.c_str()},
    };
    const int rate = 48000, frames = 24000;
    const double amplitude = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(c.name).toStdString();
        auto e = CodecEncoder::create(path, c.container);
        ASSERT_TRUE(e);
        CodecAudioSettings a;
        a.codec = c.audio;
        a.sampleRate = rate;
        a.channels = c.channels;
        a.channelMask = c.mask;
        ASSERT_EQ(e->addAudioStream(a), 0) << e->errorText();
        EXPECT_EQ(e->audioChannelMask(0), c.encodedMask);
        EXPECT_EQ(e->audioChannels(0), __builtin_popcountll(c.encodedMask));
        ASSERT_TRUE(e->start()) << e->errorText();
        std::vector<int16_t> sound(size_t(frames) * size_t(c.channels));
        std::vector<double> hz;
        for (int k = 0; k < c.channels; ++k)
            hz.push_back(ztest::channelToneHz(k, k == c.lfe));
        for (int j = 0; j < frames; ++j)
            for (int k = 0; k < c.channels; ++k)
                sound[size_t(j * c.channels + k)] = int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * hz[size_t(k)] * j / rate)));
        ASSERT_TRUE(e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data()), frames)) << e->errorText();
        ASSERT_TRUE(e->finish()) << e->errorText();

        ztest::DecodedSound decoded;
        QString why;
        ASSERT_TRUE(ztest::decodeSound(QString::fromStdString(path), &decoded, &why)) << qPrintable(why);
        EXPECT_EQ(decoded.layout, QString(c.layoutName));
        const QStringList problems =
            ztest::misplacedTones(decoded, hz, ztest::heardOn(c.heard), amplitude, rate / 10, rate * 3 / 10);
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join('\n'));
        if (c.audio == aac) {
            // GStreamer names the same speakers.
            QStringList gst = ztest::gstreamerSpeakers(QString::fromStdString(path)), named = ztest::namedLayoutSpeakers(c.layoutName);
            gst.sort();
            named.sort();
            EXPECT_EQ(gst, named);
        }
    }
}

// Sound whose speakers no layout the encoder takes holds and the resampler's matrix mixes into
// none (height and wide speakers, which it drops; channels of no speakers) is refused with the
// channel count, never written short of them: hexadecagonal and 22.2 on AAC, Blu-ray PCM and in
// an AVI file (whose WAVE mask names neither the wide pair nor the speakers past the top back
// right), ten channels of no layout.
TEST(CodecEncoder, SoundNoLayoutHoldsIsRefused)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        const char* container;
        uint32_t audio;
        int channels;
        uint64_t mask;
    };
    const uint32_t pcm = codecTagCode("sowt"), aac = codecTagCode("mp4a");
    const uint64_t hexadecagonal = 0x18003f737ull, twentyTwo = 0x1f80003ffffull;
    const Case cases[] = {
        {"aac-16.mp4", "mp4", aac, 16, hexadecagonal}, {"bd-16.m2ts", "m2ts", pcm, 16, hexadecagonal},
        {"avi-16.avi", "avi", pcm, 16, hexadecagonal}, {"aac-24.mp4", "mp4", aac, 24, twentyTwo},
        {"bd-24.m2ts", "m2ts", pcm, 24, twentyTwo},    {"avi-24.avi", "avi", pcm, 24, twentyTwo},
        {"aac-10.mp4", "mp4", aac, 10, 0},             {"aac-7.1+wide.mp4", "mp4", aac, 10, 0x18000063full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = CodecEncoder::create(dir.filePath(c.name).toStdString(), c.container);
        ASSERT_TRUE(e);
        CodecAudioSettings a;
        a.codec = c.audio;
        a.sampleRate = 48000;
        a.channels = c.channels;
        a.channelMask = c.mask;
        EXPECT_EQ(e->addAudioStream(a), -1);
        EXPECT_NE(e->errorText().find(std::to_string(c.channels) + " channels"), std::string::npos) << e->errorText();
    }
}

// The "m2ts" container is the Blu-ray flavour of the transport stream whatever the file's name and
// with no sound to ask for it: 192-byte packets, a 4-byte arrival time before each sync byte 0x47.
// A plain transport stream of pictures keeps its 188-byte packets.
TEST(CodecEncoder, M2tsContainerWritesBlurayPackets)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* container;
        const char* name;
        int packet, sync;
    };
    const Case cases[] = {{"m2ts", "disc.ts", 192, 4}, {"m2ts", "disc.mpg", 192, 4}, {"mpegts", "plain.ts", 188, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(c.name).toStdString();
        auto e = CodecEncoder::create(path, c.container);
        ASSERT_TRUE(e);
        CodecVideoSettings v = smallVideo();
        ASSERT_EQ(e->addVideoStream(v), 0) << e->errorText();
        ASSERT_TRUE(e->start()) << e->errorText();
        for (int n = 0; n < 5; ++n)
            ASSERT_TRUE(e->writeVideo(picture(80, 60, 240, n).data(), 240)) << e->errorText();
        ASSERT_TRUE(e->finish()) << e->errorText();
        const ztest::TransportPackets packets = ztest::scanTransportPackets(QString::fromStdString(path), c.packet, c.sync);
        ASSERT_TRUE(packets.read);
        EXPECT_TRUE(packets.whole) << packets.bytes;
        EXPECT_EQ(packets.unsynced, 0);
        const QString out = probeEntries(path, "format=format_name:stream=codec_name");
        EXPECT_TRUE(out.contains("codec_name=h264")) << qPrintable(out);
        EXPECT_TRUE(out.contains("format_name=mpegts")) << qPrintable(out);
    }
}

// A smooth picture whose red, even over it, grows by 2 a frame.
std::vector<uint8_t> redRamp(int w, int h, int n)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 3];
            q[0] = uint8_t(100 + x / 8);
            q[1] = uint8_t(80 + y / 4);
            q[2] = uint8_t(40 + 2 * n);
        }
    return p;
}

// The H.264 encoder holds at most eight pictures at once, whatever the processor count and the
// threads the picture size gives it (its own lookahead holds over forty), and still gives every
// picture back: the file has each of them, in order, with its sound.
TEST(CodecEncoder, HoldsFewPicturesAtOnce)
{
    QTemporaryDir dir;
    const int frames = 60;
    struct Case
    {
        int framesInFlight;
        int threads;
        int w, h;
    };
    // The default (two slices; eight on the tall picture), one thread asked for, a short
    // allowance, and the encoder's own lookahead.
    for (const Case c : {Case{-1, 0, 640, 320}, Case{-1, 0, 96, 1024}, Case{-1, 1, 640, 320}, Case{4, 0, 96, 1024},
                         Case{0, 0, 640, 320}}) {
        SCOPED_TRACE(testing::Message() << "in flight " << c.framesInFlight << ", threads " << c.threads << ", "
                                        << c.w << " x " << c.h);
        const int w = c.w, h = c.h, stride = w * 3;
        const std::string path = dir.filePath("held.mp4").toStdString();
        std::string error;
        auto e = CodecEncoder::create(path, "mp4", &error);
        ASSERT_TRUE(e) << error;
        CodecVideoSettings v;
        v.width = w;
        v.height = h;
        v.rateNum = 30;
        v.bitRate = 4000000;
        v.threads = c.threads;
        if (c.framesInFlight >= 0)
            v.framesInFlight = c.framesInFlight;
        ASSERT_EQ(e->addVideoStream(v), 0) << e->errorText();
        CodecAudioSettings a;
        a.sampleRate = 48000;
        a.channels = 2;
        ASSERT_EQ(e->addAudioStream(a), 0) << e->errorText();
        ASSERT_TRUE(e->start()) << e->errorText();
        const std::vector<int16_t> sound = tone(48000 * 2, 2, 48000);
        for (int n = 0; n < frames; ++n) {
            ASSERT_TRUE(e->writeVideo(redRamp(w, h, n).data(), stride)) << e->errorText();
            ASSERT_TRUE(e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data() + n * 1600 * 2), 1600));
        }
        ASSERT_TRUE(e->finish()) << e->errorText();
        if (c.framesInFlight == 0)
            EXPECT_GT(e->videoFramesInFlightPeak(), 30);
        else
            EXPECT_LE(e->videoFramesInFlightPeak(), c.framesInFlight > 0 ? c.framesInFlight : 8);

        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_type,nb_read_frames,duration", "-of", "compact",
                                QString::fromStdString(path)});
        ASSERT_TRUE(probe.waitForFinished(-1));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        EXPECT_TRUE(out.contains("codec_type=video|duration=2.000000|nb_read_frames=60")) << qPrintable(out);
        const int at = out.indexOf("codec_type=audio|duration=");
        ASSERT_GE(at, 0) << qPrintable(out);
        EXPECT_NEAR(out.mid(at + 26, 8).toDouble(), 2.0, 0.05) << qPrintable(out);

        // Every picture in its place: frame n's moving colour, decoded by the layer's reader.
        auto pipe = CodecDecodePipe::create(path, false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->selectVideoStream(0), 0);
        CodecColorConverter bgr(codecPixelCode("BGR3"));
        CodecFrame decoded;
        int n = 0;
        for (; pipe->decodeNextFrame() == 0; ++n) {
            ASSERT_TRUE(bgr.convert(pipe->frame(), decoded));
            const std::vector<uint8_t> p = redRamp(w, h, n);
            // A neighbour's red is 2 off.
            double sum = 0;
            int count = 0;
            for (int y = 16; y < h - 16; y += 7)
                for (int x = 16; x < w - 16; x += 5, ++count)
                    sum += std::fabs(double(decoded.plane(0)[y * decoded.stride(0) + x * 3 + 2]) -
                                     double(p[size_t(y * stride + x * 3 + 2)]));
            EXPECT_LT(sum / count, 0.8) << "frame " << n;
        }
        EXPECT_EQ(n, frames);
    }
}

namespace {

// A detailed picture (grain over a moving ramp) that the rate control has work to do on; a
// finer grain for a stream whose ceiling leaves it the quality of a render.
std::vector<uint8_t> grainy(int w, int h, int n, int grainBits = 6)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
    uint32_t seed = 977u + uint32_t(n) * 7919u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 3];
            const int grain = int(seed >> (32 - grainBits));
            q[0] = uint8_t((x + 3 * n) / 2 + grain);
            q[1] = uint8_t((y * 2 + x / 3 + n) / 2 + grain);
            q[2] = uint8_t(((x ^ y) + 5 * n) / 4 + grain);
        }
    return p;
}

struct EncodedStreams
{
    std::vector<std::vector<uint8_t>> video, audio;
    std::string error;
};

// Encodes 45 pictures of w x h with their sound as the renders ask (the bit rate, and the
// ceiling when asked, the thread count left to the encoder) on a thread of its own, allowed on
// cpus (all when empty).
EncodedStreams encodeOnCpus(int w, int h, const std::vector<int>& cpus, bool ceiling)
{
    EncodedStreams out;
    std::thread worker([&] {
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c : cpus)
                CPU_SET(c, &set);
            if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
                out.error = "no affinity";
                return;
            }
        }
        auto e = CodecEncoder::create("", "", &out.error);
        if (!e)
            return;
        CodecVideoSettings v;
        v.width = w;
        v.height = h;
        v.rateNum = 30;
        v.bitRate = 1500000;
        v.maxBitRate = ceiling ? 1800000 : 0;
        CodecAudioSettings a;
        a.sampleRate = 48000;
        a.channels = 2;
        if (e->addVideoStream(v) < 0 || e->addAudioStream(a) < 0 || !e->start()) {
            out.error = e->errorText();
            return;
        }
        const std::vector<int16_t> sound = tone(48000 * 2, 2, 48000);
        auto take = [&] {
            for (CodecPacket& p : e->takePackets())
                (p.stream == 0 ? out.video : out.audio).push_back(std::move(p.data));
        };
        for (int n = 0; n < 45; ++n) {
            if (!e->writeVideo(grainy(w, h, n, ceiling ? 2 : 6).data(), w * 3) ||
                !e->writeAudio(0, reinterpret_cast<const uint8_t*>(sound.data() + n * 1600 * 2), 1600)) {
                out.error = e->errorText();
                return;
            }
            take();
        }
        if (!e->finish())
            out.error = e->errorText();
        take();
    });
    worker.join();
    return out;
}

// The luma of every picture of an H.264 stream file, as ffmpeg decodes it: the luma plane of its
// 4:2:0 pictures as they are coded (ffmpeg's grey would stretch the video range to the full one).
std::vector<codectest::Luma> decodedLuma(const QString& file, int w, int h)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg cannot decode " << file.toStdString() << ": " << ffmpeg.readAllStandardError().constData();
        return {};
    }
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    std::vector<codectest::Luma> out;
    const size_t size = size_t(w) * size_t(h), frame = size + 2 * (size_t(w + 1) / 2) * (size_t(h + 1) / 2);
    for (size_t at = 0; at + frame <= size_t(raw.size()); at += frame)
        out.emplace_back(raw.constData() + at, raw.constData() + at + size);
    return out;
}

bool writeStream(const QString& path, const std::vector<std::vector<uint8_t>>& packets)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const std::vector<uint8_t>& p : packets)
        f.write(reinterpret_cast<const char*>(p.data()), qint64(p.size()));
    return true;
}

// The luma of every picture of an H.264 stream's packets, as ffmpeg decodes them.
std::vector<codectest::Luma> decodedLuma(const std::vector<std::vector<uint8_t>>& packets, int w, int h)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stream.h264");
    return writeStream(path, packets) ? decodedLuma(path, w, h) : std::vector<codectest::Luma>();
}

// A stream's decoded pictures with the coding error of the band of rows from top made coarserDb
// coarser against the source (its power multiplied), their other rows as they were: coded losslessly
// by libx264 through ffmpeg and decoded again, the pictures of a stream with one band coded
// coarser.
std::vector<codectest::Luma> withCoarseBand(const std::vector<codectest::Luma>& decoded,
                                            const std::vector<codectest::Luma>& source, int w, int h, int top, int rows,
                                            double coarserDb)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("pictures.yuv"), fixture = dir.filePath("fixture.mkv");
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly) || decoded.size() != source.size())
        return {};
    const double gain = std::pow(10.0, coarserDb / 20.0);
    const QByteArray chroma(int(2 * (size_t(w + 1) / 2) * (size_t(h + 1) / 2)), char(128));
    for (size_t n = 0; n < decoded.size(); ++n) {
        codectest::Luma y = decoded[n];
        for (size_t i = size_t(top) * size_t(w); i < size_t(std::min(top + rows, h)) * size_t(w); ++i)
            y[i] = uint8_t(std::clamp(std::lround(source[n][i] + gain * (int(decoded[n][i]) - int(source[n][i]))), 0L, 255L));
        f.write(reinterpret_cast<const char*>(y.data()), qint64(y.size()));
        f.write(chroma);
    }
    f.close();
    codectest::ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", QString("%1x%2").arg(w).arg(h), "-r", "30", "-i", raw,
                       "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", fixture});
    return decodedLuma(fixture, w, h);
}

// Eight rows of macroblocks: the rows a slice is made of, eight at a time.
constexpr int kBandRows = 128;

// The luma PSNR of every band of kBandRows rows of every picture against the same rows of the
// same source picture, picture after picture; empty when the picture counts differ.
using BandTable = std::vector<std::vector<double>>;
BandTable bandPsnrs(const std::vector<codectest::Luma>& pictures, const std::vector<codectest::Luma>& source, int w, int h)
{
    BandTable out;
    if (pictures.size() != source.size())
        return out;
    for (size_t n = 0; n < pictures.size(); ++n) {
        std::vector<double> bands;
        for (int y = 0; y < h; y += kBandRows) {
            const size_t from = size_t(y) * size_t(w), to = size_t(std::min(y + kBandRows, h)) * size_t(w);
            bands.push_back(codectest::psnr(codectest::Luma(pictures[n].begin() + from, pictures[n].begin() + to),
                                            codectest::Luma(source[n].begin() + from, source[n].begin() + to)));
        }
        out.push_back(std::move(bands));
    }
    return out;
}

struct CoarseBand
{
    std::string run;
    size_t picture;
    int top;
    std::string text;
};

// The bands coded coarser among runs coding the same pictures, each run's bandPsnrs against the
// source: every band of every picture of every run must come within spreadDb of the same band
// of every other run (the best of them), and reach floorDb against the source.
std::vector<CoarseBand> coarserBands(const std::vector<std::pair<std::string, BandTable>>& runs, double spreadDb,
                                     double floorDb)
{
    std::vector<CoarseBand> out;
    if (runs.empty())
        return out;
    for (const auto& [name, table] : runs)
        for (size_t n = 0; n < table.size(); ++n)
            for (size_t b = 0; b < table[n].size(); ++b)
                if (table[n][b] < floorDb)
                    out.push_back({name, n, int(b) * kBandRows,
                                   name + ": picture " + std::to_string(n) + ", rows " + std::to_string(b * kBandRows) +
                                       " on: " + std::to_string(table[n][b]) + " dB against the source, under " +
                                       std::to_string(floorDb)});
    const size_t pictures = runs.front().second.size();
    for (const auto& [name, table] : runs)
        if (table.size() != pictures)
            out.push_back({name, 0, 0, name + ": " + std::to_string(table.size()) + " pictures, not " +
                                           std::to_string(pictures)});
    for (size_t n = 0; n < pictures; ++n)
        for (size_t b = 0; b < runs.front().second[n].size(); ++b) {
            double best = -1.0;
            std::string bestName;
            for (const auto& [name, table] : runs)
                if (n < table.size() && b < table[n].size() && table[n][b] > best)
                    best = table[n][b], bestName = name;
            for (const auto& [name, table] : runs)
                if (n < table.size() && b < table[n].size() && best - table[n][b] > spreadDb)
                    out.push_back({name, n, int(b) * kBandRows,
                                   name + ": picture " + std::to_string(n) + ", rows " + std::to_string(b * kBandRows) +
                                       " on: " + std::to_string(table[n][b]) + " dB against the source, " +
                                       std::to_string(best - table[n][b]) + " under " + bestName + "'s"});
        }
    return out;
}

// The pictures grainy() gives with grainBits of grain, in the luma the decoder gives back.
std::vector<codectest::Luma> grainyLuma(int w, int h, int frames, int grainBits)
{
    std::vector<codectest::Luma> source;
    for (int n = 0; n < frames; ++n) {
        const std::vector<uint8_t> p = grainy(w, h, n, grainBits);
        codectest::Luma y(size_t(w) * size_t(h));
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t(std::lround(16.0 + (65.481 * p[3 * i + 2] + 128.553 * p[3 * i + 1] + 24.966 * p[3 * i]) / 255.0));
        source.push_back(std::move(y));
    }
    return source;
}

// The encodes of each size on the whole machine, on one core, on two and six at once, each
// encoder's threads competing with the others'.
std::vector<std::pair<std::string, EncodedStreams>> encodesOnAnyCores(int w, int h, bool ceiling)
{
    cpu_set_t mine;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(mine), &mine) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &mine))
                cpus.push_back(c);
    std::vector<std::pair<std::string, EncodedStreams>> runs;
    runs.emplace_back("whole machine", encodeOnCpus(w, h, {}, ceiling));
    runs.emplace_back("one core", encodeOnCpus(w, h, {cpus.front()}, ceiling));
    if (cpus.size() > 1)
        runs.emplace_back("two cores", encodeOnCpus(w, h, {cpus[0], cpus[1]}, ceiling));
    std::vector<EncodedStreams> together(6);
    {
        std::vector<std::thread> ts;
        for (EncodedStreams& r : together)
            ts.emplace_back([&r, w, h, ceiling] { r = encodeOnCpus(w, h, {}, ceiling); });
        for (std::thread& t : ts)
            t.join();
    }
    for (EncodedStreams& r : together)
        runs.emplace_back("six at once", std::move(r));
    return runs;
}

struct StreamSize
{
    int w, h, threads;
};
// Two slices, four, and sixteen (the most; a 3840 x 1920 render has 15).
const StreamSize streamSizes[] = {{320, 256, 2}, {96, 512, 4}, {64, 2048, 16}};

} // namespace

// Held to the average bit rate alone, the streams depend on the settings and the pictures alone:
// the same bytes on one core, on two and on the whole machine, and from several encoders at once
// on a busy machine. The thread count the H.264 encoder runs is the picture size's, never the
// processor count.
TEST(CodecEncoder, SameStreamsOnAnyCoreCountAndLoad)
{
    for (const StreamSize s : streamSizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        CodecVideoSettings v;
        v.width = s.w;
        v.height = s.h;
        EXPECT_EQ(codecH264Threads(v), s.threads);
        const auto runs = encodesOnAnyCores(s.w, s.h, false);
        const EncodedStreams& whole = runs.front().second;
        ASSERT_TRUE(whole.error.empty()) << whole.error;
        ASSERT_EQ(whole.video.size(), 45u);
        ASSERT_GT(whole.audio.size(), 60u);
        for (const auto& [name, r] : runs) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(r.error.empty()) << r.error;
            ASSERT_EQ(r.video.size(), whole.video.size());
            size_t differing = 0, first = 0;
            for (size_t i = r.video.size(); i-- > 0;)
                if (r.video[i] != whole.video[i])
                    ++differing, first = i;
            EXPECT_EQ(differing, 0u) << "picture packets differ, the first " << first;
            EXPECT_TRUE(r.audio == whole.audio);
        }
    }
}

// The most a band of a stream under the ceiling may lie under the same band of another stream of
// the same pictures, and the least it must reach, luma PSNR against the pictures coded: the
// streams' bands lie at 39 to 53 dB, the same in every run, a band coded 10 dB coarser far
// under the others' and one coded 20 dB coarser under the floor.
constexpr double kBandSpreadDb = 2.0;
constexpr double kBandFloorDb = 36.0;

// Held to a ceiling through libx264's buffer, a slice's rows are coded coarser where the picture
// is foreseen to overrun its share of the buffer, a foresight that counts the other slices'
// progress; but no band of rows of a picture is coded coarser for it: every band of 8 macroblock
// rows of every picture of every run, against the picture it codes, comes within kBandSpreadDb
// of the same band of every other run (on the whole machine, on one core, on two and six at
// once) and reaches kBandFloorDb; and the sound is the same.
TEST(CodecEncoder, StreamsUnderTheCeilingCodeNoBandCoarserOnAnyCoreCountAndLoad)
{
    for (const StreamSize s : streamSizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        const auto runs = encodesOnAnyCores(s.w, s.h, true);
        const std::vector<codectest::Luma> source = grainyLuma(s.w, s.h, 45, 2);
        const EncodedStreams& whole = runs.front().second;
        ASSERT_TRUE(whole.error.empty()) << whole.error;
        std::vector<std::pair<std::string, BandTable>> bands;
        for (const auto& [name, r] : runs) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(r.error.empty()) << r.error;
            EXPECT_TRUE(r.audio == whole.audio);
            bands.emplace_back(name + " #" + std::to_string(bands.size()),
                               bandPsnrs(decodedLuma(r.video, s.w, s.h), source, s.w, s.h));
            ASSERT_EQ(bands.back().second.size(), source.size());
        }
        const std::vector<CoarseBand> found = coarserBands(bands, kBandSpreadDb, kBandFloorDb);
        EXPECT_TRUE(found.empty()) << found.size() << " bands coded coarser, the first: " << found.front().text;
    }
}

// The band check above finds a band coded coarser: a stream of the codec layer under the ceiling
// with one band of rows coded again at a high quantiser (its other rows as they were) is found in
// that band of every picture and nowhere else, beside the stream it was made from (before it and
// after it) and alone.
TEST(CodecEncoder, TheBandCheckFindsABandCodedCoarser)
{
    struct Case
    {
        StreamSize size;
        int top;
    };
    // Two slices, the second made coarse; sixteen slices, the fifth one's band.
    for (const Case c : {Case{streamSizes[0], kBandRows}, Case{streamSizes[2], 4 * kBandRows}}) {
        const StreamSize s = c.size;
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << ", rows " << c.top << " on");
        const EncodedStreams run = encodeOnCpus(s.w, s.h, {}, true);
        ASSERT_TRUE(run.error.empty()) << run.error;
        const std::vector<codectest::Luma> source = grainyLuma(s.w, s.h, 45, 2);
        const std::vector<codectest::Luma> decoded = decodedLuma(run.video, s.w, s.h);
        ASSERT_FALSE(HasFatalFailure());
        const BandTable own = bandPsnrs(decoded, source, s.w, s.h);
        ASSERT_EQ(own.size(), source.size());
        // The fixtures: their band 10 and 20 dB coarser than the stream's in every picture (a little
        // less where the amplified error meets black or white), their other bands the stream's.
        const size_t band = size_t(c.top / kBandRows);
        std::vector<BandTable> coarse;
        for (double coarser : {10.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << coarser << " dB coarser");
            const std::vector<codectest::Luma> fixture =
                withCoarseBand(decoded, source, s.w, s.h, c.top, kBandRows, coarser);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(fixture.size(), source.size());
            coarse.push_back(bandPsnrs(fixture, source, s.w, s.h));
            for (size_t n = 0; n < own.size(); ++n)
                for (size_t b = 0; b < own[n].size(); ++b)
                    if (b == band) {
                        EXPECT_GE(own[n][b] - coarse.back()[n][b], coarser - 2.0) << "picture " << n;
                    } else {
                        EXPECT_NEAR(own[n][b], coarse.back()[n][b], 0.05) << "picture " << n << ", band " << b;
                    }
        }
        // Beside the stream, the band 10 dB coarser, as the first run and as a later one; alone, the
        // band 20 dB coarser, under the floor.
        const std::vector<std::vector<std::pair<std::string, BandTable>>> sets = {
            {{"coarse", coarse[0]}, {"stream", own}}, {{"stream", own}, {"coarse", coarse[0]}}, {{"coarse", coarse[1]}}};
        for (const auto& runs : sets) {
            SCOPED_TRACE(testing::Message() << runs.size() << " runs, the first " << runs.front().first);
            std::vector<bool> seen(own.size(), false);
            for (const CoarseBand& f : coarserBands(runs, kBandSpreadDb, kBandFloorDb)) {
                EXPECT_TRUE(f.run == "coarse" && f.top == c.top) << f.text;
                if (f.picture < seen.size())
                    seen[f.picture] = true;
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), std::ptrdiff_t(seen.size()));
        }
    }
}
