/*
 * Checks what the video probe reports for clips generated during the test, so the right size,
 * rate, frame count and length are known beforehand. The clips come from a small built-in writer
 * or, where uneven frame timing is needed, from ffmpeg runs that build on one another's output.
 * The probe takes a plain path or a chaptered name that joins several paths, and it signals
 * failure by zeros in its result. The last test also opens the clips with the decoder and holds
 * its figures against the probe's.
 */
#include "decode/ZVideoDecoderPipeline.h"

#include "ZVideo/tests/FfmpegClips.h"
#include "ZVideo/tests/TinyVideo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(VideoInfo, ProbesSizeRateAndDuration)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // duration is in milliseconds, frames x 1000 / rate: 50 frames at 25 a second give 2000.
    struct Case { int rate; int frames; quint64 duration; };
    for (const Case c : {Case{30, 30, 1000}, Case{25, 50, 2000}}) {
        const QString path = dir.filePath(QStringLiteral("clip%1.mp4").arg(c.rate));
        ASSERT_TRUE(writeTinyVideo(QFile::encodeName(path).toStdString(), 64, 32, c.rate, c.frames));
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(path);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 32);
        EXPECT_EQ(info.frameRate, double(c.rate));
        EXPECT_EQ(info.frameCount, c.frames);
        EXPECT_EQ(info.duration, c.duration);
        EXPECT_NE(info.fourCC, 0);
        EXPECT_FALSE(info.isVexanFile);
    }
}

TEST(VideoInfo, UnreadableInputGivesZeros)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.mp4"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a video at all");
    // Closing flushes the text, so the probe meets garbage and not an empty file.
    f.close();
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(writeTinyVideo(QFile::encodeName(clip).toStdString(), 64, 32, 30, 3));

    for (const auto& input : {std::make_pair(garbage, 0), std::make_pair(dir.filePath("missing.mp4"), 0),
                              std::make_pair(QString(), 0)}) {
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(input.first, input.second);
        EXPECT_EQ(info.width, 0) << input.first.toStdString() << " " << input.second;
        EXPECT_EQ(info.height, 0);
        EXPECT_EQ(info.frameRate, 0.0);
        EXPECT_EQ(info.duration, 0u);
    }
    // An MP4 is probed through its container, which has no stream choice: any stream number
    // gives the video track's facts.
    for (int stream : {1, -1}) {
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(clip, stream);
        EXPECT_EQ(info.width, 64) << stream;
        EXPECT_EQ(info.frameCount, 3) << stream;
    }
}

TEST(VideoInfo, ChapteredRecordingsAddTheirFrames)
{
    EXPECT_TRUE(isChapteredFileName(QStringLiteral("<chaptered>/a.mp4;/b.mp4</chaptered>")));
    EXPECT_FALSE(isChapteredFileName(QStringLiteral("/a.mp4")));
    // The opening mark alone does not make a chaptered name; a list of parts and the closing mark
    // are absent here.
    EXPECT_FALSE(isChapteredFileName(QStringLiteral("<chaptered>")));
    // The empty part between the two semicolons is dropped and does not become a chapter.
    EXPECT_EQ(splitChapteredFileName(QStringLiteral("<chaptered>/a.mp4;;/b.mp4</chaptered>")),
              (QStringList{"/a.mp4", "/b.mp4"}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("GP01.mp4"));
    const QString b = dir.filePath(QStringLiteral("GP02.mp4"));
    ASSERT_TRUE(writeTinyVideo(QFile::encodeName(a).toStdString(), 64, 32, 30, 30));
    ASSERT_TRUE(writeTinyVideo(QFile::encodeName(b).toStdString(), 64, 32, 30, 15));
    // 30 and 15 frames add up to 45, and 45 x 1000 / 30 gives 1500 ms. The two-argument arg fills
    // both places in one pass, so a percent mark in the first path is not taken for a place.
    const VideoFileInfo info =
        ZVideoDecoderPipeline::readVideoInfo(QStringLiteral("<chaptered>%1;%2</chaptered>").arg(a, b));
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.frameCount, 45);
    EXPECT_EQ(info.duration, 1500u);
    // One unreadable chapter empties the result: the first chapter's 1000 ms are not reported as a
    // partial length.
    const VideoFileInfo broken = ZVideoDecoderPipeline::readVideoInfo(
        QStringLiteral("<chaptered>%1;%2</chaptered>").arg(a, dir.filePath("GP03.mp4")));
    EXPECT_EQ(broken.width, 0);
    EXPECT_EQ(broken.duration, 0u);
}

// Clips whose frames do not all last one step, as joined with "-c copy" or recorded with dropped
// frames whose times are kept: the probe gives the rate and the frame slots the decoder reads by
// (one rule for the project's check, its offsets and the render), the slots covering the clip's
// whole length; clips of even timing keep their sample tables' figures.
TEST(VideoInfo, UnevenClipsTakeTheDecodersRateAndSlots)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString even = dir.filePath("even.mp4");
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", zclips::numberedSource(160, 96, "30"), "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-c:a",
                                   "aac", even}));
    // -stream_loop 2 repeats the input twice after its first pass, so one second becomes three, or
    // 90 slots.
    ASSERT_TRUE(zclips::runFfmpeg({"-stream_loop", "2", "-i", even, "-c", "copy", dir.filePath("join.mp4")}));
    // Drops frames 6, 13, 20 and 27 and keeps the times of the others, so 26 frames remain over 30
    // slots. The backslashes keep the commas in the expression from splitting the filter list.
    ASSERT_TRUE(zclips::runFfmpeg({"-i", even, "-vf", "select=not(eq(mod(n\\,7)\\,6))", "-fps_mode", "vfr", "-c:v",
                                   "libx264", "-c:a", "copy", dir.filePath("drop.mp4")}));
    ASSERT_TRUE(zclips::runFfmpeg({"-i", dir.filePath("drop.mp4"), "-c", "copy", dir.filePath("drop.mov")}));
    struct Case
    {
        const char* file;
        qint64 frames; // the slots of the clip's length at 30 frames a second
    };
    for (const Case& c : {Case{"even.mp4", 30}, Case{"join.mp4", 90}, Case{"drop.mp4", 30}, Case{"drop.mov", 30}}) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(path);
        EXPECT_EQ(info.frameRate, 30.0);
        EXPECT_EQ(info.frameCount, c.frames);
        EXPECT_EQ(info.duration, quint64(c.frames * 1000 / 30));
        // The decoder is asked as well, so a change to the timing rule on one side alone fails
        // here.
        ZVideoDecoderPipeline decoder;
        ASSERT_TRUE(decoder.open(path, 0));
        EXPECT_EQ(decoder.frameRate(0), info.frameRate);
        EXPECT_EQ(decoder.frameCount(0), info.frameCount);
    }
}
