#pragma once
// Value conversions shared by the project file readers and writers: integers in decimal, booleans
// as 0 and 1, reals in the six-digit "%g" form; unparsable numbers read as 0.

#include "document/CLocaleFormat.h"

#include <QDomElement>
#include <QString>

namespace projectvalues {

inline QString boolText(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

inline int toInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

inline double toDouble(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

inline float toFloat(const QString& text)
{
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    return ok ? v : 0.0f;
}

// Attribute readers whose default is the current value in the form the writer would give it.
inline int attrInt(const QDomElement& e, const char* name, int current)
{
    return toInt(e.attribute(QLatin1String(name), QString::number(current)));
}
inline bool attrBool(const QDomElement& e, const char* name, bool current)
{
    return attrInt(e, name, current ? 1 : 0) != 0;
}
inline double attrDouble(const QDomElement& e, const char* name, double current)
{
    return toDouble(e.attribute(QLatin1String(name), gText(current)));
}
inline float attrFloat(const QDomElement& e, const char* name, double current)
{
    return toFloat(e.attribute(QLatin1String(name), gText(current)));
}

// Writes a warning line into the log when one is open.
void logWarning(const QString& text);

} // namespace projectvalues
