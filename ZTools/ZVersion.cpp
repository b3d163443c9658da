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

// A field has at most this many significant digits, so that a field and the release kind added
// to it always fit in 32 bits.
constexpr int kMaxFieldDigits = 9;
constexpr int kMaxFieldValue = 999999999;

bool onlyDigits(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The value of a text of ASCII digits (0 when empty); false when it has more significant digits
// than a field may have.
bool fieldValue(const QString& digits, int& value)
{
    int first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    if (digits.size() - first > kMaxFieldDigits)
        return false;
    value = first == digits.size() ? 0 : digits.mid(first).toInt(nullptr, 10);
    return true;
}

// A part read as a decimal number; 0 when it is missing or not a number (a number past the
// field range makes the whole version invalid and reads as 0 here too).
int partNumber(const QStringList& parts, int index)
{
    if (index < 0 || index >= parts.size())
        return 0;
    const QString& part = parts.at(index);
    int n = 0;
    if (part.isEmpty() || !onlyDigits(part) || !fieldValue(part, n))
        return 0;
    return n;
}

// Whether every part that is a number lies within the field range.
bool partsInRange(const QStringList& parts)
{
    int unused = 0;
    for (const QString& part : parts)
        if (onlyDigits(part) && !fieldValue(part, unused))
            return false;
    return true;
}

// The normalised text; false when a field is out of range.
bool normalisedText(const QString& text, QString& result)
{
    const QStringList pieces = text.split(nonWordRuns(), Qt::KeepEmptyParts);
    int values[4] = {0, 0, 0, 0};
    const int count = qMin(4, pieces.size());
    for (int i = 0; i < count; ++i) {
        const QString& piece = pieces.at(i);
        QString digits = piece;
        if (!onlyDigits(digits))
            digits.remove(nonDigits());
        // Non-ASCII digits are not digits of a version.
        if (!onlyDigits(digits))
            digits.clear();
        int value = 0;
        if (!fieldValue(digits, value))
            return false;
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
            // With its release kind the field must still be one of nine digits.
            if (value > kMaxFieldValue)
                return false;
        }
        values[i] = value;
    }
    result = QStringLiteral("%1.%2.%3.%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
    return true;
}

} // namespace

// Normalisation splits the text at runs of non-word characters and reads the first four pieces
// as numbers (a piece that is not a number keeps only its digits). The fourth piece carries the
// release kind: "Alpha" (or "A") adds 100, "Beta" (or "B") 200, "RC" 300, and a plain 0 means a
// final release, 400. A text with fewer than four pieces gets zeros and no kind mapping, so
// "2.1" becomes "2.1.0.0". A field of more than nine significant digits is out of range: the
// version is then invalid and keeps the text as given.
ZVersion::ZVersion(const QString& text, bool normalise)
    : m_text(text)
{
    if (normalise) {
        QString normalised;
        if (normalisedText(text, normalised))
            m_text = normalised;
        else
            m_valid = false;
    }
    m_parts = m_text.split(nonWordRuns(), Qt::KeepEmptyParts);
    if (!partsInRange(m_parts))
        m_valid = false;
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
