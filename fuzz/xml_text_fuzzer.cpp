// The text of a project, preset or description file as its readers take it: its bytes decoded by
// their byte-order mark or by the encoding their XML declaration names, then the document checks.
#include "ZXmlChecks.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString problem;
    const QString text = zxml::documentText(bytes, &problem);
    const QString fromBytes = zxml::documentProblem(bytes);
    if (problem.isEmpty())
        (void)zxml::documentProblem(text);
    else if (fromBytes.isEmpty())
        __builtin_trap(); // an encoding that cannot be read must be a problem of the bytes too
    return 0;
}
