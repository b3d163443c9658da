#pragma once
// A text in UTF-16 or UTF-32, or in an 8-bit encoding, written from its code points here rather
// than by a codec of the library under test: the bytes an editor saving the text writes.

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

// The text in ISO-8859-1 (every character below U+0100 as the byte of its value) or in
// windows-1252 (the same, and the characters of its bytes 0x80 to 0x9F listed here, from the
// encoding's table). A character the encoding lacks is written as '?'.
inline QByteArray eightBitBytes(const QString& text, bool windows1252)
{
    static const struct
    {
        ushort code;
        char byte;
    } windows[] = {{0x20AC, '\x80'}, {0x201A, '\x82'}, {0x201E, '\x84'}, {0x2026, '\x85'}, {0x0160, '\x8A'},
                   {0x0152, '\x8C'}, {0x017D, '\x8E'}, {0x2018, '\x91'}, {0x2019, '\x92'}, {0x201C, '\x93'},
                   {0x201D, '\x94'}, {0x2013, '\x96'}, {0x2014, '\x97'}, {0x0161, '\x9A'}, {0x0153, '\x9C'},
                   {0x017E, '\x9E'}, {0x0178, '\x9F'}};
    QByteArray out;
    for (const QChar c : text) {
        char byte = '?';
        if (c.unicode() < 0x100 && !(windows1252 && c.unicode() >= 0x80 && c.unicode() < 0xA0))
            byte = char(c.unicode());
        else if (windows1252)
            for (const auto& w : windows)
                if (w.code == c.unicode())
                    byte = w.byte;
        out.append(byte);
    }
    return out;
}

} // namespace ztest
