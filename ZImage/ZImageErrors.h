#pragma once
// Error texts and locations of the image model.

#include "ZException.h"

#include <QString>

namespace zimg {

inline QString invalidBitmap() { return QStringLiteral("Invalid Bitmap"); }
inline QString invalidParameter() { return QStringLiteral("Invalid Parameter"); }
inline QString notEnoughMemory() { return QStringLiteral("Not enough memory"); }

// "File: \"<file>\" Line: <line>", for the fixed locations of the image routines.
inline QString location(const char* file, int line)
{
    return QStringLiteral("File: \"%1\" Line: %2").arg(QLatin1String(file)).arg(line);
}

[[noreturn]] inline void fail(const QString& message, const char* file, int line)
{
    throw ZException(message, location(file, line));
}

// Locations of ZImage.cpp and of the copy and conversion routines.
[[noreturn]] inline void failImage(const QString& message, int line) { fail(message, "ZImage", line); }
[[noreturn]] inline void failCopy(const QString& message, int line) { fail(message, "ZImage_Copy", line); }

inline bool isStandardLayout(int layout)
{
    return layout == 2 || layout == 16 || layout == 32;
}

inline bool isStandardBits(int bits)
{
    return bits == 8 || bits == 16 || bits == 32;
}

} // namespace zimg
