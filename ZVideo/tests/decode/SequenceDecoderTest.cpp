/*
 * Runs the image-sequence decoder over small numbered PNG files that the fixture draws afresh for
 * each test. A test writes an XML description with a file pattern and number ranges, opens it, and
 * then asks for frames by index, counted from 0 at the first range's start. Since a picture's red
 * value is ten times its number, the first byte of the decoded frame tells which file it came
 * from. That byte, the frame size and the returned status show whether a call read a picture, kept
 * the former one or fell back to a placeholder.
 */
#include "decode/ZVideoDecoderPipelineSequence.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Pictures shot_NNN.png of 8 x 6 pixels whose red value is 10 x NNN.
class SequenceFolder : public ::testing::Test
{
protected:
    // Number 6 is left out to give the tests a gap. PNG keeps colours exactly, so red values can
    // be compared for equality.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (int n : {1, 2, 3, 4, 5, 7, 8}) {
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(QColor(10 * n, 100, 200));
            ASSERT_TRUE(image.save(dir.filePath(QString::asprintf("shot_%03d.png", n))));
        }
    }

    // Uses one file name, so a later call replaces the earlier description. The file closes on
    // return, which puts the text on disk before a decoder opens it.
    QString writeDescription(const QString& frames)
    {
        const QString path = dir.filePath("seq.zvi");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("<vvpjinput>" + frames + "</vvpjinput>").toUtf8());
        return path;
    }

    static int red(ZVideoDecoderPipelineInterface& p) { return p.frameData() ? p.frameData()[0] : -1; }

    QTemporaryDir dir;
};

TEST_F(SequenceFolder, FramesArePicturesInNumberOrder)
{
    ZVideoDecoderPipelineSequence p;
    ASSERT_TRUE(p.open(writeDescription("<frames files=\"shot_%03d.png\" start=\"2\" end=\"5\" framerate=\"12.5\"/>"), 0));
    // The characters R, G, B and 3, with the first in the lowest byte.
    EXPECT_EQ(p.fourCC(), 0x33424752u);
    EXPECT_STREQ(p.fourCCString(), "RGB3");
    EXPECT_EQ(p.frameCount(0), 4);
    EXPECT_EQ(p.frameRate(0), 12.5);
    EXPECT_EQ(p.pal(0), 0);
    EXPECT_EQ(p.width(), 8);
    EXPECT_EQ(p.height(), 6);
    EXPECT_EQ(p.frameByteSize(), 24 * 6);
    // open has already read the first picture, so frame 0 shows before a decode call is made.
    EXPECT_EQ(red(p), 20);
    for (int n = 1; n < 4; ++n) {
        ASSERT_EQ(p.decodeNextFrame(0), 0);
        EXPECT_EQ(red(p), 10 * (n + 2));
    }
    // Beyond the last frame: -1 and the picture stays.
    EXPECT_EQ(p.decodeNextFrame(0), -1);
    EXPECT_EQ(p.decodeFrame(4, 0), -1);
    EXPECT_EQ(red(p), 50);
    const ZImage copy = p.readFrame(1, 0);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(copy.data()[0], 30);
    EXPECT_EQ(copy.data()[1], 100);
    EXPECT_EQ(copy.data()[2], 200);
    EXPECT_NE(copy.data(), p.frameData());

    // What a sequence does not offer: the interface's defaults.
    EXPECT_EQ(p.audioStreamCount(), 0);
    EXPECT_FALSE(p.hasAudio());
    EXPECT_EQ(p.audioFourCC(0), 0u);
    EXPECT_EQ(p.audioSampleRate(0), 0);
    EXPECT_EQ(p.audioChannels(0), 0);
    EXPECT_EQ(p.audioBitsPerSample(0), 0);
    EXPECT_EQ(p.audioBytesPerSample(0), 0);
    EXPECT_EQ(p.readAudio(100, 0), 0);
    EXPECT_EQ(p.audioBuffer(0), nullptr);
    EXPECT_EQ(p.codecFourCC(), 0u);
    ZImage grey, rgb, expected;
    p.getFrameLuma(grey);
    p.getFrameRGB(rgb);
    rgb.convertTo(expected, ZImage::Grey, 8);
    ASSERT_FALSE(grey.isEmpty());
    EXPECT_EQ(grey.componentsPerPixel(), 1);
    EXPECT_EQ(grey.data()[0], expected.data()[0]);
}

TEST_F(SequenceFolder, MissingNumbersAndPicturesLeaveABlackPlaceholder)
{
    // 1-5 then 7-9: frame 5 stands for number 6, which no range holds; picture 8 is missing;
    // number 9 lies beyond the frame count, which counts the ranges in full.
    ASSERT_TRUE(QFile::remove(dir.filePath("shot_008.png")));
    ZVideoDecoderPipelineSequence p;
    QStringList errors;
    QObject::connect(p.messageConnector(), &ZMessageConnector::errorMessage,
                     [&](const QString& text) { errors << text; });
    ASSERT_TRUE(p.open(writeDescription("<frames index=\"0\" files=\"shot_%03d.png\" start=\"1\" end=\"5\"/>"
                                        "<frames index=\"1\" files=\"shot_%03d.png\" start=\"7\" end=\"9\"/>"),
                       0));
    EXPECT_EQ(p.frameCount(0), 8);
    // The rows run in order on one decoder and lean on what the row before left. Frame 6 comes
    // again after a placeholder to show that the real size returns, and its picture is the one
    // that stays when frame 8 is refused.
    struct Case { int frame; int status; int width; int red; bool message; };
    const Case cases[] = {
        {4, 0, 8, 50, false},
        {5, -1, 1, 0, false},
        {6, 0, 8, 70, false},
        {7, -1, 1, 0, true},
        {6, 0, 8, 70, false},
        {8, -1, 8, 70, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        errors.clear();
        EXPECT_EQ(p.decodeFrame(c.frame, 0), c.status);
        EXPECT_EQ(p.width(), c.width);
        EXPECT_EQ(p.height(), c.width == 1 ? 1 : 6);
        EXPECT_EQ(red(p), c.red);
        if (c.message) {
            ASSERT_EQ(errors.size(), 1);
            // The file, then why it was not read.
            EXPECT_EQ(errors[0].toStdString(), ("Unable to read the file:\n" + dir.filePath("shot_008.png") + "\nFile \""
                                                + dir.filePath("shot_008.png") + "\" is not found")
                                                   .toStdString());
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
    }

    // A damaged picture: the file, then its reader's words on one line.
    QFile damaged(dir.filePath("shot_007.png"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("\x89PNG\r\n\x1a\n and then nothing a reader could take");
    damaged.close();
    errors.clear();
    // Frame 6 was also the last picture read, so the failure shows that a repeated request goes
    // back to the file.
    EXPECT_EQ(p.decodeFrame(5 + 1, 0), -1);
    ASSERT_EQ(errors.size(), 1);
    const QStringList lines = errors[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << errors[0].toStdString();
    EXPECT_EQ(lines[1], dir.filePath("shot_007.png"));
    EXPECT_FALSE(lines[2].isEmpty());
}

TEST_F(SequenceFolder, CallerBufferReceivesEveryLaterPicture)
{
    ZVideoDecoderPipelineSequence p;
    ASSERT_TRUE(p.open(writeDescription("<frames files=\"shot_%03d.png\" start=\"1\" end=\"5\"/>"), 0));
    // The frame size is known once open has succeeded, so the buffer is sized after it. The memory
    // stays the caller's and must last while the decoder writes to it. Frame 3 is picture 4, hence
    // red 40.
    std::vector<uint8_t> slot(size_t(p.frameByteSize()), 0), copy(slot.size());
    p.setFrameBuffer(slot.data());
    ASSERT_EQ(p.decodeFrame(3, 0), 0);
    p.copyFrame(copy.data());
    EXPECT_EQ(slot, copy);
    EXPECT_EQ(slot[0], 40);
}

TEST_F(SequenceFolder, DescriptionsThatDoNotOpen)
{
    EXPECT_EQ(firstSequenceImagePath(writeDescription("<frames files=\"shot_%03d.png\" start=\"3\" end=\"5\"/>")),
              dir.filePath("shot_003.png"));
    // A description without frames, a missing file and markup in place of a path are refused
    // without an error message. The list makes a single writeDescription call, since a second
    // would overwrite the file of the first.
    for (const QString& name : {writeDescription("<other/>"), dir.filePath("none.zvi"), QStringLiteral("<a></a>")}) {
        SCOPED_TRACE(name.toStdString());
        ZVideoDecoderPipelineSequence p;
        EXPECT_FALSE(p.open(name, 0));
        EXPECT_TRUE(p.messageConnector()->lastError().isEmpty());
        EXPECT_TRUE(firstSequenceImagePath(name).isEmpty());
    }
}

} // namespace
