#include "decode/ImageSequenceDescription.h"

#include "decode/ChapteredFileName.h"

#include "QuotedValue.h"
#include "ZXmlChecks.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Formats the pattern with number; false for a pattern that names no file.
bool formatPattern(const QString& pattern, qint32 number, QString& out)
{
    // The pattern comes from outside: it is never handed to printf whole. Its one integer
    // conversion (flags, width, precision, length modifiers, then d, i, u, o, x or X) is
    // formatted alone by the C rules and "%%" gives "%"; a pattern with any other conversion,
    // or with a second one, names no file.
    out.clear();
    bool converted = false;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar ch = pattern[i];
        if (ch != QLatin1Char('%')) {
            out += ch;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        int j = i + 1;
        QByteArray spec("%");
        while (j < pattern.size() && QByteArray("-+ 0#").contains(char(pattern[j].unicode())))
            spec += char(pattern[j++].unicode());
        auto digits = [&]() {
            int n = 0;
            while (j < pattern.size() && pattern[j].isDigit() && pattern[j].unicode() < 128) {
                spec += char(pattern[j++].unicode());
                if (++n > 3)
                    return false; // no field wider than 999 characters
            }
            return true;
        };
        if (!digits())
            return false;
        if (j < pattern.size() && pattern[j] == QLatin1Char('.')) {
            spec += '.';
            ++j;
            if (!digits())
                return false;
        }
        while (j < pattern.size() && QByteArray("hlLqjzt").contains(char(pattern[j].unicode())))
            ++j;
        if (converted || j >= pattern.size()
            || !QByteArray("diuoxX").contains(char(pattern[j].unicode())))
            return false;
        spec += char(pattern[j].unicode());
        out += QString::asprintf(spec.constData(), int(number));
        converted = true;
        i = j;
    }
    return true;
}

} // namespace

QString ImageSequenceRange::fileName(qint32 number) const
{
    QString out;
    return formatPattern(pattern, number, out) ? out : QString();
}

bool ImageSequenceRange::hasValidPattern() const
{
    QString out;
    return formatPattern(pattern, 0, out);
}

namespace {

// Reads the ranges of a parsed description; empty when they read, otherwise why not, in words.
QString rangesFromDocument(const QDomDocument& doc, double& frameRate, bool& useThumbnails,
                           QList<ImageSequenceRange>& ranges)
{
    const QDomElement root = doc.documentElement();
    if (root.isNull())
        return QStringLiteral("it has no root element");
    if (root.firstChildElement(QStringLiteral("frames")).isNull())
        return QStringLiteral("it has no \"frames\" element");

    QList<std::pair<int, ImageSequenceRange>> indexed;
    for (QDomElement e = root.firstChildElement(QStringLiteral("frames")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("frames"))) {
        ImageSequenceRange r;
        const int index = e.attribute(QStringLiteral("index")).toInt();
        r.pattern = e.attribute(QStringLiteral("files"));
        r.start = e.attribute(QStringLiteral("start")).toInt();
        r.end = e.attribute(QStringLiteral("end")).toInt();
        frameRate = e.attribute(QStringLiteral("framerate")).toDouble();
        useThumbnails = e.attribute(QStringLiteral("useThumbnails")).toInt() != 0;
        // The pattern comes from outside: one that formats into no file name refuses the
        // whole description.
        if (!r.hasValidPattern())
            return QStringLiteral("the pattern \"%1\" (line %2) is no file name with one number in it")
                .arg(quotedValue(r.pattern))
                .arg(e.lineNumber());
        indexed.append({index, r});
    }
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // One frame axis: a range whose numbering restarts (or overlaps the ranges before it)
    // is shifted so that its first picture comes right after the running end.
    qint64 running = indexed.first().second.end;
    for (int i = 1; i < indexed.size(); ++i) {
        ImageSequenceRange& r = indexed[i].second;
        if (r.start > running) {
            running = r.end;
            continue;
        }
        const qint64 shift = running + 1 - r.start;
        const qint64 end = qint64(r.end) + shift;
        if (shift > INT32_MAX || end > INT32_MAX || end < INT32_MIN)
            return QStringLiteral("its ranges, one after the other, number more pictures than a sequence can hold");
        r.shift = qint32(shift);
        running = end;
    }
    for (const auto& p : indexed)
        ranges.append(p.second);
    return QString();
}

} // namespace

bool readImageSequenceDescription(const QString& nameOrText, double& frameRate, bool& useThumbnails,
                                  QList<ImageSequenceRange>& ranges)
{
    ranges.clear();
    QDomDocument doc(QStringLiteral("vvpjinput"));
    // A document nested too deep for the tree builder is refused before a tree is built.
    if (!isImageSequenceFileName(nameOrText)) {
        const QString problem = zxml::documentProblem(nameOrText);
        if (!problem.isEmpty()) {
            // Only a text that opens an element is taken for a description; any other name
            // (a video's path, a chaptered name) is simply no description.
            if (nameOrText.trimmed().startsWith(QLatin1Char('<')) && !isChapteredFileName(nameOrText))
                zxml::logRefusedText(QStringLiteral("The image sequence description"), problem);
            return false;
        }
        doc.setContent(nameOrText);
        if (!rangesFromDocument(doc, frameRate, useThumbnails, ranges).isEmpty()) {
            ranges.clear();
            return false;
        }
        return true;
    }
    // A description file that is there but cannot be taken says why, once (a missing one is
    // told by whoever asked for it).
    const auto refuse = [&](const QString& problem) {
        ranges.clear();
        zxml::logRefusedFile(QStringLiteral("The image sequence"), nameOrText, problem);
        return false;
    };
    QFile file(nameOrText);
    if (!QFileInfo(nameOrText).isFile())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return refuse(QStringLiteral("the file is empty"));
    // Saved as UTF-16 or UTF-32, it reads as its UTF-8 copy; in another encoding, as its XML
    // declaration names it.
    QString problem;
    const QString text = zxml::documentText(bytes, &problem);
    if (problem.isEmpty())
        problem = zxml::documentProblem(text);
    if (!problem.isEmpty())
        return refuse(problem);
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(text, &message, &line, &column))
        return refuse(QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column));
    const QString rangesProblem = rangesFromDocument(doc, frameRate, useThumbnails, ranges);
    if (!rangesProblem.isEmpty())
        return refuse(rangesProblem);
    const QDir folder = QFileInfo(nameOrText).absoluteDir();
    for (ImageSequenceRange& r : ranges)
        r.pattern = folder.absoluteFilePath(r.pattern);
    return true;
}

bool isImageSequenceFileName(const QString& name)
{
    return name.right(4).toLower() == QLatin1String(".zvi");
}

bool isImageSequenceFile(const QString& name)
{
    double frameRate = 0.0;
    bool useThumbnails = false;
    QList<ImageSequenceRange> ranges;
    return readImageSequenceDescription(name, frameRate, useThumbnails, ranges);
}

QString firstSequenceImagePath(const QString& name)
{
    double frameRate = 0.0;
    bool useThumbnails = false;
    QList<ImageSequenceRange> ranges;
    if (!readImageSequenceDescription(name, frameRate, useThumbnails, ranges) || ranges.isEmpty())
        return QString();
    return ranges.first().fileName(ranges.first().start);
}

ImageSequenceRange findImageSequenceRange(const QList<ImageSequenceRange>& ranges, qint32 number)
{
    if (number < 0)
        return ImageSequenceRange();
    for (const ImageSequenceRange& r : ranges) {
        if (r.contains(number))
            return r;
    }
    return ImageSequenceRange();
}
