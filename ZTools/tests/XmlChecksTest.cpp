#include "ZXmlChecks.h"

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

} // namespace
