#include "ZXmlChecks.h"

#include "StderrCapture.h"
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

} // namespace
