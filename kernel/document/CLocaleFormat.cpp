/*
 * Formats printf-style text with the calling thread switched to the C locale and then back, using
 * a stack buffer first and a heap buffer of the exact size for longer text.
 */
#include "document/CLocaleFormat.h"

#include <QByteArray>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

QString cLocaleFormat(const char* format, ...)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t previous = uselocale(cLocale);
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    QString result;
    if (length >= 0 && length < int(sizeof small)) {
        result = QString::fromLatin1(small, length);
    } else if (length > 0) {
        QByteArray buffer(length + 1, '\0');
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        result = QString::fromLatin1(buffer.constData(), length);
    }
    va_end(again);
    uselocale(previous);
    return result;
}
