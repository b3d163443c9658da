#pragma once
// A text in UTF-16 or UTF-32, written from its code points here rather than by a codec of the
// library under test: the bytes an editor saving "Unicode" text writes.

#include <QByteArray>
#include <QString>

namespace ztest {

// width 2 (UTF-16: the text's code units) or 4 (UTF-32: its code points), little- or big-endian,
// with the byte-order mark U+FEFF first when mark is set.
inline QByteArray unicodeBytes(const QString& text, int width, bool little, bool mark = true)
{
    QByteArray out;
    const auto put = [&](uint value) {
        for (int i = 0; i < width; ++i)
            out.append(char((value >> (8 * (little ? i : width - 1 - i))) & 0xFF));
    };
    if (mark)
        put(0xFEFF);
    if (width == 2)
        for (const QChar c : text)
            put(c.unicode());
    else
        for (uint c : text.toUcs4())
            put(c);
    return out;
}

} // namespace ztest
