/*
 * Expands include lines by mutual recursion: expand reads a device piece by piece and calls
 * loadFile for each directive, which opens the named file and calls expand on it. Both share the
 * chain of files currently open, which stops cycles and excessive depth. Everything stays as bytes
 * until the public functions decode the finished result.
 */
#include "ZShaderLoader.h"

#include "ZLog.h"

#include <QBuffer>
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Deepest chain of nested include files.
constexpr int kMaxIncludeDepth = 16;
// Size of the read buffer: a piece holds at most one byte less.
constexpr qint64 kPieceBuffer = 1024;

const QRegularExpression &includeDirective()
{
    static const QRegularExpression re(QStringLiteral("#include \"(.*)\""));
    return re;
}

void logRefusedInclude(const QString &text)
{
    ZLog::report(text);
}

QByteArray expand(QIODevice &device, QStringList &chain);

// The key under which a file stands in the chain of open includes.
QString chainKey(const QString &path)
{
    if (path.startsWith(QLatin1Char(':')))
        return path;
    // Resolves links and relative parts, so a cycle is found even when a file is reached under two
    // spellings.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QByteArray loadFile(const QString &path, QStringList &chain)
{
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    const QString key = chainKey(path);
    if (chain.contains(key)) {
        logRefusedInclude(QStringLiteral("Shader include cycle: \"%1\" includes \"%2\" again")
                              .arg(chain.last(), path));
        return QByteArray();
    }
    // A file given to loadShaderFile counts as the first of the 16; a text or device given to the
    // other functions does not count.
    if (chain.size() >= kMaxIncludeDepth) {
        logRefusedInclude(QStringLiteral("Shader include of \"%1\" nests deeper than %2 files")
                              .arg(path)
                              .arg(kMaxIncludeDepth));
        return QByteArray();
    }
    chain.append(key);
    QByteArray text = expand(file, chain);
    // Only open files stay listed, so the same file may be included twice side by side.
    chain.removeLast();
    return text;
}

// The expanded bytes (UTF-8) of everything the device delivers.
QByteArray expand(QIODevice &device, QStringList &chain)
{
    QByteArray result;
    if (!device.isOpen())
        device.open(QIODevice::ReadOnly);
    char piece[kPieceBuffer];
    for (;;) {
        // A line of 2500 bytes arrives as pieces of 1023, 1023 and 454 bytes. Zero or a negative
        // count means the end or a failed read.
        const qint64 n = device.readLine(piece, kPieceBuffer);
        if (n <= 0)
            break;
        const QRegularExpressionMatch match =
            includeDirective().match(QString::fromLatin1(piece, int(n)));
        if (match.hasMatch())
            result += loadFile(match.captured(1), chain);
        else
            result.append(piece, int(n));
    }
    device.close();
    return result;
}

} // namespace

QString loadShaderFile(const QString &path)
{
    QStringList chain;
    return QString::fromUtf8(loadFile(path, chain));
}

QString expandShaderText(const QString &text)
{
    QBuffer buffer;
    buffer.setData(text.toLocal8Bit());
    return expandIncludes(buffer);
}

QString expandIncludes(QIODevice &device)
{
    QStringList chain;
    // Decoding once at the end keeps characters whole whose UTF-8 bytes were split between two
    // pieces.
    return QString::fromUtf8(expand(device, chain));
}
