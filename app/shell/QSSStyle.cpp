/*
 * Builds a theme's style with its macro pairs and turns a style's file into sheet text by passing
 * what it reads through that style's own transform.
 */
#include "shell/QSSStyle.h"

#include <QFile>
#include <QTextStream>

QString QSSStyleMacro::transform(const QString& text) const
{
    QString result = text;
    // Each pair works on the previous result, so order matters: a value holding a later macro is
    // expanded too. "rgb(@versionColor)" becomes "rgb(30, 144, 255)".
    for (const auto& pair : macros)
        result.replace(pair.first, pair.second, Qt::CaseSensitive);
    return result;
}

QSSStyleMacro* newThemeStyle(const QString& themeFile)
{
    // Has no parent object; the caller must delete it.
    auto* style = new QSSStyleMacro(QStringLiteral("UI:") + themeFile);
    style->addMacro(QStringLiteral("@versionName"), QStringLiteral("vvp"));
    style->addMacro(QStringLiteral("@versionColor"), QStringLiteral("30, 144, 255"));
    return style;
}

bool isLightTheme(const QString& themeFile)
{
    return themeFile == QLatin1String("style_sheet2.qss");
}

QString loadStyleText(const QSSStyle& style)
{
    QFile file(style.path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("%s", qPrintable(QStringLiteral("Cannot open style sheet : ") + style.path));
        return QString();
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    return style.transform(in.readAll());
}
