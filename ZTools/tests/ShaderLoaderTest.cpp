#include "ZShaderLoader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The reader is one function under two names: every case runs under both.
using Reader = QString (*)(const QString &);

class TextReader : public ::testing::TestWithParam<Reader>
{
};

TEST_P(TextReader, ExpandsIncludesRecursively)
{
    const Reader loadShaderFile = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.fsh"), b = dir.filePath("b.fsh"), c = dir.filePath("c.fsh");
    write(c, "float c;\n");
    write(b, "float b1;\n#include \"" + c.toUtf8() + "\"\nfloat b2;");
    write(a, "#version 120\n  #include \"" + b.toUtf8() + "\"  \nvoid main() {}\n");
    EXPECT_EQ(loadShaderFile(a),
              QStringLiteral("#version 120\nfloat b1;\nfloat c;\n\nfloat b2;\n\nvoid main() {}\n"));

    // A missing include expands to nothing; a missing file gives an empty text.
    write(b, "x\n#include \"" + dir.filePath("none.fsh").toUtf8() + "\"\ny\n");
    EXPECT_EQ(loadShaderFile(b), QStringLiteral("x\n\ny\n"));
    EXPECT_TRUE(loadShaderFile(dir.filePath("none.fsh")).isEmpty());
}

TEST_P(TextReader, IncludeCyclesEnd)
{
    const Reader loadShaderFile = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.fsh"), b = dir.filePath("b.fsh");
    write(a, "A\n#include \"" + b.toUtf8() + "\"\n");
    write(b, "B\n#include \"" + a.toUtf8() + "\"\n#include \"" + b.toUtf8() + "\"\n");
    EXPECT_EQ(loadShaderFile(a), QStringLiteral("A\nB\n\n\n\n"));
}

TEST_P(TextReader, LongLineComesBackUnchanged)
{
    const Reader read = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray line(3000, 'x');
    for (int i = 0; i < line.size(); i += 7)
        line[i] = char('a' + i % 26);
    write(dir.filePath("long.txt"), line + "\nend\n");
    EXPECT_EQ(read(dir.filePath("long.txt")), QString::fromLatin1(line + "\nend\n"));
}

INSTANTIATE_TEST_SUITE_P(BothNames, TextReader, ::testing::Values(&loadShaderFile, &readTextFile));

TEST(TextReader, FromStringExpandsLikeAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString inc = dir.filePath("inc.txt");
    write(inc, "included\n");
    EXPECT_EQ(readTextFromString(QStringLiteral("first\n#include \"%1\"\nthird\n").arg(inc)),
              QStringLiteral("first\nincluded\n\nthird\n"));
    EXPECT_EQ(readTextFromString(QString()), QString());
}

} // namespace
