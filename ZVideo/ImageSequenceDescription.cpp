#include "ImageSequenceDescription.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

QString ImageSequenceRange::fileName(qint32 number) const
{
    // The pattern holds one integer conversion; asprintf follows the C rules for it.
    return QString::asprintf(pattern.toLocal8Bit().constData(), int(number));
}

namespace {

bool rangesFromDocument(const QDomDocument& doc, double& frameRate, bool& useThumbnails,
                        QList<ImageSequenceRange>& ranges)
{
    const QDomElement root = doc.documentElement();
    if (root.isNull() || root.firstChildElement(QStringLiteral("frames")).isNull())
        return false;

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
        indexed.append({index, r});
    }
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    qint32 running = indexed.first().second.end;
    for (int i = 1; i < indexed.size(); ++i) {
        ImageSequenceRange& r = indexed[i].second;
        if (r.start >= running)
            running = r.end;
        else
            r.shift = running;
    }
    for (const auto& p : indexed)
        ranges.append(p.second);
    return true;
}

} // namespace

bool readImageSequenceDescription(const QString& nameOrText, double& frameRate, bool& useThumbnails,
                                  QList<ImageSequenceRange>& ranges)
{
    ranges.clear();
    QDomDocument doc(QStringLiteral("vvpjinput"));
    if (nameOrText.right(4).toLower() != QLatin1String(".zvi")) {
        doc.setContent(nameOrText);
        return rangesFromDocument(doc, frameRate, useThumbnails, ranges);
    }
    QFile file(nameOrText);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    doc.setContent(&file);
    if (!rangesFromDocument(doc, frameRate, useThumbnails, ranges))
        return false;
    const QDir folder = QFileInfo(nameOrText).absoluteDir();
    for (ImageSequenceRange& r : ranges)
        r.pattern = folder.absoluteFilePath(r.pattern);
    return true;
}

bool isImageSequenceFile(const QString& name)
{
    double frameRate = 0.0;
    bool useThumbnails = false;
    QList<ImageSequenceRange> ranges;
    return readImageSequenceDescription(name, frameRate, useThumbnails, ranges);
}
