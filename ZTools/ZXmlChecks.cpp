#include "ZXmlChecks.h"

#include "QuotedValue.h"
#include "ZLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>

namespace zxml {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ZXmlChecks", text); }

QString codeOf(uint ucs4)
{
    return QStringLiteral("U+") + QString::number(ucs4, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// The first character XML cannot carry in the text and its offset, or -1.
int firstUnwritable(const QString& text, uint* ucs4)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        uint code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        }
        if (!isXmlChar(code)) {
            *ucs4 = code;
            return c.isHighSurrogate() && code > 0xFFFF ? i - 1 : i;
        }
    }
    return -1;
}

QString unwritableAt(const QString& text, int offset, uint ucs4, int lineOffset)
{
    const int line = std::max(1, int(text.leftRef(offset).count(QLatin1Char('\n'))) + 1 - lineOffset);
    return tr("The document holds a character that XML cannot carry (%1) on line %2.").arg(codeOf(ucs4)).arg(line);
}

} // namespace

bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

QString unwritableText(const QString& text)
{
    uint code = 0;
    if (firstUnwritable(text, &code) < 0)
        return QString();
    return tr("A name or text holds a character that XML cannot carry (%1).").arg(codeOf(code));
}

QString unwritableCharacter(const QString& text)
{
    uint code = 0;
    return firstUnwritable(text, &code) < 0 ? QString() : codeOf(code);
}

QString documentProblem(const QString& text, int lineOffset)
{
    uint code = 0;
    const int raw = firstUnwritable(text, &code);
    if (raw >= 0)
        return unwritableAt(text, raw, code, lineOffset);
    // Character references, wherever they stand (a parser may decode them without a word).
    static const QRegularExpression reference(QStringLiteral("&#(x[0-9A-Fa-f]+|[0-9]+);"));
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QStringRef digits = m.capturedRef(1);
        bool ok = false;
        const qulonglong value = digits.startsWith(QLatin1Char('x')) ? digits.mid(1).toULongLong(&ok, 16)
                                                                      : digits.toULongLong(&ok, 10);
        if (!ok || value > 0x10FFFF || !isXmlChar(uint(value)))
            return unwritableAt(text, m.capturedStart(), ok && value <= 0x10FFFF ? uint(value) : 0x110000u, lineOffset);
    }
    return nestingProblem(text, maxDepth, lineOffset);
}

QString nestingProblem(const QString& text, int limit, int lineOffset)
{
    QXmlStreamReader scan(text);
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > limit)
            return tr("The document is nested deeper than %1 levels (line %2).")
                .arg(limit)
                .arg(std::max<qint64>(1, scan.lineNumber() - lineOffset));
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return QString();
}

namespace {

// Whether the XML declaration at the start of a text written in bytes names an encoding, and
// which (its value as written).
bool declaredEncoding(const QByteArray& bytes, QString* name)
{
    if (!bytes.startsWith("<?xml"))
        return false;
    // A declaration is short: what does not close soon is left to the parser.
    const int end = bytes.indexOf("?>");
    if (end < 0 || end > 1024)
        return false;
    static const QRegularExpression declaration(
        QStringLiteral("^<\\?xml\\s+version\\s*=\\s*(?:\"[^\"]*\"|'[^']*')\\s+encoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    const QRegularExpressionMatch m = declaration.match(QString::fromLatin1(bytes.constData(), end));
    if (!m.hasMatch())
        return false;
    *name = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
    return true;
}

} // namespace

QString documentText(const QByteArray& bytes, QString* problem)
{
    if (problem)
        problem->clear();
    struct Encoding
    {
        const char* start;
        int length;
        int mark; // bytes of the byte-order mark, 0 when the start is the text's own
        const char* codec;
    };
    // UTF-32 first: its little-endian mark begins as UTF-16's does.
    static const Encoding encodings[] = {
        {"\xFF\xFE\0\0", 4, 4, "UTF-32LE"}, {"\0\0\xFE\xFF", 4, 4, "UTF-32BE"},
        {"\xFF\xFE", 2, 2, "UTF-16LE"},     {"\xFE\xFF", 2, 2, "UTF-16BE"},
        {"<\0\0\0", 4, 0, "UTF-32LE"},     {"\0\0\0<", 4, 0, "UTF-32BE"},
        {"<\0?\0", 4, 0, "UTF-16LE"},       {"\0<\0?", 4, 0, "UTF-16BE"},
    };
    for (const Encoding& e : encodings) {
        if (!bytes.startsWith(QByteArray::fromRawData(e.start, e.length)))
            continue;
        QTextCodec* codec = QTextCodec::codecForName(e.codec);
        if (!codec)
            break;
        const QByteArray body = bytes.mid(e.mark);
        return codec->toUnicode(body.constData(), body.size());
    }
    const auto utf8 = [&bytes](int mark) { return QString::fromUtf8(bytes.constData() + mark, bytes.size() - mark); };
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return utf8(3);
    // Without a mark, the declaration names the encoding, as an XML reader takes it.
    QString declared;
    if (!declaredEncoding(bytes, &declared))
        return utf8(0);
    QTextCodec* codec = declared.isEmpty() ? nullptr : QTextCodec::codecForName(declared.toLatin1());
    if (!codec) {
        if (problem)
            *problem = tr("The document's XML declaration names an encoding that cannot be read (\"%1\").")
                           .arg(quotedValue(declared, 60));
        return utf8(0);
    }
    if (codec->mibEnum() == 106)
        return utf8(0);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size());
    // The declaration, read in the encoding it names, says the same (not so for UTF-16 or
    // UTF-32 named for a text written in bytes, or an encoding of other letters than ASCII's).
    if (!text.startsWith(QLatin1String("<?xml"))) {
        if (problem)
            *problem = tr("The document's XML declaration names the encoding \"%1\", in which the document is not "
                          "written.")
                           .arg(quotedValue(declared, 60));
        return utf8(0);
    }
    return text;
}

QString documentProblem(const QByteArray& bytes, int lineOffset)
{
    QString problem;
    const QString text = documentText(bytes, &problem);
    return problem.isEmpty() ? documentProblem(text, lineOffset) : problem;
}

void logRefusedFile(const QString& kind, const QString& path, const QString& problem)
{
    const QString text =
        QStringLiteral("%1 %2 can not be read: %3").arg(kind, quotedValue(QDir::toNativeSeparators(path)), problem);
    // Told once for the file as it is now: the same refusal of the same unchanged file again
    // (another reader, a retry) says nothing more; the file changed on disk is told about anew.
    const QFileInfo file(path);
    const QString state = QStringLiteral("%1\n%2\n%3\n%4")
                              .arg(text, file.absoluteFilePath())
                              .arg(file.size())
                              .arg(file.lastModified().toMSecsSinceEpoch());
    ZLog::reportOnce(text, state);
}

void logRefusedText(const QString& kind, const QString& problem)
{
    ZLog::reportOnce(QStringLiteral("%1 can not be read: %2").arg(kind, problem));
}

} // namespace zxml
