#include "ZException.h"
#include "ZMessageConnector.h"

#include <cstring>

QString ZException::sourceLocation(const char* file, int line)
{
    const char* name = file ? file : "";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    const char* dot = std::strrchr(name, '.');
    const int length = dot ? int(dot - name) : int(std::strlen(name));
    return QStringLiteral("File: \"%1\" Line: %2")
        .arg(QString::fromLocal8Bit(name, length))
        .arg(line);
}

QString zExceptionReport(const ZException& e)
{
    return QStringLiteral("Exception %1 in %2").arg(e.message(), e.location());
}

QString zStdExceptionReport(const char* what, const QString& catchLocation)
{
    return QStringLiteral("Exception %1 in %2").arg(QString::fromLocal8Bit(what), catchLocation);
}

QString zUnknownExceptionReport(const QString& catchLocation)
{
    return QStringLiteral("Unknown exception in %1").arg(catchLocation);
}

void zReportToConnector(ZMessageConnector* connector, const QString& report)
{
    if (connector)
        connector->error(report);
}
