// Clips whose frames do not all last one step, as real recordings come: joined with "-c copy"
// (each join a few milliseconds off the step), with dropped frames whose times are kept (a
// phone's variable rate), with a pause in their times, with two pictures of one time, and a
// join of parts of slightly different rates. Their rate is the step most frames last, their
// frames the slotCount of that rate from the first picture to the last, and each slot shows the
// picture ffmpeg's own fps filter gives for that time, read in order and by seeks.

#include "ZCodecDecodePipe.h"
#include "ZCodecProbe.h"
#include "CodecTestPictures.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using codectest::ffmpeg;
using codectest::Luma;
using codectest::lumaOf;
using codectest::psnr;

const QString kRigClip = QDir::cleanPath(QStringLiteral(ZEVRA_TEST_DATA "/../../../../samples/video/rig/rig1.mp4"));

QString ffprobe(const QStringList& args)
{
    QProcess p;
    p.start("ffprobe", QStringList{"-v", "error"} + args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// ffmpeg's pictures of the clip at `rate` frames a second (its fps filter: each slot shows the
// last picture whose time rounds to it or before), full-range luma.
std::vector<Luma> ffmpegSlots(const QString& clip, const QString& raw, const QString& rate, int side)
{
    ffmpeg({"-i", clip, "-map", "0:v", "-vf",
            QStringLiteral("fps=%1,scale=out_range=pc,format=gray").arg(rate), "-f", "rawvideo", raw});
    QFile f(raw);
    std::vector<Luma> pictures;
    if (!f.open(QIODevice::ReadOnly))
        return pictures;
    const QByteArray all = f.readAll();
    const size_t size = size_t(side) * size_t(side);
    for (size_t at = 0; at + size <= size_t(all.size()); at += size)
        pictures.emplace_back(reinterpret_cast<const uint8_t*>(all.constData()) + at,
                           reinterpret_cast<const uint8_t*>(all.constData()) + at + size);
    return pictures;
}

class CodecDecodeSlots : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const QString ref = dir->filePath("ref.mp4");
        // Half a second of the rig clip (15 frames at 30 a second) with B-frames and sound.
        ffmpeg({"-i", kRigClip, "-t", "0.5", "-vf", "scale=160:160", "-c:v", "libx264", "-crf", "16", "-g", "8",
                "-c:a", "aac", ref});
        // Joined to itself: the sound's length places the second part a few milliseconds late.
        ffmpeg({"-stream_loop", "1", "-i", ref, "-c", "copy", dir->filePath("join.mp4")});
        // Every 7th frame dropped, the others keeping their times.
        const QString drop = "select=not(eq(mod(n\\,7)\\,6))";
        ffmpeg({"-i", ref, "-vf", drop, "-fps_mode", "vfr", "-c:v", "libx264", "-crf", "16", "-g", "8", "-c:a", "copy",
                dir->filePath("drop.mp4")});
        ffmpeg({"-i", dir->filePath("drop.mp4"), "-c", "copy", dir->filePath("drop.mov")});
        ffmpeg({"-i", ref, "-vf", drop, "-fps_mode", "vfr", "-c:v", "mjpeg", "-q:v", "2", "-an",
                dir->filePath("drop.avi")});
        ffmpeg({"-i", ref, "-vf", drop, "-fps_mode", "vfr", "-c:v", "libx264", "-crf", "16", "-g", "8", "-an",
                dir->filePath("drop.mkv")});
        // A pause of half a second after frame 8.
        ffmpeg({"-i", ref, "-vf", "setpts=PTS+gte(N\\,8)*0.5/TB", "-fps_mode", "vfr", "-c:v", "libx264", "-crf",
                "16", "-g", "8", "-an", dir->filePath("gap.mp4")});
        // Frames 4 and 5 of one time, the slot after them without a picture (the times set in
        // the container: an encoder refuses them).
        ffmpeg({"-i", ref, "-c:v", "mjpeg", "-q:v", "2", "-an", dir->filePath("even.mkv")});
        ffmpeg({"-i", dir->filePath("even.mkv"), "-c", "copy", "-bsf:v",
                "setts=pts=if(eq(N\\,5)\\,PREV_OUTPTS\\,PTS):dts=if(eq(N\\,5)\\,PREV_OUTDTS\\,DTS)",
                dir->filePath("dup.mkv")});
        // Re-encoded into AVI without B-frames beside its sound: ffmpeg leaves the slot after the
        // first picture empty.
        ffmpeg({"-i", ref, "-c:v", "libx264", "-crf", "16", "-bf", "0", "-c:a", "copy", dir->filePath("bf0.avi")});
        // Half a second at 30 then a second at 30000/1001 frames a second (steps of 512 and 513
        // ticks), joined by the concat demuxer with -c copy: most frames last 512 ticks.
        ffmpeg({"-i", kRigClip, "-t", "1", "-vf", "scale=160:160", "-r", "30000/1001", "-c:v", "libx264", "-crf",
                "16", "-g", "8", "-an", "-video_track_timescale", "15360", dir->filePath("ntsc.mp4")});
        ffmpeg({"-i", ref, "-an", "-c", "copy", "-video_track_timescale", "15360", dir->filePath("pal.mp4")});
        QFile list(dir->filePath("list.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("file 'pal.mp4'\nfile 'ntsc.mp4'\n");
        list.close();
        ffmpeg({"-f", "concat", "-safe", "0", "-i", dir->filePath("list.txt"), "-c", "copy", dir->filePath("mixed.mp4")});
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static QTemporaryDir* dir;
};

QTemporaryDir* CodecDecodeSlots::dir = nullptr;

TEST_F(CodecDecodeSlots, EverySlotShowsThePictureOfItsTime)
{
    struct Case
    {
        const char* file;
        int rateNum;
        int rateDen;
        int slotCount;    // the clip's slotCount at that rate, from how it was made
        int pictures; // the clip's pictures
        int times;    // their distinct times
    };
    const Case cases[] = {
        {"join.mp4", 30, 1, 30, 30, 30}, {"drop.mp4", 30, 1, 15, 13, 13}, {"drop.mov", 30, 1, 15, 13, 13},
        {"drop.avi", 30, 1, 15, 13, 13}, {"drop.mkv", 30, 1, 15, 13, 13}, {"gap.mp4", 30, 1, 30, 15, 15},
        {"dup.mkv", 30, 1, 15, 15, 14},  {"bf0.avi", 30, 1, 16, 15, 15},  {"mixed.mp4", 30, 1, 0, 45, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString clip = dir->filePath(c.file);
        const std::string path = clip.toStdString();
        // The fixture is what it says: ffprobe counts its pictures.
        const QString counted = ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                         "stream=nb_read_frames", "-of", "default=nw=1:nk=1", clip});
        EXPECT_EQ(counted.toInt(), c.pictures);
        QStringList times = ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pts,dts", "-of", "csv=p=0", clip})
                                .split('\n', Qt::SkipEmptyParts);
        for (QString& t : times)
            t = t.section(',', 0, 0) == "N/A" ? t.section(',', 1, 1) : t.section(',', 0, 0);
        times.removeDuplicates();
        EXPECT_EQ(times.size(), c.times);

        std::string error;
        auto pipe = CodecDecodePipe::create(path, false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->selectVideoStream(0), 0) << pipe->errorText();
        int num = 0, den = 0;
        ASSERT_TRUE(pipe->frameRate(0, num, den));
        EXPECT_EQ(num, c.rateNum);
        EXPECT_EQ(den, c.rateDen);
        const int64_t count = pipe->frameCount(0);
        if (c.slotCount > 0)
            EXPECT_EQ(count, c.slotCount);
        CodecProbeResult probe;
        ASSERT_TRUE(codecProbeFile(path, 0, probe));
        EXPECT_EQ(probe.frameCount, count);
        EXPECT_DOUBLE_EQ(probe.frameRate, double(c.rateNum) / c.rateDen);

        const std::vector<Luma> truth = ffmpegSlots(
            clip, dir->filePath(QStringLiteral("%1.gray").arg(c.file)), QStringLiteral("%1/%2").arg(c.rateNum).arg(c.rateDen), 160);
        ASSERT_GE(int64_t(truth.size()), count);

        // Frame i is ffmpeg's slot i: closer to it than to any slot showing another picture.
        const auto isSlot = [&truth](const Luma& luma, int64_t i, double& own) {
            own = psnr(luma, truth[size_t(i)]);
            for (size_t j = 0; j < truth.size(); ++j)
                if (psnr(truth[j], truth[size_t(i)]) < 50.0 && psnr(luma, truth[j]) >= own - 1.0)
                    return false;
            return own >= 38.0;
        };
        ASSERT_EQ(pipe->seek(0, 0), 0);
        for (int64_t i = 0; i < count; ++i) {
            ASSERT_EQ(pipe->decodeNextFrame(), 0) << "frame " << i << ": " << pipe->errorText();
            EXPECT_EQ(pipe->currentFrame(), i);
            double own = 0.0;
            EXPECT_TRUE(isSlot(lumaOf(*pipe), i, own)) << "frame " << i << " (" << own << " dB)";
        }
        EXPECT_EQ(pipe->decodeNextFrame(), AVERROR_EOF);
        for (int64_t i : {count - 1, int64_t(3), count / 2, int64_t(0), count - 2, int64_t(5), int64_t(6), int64_t(1)}) {
            ASSERT_EQ(pipe->seek(i, 0), 0);
            ASSERT_EQ(pipe->decodeNextFrame(), 0) << "seek to " << i << ": " << pipe->errorText();
            double own = 0.0;
            EXPECT_TRUE(isSlot(lumaOf(*pipe), i, own)) << "seek to " << i << " (" << own << " dB)";
        }
        ASSERT_EQ(pipe->seek(count, 0), 0);
        EXPECT_NE(pipe->decodeNextFrame(), 0);
    }
}

} // namespace
