/*
 * Builds the location text an exception carries and the report texts made from it at catch sites,
 * and passes a finished report to a connector. The functions keep no state.
 */
#include "ZException.h"
#include "ZMessageConnector.h"

QString ZException::sourceLocation(const char* file, int line)
{
    // A null file name is treated as empty and gives an empty name in the text.
    const QString path = QString::fromLocal8Bit(file ? file : "");
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot + 1) : QString();
    if (dot >= 0)
        name.truncate(dot);
    const bool header = extension == QLatin1String("h") || extension == QLatin1String("hpp")
                        || extension == QLatin1String("inl");
    if (header && slash > 0) {
        // For "src/ZTools/ZOmp.h" slash is 10, the search back from 9 finds 3, and the folder is
        // the 6 characters from 4: "ZTools". Without an earlier slash the search gives -1 and the
        // folder starts at 0.
        const int folderStart = path.lastIndexOf(QLatin1Char('/'), slash - 1) + 1;
        name.prepend(path.mid(folderStart, slash - folderStart) + QLatin1Char('/'));
    }
    return QStringLiteral("File: \"%1\" Line: %2").arg(name, QString::number(line));
}

QString zExceptionReport(const ZException& e)
{
    // Both texts go in with one arg() call, so a "%2" inside the message stays as it is.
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
    // Without a connector the report is dropped.
    if (connector)
        connector->error(report);
}
