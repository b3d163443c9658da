#include "StderrCapture.h"
#include "ZLog.h"
#include "ZShaderLoader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The include fixtures are the resources ":/shaderloader/*" (tests/shaderloader.qrc).

namespace {

void write(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray resourceBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// expandIncludes of bytes held in a buffer that the loader opens and closes itself.
QString expandBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    const QString text = expandIncludes(buffer);
    EXPECT_FALSE(buffer.isOpen());
    return text;
}

// Captures what the loader writes to the log while alive.
class LogCapture
{
public:
    LogCapture()
    {
        if (!ZLog::instance()) {
            ZLog::createInstance();
            m_own = true;
        }
        m_spy.reset(new QSignalSpy(ZLog::instance(), qOverload<QString>(&ZLog::Logged)));
    }
    ~LogCapture()
    {
        m_spy.reset();
        if (m_own)
            ZLog::destroyInstance();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *m_spy)
            out << args.at(0).toString();
        return out;
    }

private:
    bool m_own = false;
    std::unique_ptr<QSignalSpy> m_spy;
};

TEST(ShaderLoader, TextWithoutDirectivesComesBackByteForByte)
{
    const QByteArray plain = resourceBytes(":/shaderloader/plain.fsh");
    ASSERT_TRUE(plain.endsWith("void main() {}"));
    EXPECT_EQ(loadShaderFile(":/shaderloader/plain.fsh").toUtf8(), plain);
    EXPECT_EQ(expandBytes(plain).toUtf8(), plain);
    EXPECT_EQ(expandShaderText(QString::fromUtf8(plain)).toUtf8(), plain);
    EXPECT_TRUE(expandShaderText(QString()).isEmpty());
    EXPECT_TRUE(loadShaderFile(":/shaderloader/none.fsh").isEmpty());
}

TEST(ShaderLoader, DirectiveReplacesItsWholeLine)
{
    struct Case {
        const char *input;
        const char *expanded;
    };
    const Case cases[] = {
        // A missing include removes its line and nothing else.
        {"x\n#include \":/shaderloader/none.fsh\"\ny\n", "x\ny\n"},
        // Text before and after the directive and its line feed are lost.
        {"x\n  // #include \":/shaderloader/a.fsh\" tail\ny\n", "x\nfloat a;\ny\n"},
        // The capture runs to the last double quote of the line.
        {"#include \":/shaderloader/a.fsh\" \"z\"\n", ""},
        // An included text lacking a final line feed runs into the next line.
        {"x\n#include \":/shaderloader/nofinal.fsh\"\ny\n", "x\nfloat nf;y\n"},
        // A directive on the last line, without a line feed.
        {"x\n#include \":/shaderloader/a.fsh\"", "x\nfloat a;\n"},
        // Nesting: nest1 -> nest2 -> a.
        {"#include \":/shaderloader/nest1.fsh\"\n", "n1\nn2\nfloat a;\nn1 end\n"},
        // Not the directive: another spelling or no closing quote.
        {"#include <a.fsh>\n#include  \":/shaderloader/a.fsh\"\n#include \":/x\n",
         "#include <a.fsh>\n#include  \":/shaderloader/a.fsh\"\n#include \":/x\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expandBytes(c.input), QString::fromUtf8(c.expanded)) << c.input;
        EXPECT_EQ(expandShaderText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expanded))
            << c.input;
    }
}

TEST(ShaderLoader, LongLinesAreReadInPiecesOf1023Bytes)
{
    const QByteArray directive = "#include \":/shaderloader/a.fsh\"";
    // A directive straddling byte 1023 lies in two pieces and is not recognised.
    const QByteArray straddling = QByteArray(1010, 'x') + directive + "\nnext\n";
    EXPECT_EQ(expandBytes(straddling).toUtf8(), straddling);
    // A directive within the second piece replaces only that piece.
    const QByteArray second = QByteArray(1023, 'x') + "  " + directive + " tail\nnext\n";
    EXPECT_EQ(expandBytes(second).toUtf8(), QByteArray(1023, 'x') + "float a;\nnext\n");
    // A directive within the first piece replaces the first piece only.
    const QByteArray first = directive + QByteArray(1100, 'y') + "\n";
    EXPECT_EQ(expandBytes(first).toUtf8(), "float a;\n" + QByteArray(1100 - (1023 - directive.size()), 'y') + "\n");
}

TEST(ShaderLoader, IncludeCyclesEndEmptyAndAreLogged)
{
    LogCapture log;
    const QString err = ztest::captureStderr(
        [] { EXPECT_EQ(loadShaderFile(":/shaderloader/self.fsh"), QStringLiteral("s\nt\n")); });
    ASSERT_EQ(log.texts().size(), 1);
    EXPECT_TRUE(log.texts().at(0).contains(":/shaderloader/self.fsh"));
    EXPECT_EQ(err, log.texts().at(0) + "\n") << "the standard error carries the refusal too";

    EXPECT_EQ(loadShaderFile(":/shaderloader/cycle_a.fsh"), QStringLiteral("A\nB\nB end\nA end\n"));
    ASSERT_EQ(log.texts().size(), 2);
    EXPECT_TRUE(log.texts().at(1).contains("cycle"));

    // A file included twice, but not within itself, is no cycle.
    EXPECT_EQ(expandBytes("#include \":/shaderloader/a.fsh\"\n#include \":/shaderloader/a.fsh\"\n"),
              QStringLiteral("float a;\nfloat a;\n"));
    EXPECT_EQ(log.texts().size(), 2);
}

TEST(ShaderLoader, FilesOnDiskAndTheDepthLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // f0 includes f1, ... f17 (a chain of 18 files): sixteen are expanded.
    for (int i = 0; i < 18; ++i) {
        const QString next = dir.filePath(QStringLiteral("f%1.fsh").arg(i + 1));
        write(dir.filePath(QStringLiteral("f%1.fsh").arg(i)),
              QByteArray::number(i) + "\n#include \"" + next.toUtf8() + "\"\n");
    }
    LogCapture log;
    QString expected;
    for (int i = 0; i < 16; ++i)
        expected += QString::number(i) + '\n';
    EXPECT_EQ(loadShaderFile(dir.filePath("f0.fsh")), expected);
    ASSERT_EQ(log.texts().size(), 1);
    EXPECT_TRUE(log.texts().at(0).contains("f16.fsh"));

    // A cycle through a file path spelt two ways.
    write(dir.filePath("a.fsh"), "A\n#include \"" + dir.path().toUtf8() + "/./b.fsh\"\n");
    write(dir.filePath("b.fsh"), "B\n#include \"" + dir.filePath("a.fsh").toUtf8() + "\"\n");
    EXPECT_EQ(loadShaderFile(dir.filePath("a.fsh")), QStringLiteral("A\nB\n"));
    EXPECT_EQ(log.texts().size(), 2);
}

TEST(ShaderLoader, OtherNamesAreTheSameReader)
{
    const QString text = "x\n#include \":/shaderloader/nest2.fsh\"\ny\n";
    EXPECT_EQ(readTextFromString(text), QStringLiteral("x\nn2\nfloat a;\ny\n"));
    EXPECT_EQ(readTextFile(":/shaderloader/nest1.fsh"), loadShaderFile(":/shaderloader/nest1.fsh"));
    EXPECT_TRUE(readTextFile(":/shaderloader/none.fsh").isEmpty());
}

} // namespace
