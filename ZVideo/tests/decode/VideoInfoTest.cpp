#include "decode/ZVideoDecoderPipeline.h"

#include "ZVideo/tests/TinyVideo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(VideoInfo, ProbesSizeRateAndDuration)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
    EXPECT_FALSE(isChapteredFileName(QStringLiteral("<chaptered>")));
    EXPECT_EQ(splitChapteredFileName(QStringLiteral("<chaptered>/a.mp4;;/b.mp4</chaptered>")),
              (QStringList{"/a.mp4", "/b.mp4"}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("GP01.mp4"));
    const QString b = dir.filePath(QStringLiteral("GP02.mp4"));
    ASSERT_TRUE(writeTinyVideo(QFile::encodeName(a).toStdString(), 64, 32, 30, 30));
    ASSERT_TRUE(writeTinyVideo(QFile::encodeName(b).toStdString(), 64, 32, 30, 15));
    const VideoFileInfo info =
        ZVideoDecoderPipeline::readVideoInfo(QStringLiteral("<chaptered>%1;%2</chaptered>").arg(a, b));
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.frameCount, 45);
    EXPECT_EQ(info.duration, 1500u);
    const VideoFileInfo broken = ZVideoDecoderPipeline::readVideoInfo(
        QStringLiteral("<chaptered>%1;%2</chaptered>").arg(a, dir.filePath("GP03.mp4")));
    EXPECT_EQ(broken.width, 0);
    EXPECT_EQ(broken.duration, 0u);
}
