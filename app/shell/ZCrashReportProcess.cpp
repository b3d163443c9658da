/*
 * Builds the crash reporter's command line and uses it twice over: run() starts the reporter at
 * once for a known dump, while publish() gives the attached handler the same command with the dump
 * id left blank. Both attach() and setMessage() end in publish(), so the handler's copy keeps up
 * with the message.
 */
#include "shell/ZCrashReportProcess.h"

#include "ZExceptionHandler.h"

#include <QFile>
#include <QProcess>

namespace {
constexpr int kIdArgument = 6; // zero-based position of the dump id among the nine
}

ZCrashReportProcess::ZCrashReportProcess(const QString& program, const QString& workingDirectory,
                                         const QString& product, const QString& version, const QString& locale,
                                         const QString& user, const QString& extra, QObject* parent)
    : QObject(parent), program_(program), workingDirectory_(workingDirectory), product_(product),
      version_(version), locale_(locale), user_(user), extra_(extra)
{
}

QStringList ZCrashReportProcess::arguments(const QString& dumpFolder, const QString& minidumpId) const
{
    return {product_, version_, extra_, locale_, user_, dumpFolder, minidumpId, message_, QString::number(crashFlag_)};
}

void ZCrashReportProcess::attach(ZExceptionHandler* handler)
{
    handler_ = handler;
    publish();
}

void ZCrashReportProcess::setMessage(const QString& message)
{
    message_ = message;
    publish();
}

void ZCrashReportProcess::publish()
{
    // A message set before attach() is just stored; attach() then publishes it.
    if (!handler_)
        return;
    QList<QByteArray> args;
    // The empty id holds place 6, after the dump folder at 5, as kIdArgument tells the handler.
    for (const QString& a : arguments(handler_->dumpFolder(), QString()))
        args << QFile::encodeName(a);
    handler_->setReporterCommand(QFile::encodeName(program_), QFile::encodeName(workingDirectory_), args, kIdArgument);
}

void ZCrashReportProcess::run(const QString& dumpPath, const QString& minidumpId)
{
    QProcess::startDetached(program_, arguments(dumpPath, minidumpId), workingDirectory_);
}
