// The arithmetic of a video render: frame ranges with delays and short videos, the frames an
// output rate keeps or skips, the device and blend process, the start time code, the V1 text
// and the picture names.

#include "jobs/RenderPlan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vexan::MovParserLib::StartTimeCode;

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

TEST(RenderPlan, HalfTheSourceRateKeepsEveryOtherFrame)
{
    std::vector<int> kept;
    int done = 0;
    for (int i = 0; i < 7; ++i)
        if (renderKeepsFrame(0.5f, i, done)) {
            kept.push_back(i);
            ++done;
        }
    EXPECT_EQ(kept, (std::vector<int>{0, 2, 4, 6}));

    // The GPU's skipping mode gives the same outputs: each render skips framesToSkip frames.
    EXPECT_EQ(framesToSkip(0.5f, 0, 0), 1);
    EXPECT_EQ(framesToSkip(1.0f, 5, 5), 0);
    EXPECT_EQ(framesToSkip(1.0f, 0, 0), 0);
    EXPECT_EQ(framesToSkip(0.25f, 0, 0), 3);
    EXPECT_EQ(framesToSkip(0.0f, 0, 0), 0);
    std::vector<int> skipped;
    done = 0;
    for (int i = 0, skip = 0; i < 7; ++i) {
        if (skip == 0) {
            skip = framesToSkip(0.5f, done, i);
            skipped.push_back(i);
            ++done;
        } else {
            --skip;
        }
    }
    EXPECT_EQ(skipped, kept);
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
        StartTimeCode c;
        c.hours = quint8(h);
        c.minutes = quint8(m);
        c.seconds = quint8(s);
        c.frames = quint8(f);
        c.framesPerSecond = rate;
        c.name = QStringLiteral("source");
        c.value = 7;
        return c;
    };
    struct Case
    {
        StartTimeCode source;
        qint64 begin, delay;
        float fps;
        int h, m, s, f;
    } cases[] = {
        {code(10, 0, 0, 0), 1500, 0, 25.0f, 10, 0, 1, 12},
        {code(10, 0, 59, 20), 1500, 0, 25.0f, 10, 1, 1, 7},
        {code(10, 59, 59, 24, 25), 40, 0, 25.0f, 11, 0, 0, 0},
        {code(23, 59, 59, 29), 34, 0, 30.0f, 0, 0, 0, 0},   // past midnight
        {code(1, 0, 0, 0), 1000, 500, 30.0f, 1, 0, 1, 15},  // the first video's delay counts
    };
    for (const Case& c : cases) {
        StartTimeCode out;
        ASSERT_TRUE(renderStartTimeCode(c.source, c.begin, c.delay, c.fps, out));
        EXPECT_EQ(QString("%1:%2:%3:%4").arg(out.hours).arg(out.minutes).arg(out.seconds).arg(out.frames),
                  QString("%1:%2:%3:%4").arg(c.h).arg(c.m).arg(c.s).arg(c.f));
        EXPECT_TRUE(out.name.isEmpty());
        EXPECT_EQ(out.value, 7);
    }
    StartTimeCode out;
    EXPECT_FALSE(renderStartTimeCode(code(0, 0, 0, 12), 1500, 0, 25.0f, out));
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
