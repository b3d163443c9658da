// Names proposed for the output and the project file, from what the videos' names share.

#include "project/PanoVideoDef.h"

#include "ZException.h"

#include <QFileInfo>

// Derives file names from the project's state: the output type gives a suffix, and the videos'
// paths give a folder and a base name. An output path already set takes precedence over the
// derived names. Both the setter and the getter of the output path go through the suffix table,
// which throws for a type it does not hold.
QString PanoVideoDef::outputSuffix(int type, int line)
{
    switch (type) {
    case 0:
    case 4:
        return QStringLiteral(".avi");
    case 1:
        return QStringLiteral(".mp4");
    case 2:
        return QStringLiteral("/");
    case 3:
    case 5:
    case 6:
        return QStringLiteral(".mov");
    default:
        throw ZException(QStringLiteral("Unknown output type (%1)").arg(type),
                         ZException::sourceLocation("PanoVideoDef.cpp", line));
    }
}

void PanoVideoDef::setOutputFile(const QString& path)
{
    if (path.isEmpty()) {
        outputFile = path;
        return;
    }
    // The suffix is looked up before outputFile is assigned, so an unknown type throws and leaves
    // the old path in place. An empty path returned above and needs no valid type.
    const QString suffix = outputSuffix(outputType, 343);
    outputFile = path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}

QString PanoVideoDef::getOutputFile() const
{
    if (!outputFile.isEmpty())
        return outputFile;
    const QString suffix = outputSuffix(outputType, 366);
    const QString project = getDefaultProjectFile();
    return project.isEmpty() ? QString() : project + suffix;
}

QString PanoVideoDef::getDefaultProjectFile() const
{
    if (!outputFile.isEmpty())
        return outputFile;
    if (videoSet.videos.isEmpty())
        return QString();
    const QString folder = QFileInfo(videoSet.videos.firstKey()).absolutePath();
    return folder + QLatin1Char('/') + getProjectBaseName() + QStringLiteral(".vvpj");
}

QString PanoVideoDef::getProjectBaseName() const
{
    QStringList names;
    for (auto it = videoSet.videos.cbegin(); it != videoSet.videos.cend(); ++it)
        names.append(QFileInfo(it.key()).fileName().section(QLatin1Char('.'), 0, 0));
    QString base;
    if (!names.isEmpty()) {
        int n = names.first().size();
        for (const QString& name : names)
            n = std::min(n, static_cast<int>(name.size()));
        // Names are compared position by position up to the shortest one. A shared character is
        // kept, a differing one becomes 0 if the first name has a digit there, and is dropped
        // otherwise: cam1_a and cam2_a give cam0_a, while left and right share nothing and give
        // "project".
        for (int i = 0; i < n; ++i) {
            const QChar c = names.first()[i];
            bool same = true;
            for (const QString& name : names)
                same = same && name[i] == c;
            if (same)
                base.append(c);
            else if ((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c.unicode() > 127 && c.category() == QChar::Number_DecimalDigit))
                base.append(QLatin1Char('0'));
        }
    }
    return base.isEmpty() ? QStringLiteral("project") : base;
}
