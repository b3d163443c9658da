#pragma once
// The program's own version text, "major.minor.patch.kind" (the build's project version).

#include <QString>

#ifndef ZEVRA_PROGRAM_VERSION
#error "ZEVRA_PROGRAM_VERSION (the program version text) must be defined by the build"
#endif

inline QString applicationVersionText()
{
    return QStringLiteral(ZEVRA_PROGRAM_VERSION);
}
