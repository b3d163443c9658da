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

TEST(ShaderLoader, ExpandsIncludesRecursively)
{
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

TEST(ShaderLoader, IncludeCyclesEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.fsh"), b = dir.filePath("b.fsh");
    write(a, "A\n#include \"" + b.toUtf8() + "\"\n");
    write(b, "B\n#include \"" + a.toUtf8() + "\"\n#include \"" + b.toUtf8() + "\"\n");
    EXPECT_EQ(loadShaderFile(a), QStringLiteral("A\nB\n\n\n\n"));
}

TEST(ShaderLoader, TextInMemoryAndOtherNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.txt");
    write(a, "inner\n");
    const QString text = "x\n#include \"" + a + "\"\ny\n";
    EXPECT_EQ(expandShaderText(text), QStringLiteral("x\ninner\n\ny\n"));
    EXPECT_EQ(readTextFromString(text), expandShaderText(text));
    EXPECT_EQ(readTextFile(a), loadShaderFile(a));
    EXPECT_TRUE(expandShaderText(QString()).isEmpty());
}

} // namespace
