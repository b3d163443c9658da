// The decode pipe's frames are the stream's pictures at their times, whatever the container's
// header says of them: H.264 in AVI (whose header gives the rate and count of its muxer's clock
// with reordered frames, and an empty chunk for a dropped frame), MPEG-2 in a program stream
// (which starts late and indexes nothing). Each clip is made from one of the rig's clips and
// compared with that clip's MP4, picture by picture, read in order and by seeks.

#include "ZCodecDecodePipe.h"
#include "ZCodecIndex.h"
#include "ZCodecProbe.h"
#include "CodecTestPictures.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using codectest::ffmpeg;
using codectest::Luma;
using codectest::lumaOf;
using codectest::psnr;

const QString kRigClip = QDir::cleanPath(QStringLiteral(ZEVRA_TEST_DATA "/../../../../samples/video/rig/rig1.mp4"));
constexpr int kFrames = 45; // 1.5 s at 30 frames a second

class CodecDecodeTiming : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const QString ref = dir->filePath("ref.mp4");
        // The reference: the rig clip's first 1.5 s with B-frames and sound, as the rig's are.
        ffmpeg({"-i", kRigClip, "-t", "1.5", "-c:v", "libx264", "-crf", "16", "-g", "15", "-c:a", "aac", ref});
        ffmpeg({"-i", ref, "-c", "copy", dir->filePath("copy.avi")});
        ffmpeg({"-i", ref, "-c:v", "mpeg2video", "-q:v", "2", "-g", "12", "-c:a", "mp2", dir->filePath("ps.mpg")});
        auto pipe = CodecDecodePipe::create(ref.toStdString(), false);
        ASSERT_TRUE(pipe);
        ASSERT_EQ(pipe->selectVideoStream(0), 0);
        ASSERT_EQ(pipe->seek(0, 0), 0);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(pipe->decodeNextFrame(), 0) << "reference frame " << i;
            reference.push_back(lumaOf(*pipe));
        }
        EXPECT_NE(pipe->decodeNextFrame(), 0);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
        reference.clear();
    }

    static QTemporaryDir* dir;
    static std::vector<Luma> reference;
};

QTemporaryDir* CodecDecodeTiming::dir = nullptr;
std::vector<Luma> CodecDecodeTiming::reference;

TEST_F(CodecDecodeTiming, EveryPictureAtItsTimeWithTheStreamsCountAndRate)
{
    struct Case
    {
        const char* file;
        double minPsnr; // of the clip's own encoding against the reference
    };
    const Case cases[] = {{"copy.avi", 90.0}, {"ps.mpg", 34.0}, {"ref.mp4", 90.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir->filePath(c.file).toStdString();
        CodecProbeResult probe;
        ASSERT_TRUE(codecProbeFile(path, 0, probe));
        EXPECT_EQ(probe.frameCount, kFrames);
        EXPECT_DOUBLE_EQ(probe.frameRate, 30.0);

        std::string error;
        auto pipe = CodecDecodePipe::create(path, false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->selectVideoStream(0), 0) << pipe->errorText();
        EXPECT_EQ(pipe->frameCount(0), kFrames);
        int num = 0, den = 0;
        ASSERT_TRUE(pipe->frameRate(0, num, den));
        EXPECT_EQ(num, 30);
        EXPECT_EQ(den, 1);

        // In order: each picture is the reference's of its number, closer to it than to either
        // neighbour's, and the stream ends after the last.
        ASSERT_EQ(pipe->seek(0, 0), 0);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(pipe->decodeNextFrame(), 0) << "frame " << i << ": " << pipe->errorText();
            EXPECT_EQ(pipe->currentFrame(), i);
            const Luma luma = lumaOf(*pipe);
            const double own = psnr(luma, reference[size_t(i)]);
            EXPECT_GE(own, c.minPsnr) << "frame " << i;
            for (int n : {i - 1, i + 1})
                if (n >= 0 && n < kFrames)
                    EXPECT_LT(psnr(luma, reference[size_t(n)]), own - 1.5) << "frame " << i;
        }
        EXPECT_EQ(pipe->decodeNextFrame(), AVERROR_EOF);

        // By seeks, back and forth, across groups of pictures and to both ends.
        for (int i : {44, 3, 27, 0, 40, 13, 14, 12, 1, 30, 44, 29}) {
            ASSERT_EQ(pipe->seek(i, 0), 0);
            ASSERT_EQ(pipe->decodeNextFrame(), 0) << "seek to " << i << ": " << pipe->errorText();
            EXPECT_EQ(pipe->currentFrame(), i);
            EXPECT_GE(psnr(lumaOf(*pipe), reference[size_t(i)]), c.minPsnr) << "seek to " << i;
        }
        ASSERT_EQ(pipe->seek(kFrames, 0), 0);
        EXPECT_NE(pipe->decodeNextFrame(), 0);
    }
}

// A rate given as a number is taken as a fraction: the NTSC rates k x 1000 / 1001 (within a
// thousandth) exactly, the others in thousandths, whole ones too.
TEST(CodecRateFraction, NtscRatesExactlyOthersInThousandths)
{
    const struct
    {
        double fps;
        int64_t num, den;
    } cases[] = {
        {29.97, 30000, 1001},     {30000.0 / 1001.0, 30000, 1001}, {23.976, 24000, 1001},
        {59.94, 60000, 1001},     {119.88, 120000, 1001},          {25.0, 25000, 1000},
        {30.0, 30000, 1000},      {12.5, 12500, 1000},             {29.9, 29900, 1000},
        {29.972, 29972, 1000},
    };
    for (const auto& c : cases) {
        int64_t num = 0, den = 0;
        codecRateFraction(c.fps, &num, &den);
        EXPECT_EQ(std::make_pair(num, den), std::make_pair(c.num, c.den)) << c.fps;
    }
}

} // namespace
