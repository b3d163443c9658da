#include "decode/ChapteredFileName.h"
#include "decode/ImageSequenceDescription.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(ChapteredFileName, RecognitionAndSplitting)
{
    struct Case {
        const char* name;
        bool chaptered;
        QStringList parts;
    };
    const Case cases[] = {
        {"<CHAPTERED>a.mp4;b.mp4</CHAPTERED>", true, {"a.mp4", "b.mp4"}},
        {"<chaptered>a.mp4;;b.mp4;</chaptered>", true, {"a.mp4", "b.mp4"}},
        {"<chaptered></chaptered>", true, {}},
        {"<chaptered>a.mp4", false, {}},
        {"<chaptered>", false, {}},
        {"/v/a.mp4", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isChapteredFileName(QString::fromLatin1(c.name)), c.chaptered);
        EXPECT_EQ(splitChapteredFileName(QString::fromLatin1(c.name)), c.parts);
    }
}

TEST(ImageSequenceDescription, RangesSortedByIndexAndShiftedBehindEarlierNumbers)
{
    const QString text = QStringLiteral(
        "<vvpjinput>"
        "<frames index=\"2\" files=\"a_%03d.png\" start=\"0\" end=\"9\" framerate=\"24\"/>"
        "<frames index=\"1\" files=\"b_%03d.png\" start=\"0\" end=\"9\" framerate=\"25\" useThumbnails=\"1\"/>"
        "</vvpjinput>");
    double rate = 0.0;
    bool thumbnails = false;
    QList<ImageSequenceRange> ranges;
    ASSERT_TRUE(readImageSequenceDescription(text, rate, thumbnails, ranges));
    // The last element in document order sets the sequence-wide values.
    EXPECT_EQ(rate, 25.0);
    EXPECT_TRUE(thumbnails);
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].pattern, "b_%03d.png");
    EXPECT_EQ(ranges[0].shift, 0);
    EXPECT_EQ(ranges[1].pattern, "a_%03d.png");
    EXPECT_EQ(ranges[1].shift, 9);
    EXPECT_EQ(ranges[1].fileNameForFrame(10), "a_001.png");
    EXPECT_FALSE(ranges[1].contains(19 + 1));
    EXPECT_TRUE(isImageSequenceFile(text));
}

TEST(ImageSequenceDescription, FilePatternsResolveAgainstTheDescriptionFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("shot.ZVI");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<vvpjinput><frames files=\"img/%04d.jpg\" start=\"1\" end=\"5\"/></vvpjinput>");
    f.close();

    double rate = 0.0;
    bool thumbnails = true;
    QList<ImageSequenceRange> ranges;
    ASSERT_TRUE(readImageSequenceDescription(path, rate, thumbnails, ranges));
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].fileName(1), QDir(dir.path()).absoluteFilePath("img/0001.jpg"));
    EXPECT_FALSE(thumbnails);
}

TEST(ImageSequenceDescription, FileNamesFormatOneIntegerConversionOnly)
{
    struct Case {
        const char* pattern;
        int number;
        const char* name;
    };
    const Case cases[] = {
        {"img_%05d.jpg", 42, "img_00042.jpg"},
        {"img_%d.jpg", -3, "img_-3.jpg"},
        {"100%%_%3i.png", 7, "100%_  7.png"},
        {"%x.tif", 255, "ff.tif"},
        {"plain.jpg", 1, "plain.jpg"},
        {"%s.jpg", 1, ""},
        {"%n.jpg", 1, ""},
        {"%d_%d.jpg", 1, ""},
        {"a%", 1, ""},
        {"%99999d.jpg", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        ImageSequenceRange r;
        r.pattern = QString::fromLatin1(c.pattern);
        EXPECT_EQ(r.fileName(c.number).toStdString(), c.name);
    }
}

TEST(ImageSequenceDescription, NotADescription)
{
    const char* names[] = {"/d/clip.mp4", "<root><other/></root>", "", "/missing/x.zvi"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isImageSequenceFile(QString::fromLatin1(name)));
    }
}
