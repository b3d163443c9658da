#include "decode/ChapteredFileName.h"

namespace {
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
