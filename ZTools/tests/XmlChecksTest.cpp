#include "ZXmlChecks.h"

#include "StderrCapture.h"
#include "UnicodeText.h"
#include "ZLog.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(XmlChecks, DocumentsThatCanOrCannotBeTakenIn)
{
    const QByteArray deepest = QByteArray("<a>").repeated(zxml::maxDepth) + QByteArray("</a>").repeated(zxml::maxDepth);
    const QByteArray tooDeep = "<r>" + deepest + "</r>";
    const struct
    {
        const char* what;
        QByteArray text;
        const char* problem; // empty: taken in
    } cases[] = {
        {"plain", "<r a=\"x\">text &amp; &#9;&#x41;&#65;&#x10FFFF;</r>", ""},
        {"tab, line feed, carriage return", "<r>\t\n\r</r>", ""},
        {"as deep as allowed", deepest, ""},
        {"one level deeper", tooDeep, "nested deeper than 256 levels"},
        {"not well-formed is left to the parser", "<r><a></r>", ""},
        {"raw NUL", QByteArray("<r>a\0b</r>", 10), "(U+0000) on line 1"},
        {"raw U+0001 on line 2", "<r>\n\x01</r>", "(U+0001) on line 2"},
        {"reference to NUL", "<r>&#0;</r>", "U+0000"},
        {"reference to U+0001 in an attribute", "<r a=\"&#x1;\"/>", "U+0001"},
        {"reference to a surrogate", "<r>&#xD800;</r>", "U+D800"},
        {"reference to U+FFFE", "<r>&#65534;</r>", "U+FFFE"},
        {"reference beyond Unicode", "<r>&#x110000;</r>", "U+110000"},
        {"reference with too many digits", "<r>&#99999999999999999999999;</r>", "XML cannot carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString problem = zxml::documentProblem(c.text);
        if (*c.problem == 0)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
    }
    // Lines put in front of the document's own text are not counted.
    EXPECT_TRUE(zxml::documentProblem(QByteArray("<P>\n<r>\n&#1;</r></P>"), 1).contains(QLatin1String("line 2")));
}

TEST(XmlChecks, FiftyThousandLevelsAreRefusedWithoutRecursion)
{
    const int levels = 50000;
    const QByteArray text = QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
    EXPECT_TRUE(zxml::documentProblem(text).contains(QLatin1String("nested deeper than")));
}

TEST(XmlChecks, UnwritableTexts)
{
    EXPECT_TRUE(zxml::unwritableText(QStringLiteral("a\tb\nc")).isEmpty());
    EXPECT_TRUE(zxml::unwritableText(QString::fromUtf8("\xF0\x9F\x8E\xA5")).isEmpty());
    EXPECT_EQ(zxml::unwritableCharacter(QStringLiteral("ab") + QChar(0)), QStringLiteral("U+0000"));
    EXPECT_EQ(zxml::unwritableCharacter(QStringLiteral("a") + QChar(0xDC00)), QStringLiteral("U+DC00"));
    EXPECT_EQ(zxml::unwritableCharacter(QStringLiteral("a") + QChar(0xFFFF)), QStringLiteral("U+FFFF"));
    EXPECT_TRUE(zxml::unwritableText(QStringLiteral("a\x1f")).contains(QLatin1String("XML cannot carry (U+001F)")));
}

// A refused file is told once, on the standard error and in the log, however often it is read;
// the same file changed on disk is told about again, and a long path is shortened.
TEST(XmlChecks, RefusedFileIsToldOnceForEachStateOfTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    const QString path = dir.filePath(QStringLiteral("preset.xml"));
    const auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write("<a>"));
    const QString told = "The kind " + path + " can not be read: why\n";
    EXPECT_EQ(ztest::captureStderr([&] { zxml::logRefusedFile("The kind", path, "why"); }), told);
    EXPECT_EQ(ztest::captureStderr([&] { zxml::logRefusedFile("The kind", path, "why"); }), QString());
    EXPECT_EQ(ztest::captureStderr([&] { zxml::logRefusedFile("The kind", path, "another reason"); }),
              "The kind " + path + " can not be read: another reason\n");
    ASSERT_TRUE(write("<a><b>"));
    EXPECT_EQ(ztest::captureStderr([&] { zxml::logRefusedFile("The kind", path, "why"); }), told);
    EXPECT_EQ(logged.size(), 3);

    const QString longPath = dir.filePath(QString(400, QLatin1Char('d')) + QStringLiteral("/x.xml"));
    const QString err = ztest::captureStderr([&] { zxml::logRefusedFile("The kind", longPath, "why"); });
    EXPECT_LT(err.size(), 300);
    EXPECT_TRUE(err.contains(QChar(0x2026)));
    EXPECT_TRUE(err.endsWith("dd/x.xml can not be read: why\n"));
}

// A document's text by its byte-order mark or the way its first '<' is written: bytes written
// here from the code points, in every encoding and byte order. Bytes that are no character of
// their encoding are not read as an XML character: a lone surrogate stays one and a UTF-32 value
// past U+10FFFF reads as such (the checks refuse both), an odd last byte of UTF-16 is left out.
TEST(XmlChecks, TheDocumentsTextByItsEncoding)
{
    const QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<r a=\"Z\u00FCrich \u6771\u4EAC \U0001F600\"/>\n");
    const auto encoded = ztest::unicodeBytes;
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16 LE", encoded(text, 2, true, true)},
        {"UTF-16 BE", encoded(text, 2, false, true)},
        {"UTF-32 LE", encoded(text, 4, true, true)},
        {"UTF-32 BE", encoded(text, 4, false, true)},
        {"UTF-16 LE without a mark", encoded(text, 2, true, false)},
        {"UTF-16 BE without a mark", encoded(text, 2, false, false)},
        {"UTF-32 LE without a mark", encoded(text, 4, true, false)},
        {"UTF-32 BE without a mark", encoded(text, 4, false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zxml::documentText(c.bytes).toStdString(), text.toStdString());
        EXPECT_TRUE(zxml::documentProblem(zxml::documentText(c.bytes)).isEmpty());
    }
    const QString lone = QStringLiteral("<r>") + QChar(0xD800) + QStringLiteral("</r>");
    EXPECT_EQ(zxml::documentText(encoded(lone, 2, false, true)), lone);
    EXPECT_EQ(zxml::documentProblem(zxml::documentText(encoded(lone, 2, false, true))).toStdString(),
              "The document holds a character that XML cannot carry (U+D800) on line 1.");
    const QByteArray past = encoded(QStringLiteral("<r>"), 4, true, true) + QByteArray("\x00\x00\x11\x00", 4)
                            + encoded(QStringLiteral("</r>"), 4, true, false);
    EXPECT_TRUE(zxml::documentText(past).startsWith(QStringLiteral("<r>")));
    EXPECT_TRUE(zxml::documentProblem(zxml::documentText(past)).startsWith("The document holds a character that XML cannot carry (U+D"))
        << zxml::documentProblem(zxml::documentText(past)).toStdString();
    EXPECT_EQ(zxml::documentText(encoded(QStringLiteral("<r/>"), 2, true, true) + "<"), QStringLiteral("<r/>"));
}

// Without a byte-order mark, a text written in bytes is read in the encoding its XML declaration
// names, as an XML reader reads it; UTF-8 when it names none. A mark outweighs the declaration
// (an editor that saved the text as "Unicode" kept the declaration as it was). A declaration of
// an encoding that cannot be read, or of one the text is not written in, is told as the problem,
// and the text is read as UTF-8. The 8-bit bytes are written here from the code points.
TEST(XmlChecks, TheDocumentsTextByItsDeclaredEncoding)
{
    const auto declared = [](const char* encoding, const QString& body) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(QLatin1String(encoding)) + body;
    };
    const QString clip = QStringLiteral("<video file=\"rig\u00E91.mp4\" note=\"\u00C0 \u00FF \u00A0\"/>\n");
    const QString euro = QStringLiteral("<video file=\"\u20AC \u0153uvre \u2019s \u2014 \u00E9.mp4\"/>\n");
    const auto latin1 = [](const QString& t) { return ztest::eightBitBytes(t, false); };
    const auto windows = [](const QString& t) { return ztest::eightBitBytes(t, true); };
    const QString latin1Text = declared("ISO-8859-1", clip);
    const struct
    {
        const char* what;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"ISO-8859-1", latin1(latin1Text), latin1Text},
        {"iso-8859-1 in single quotes, standalone",
         latin1(QStringLiteral("<?xml version='1.0' encoding='iso-8859-1' standalone='yes'?>\n") + clip),
         QStringLiteral("<?xml version='1.0' encoding='iso-8859-1' standalone='yes'?>\n") + clip},
        {"windows-1252", windows(declared("windows-1252", euro)), declared("windows-1252", euro)},
        {"UTF-8", declared("UTF-8", euro).toUtf8(), declared("UTF-8", euro)},
        {"utf-8", declared("utf-8", clip).toUtf8(), declared("utf-8", clip)},
        {"no encoding named", QStringLiteral("<?xml version=\"1.0\"?>\n").append(euro).toUtf8(),
         QStringLiteral("<?xml version=\"1.0\"?>\n").append(euro)},
        {"a UTF-8 mark before ISO-8859-1", "\xEF\xBB\xBF" + latin1Text.toUtf8(), latin1Text},
        {"a UTF-16 mark before ISO-8859-1", ztest::unicodeBytes(latin1Text, 2, true), latin1Text},
        {"a UTF-32 mark before windows-1252", ztest::unicodeBytes(declared("windows-1252", euro), 4, false),
         declared("windows-1252", euro)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString problem = QStringLiteral("left from before");
        EXPECT_EQ(zxml::documentText(c.bytes, &problem).toStdString(), c.text.toStdString());
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_TRUE(zxml::documentProblem(c.bytes).isEmpty());
    }
    // Saved as ISO-8859-1 without a declaration, the text is no UTF-8: its bytes read as U+FFFD.
    EXPECT_EQ(zxml::documentText(latin1(clip)), QString(clip).replace(QChar(0xE9), QChar(0xFFFD)).replace(QChar(0xC0), QChar(0xFFFD))
                                                    .replace(QChar(0xFF), QChar(0xFFFD)).replace(QChar(0xA0), QChar(0xFFFD)));

    const struct
    {
        const char* what;
        QByteArray bytes;
        const char* problem;
    } refused[] = {
        {"an unknown encoding", latin1(declared("x-no-such-encoding", clip)),
         "The document's XML declaration names an encoding that cannot be read (\"x-no-such-encoding\")."},
        {"an empty name", latin1(declared("", clip)),
         "The document's XML declaration names an encoding that cannot be read (\"\")."},
        {"UTF-16 for bytes", latin1(declared("UTF-16", clip)),
         "The document's XML declaration names the encoding \"UTF-16\", in which the document is not written."},
        {"UTF-32 for bytes", latin1(declared("UTF-32", clip)),
         "The document's XML declaration names the encoding \"UTF-32\", in which the document is not written."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        QString problem;
        zxml::documentText(c.bytes, &problem);
        EXPECT_EQ(problem.toStdString(), c.problem);
        EXPECT_EQ(zxml::documentProblem(c.bytes).toStdString(), c.problem);
    }
}

} // namespace
