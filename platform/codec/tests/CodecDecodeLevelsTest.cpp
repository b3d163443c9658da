// Every source format reaches the pipe's frames with the same levels: a picture of flat colour
// bars of known RGB values is encoded by ffmpeg in 8-bit and 10-bit 4:2:0, 4:2:2 and 4:4:4,
// H.264 and HEVC, TV-range and full-range (MJPEG), and each bar decodes to the full-range BT.601
// values of its colour, and back to its colour through the layer's converter.

#include "ZCodecDecodePipe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Kept even, and a multiple of four, so the margins below halve cleanly in the chroma planes: 16
// columns off each side of a bar leave 32 luma columns and 16 chroma columns.
constexpr int kBar = 64;    // width of a bar
constexpr int kHeight = 64; // of the picture
struct Rgb
{
    int r, g, b;
};
// Black and white pin the ends of the range. Pure red and pure blue push a chroma value to 255.5,
// just past what a byte holds, which is why the expected values are clamped.
const Rgb kBars[] = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                     {0, 255, 0},   {0, 0, 255},     {40, 200, 160},  {230, 120, 30}};
constexpr int kBarCount = int(sizeof kBars / sizeof kBars[0]);

// True only when ffmpeg ran and exited with code 0. If it cannot be started, output is left
// untouched, so a failure may come with an empty message.
bool ffmpeg(const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    // The wait below has no time limit, so ffmpeg must not stop for an answer: -y overwrites
    // without asking and -nostdin keeps it off the console.
    p.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args);
    if (!p.waitForFinished(-1))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The mean of a rectangle of a plane.
double meanOf(const CodecFrame& f, int plane, int x0, int y0, int x1, int y1)
{
    // Coordinates are in the plane's own samples, end exclusive, so callers halve them for chroma.
    // The rectangle must not be empty, as its area is the divisor.
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += f.plane(plane)[size_t(y) * size_t(f.stride(plane)) + size_t(x)];
    return sum / double((x1 - x0) * (y1 - y0));
}

class CodecDecodeLevels : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/levels-XXXXXX"));
        QFile ppm(dir->filePath("bars.ppm"));
        ASSERT_TRUE(ppm.open(QIODevice::WriteOnly));
        QByteArray bytes = QByteArray("P6\n") + QByteArray::number(kBar * kBarCount) + " " + QByteArray::number(kHeight)
                           + "\n255\n";
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kBar * kBarCount; ++x) {
                const Rgb& c = kBars[x / kBar];
                bytes.append(char(c.r)).append(char(c.g)).append(char(c.b));
            }
        // The file is flushed and closed as ppm leaves scope, before a test hands it to ffmpeg.
        ppm.write(bytes);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QTemporaryDir* dir;
};

QTemporaryDir* CodecDecodeLevels::dir = nullptr;

TEST_F(CodecDecodeLevels, EverySourceFormatGivesTheFullRangeLevelsOfItsColours)
{
    struct Case
    {
        const char* name;
        QStringList encode;
    };
    // A very low crf keeps the coding loss small against the tolerance of one level.
    const QStringList x264{"-c:v", "libx264", "-crf", "4"};
    const QStringList x265{"-c:v", "libx265", "-crf", "4", "-x265-params", "log-level=error"};
    const Case cases[] = {
        {"h264-420-8.mp4", x264 + QStringList{"-pix_fmt", "yuv420p"}},
        {"h264-420-10.mp4", x264 + QStringList{"-pix_fmt", "yuv420p10le"}},
        {"h264-422-8.mp4", x264 + QStringList{"-pix_fmt", "yuv422p"}},
        {"h264-422-10.mp4", x264 + QStringList{"-pix_fmt", "yuv422p10le"}},
        {"h264-444-8.mp4", x264 + QStringList{"-pix_fmt", "yuv444p"}},
        {"hevc-420-10.mp4", x265 + QStringList{"-pix_fmt", "yuv420p10le"}},
        {"hevc-422-10.mp4", x265 + QStringList{"-pix_fmt", "yuv422p10le"}},
        {"mjpeg-422.avi", QStringList{"-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj422p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir->filePath(c.name);
        QString why;
        // -loop repeats the still picture without end; -frames:v is what stops the encode.
        ASSERT_TRUE(ffmpeg(QStringList{"-loop", "1", "-framerate", "30", "-i", dir->filePath("bars.ppm"), "-frames:v",
                                       "3"} + c.encode + QStringList{path}, &why))
            << why.toStdString();
        std::string error;
        auto pipe = CodecDecodePipe::create(path.toStdString(), false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->selectVideoStream(0), 0) << pipe->errorText();
        ASSERT_EQ(pipe->seek(0, 0), 0);
        ASSERT_EQ(pipe->decodeNextFrame(), 0) << pipe->errorText();
        const CodecFrame& f = pipe->frame();
        // Checked before any plane is read: the chroma rectangles below assume both dimensions
        // halved, for 4:2:2 and 4:4:4 sources too.
        ASSERT_EQ(f.fourCC(), codecPixelCode("I420"));
        ASSERT_EQ(f.width(), kBar * kBarCount);

        CodecColorConverter toBgr(codecPixelCode("BGR3"));
        CodecFrame bgr;
        ASSERT_TRUE(toBgr.convert(f, bgr)) << toBgr.errorText();
        for (int i = 0; i < kBarCount; ++i) {
            SCOPED_TRACE(i);
            const Rgb& rgb = kBars[i];
            // Full-range BT.601, as the frames promise.
            const double y = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
            // The divisors are 2 x (1 - 0.114) and 2 x (1 - 0.299). Pure red has y = 76.245, so cb
            // is about 84.97 and cr is 255.5, clamped to 255.
            const double cb = 128.0 + (rgb.b - y) / 1.772;
            const double cr = 128.0 + (rgb.r - y) / 1.402;
            // The bar's middle, away from the chroma that its neighbours share.
            const int x0 = i * kBar + 16, x1 = (i + 1) * kBar - 16;
            // Bar 1 is read over luma columns 80 to 111 and chroma columns 40 to 55.
            EXPECT_NEAR(meanOf(f, 0, x0, 16, x1, kHeight - 16), std::clamp(y, 0.0, 255.0), 1.0);
            EXPECT_NEAR(meanOf(f, 1, x0 / 2, 8, x1 / 2, kHeight / 2 - 8), std::clamp(cb, 0.0, 255.0), 1.0);
            EXPECT_NEAR(meanOf(f, 2, x0 / 2, 8, x1 / 2, kHeight / 2 - 8), std::clamp(cr, 0.0, 255.0), 1.0);
            // BGR3: one plane of blue, green, red.
            double sum[3] = {0.0, 0.0, 0.0};
            // Counts pixels, not bytes: 32 x 32 = 1024 for each bar, the divisor of all three
            // sums.
            int n = 0;
            for (int yy = 16; yy < kHeight - 16; ++yy)
                for (int x = x0; x < x1; ++x, ++n)
                    for (int k = 0; k < 3; ++k)
                        sum[k] += bgr.plane(0)[size_t(yy) * size_t(bgr.stride(0)) + size_t(x) * 3 + size_t(k)];
            // Wider than for the planes, because conversion magnifies chroma errors: one level of
            // Cb moves blue by 1.772.
            EXPECT_NEAR(sum[0] / n, rgb.b, 2.0);
            EXPECT_NEAR(sum[1] / n, rgb.g, 2.0);
            EXPECT_NEAR(sum[2] / n, rgb.r, 2.0);
        }
    }
}

} // namespace
