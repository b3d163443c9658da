#pragma once
// Style sources of the application's style sheet: a theme file and the transformation applied to
// its text before use. The macro style replaces words beginning with "@" (the edition's name and
// accent colour) so that one theme file serves every edition.

#include <QList>
#include <QPair>
#include <QString>

class QSSStyle
{
public:
    explicit QSSStyle(const QString& path = QString()) : path(path) {}
    virtual ~QSSStyle() = default;
    // The base style uses the text as it is.
    virtual QString transform(const QString& text) const { return text; }

    QString path;
};

class QSSStyleMacro : public QSSStyle
{
public:
    using QSSStyle::QSSStyle;
    // Appends a pair; pairs are replaced in the order they were added.
    void addMacro(const QString& macro, const QString& value) { macros.append(qMakePair(macro, value)); }
    // Every occurrence of each macro (case-sensitive) replaced by its value, pair by pair.
    QString transform(const QString& text) const override;

    QList<QPair<QString, QString>> macros;
};

// The style of a theme file (found through "UI:", so that a user's own file of the name comes
// first) with the edition's macros: "@versionName" = "vvp", "@versionColor" = "30, 144, 255".
QSSStyleMacro* newThemeStyle(const QString& themeFile);

// Whether the theme file is the light theme ("style_sheet2.qss"): its panels want the icons' pictures
// drawn dark (see ZuiThemeIcons.h).
bool isLightTheme(const QString& themeFile);

// The style's file, read whole and transformed; an empty text, with the warning
// "Cannot open style sheet : <path>" in the log, when the file cannot be opened.
QString loadStyleText(const QSSStyle& style);
