#pragma once
// printf formatting in the C locale whatever locale the process runs in: the project and script
// files always write "." as decimal point and round as the C library does.

#include <QString>

// The printf expansion of format with its arguments, in the C locale.
QString cLocaleFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A real as "%g" writes it: six significant digits, the shorter of fixed and exponent notation.
inline QString gText(double value)
{
    return cLocaleFormat("%g", value);
}
