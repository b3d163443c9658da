/*
 * Builds names without extension from a picture record, and replaces pattern matches in a text by
 * the end of a given string. A null picture gives an empty name.
 */
#include "document/PictureNameTemplates.h"

#include "records/ImageDef.h"

#include <QRegularExpression>

namespace nametpl {

QString shortName(const ImageDef* picture)
{
    if (!picture)
        return QString();
    const QString name = picture->FileName();
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.left(dot);
}

QString longName(const ImageDef* picture, const QString& blankedCharacters)
{
    if (!picture)
        return QString();
    QString path = picture->FilePath();
    const int dot = path.lastIndexOf('.');
    if (dot >= 0)
        path.truncate(dot);
    return blanked(path, blankedCharacters);
}

QString blanked(QString text, const QString& characters)
{
    for (QChar& c : text) {
        if (characters.contains(c))
            c = ' ';
    }
    return text;
}

void expandTails(QString& t, const QString& pattern, const QString& s)
{
    const QRegularExpression re(pattern);
    int from = 0;
    // The pattern's second group is the number of characters wanted: with s = "IMG_1234", 4
    // inserts "1234", while 8, a larger number or an unreadable one inserts all of s.
    for (;;) {
        const QRegularExpressionMatch m = re.match(t, from);
        if (!m.hasMatch())
            break;
        bool ok = false;
        const qlonglong k = m.captured(2).toLongLong(&ok);
        const QString inserted = (!ok || k >= s.size()) ? s : s.right(static_cast<int>(k));
        const QString matched = m.captured(0);
        // The search resumes behind the inserted text, so that text is not itself expanded.
        from = m.capturedStart(0) + inserted.size();
        t.replace(matched, inserted);
    }
}

} // namespace nametpl
