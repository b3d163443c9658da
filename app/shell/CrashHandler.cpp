/*
 * Holds one dump handler and one reporter launcher in file-wide pointers and connects them by a
 * direct signal, so that a finished dump leads straight to the launcher's run.
 */
#include "shell/CrashHandler.h"

#include "shell/ZCrashReportProcess.h"
#include "ZExceptionHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <unistd.h>

namespace {
ZExceptionHandler* handler = nullptr;
ZCrashReportProcess* launcher = nullptr;
}

QString defaultCrashDumpFolder()
{
    // With user id 1000 and /tmp as the temporary folder this gives /tmp/zevra-dumps-1000.
    return QDir::tempPath() + QStringLiteral("/zevra-dumps-%1").arg(::getuid());
}

void installCrashHandler(const QString& dumpFolder, const QString& product, const QString& version,
                         const QString& locale, const QString& user, int dumpType, QObject* receiver,
                         const char* slot)
{
    Q_UNUSED(dumpType);
    // Without this a second installation would overwrite the only pointers to the first pair.
    removeCrashHandler();
    launcher = new ZCrashReportProcess(QCoreApplication::applicationDirPath() + QStringLiteral("/")
                                           + QStringLiteral("./ZCrashReporter"),
                                       QStringLiteral("."), product, version, locale, user, QString());
    handler = new ZExceptionHandler(dumpFolder.toUtf8());
    // Direct slots run in the order they were connected, so the receiver hears of a dump before
    // the launcher runs.
    if (receiver && slot)
        QObject::connect(handler, SIGNAL(crash_report_dumped(QString,QString,void*,bool)), receiver, slot,
                         Qt::DirectConnection);
    QObject::connect(handler, &ZExceptionHandler::crash_report_dumped, launcher,
                     [](const QString& folder, const QString& id, void*, bool) { launcher->run(folder, id); },
                     Qt::DirectConnection);
    launcher->attach(handler);
}

void removeCrashHandler()
{
    // The handler goes first because its signal's lambda dereferences launcher. Both may be null
    // here, which delete accepts.
    delete handler;
    handler = nullptr;
    delete launcher;
    launcher = nullptr;
}

void setCrashReportMessage(const QString& message)
{
    if (launcher)
        launcher->setMessage(message);
}

void writeDumpNow()
{
    if (handler)
        handler->writeMinidump();
}
