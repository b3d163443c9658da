// The arithmetic of a video render: frame ranges with delays and short videos, the frames an
// output rate keeps or skips, the device and blend process, the start time code, the V1 text
// and the picture names.

#include "jobs/RenderPlan.h"

#include "ZVideo/tests/FfmpegClips.h"

#include "MovFileReader.h"
#include "MovFileWriter.h"
#include "encode/ZVideoEncoderMovSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Vexan::MovParserLib::GenericBuffer;
using Vexan::MovParserLib::MovFileReader;
using Vexan::MovParserLib::MovFileWriter;
using Vexan::MovParserLib::SampleBuffer;
using Vexan::MovParserLib::StartTimeCode;

// A source's start time code: the label h:m:s:f at the code's own rate (0: none given).
StartTimeCode label(int h, int m, int s, int f, int rate, bool drop)
{
    StartTimeCode code;
    code.hours = quint8(h);
    code.minutes = quint8(m);
    code.seconds = quint8(s);
    code.frames = quint8(f);
    code.framesPerSecond = rate;
    code.value = drop ? 1 : 0;
    return code;
}

// Writes a one-picture MOV (its video at the time scale given) with the start time code at rate,
// and reads the code back from the file.
void writeAndReadBack(const QString& path, uint32_t duration, uint32_t timeScale, const StartTimeCode& code,
                      double rate, StartTimeCode& back)
{
    {
        MovFileWriter writer;
        ASSERT_EQ(writer.Open(path, 0), 0u);
        ASSERT_EQ(writer.AddVideoTrack(64, 48, duration, timeScale, 1, 1, 24, 0x61766331, 0, nullptr, nullptr), 0u);
        SampleBuffer sample;
        sample.syncSample = true;
        std::vector<uint8_t> bytes(50, 1);
        ASSERT_EQ(sample.Init(bytes.size(), bytes.data()), GenericBuffer::ERROR_OKAY);
        ASSERT_EQ(writer.WriteVideoSamples(sample, 0), 0u);
        ASSERT_TRUE(writeStartTimeCode(writer, &code, rate));
        ASSERT_EQ(writer.Close(false, 0, 0), 0u);
    }
    MovFileReader reader;
    ASSERT_EQ(reader.Open(path), 0u);
    ASSERT_EQ(reader.ReadStartTimeCode(&back), 0u);
}

TEST(RenderPlan, FrameRangesAndDelays)
{
    EXPECT_EQ(renderDelayFrames(30.0f, 0), 0);
    EXPECT_EQ(renderDelayFrames(30.0f, 999), 30);
    EXPECT_EQ(renderDelayFrames(30.0f, 32), 0);
    EXPECT_EQ(renderDelayFrames(30.0f, 33), 1);
    EXPECT_EQ(renderDelayFrames(30.0f, 120), 3);

    struct Case
    {
        qint64 begin, end;
        float fps;
        int minAvailable;
        int start, count;
    } cases[] = {
        {0, 3000, 30.0f, 2147483647, 0, 90},   // begin 0 -> frame 0; + 1 ms before the product
        {0, 3000, 30.0f, 87, 0, 87},           // a video short after its delay shortens the range
        {1500, 3000, 25.0f, 2147483647, 37, 38},
        {2000, 3000, 30.0f, 40, 40, 0},        // the start is bounded too
        {0, 3000, 30.0f, -11, 0, 0},           // a video shorter than its delay: no frame, none negative
        {1500, 3000, 30.0f, -1, 0, 0},
        {3000, 1000, 30.0f, 2147483647, 90, -60},
    };
    for (const Case& c : cases) {
        const RenderFrameRange r = renderFrameRange(c.begin, c.end, c.fps, c.minAvailable);
        EXPECT_EQ(r.startFrame, c.start) << c.begin << " " << c.end;
        EXPECT_EQ(r.frameCount, c.count) << c.begin << " " << c.end;
    }
    // (float)(33333 + 1) * 29.97 / 1000 rounds as single precision does.
    EXPECT_EQ(renderFrameRange(33333, 33333, 29.97f, 2147483647).beginFrame, int(33334.0f * 29.97f / 1000.0f));
}

// The source frame each output frame shows is the one ffmpeg's fps filter gives it with its
// times rounded up (round=up); its default rounding to the nearest gives some frames the next
// source frame. The frames of numbered pictures (1 pixel a bit, grey, not coded) are read
// from ffmpeg's own output.
TEST(RenderPlan, SourceFramesAreThoseOfTheFpsFilterRoundingUp)
{
    // The numbers of the frames ffmpeg's fps filter makes of 90 numbered frames at sourceRate.
    auto filtered = [](const QString& sourceRate, const QString& outputRate, const QString& rounding) {
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", zclips::numberedSource(10, 2, sourceRate),
                           "-frames:v", "90", "-vf", QString("fps=%1:round=%2").arg(outputRate, rounding), "-f",
                           "rawvideo", "-pix_fmt", "gray", "-"});
        std::vector<int> numbers;
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            return numbers;
        const QByteArray raw = p.readAllStandardOutput();
        for (int at = 0; at + 20 <= raw.size(); at += 20) {
            int n = 0;
            for (int b = 0; b < 10; ++b)
                if (uchar(raw[at + b]) > 128)
                    n |= 1 << b;
            numbers.push_back(n);
        }
        return numbers;
    };
    struct Case
    {
        const char* sourceRate;
        const char* outputRate;
        double source, output;
    } cases[] = {
        {"30", "25", 30.0, 25.0},
        {"30", "24", 30.0, 24.0},
        {"30", "50", 30.0, 50.0},
        {"30", "30000/1001", 30.0, 29.97},
        {"30000/1001", "25", 29.97, 25.0},
        {"25", "60", 25.0, 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 to %2").arg(c.sourceRate, c.outputRate).toStdString());
        const std::vector<int> up = filtered(c.sourceRate, c.outputRate, "up");
        ASSERT_GE(up.size(), 60u) << "ffmpeg (scripts/install-deps.sh) failed";
        std::vector<int> ours;
        for (int k = 0; k < int(up.size()); ++k)
            ours.push_back(renderSourceFrame(k, c.source, c.output));
        EXPECT_EQ(ours, up);
        if (QString(c.outputRate) == "25")
            EXPECT_NE(filtered(c.sourceRate, c.outputRate, "near"), up);
    }
}

TEST(RenderPlan, ARenderCutShortNamesTheVideoAndWhereItEnds)
{
    struct Case
    {
        qint64 begin, end;
        float fps;
        double outputRate;
        int minAvailable;
        const char* note;
    } cases[] = {
        {0, 3000, 30.0f, 30.0, 33, "The video 'c.avi' ends before the selection does: the render ends at frame 33 of 90, at 1.100 s."},
        {1000, 3000, 25.0f, 25.0, 40, "The video 'c.avi' ends before the selection does: the render ends at frame 15 of 50, at 1.600 s."},
        // Counted in the output's frames: 1.1 s of 3 s at 25 fps, 27.5 frames begun of 75.
        {0, 3000, 30.0f, 25.0, 33, "The video 'c.avi' ends before the selection does: the render ends at frame 28 of 75, at 1.100 s."},
        {0, 3000, 30.0f, 60.0, 33, "The video 'c.avi' ends before the selection does: the render ends at frame 66 of 180, at 1.100 s."},
        {0, 3000, 30.0f, 30.0, 90, ""},         // the whole selection
        {0, 3000, 30.0f, 25.0, 2147483647, ""},
        {2000, 3000, 30.0f, 30.0, 40, ""},      // nothing rendered: the render fails with its own message
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderCutShortNote(renderFrameRange(c.begin, c.end, c.fps, c.minAvailable), c.fps, c.outputRate,
                                     "c.avi"),
                  QString::fromUtf8(c.note))
            << c.begin << " " << c.minAvailable << " " << c.outputRate;
}

// At another rate than the source's the output covers the source's time: frame k shows the last
// source frame at or before k / rate (the frame times worked out by hand), and there are as many
// frames as begin inside the source frames' time.
TEST(RenderPlan, AnOutputRateCoversTheSourceTime)
{
    struct Case
    {
        double source, output;
        int sourceFrames, outputFrames;
        std::vector<int> shown;
    } cases[] = {
        {30.0, 30.0, 78, 78, {0, 1, 2, 3, 4, 5, 6}},
        {30.0, 25.0, 78, 65, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12}},        // 1.2 k
        {30.0, 24.0, 78, 63, {0, 1, 2, 3, 5, 6, 7, 8, 10}},               // 1.25 k; 62.4 frames
        {30.0, 50.0, 78, 130, {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 6}},         // 0.6 k
        {30.0, 15.0, 27, 14, {0, 2, 4, 6}},
        {25.0, 30.0, 50, 60, {0, 0, 1, 2, 3, 4, 5, 5, 6}},                // 5 k / 6
        {30000.0 / 1001.0, 30000.0 / 1001.0, 900, 900, {0, 1, 2, 3}},
        // 29.97 fps at 30: frame 1 of the output (33.333 ms) comes before source frame 1 (33.367).
        {30000.0 / 1001.0, 30.0, 900, 901, {0, 0, 1, 2, 3}},
        {30.0, 0.0, 78, 78, {0, 1, 2}},                                  // no rate: one for one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.output);
        EXPECT_EQ(renderOutputFrameCount(c.sourceFrames, c.source, c.output), c.outputFrames);
        std::vector<int> shown;
        for (int k = 0; k < int(c.shown.size()); ++k)
            shown.push_back(renderSourceFrame(k, c.source, c.output));
        EXPECT_EQ(shown, c.shown);
        // The last output frame shows the last source frame or one just before it, never one past.
        const int last = renderSourceFrame(c.outputFrames - 1, c.source, c.output);
        EXPECT_LT(last, c.sourceFrames);
        EXPECT_GE(last, c.sourceFrames - 1 - int(c.source / (c.output > 0.0 ? c.output : c.source)));
    }
}

TEST(RenderPlan, DeviceAndBlendProcess)
{
    struct Case
    {
        bool gpu, pictures;
        int depth, width, height;
        bool oneVideo;
        int blend, type;
    } cases[] = {
        {true, false, 16, 9000, 9000, false, 2, 3},  // a video is always tried on the GPU
        {true, true, 8, 8192, 8192, false, 1, 2},
        {true, true, 16, 1024, 512, false, 2, 0},    // 16-bit pictures
        {true, true, 8, 8193, 512, false, 2, 0},     // wider than 8192
        {true, true, 8, 1024, 8193, false, 2, 0},
        {true, false, 8, 1024, 512, false, 0, 1},    // no blend
        {true, false, 8, 1024, 512, false, 3, 0},    // Poisson
        {true, false, 8, 1024, 512, true, 3, 5},     // one video
        {false, false, 8, 1024, 512, false, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderBlendType(c.gpu, c.pictures, c.depth, c.width, c.height, c.oneVideo, c.blend), c.type)
            << c.pictures << " " << c.depth << " " << c.width << "x" << c.height << " blend " << c.blend;
}

TEST(RenderPlan, StartTimeCodeMovesOnWithCarries)
{
    auto code = [](int h, int m, int s, int f, int rate = 0) {
        StartTimeCode c = label(h, m, s, f, rate, false);
        c.name = QStringLiteral("source");
        c.value = 7;
        return c;
    };
    struct Case
    {
        StartTimeCode source;
        qint64 firstFrame;
        float fps;
        int h, m, s, f;
    } cases[] = {
        {code(10, 0, 0, 0), 37, 25.0f, 10, 0, 1, 12},
        {code(10, 0, 59, 20), 37, 25.0f, 10, 1, 1, 7},
        {code(10, 59, 59, 24, 25), 1, 25.0f, 11, 0, 0, 0},
        {code(23, 59, 59, 29), 1, 30.0f, 0, 0, 0, 0},     // past midnight
        {code(1, 0, 0, 0), 45, 30.0f, 1, 0, 1, 15},
        // Two days later: the codes count drop frame (bit 0 of 7), 2589408 labels a day.
        {code(1, 0, 0, 0), 2 * 2589408 + 3, 30.0f, 1, 0, 0, 3},
    };
    for (const Case& c : cases) {
        StartTimeCode out;
        ASSERT_TRUE(renderStartTimeCode(c.source, c.firstFrame, c.fps, c.fps, out));
        EXPECT_EQ(QString("%1:%2:%3:%4").arg(out.hours).arg(out.minutes).arg(out.seconds).arg(out.frames),
                  QString("%1:%2:%3:%4").arg(c.h).arg(c.m).arg(c.s).arg(c.f));
        EXPECT_TRUE(out.name.isEmpty());
        EXPECT_EQ(out.value, 7);
    }
    StartTimeCode out;
    EXPECT_FALSE(renderStartTimeCode(code(0, 0, 0, 12), 37, 25.0f, 25.0, out));
}

// A drop-frame start code moves on by drop-frame counting: the labels ;00 and ;01 (;00 to ;03 at
// 60) of every minute but each tenth do not exist and are stepped over, and the moved code is
// written and read back as the same label by the MOV writer and reader at the output's rate.
TEST(RenderPlan, DropFrameStartTimeCodeSkipsTheDroppedLabels)
{
    struct Case
    {
        int h, m, s, f;
        int rate;
        bool drop;
        int frames; // moved on by
        int eh, em, es, ef;
    } cases[] = {
        {0, 0, 59, 28, 30, true, 2, 0, 1, 0, 2},
        {0, 0, 59, 29, 30, true, 1, 0, 1, 0, 2},
        {0, 1, 0, 2, 30, true, 1798, 0, 2, 0, 2},      // a dropped minute holds 1798 frames
        {10, 0, 0, 0, 30, true, 1800, 10, 1, 0, 2},    // a tenth minute 1800
        {0, 9, 59, 29, 30, true, 1, 0, 10, 0, 0},      // each tenth minute keeps ;00 and ;01
        {0, 9, 59, 28, 30, true, 3, 0, 10, 0, 1},
        {0, 10, 0, 0, 30, true, 2, 0, 10, 0, 2},
        {0, 19, 59, 29, 30, true, 17982, 0, 29, 59, 29}, // ten minutes of drop frame
        {1, 59, 59, 29, 30, true, 1, 2, 0, 0, 0},
        {23, 59, 59, 29, 30, true, 3, 0, 0, 0, 2},    // past midnight
        {0, 0, 59, 58, 60, true, 2, 0, 1, 0, 4},
        {0, 0, 59, 59, 60, true, 5, 0, 1, 0, 8},
        {0, 9, 59, 59, 60, true, 1, 0, 10, 0, 0},
        {0, 0, 59, 28, 30, false, 2, 0, 1, 0, 0},     // without drop frame every label exists
        {0, 0, 59, 24, 25, true, 1, 0, 1, 0, 0},      // no drop-frame counting at 25
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString from = QStringLiteral("%1:%2:%3;%4 at %5 + %6").arg(c.h).arg(c.m).arg(c.s).arg(c.f).arg(c.rate).arg(c.frames);
        SCOPED_TRACE(from.toStdString());
        const StartTimeCode source = label(c.h, c.m, c.s, c.f, c.rate, c.drop);
        // The render's rate: 29.97, 59.94, 25.
        const float fps = c.rate % 30 == 0 ? float(c.rate * 1000.0 / 1001.0) : float(c.rate);
        StartTimeCode out;
        ASSERT_TRUE(renderStartTimeCode(source, c.frames, fps, fps, out));
        const auto expected = std::make_tuple(c.eh, c.em, c.es, c.ef);
        EXPECT_EQ(std::make_tuple(int(out.hours), int(out.minutes), int(out.seconds), int(out.frames)), expected);
        EXPECT_EQ(out.value, source.value);

        StartTimeCode back;
        ASSERT_NO_FATAL_FAILURE(writeAndReadBack(dir.filePath("timecode.mov"), 1001, 30000, out, double(fps), back));
        EXPECT_EQ(std::make_tuple(int(back.hours), int(back.minutes), int(back.seconds), int(back.frames)), expected);
        EXPECT_EQ(back.value, c.drop && c.rate % 30 == 0 ? 1 : 0);
    }
}

// At another output rate the moved label's frames are those of its second at the output's rate
// (truncated), the rate the output's time code track is written at, and the writer and reader
// give the label back as it is at that rate; a drop-frame label stays one between 30 and 60.
TEST(RenderPlan, StartTimeCodeCountsTheOutputRatesFrames)
{
    struct Case
    {
        int h, m, s, f;
        int rate; // the source code's, 0 when it gives none
        bool drop;
        qint64 firstFrame;
        float fps;         // the clips'
        double outputRate; // 0: none known
        int eh, em, es, ef;
    } cases[] = {
        {10, 0, 0, 0, 30, false, 57, 30.0f, 25.0, 10, 0, 1, 22},   // 1.9 s: 0.9 x 25
        {10, 0, 0, 0, 30, false, 57, 30.0f, 24.0, 10, 0, 1, 21},
        {10, 0, 0, 0, 30, false, 57, 30.0f, 50.0, 10, 0, 1, 45},
        {10, 0, 0, 0, 30, false, 57, 30.0f, 30.0, 10, 0, 1, 27},
        {10, 0, 0, 0, 30, false, 57, 30.0f, 0.0, 10, 0, 1, 27},
        {10, 0, 0, 0, 0, false, 57, 30.0f, 30000.0 / 1001.0, 10, 0, 1, 27},
        {10, 0, 0, 0, 0, false, 29, 30.0f, 60.0, 10, 0, 0, 58},
        {10, 0, 0, 12, 25, false, 13, 25.0f, 30.0, 10, 0, 1, 0},
        {10, 0, 0, 12, 25, false, 12, 25.0f, 30.0, 10, 0, 0, 28},   // 24 / 25 x 30 = 28.8
        {0, 0, 59, 20, 30, true, 10, 29.97f, 60000.0 / 1001.0, 0, 1, 0, 4},
        {0, 0, 59, 59, 60, true, 5, 59.94f, 30000.0 / 1001.0, 0, 1, 0, 4},
        {0, 0, 59, 20, 30, true, 10, 29.97f, 25.0, 0, 1, 0, 1},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString from = QStringLiteral("%1:%2:%3:%4 at %5 + %6 to %7 fps")
                                 .arg(c.h).arg(c.m).arg(c.s).arg(c.f).arg(c.rate).arg(c.firstFrame).arg(c.outputRate);
        SCOPED_TRACE(from.toStdString());
        const StartTimeCode source = label(c.h, c.m, c.s, c.f, c.rate, c.drop);
        StartTimeCode out;
        ASSERT_TRUE(renderStartTimeCode(source, c.firstFrame, c.fps, c.outputRate, out));
        const auto expected = std::make_tuple(c.eh, c.em, c.es, c.ef);
        EXPECT_EQ(std::make_tuple(int(out.hours), int(out.minutes), int(out.seconds), int(out.frames)), expected);
        if (!(c.outputRate > 0.0))
            continue;
        StartTimeCode back;
        ASSERT_NO_FATAL_FAILURE(writeAndReadBack(dir.filePath("timecode.mov"), 1, 25, out, c.outputRate, back));
        EXPECT_EQ(std::make_tuple(int(back.hours), int(back.minutes), int(back.seconds), int(back.frames)), expected);
        const int outputFrames = int(c.outputRate + 0.5);
        EXPECT_EQ(back.value, c.drop && outputFrames % 30 == 0 ? 1 : 0);
    }
}

TEST(RenderPlan, SphericalTextAndPictureNames)
{
    const QByteArray xml = sphericalV1Xml(QStringLiteral("Velmora <Video> 1.9"), 3);
    EXPECT_EQ(xml,
              QByteArray("<?xml version=\"1.0\"?>\n"
                         "<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                         "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
                         "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
                         "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
                         "  <GSpherical:StitchingSoftware>Velmora &lt;Video&gt; 1.9</GSpherical:StitchingSoftware>\n"
                         "  <GSpherical:SourceCount>3</GSpherical:SourceCount>\n"
                         "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n"
                         "</rdf:SphericalVideo>"));
    EXPECT_EQ(renderPictureName(QStringLiteral("/out/"), 1234, QStringLiteral("jpg")), QStringLiteral("/out/001234.jpg"));
    EXPECT_EQ(renderPictureName(QStringLiteral("/out/"), 0, QStringLiteral("tif")), QStringLiteral("/out/000000.tif"));
}

} // namespace
