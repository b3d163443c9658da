/*
 * Recognises chaptered names by their two tags, splits them into paths and shortens them for
 * messages; both other functions rely on isChapteredFileName to tell them from plain paths.
 */
#include "decode/ChapteredFileName.h"

#include <QFileInfo>

namespace {
// Both tags must stay in lower case, because the name's ends are lowered before the comparison.
const QString kOpenTag = QStringLiteral("<chaptered>");
const QString kCloseTag = QStringLiteral("</chaptered>");
} // namespace

bool isChapteredFileName(const QString& name)
{
    return name.left(kOpenTag.size()).toLower() == kOpenTag
           && name.right(kCloseTag.size()).toLower() == kCloseTag;
}

QStringList splitChapteredFileName(const QString& name)
{
    if (!isChapteredFileName(name))
        return {};
    QString body = name;
    body.remove(kOpenTag, Qt::CaseInsensitive);
    body.remove(kCloseTag, Qt::CaseInsensitive);
    return body.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString readableVideoName(const QString& name)
{
    if (!isChapteredFileName(name))
        return QFileInfo(name).fileName();
    QStringList chapters = splitChapteredFileName(name);
    for (QString& chapter : chapters)
        chapter = QFileInfo(chapter).fileName();
    // Five chapters give the first name "and 4 more"; exactly three are still joined in full.
    if (chapters.size() > 3)
        return QStringLiteral("%1 and %2 more").arg(chapters.first()).arg(chapters.size() - 1);
    return chapters.join(QStringLiteral(" + "));
}
