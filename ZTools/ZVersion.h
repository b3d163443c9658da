#pragma once
// A dotted version number such as "2.6.2.400". The last of four parts encodes the release kind:
// below 100 an internal build, 1xx an alpha, 2xx a beta, 3xx a release candidate, 400 final.

#include <QString>
#include <QStringList>

class ZVersion
{
public:
    ZVersion() = default;
    // With `normalise`, a text such as "2.1.0.Beta3" is first rewritten to its numeric form
    // ("2.1.0.203"); see the constructor's definition for the rules.
    explicit ZVersion(const QString& text, bool normalise = false);

    const QString& text() const { return m_text; }
    const QStringList& parts() const { return m_parts; }
    // False when a field is a number of more than nine significant digits (with `normalise`,
    // any of the first four fields, letters removed): such a text is no version. An invalid
    // version keeps the text as given, and its out-of-range fields read as 0.
    bool isValid() const { return m_valid; }

    // First and second part joined with "." ("2.6" for 2.6.2.400); a missing part reads as "0".
    QString shortText() const;
    // Every part but the last joined with ".", followed by the release kind of the last part
    // (" Internal N", " Alpha N", " Beta N", " RC N", or nothing for a final release).
    // An empty version gives an empty text.
    QString toString() const;
    // True when the last part is exactly 400.
    bool isRelease() const;

    // Part by part numeric comparison over the longer of the two part lists; a part missing on
    // one side, or one that is not a number, reads as 0 (so 1.9 == 1.9.0.0).
    bool operator<(const ZVersion& other) const;
    bool operator<=(const ZVersion& other) const;
    bool operator==(const ZVersion& other) const;

private:
    // Negative when this version is the smaller, positive when it is the greater, 0 when equal.
    int compare(const ZVersion& other) const;

    QStringList m_parts;
    QString m_text;
    bool m_valid = true;
};
