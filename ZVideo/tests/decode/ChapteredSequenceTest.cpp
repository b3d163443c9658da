/*
 * Checks names that stand for several files: chaptered names, which list video files between tags,
 * and image sequence descriptions, which are XML given as text or as a file. A chaptered name is
 * recognised, split into paths and shortened for display. A description is read into ranges, each
 * with a file name pattern and a shift that places its pictures on one common frame axis; a frame
 * number then leads to its range and on to a file name. The last tests capture the standard error
 * and watch the shared ZLog instance to see which refusals are explained.
 */
#include "decode/ChapteredFileName.h"
#include "decode/ImageSequenceDescription.h"
#include "StderrCapture.h"
#include "ZLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

TEST(ChapteredFileName, RecognitionAndSplitting)
{
    struct Case {
        const char* name;
        bool chaptered;
        QStringList parts;
    };
    // The tags match in either case, and empty entries between or after semicolons are dropped.
    // Without its closing tag a name is not chaptered and yields no parts, while tags with nothing
    // between them are chaptered and yield none either.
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

TEST(ChapteredFileName, ReadableNamesListTheChaptersFileNames)
{
    EXPECT_EQ(readableVideoName("/v/a.mp4"), "a.mp4");
    EXPECT_EQ(readableVideoName("<chaptered>/v/a.mp4</chaptered>"), "a.mp4");
    EXPECT_EQ(readableVideoName("<chaptered>/v/a.mp4;/w/b.mp4;c.mp4</chaptered>"), "a.mp4 + b.mp4 + c.mp4");
    // Three names are still written out in full; with four, only the first is named and the others
    // are counted.
    EXPECT_EQ(readableVideoName("<chaptered>/v/a.mp4;/v/b.mp4;/v/c.mp4;/v/d.mp4</chaptered>"), "a.mp4 and 3 more");
    EXPECT_EQ(readableVideoName("<chaptered></chaptered>"), "");
}

TEST(ImageSequenceDescription, RangesSortedByIndexAndPlacedOnOneFrameAxis)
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
    // The restarted range follows right after the first: frames 10 to 19 are a_000 to a_009.
    EXPECT_EQ(ranges[1].pattern, "a_%03d.png");
    // The range with index 1 comes first although it stands second in the text, and it ends at 9.
    // The other starts again at 0, so its shift is 9 + 1 - 0 = 10. A picture's number is the frame
    // less the shift: 19 - 10 = 9.
    EXPECT_EQ(ranges[1].shift, 10);
    EXPECT_FALSE(ranges[1].contains(9));
    EXPECT_EQ(ranges[1].fileNameForFrame(10), "a_000.png");
    EXPECT_TRUE(ranges[1].contains(19));
    EXPECT_EQ(ranges[1].fileNameForFrame(19), "a_009.png");
    EXPECT_FALSE(ranges[1].contains(20));
    EXPECT_TRUE(isImageSequenceFile(text));
}

TEST(ImageSequenceDescription, RestartedNumberingContinuesTheAxis)
{
    struct Case {
        const char* second; // start-end of the range after 9000-9999
        int shift;
        int firstNumber;    // frame axis number of the second range's first picture
    };
    // The shift lifts the start to 10000, the number after the previous end, and is never
    // negative: 10000 - 1 = 9999, 10000 - 9999 = 1, but 0 for a start at 12000. Start plus shift
    // gives the last column.
    const Case cases[] = {
        {"start=\"1\" end=\"500\"", 9999, 10000},
        {"start=\"0\" end=\"500\"", 10000, 10000},
        {"start=\"9999\" end=\"10100\"", 1, 10000},   // overlaps the last number
        {"start=\"10000\" end=\"10100\"", 0, 10000},  // follows on
        {"start=\"12000\" end=\"12100\"", 0, 12000},  // a gap stays a gap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // The arg call fills the marker with the lowest number, %1, and so leaves the %05d of the
        // patterns alone.
        const QString text = QStringLiteral("<vvpjinput><frames files=\"a%05d.jpg\" start=\"9000\" end=\"9999\"/>"
                                            "<frames index=\"1\" files=\"b%05d.jpg\" %1/></vvpjinput>")
                                 .arg(QLatin1String(c.second));
        // Starts at 1 so that the 0 expected below shows that the read cleared it.
        double rate = 1.0;
        bool thumbnails = false;
        QList<ImageSequenceRange> ranges;
        ASSERT_TRUE(readImageSequenceDescription(text, rate, thumbnails, ranges));
        ASSERT_EQ(ranges.size(), 2);
        EXPECT_EQ(ranges[1].shift, c.shift);
        EXPECT_TRUE(ranges[1].contains(c.firstNumber));
        EXPECT_FALSE(ranges[1].contains(c.firstNumber - 1));
        EXPECT_EQ(findImageSequenceRange(ranges, c.firstNumber), ranges[1]);
        // In the overlapping case frame 9999 still belongs to the first range; the second range's
        // own picture 9999 moves to frame 10000.
        EXPECT_EQ(findImageSequenceRange(ranges, 9999), ranges[0]);
        EXPECT_EQ(rate, 0.0); // no rate on the last element
    }
    // A third range restarting again continues behind the shifted second one.
    QList<ImageSequenceRange> ranges;
    double rate = 0.0;
    bool thumbnails = false;
    ASSERT_TRUE(readImageSequenceDescription(
        "<s><frames index=\"0\" files=\"a%d\" start=\"1\" end=\"10\"/><frames index=\"1\" files=\"b%d\" start=\"1\" "
        "end=\"10\"/><frames index=\"2\" files=\"c%d\" start=\"1\" end=\"10\" framerate=\"30\"/></s>",
        rate, thumbnails, ranges));
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(ranges[1].shift, 10);
    // The second range covers frames 11 to 20, so the third needs 21 - 1 = 20. The shift is
    // measured from the shifted end, not from the 10 written in the text.
    EXPECT_EQ(ranges[2].shift, 20);
    EXPECT_EQ(ranges[2].fileNameForFrame(21), "c1");
    EXPECT_EQ(rate, 30.0);
    // The axis runs from 1 to 30; a frame outside it gives a default range, not the nearest one.
    EXPECT_EQ(findImageSequenceRange(ranges, -1), ImageSequenceRange());
    EXPECT_EQ(findImageSequenceRange(ranges, 31), ImageSequenceRange());
}

TEST(ImageSequenceDescription, PatternsThatNameNoFileRefuseTheDescription)
{
    // One bad pattern is enough to refuse the whole description: the first range is valid, yet the
    // list must come back empty.
    for (const char* pattern : {"%s.jpg", "%n.jpg", "%d%d.jpg", "%99999d.jpg", "a%", "%p"}) {
        SCOPED_TRACE(pattern);
        const QString text = QStringLiteral("<vvpjinput><frames files=\"ok_%d.jpg\" start=\"0\" end=\"1\"/>"
                                            "<frames files=\"%1\" start=\"0\" end=\"1\"/></vvpjinput>")
                                 .arg(QLatin1String(pattern));
        double rate = 0.0;
        bool thumbnails = false;
        QList<ImageSequenceRange> ranges;
        EXPECT_FALSE(readImageSequenceDescription(text, rate, thumbnails, ranges));
        EXPECT_TRUE(ranges.isEmpty());
        EXPECT_FALSE(isImageSequenceFile(text));
    }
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
    // Starts as true, so the check at the end shows that a description without useThumbnails turns
    // it off.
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
    // A double percent sign gives a single one, and %3i pads 7 with blanks to three places. A
    // pattern without a conversion is returned as it stands. The empty name marks a refusal: a
    // conversion that is not for an integer, a second one, one cut off, or a width that is too
    // large.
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

// Names that are no description: none is reported, not even a path or a chaptered name with a
// character XML cannot carry.
TEST(ImageSequenceDescription, NotADescription)
{
    // The literals are split after \x01 because a hex escape takes in every hex digit that
    // follows, and the c of clip and the a of a.mp4 are such digits.
    const char* names[] = {"/d/clip.mp4", "<root><other/></root>", "", "/missing/x.zvi", "/d/\x01" "clip.mp4",
                           "<chaptered>/d/\x01" "a.mp4;/d/b.mp4</chaptered>"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString err = ztest::captureStderr([&] { EXPECT_FALSE(isImageSequenceFile(QString::fromLatin1(name))); });
        EXPECT_EQ(err, QString());
    }
}

// A description nested 50,000 levels deep, as a file or as text, is refused before a tree is
// built from it, and the standard error and the log name the refused file (or the text) and
// say why; the same description nested less deeply is read without a word.
TEST(ImageSequenceDescription, DeeplyNestedDescriptionIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Another test in the same program may have created the log already, so it is made only when
    // there is none.
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    const auto nested = [](int levels) {
        return "<vvpjinput><frames files=\"img/%04d.jpg\" start=\"1\" end=\"5\"/>" + QByteArray("<n>").repeated(levels)
               + QByteArray("</n>").repeated(levels) + "</vvpjinput>";
    };
    // The root element adds one level, so the depths are 50001 and 101, on either side of the
    // limit of 256.
    for (const int levels : {50000, 100}) {
        SCOPED_TRACE(levels);
        const QString path = dir.filePath(QStringLiteral("deep%1.zvi").arg(levels));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(nested(levels));
        f.close();
        double rate = 0.0;
        bool thumbnails = false;
        QList<ImageSequenceRange> ranges;
        logged.clear();
        const QString fileErr = ztest::captureStderr([&] {
            EXPECT_EQ(readImageSequenceDescription(path, rate, thumbnails, ranges), levels == 100);
        });
        EXPECT_EQ(ranges.size(), levels == 100 ? 1 : 0);
        const QString fileReason = "The image sequence " + path
                                   + " can not be read: The document is nested deeper than 256 levels (line 1).";
        const QString textReason =
            "The image sequence description can not be read: The document is nested deeper than 256 levels (line 1).";
        const QString textErr = ztest::captureStderr(
            [&] { EXPECT_EQ(isImageSequenceFile(QString::fromUtf8(nested(levels))), levels == 100); });
        if (levels == 100) {
            EXPECT_TRUE(logged.isEmpty());
            EXPECT_EQ(fileErr, QString());
            EXPECT_EQ(textErr, QString());
        } else {
            // One entry comes from the file and one from the text, in the order of the calls
            // above. The standard error gets the same sentences with a line end, which the log
            // entries lack.
            ASSERT_EQ(logged.size(), 2);
            EXPECT_EQ(logged.at(0).first().toString(), fileReason);
            EXPECT_EQ(logged.at(1).first().toString(), textReason);
            EXPECT_EQ(fileErr, fileReason + "\n");
            EXPECT_EQ(textErr, textReason + "\n");
        }
    }
}

// A description file that is there but is malformed, empty, has no ranges or a pattern that names
// no file is refused with its path and why, once: opening it as a video reads it several times
// and the reason is still written once, on the standard error and in the log.
TEST(ImageSequenceDescription, RefusedDescriptionFileSaysWhyOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    // White space alone counts as an empty file. The text of cut.zvi has 47 characters, so its
    // error is at column 48, just behind the last. In axis.zvi the second range would be shifted
    // by 2147483001 and end at 2147484001, beyond the largest int, 2147483647.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString why;
    } cases[] = {
        {"empty.zvi", "", "the file is empty"},
        {"blank.zvi", " \n", "the file is empty"},
        {"garbage.zvi", "\x89PNG garbage", "error occurred while parsing element (line 1, column 1)"},
        {"cut.zvi", "<vvpjinput><frames files=\"a_%03d.png\" start=\"0\"", "unexpected end of file (line 1, column 48)"},
        {"noframes.zvi", "<vvpjinput><other/></vvpjinput>", "it has no \"frames\" element"},
        {"pattern.zvi", "<vvpjinput>\n<frames files=\"a_%s.png\" start=\"0\" end=\"9\"/></vvpjinput>",
         "the pattern \"a_%s.png\" (line 2) is no file name with one number in it"},
        {"axis.zvi",
         "<vvpjinput><frames index=\"1\" files=\"a%d\" start=\"0\" end=\"2147483000\"/>"
         "<frames index=\"2\" files=\"b%d\" start=\"0\" end=\"1000\"/></vvpjinput>",
         "its ranges, one after the other, number more pictures than a sequence can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a path of its own, so a reason already given for one file cannot stand in
        // the way of the next.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        logged.clear();
        // Three functions read the file within one capture, so a reason repeated by any of them
        // would show up as a second line here and as a second entry in the log.
        const QString err = ztest::captureStderr([&] {
            EXPECT_FALSE(isImageSequenceFile(path));
            EXPECT_TRUE(firstSequenceImagePath(path).isEmpty());
            double rate = 0.0;
            bool thumbnails = false;
            QList<ImageSequenceRange> ranges;
            EXPECT_FALSE(readImageSequenceDescription(path, rate, thumbnails, ranges));
            EXPECT_TRUE(ranges.isEmpty());
        });
        const QString reason = "The image sequence " + path + " can not be read: " + c.why;
        EXPECT_EQ(err.toStdString(), (reason + "\n").toStdString());
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged.at(0).first().toString().toStdString(), reason.toStdString());
    }
}
