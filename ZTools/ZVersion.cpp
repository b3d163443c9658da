#include "ZVersion.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& nonWordRuns()
{
    static const QRegularExpression re(QStringLiteral("\\W+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& nonDigits()
{
    static const QRegularExpression re(QStringLiteral("\\D"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// A part read as a decimal number; 0 when it is missing or not a number.
int partNumber(const QStringList& parts, int index)
{
    if (index < 0 || index >= parts.size())
        return 0;
    bool ok = false;
    const int n = parts.at(index).toInt(&ok, 10);
    return ok ? n : 0;
}

QString normalisedText(const QString& text)
{
    const QStringList pieces = text.split(nonWordRuns(), Qt::KeepEmptyParts);
    int values[4] = {0, 0, 0, 0};
    const int count = qMin(4, pieces.size());
    for (int i = 0; i < count; ++i) {
        const QString& piece = pieces.at(i);
        bool ok = false;
        int value = piece.toInt(&ok, 10);
        if (!ok) {
            QString digits = piece;
            digits.remove(nonDigits());
            value = digits.toInt(&ok, 10);
            if (!ok)
                value = 0;
        }
        if (i == 3) {
            if (piece.contains(QLatin1String("Alpha")))
                value += 100;
            else if (piece.contains(QLatin1String("Beta")))
                value += 200;
            else if (piece.contains(QLatin1String("RC")))
                value += 300;
            else if (piece.contains(QLatin1Char('A')))
                value += 100;
            else if (piece.contains(QLatin1Char('B')))
                value += 200;
            if (value == 0)
                value = 400;
        }
        values[i] = value;
    }
    return QStringLiteral("%1.%2.%3.%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
}

} // namespace

// Normalisation splits the text at runs of non-word characters and reads the first four pieces
// as numbers (a piece that is not a number keeps only its digits). The fourth piece carries the
// release kind: "Alpha" (or "A") adds 100, "Beta" (or "B") 200, "RC" 300, and a plain 0 means a
// final release, 400. A text with fewer than four pieces gets zeros and no kind mapping, so
// "2.1" becomes "2.1.0.0".
ZVersion::ZVersion(const QString& text, bool normalise)
    : m_text(normalise ? normalisedText(text) : text)
{
    m_parts = m_text.split(nonWordRuns(), Qt::KeepEmptyParts);
}

QString ZVersion::shortText() const
{
    return m_parts.value(0, QStringLiteral("0")) + QLatin1Char('.') + m_parts.value(1, QStringLiteral("0"));
}

QString ZVersion::toString() const
{
    if (m_parts.isEmpty())
        return QString();
    QString result = m_parts.mid(0, m_parts.size() - 1).join(QLatin1Char('.'));
    const int n = partNumber(m_parts, m_parts.size() - 1);
    if (n < 100)
        result += QStringLiteral(" Internal %1").arg(n);
    else if (n < 200)
        result += QStringLiteral(" Alpha %1").arg(n - 100);
    else if (n < 300)
        result += QStringLiteral(" Beta %1").arg(n - 200);
    else if (n < 400)
        result += QStringLiteral(" RC %1").arg(n - 300);
    return result;
}

bool ZVersion::isRelease() const
{
    return !m_parts.isEmpty() && partNumber(m_parts, m_parts.size() - 1) == 400;
}

int ZVersion::compare(const ZVersion& other) const
{
    const int count = qMax(m_parts.size(), other.m_parts.size());
    for (int i = 0; i < count; ++i) {
        const int left = partNumber(m_parts, i);
        const int right = partNumber(other.m_parts, i);
        if (left != right)
            return left < right ? -1 : 1;
    }
    return 0;
}

bool ZVersion::operator<(const ZVersion& other) const
{
    return compare(other) < 0;
}

bool ZVersion::operator<=(const ZVersion& other) const
{
    return compare(other) <= 0;
}

bool ZVersion::operator==(const ZVersion& other) const
{
    return compare(other) == 0;
}
