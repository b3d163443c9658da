#include "ZShaderLoader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QRegularExpression &includeLine()
{
    static const QRegularExpression re(QStringLiteral("#include \"(.*)\""));
    return re;
}

QString expand(QIODevice &device, QStringList &chain);

// The key under which a file stands in the include chain.
QString chainKey(const QString &path)
{
    if (path.startsWith(QLatin1Char(':')))
        return path;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString loadFile(const QString &path, QStringList &chain)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QString key = chainKey(path);
    if (chain.contains(key))
        return QString();
    chain.append(key);
    const QString text = expand(file, chain);
    chain.removeLast();
    return text;
}

QString expand(QIODevice &device, QStringList &chain)
{
    QString result;
    while (!device.atEnd()) {
        QString line = QString::fromUtf8(device.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch match = includeLine().match(line);
        if (match.hasMatch())
            result += loadFile(match.captured(1), chain);
        else
            result += line;
        result += QLatin1Char('\n');
    }
    return result;
}

} // namespace

QString loadShaderFile(const QString &path)
{
    QStringList chain;
    return loadFile(path, chain);
}

QString expandIncludes(QIODevice &device)
{
    QStringList chain;
    return expand(device, chain);
}

QString readTextFile(const QString &path)
{
    return loadShaderFile(path);
}

QString readTextFromString(const QString &text)
{
    QBuffer buffer;
    buffer.setData(text.toLocal8Bit());
    if (!buffer.open(QIODevice::ReadOnly))
        return QString();
    return expandIncludes(buffer);
}
