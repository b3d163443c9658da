#include "decode/ZVideoDecoderPipelineMc_Multiple.h"

#include "ZVideo/tests/FfmpegClips.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

class ChapteredRecording : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        // One recording of 500 frames cut into chapters of 300 and 200 frames.
        ASSERT_TRUE(zclips::makeNumberedClip(dir->filePath("ch%d.mp4"), 160, 96, "30", 500,
                                             {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30",
                                              "-sc_threshold", "0", "-f", "segment", "-segment_frames", "300",
                                              "-reset_timestamps", "1"}));
        ASSERT_TRUE(zclips::makeNumberedClip(dir->filePath("ntsc.mp4"), 160, 96, "30000/1001", 20,
                                             {"-c:v", "libx264", "-preset", "veryfast"}));
        ASSERT_TRUE(zclips::makeNumberedClip(dir->filePath("small.mp4"), 80, 48, "30", 20,
                                             {"-c:v", "libx264", "-preset", "veryfast"}));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static QString chaptered(const QStringList& names)
    {
        QStringList paths;
        for (const QString& n : names)
            paths << dir->filePath(n);
        return "<chaptered>" + paths.join(';') + "</chaptered>";
    }

    static int shownNumber(ZVideoDecoderPipelineInterface& p)
    {
        ZImage rgb;
        p.getFrameRGB(rgb);
        return zclips::readFrameNumber(rgb);
    }

    static QTemporaryDir* dir;
};

QTemporaryDir* ChapteredRecording::dir = nullptr;

TEST_F(ChapteredRecording, ChaptersPlayAsOneStream)
{
    ZVideoDecoderPipelineMc_Multiple p;
    ASSERT_TRUE(p.open(chaptered({"ch0.mp4", "ch1.mp4"}), 0)) << p.messageConnector()->lastError().toStdString();
    EXPECT_EQ(p.frameCount(0), 500);
    EXPECT_EQ(p.frameRate(0), 30.0);
    EXPECT_EQ(p.width(), 160);
    EXPECT_EQ(shownNumber(p), 0);

    ASSERT_EQ(p.decodeFrame(299, 0), 0);
    EXPECT_EQ(shownNumber(p), 299);
    for (int n = 300; n < 303; ++n) { // 299 -> 300 crosses into the second file
        ASSERT_EQ(p.decodeNextFrame(0), 0);
        EXPECT_EQ(shownNumber(p), n);
    }
    // Reading a frame moves neither the current frame nor the current chapter.
    ASSERT_EQ(p.decodeFrame(120, 0), 0);
    EXPECT_EQ(zclips::readFrameNumber(p.readFrame(450, 0)), 450);
    ASSERT_EQ(p.decodeNextFrame(0), 0);
    EXPECT_EQ(shownNumber(p), 121);

    // Frames beyond the total belong to the last chapter, which fails them.
    EXPECT_NE(p.decodeFrame(500, 0), 0);
    ASSERT_EQ(p.decodeFrame(499, 0), 0);
    EXPECT_EQ(shownNumber(p), 499);
    EXPECT_EQ(p.audioStreamCount(), 0);
    EXPECT_FALSE(p.hasAudio());

    // A single chapter behaves like its file.
    ZVideoDecoderPipelineMc_Multiple single;
    ASSERT_TRUE(single.open(chaptered({"ch1.mp4"}), 0));
    EXPECT_EQ(single.frameCount(0), 200);
    ASSERT_EQ(single.decodeFrame(17, 0), 0);
    EXPECT_EQ(shownNumber(single), 317);
}

// The converted format and the caller's frame memory hold across the chapters, as the GPU
// renderer reads them: one allocateFrame at the start, the memory given before each decode.
TEST_F(ChapteredRecording, BufferSettingsHoldAcrossTheChapters)
{
    ZVideoDecoderPipelineMc_Multiple p;
    ASSERT_TRUE(p.open(chaptered({"ch0.mp4", "ch1.mp4"}), 0));
    p.allocateFrame();
    EXPECT_STREQ(p.fourCCString(), "BGR3");
    ASSERT_EQ(p.decodeFrame(298, 0), 0);
    std::vector<uint8_t> memory(size_t(p.frameByteSize()));
    ASSERT_EQ(memory.size(), size_t(160 * 96 * 3));
    for (int n = 299; n <= 301; ++n) {
        std::fill(memory.begin(), memory.end(), uint8_t(0));
        p.setFrameBuffer(memory.data());
        ASSERT_EQ(p.decodeNextFrame(0), 0);
        EXPECT_STREQ(p.fourCCString(), "BGR3") << n;
        EXPECT_EQ(p.frameData(), memory.data()) << n;
        ZImage picture;
        picture.allocate(160, 96, ZImage::RGB, 8, false, memory.data(), 160 * 3);
        EXPECT_EQ(zclips::readFrameNumber(picture), n); // bands of grey: BGR reads as RGB
    }
}

// A failed open emits only the chapter's own messages, and tells which chapter failed and why.
TEST_F(ChapteredRecording, MismatchedChaptersFailWithoutAMessage)
{
    // The second chapter cut before its movie header, as a recording stopped by a flat battery.
    QFile whole(dir->filePath("ch1.mp4"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(dir->filePath("cut.mp4"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    ASSERT_TRUE(cut.write(whole.read(whole.size() / 2)) > 0);
    cut.close();

    struct Case {
        QStringList names;
        bool message;
        const char* failure;
    };
    const Case cases[] = {
        {{"ch0.mp4", "ntsc.mp4"}, false, "its chapter '%1' does not match the first: its frame rate is 29.97 where the first chapter's is 30"},
        {{"ch0.mp4", "small.mp4"}, false, "its chapter '%1' does not match the first: its frames are 80 x 48 pixels where the first chapter's are 160 x 96"},
        {{}, false, "its name lists no chapter file"},
        {{"ch0.mp4", "gone.mp4"}, true, "its chapter '%1' does not exist"},
        {{"ch0.mp4", "cut.mp4"}, true, "its chapter '%1' cannot be read: its movie header (the 'moov' atom) is missing or damaged, as in a recording that was cut off before it ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(",").toStdString());
        ZVideoDecoderPipelineMc_Multiple p;
        QStringList errors;
        QObject::connect(p.messageConnector(), &ZMessageConnector::errorMessage,
                         [&](const QString& text) { errors << text; });
        EXPECT_FALSE(p.open(chaptered(c.names), 0));
        EXPECT_EQ(p.frameCount(0), 0);
        EXPECT_EQ(p.decodeFrame(0, 0), -1);
        if (c.message)
            EXPECT_EQ(errors, QStringList{QStringLiteral("Can't create decoding pipe for '%1'").arg(dir->filePath(c.names.last()))});
        else
            EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
        const QString failure = QString::fromLatin1(c.failure);
        EXPECT_EQ(p.openFailure().toStdString(),
                  (failure.contains("%1") ? failure.arg(dir->filePath(c.names.last())) : failure).toStdString());
    }
}

// A chapter whose data ends before the frames its header counts (its movie header first, as a
// camera writes it): the read error names the chapter and the frame of the recording asked for.
TEST_F(ChapteredRecording, AChaptersReadErrorGivesTheRecordingsFrame)
{
    ASSERT_TRUE(zclips::runFfmpeg({"-i", dir->filePath("ch1.mp4"), "-c", "copy", "-movflags", "+faststart",
                                   dir->filePath("first.mp4")}));
    QFile whole(dir->filePath("first.mp4"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const int data = bytes.indexOf("mdat");
    ASSERT_GT(data, 0);
    // The header and the first tenth of the pictures.
    QFile cut(dir->filePath("short.mp4"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    ASSERT_TRUE(cut.write(bytes.left(data + (bytes.size() - data) / 10)) > 0);
    cut.close();

    // The cut chapter holds the frames whose data it kept (ffprobe's count, less the pictures
    // shown before the last one it lacks): a read past them fails.
    const long long kept = zclips::probeCountedFrames(dir->filePath("short.mp4"));
    ASSERT_GT(kept, 12);
    ZVideoDecoderPipelineMc_Multiple p;
    QStringList errors;
    QObject::connect(p.messageConnector(), &ZMessageConnector::errorMessage, [&](const QString& text) { errors << text; });
    ASSERT_TRUE(p.open(chaptered({"ch0.mp4", "short.mp4"}), 0)) << errors.join("|").toStdString();
    const int frames = p.frameCount(0);
    ASSERT_LE(frames, 300 + kept);
    ASSERT_GE(frames, 300 + kept - 2);
    ASSERT_EQ(p.decodeFrame(310, 0), 0);
    EXPECT_EQ(shownNumber(p), 310);
    ASSERT_EQ(p.decodeFrame(frames - 1, 0), 0);
    EXPECT_EQ(shownNumber(p), frames - 1);
    EXPECT_NE(p.decodeFrame(frames, 0), 0);
    ASSERT_EQ(errors.size(), 1);
    const QString start = QStringLiteral("The chapter '%1' cannot be read at frame %2 of its recording: ")
                              .arg(dir->filePath("short.mp4"))
                              .arg(frames);
    EXPECT_TRUE(errors[0].startsWith(start)) << errors[0].toStdString();
    EXPECT_GT(errors[0].size(), start.size()) << errors[0].toStdString();
}

} // namespace
