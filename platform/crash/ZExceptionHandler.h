#pragma once
// The process's crash handler. Built on a dump folder, it installs at once: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT are caught on an alternate stack, and std::terminate goes through
// SIGABRT. On a crash the handler writes "<id>.dmp" (format in crash/ZCrashDump.h) into the
// folder, starts the reporter command set with setReporterCommand (fork and execve, detached,
// only async-signal-safe calls), then lets the signal's default action end the process.
//
// writeMinidump() writes a dump of the running process on request; it emits
// crash_report_dumped, whose receivers (for instance a QProcess launcher) start the reporter.
// The crash path never emits it: Qt is not usable inside a fault handler.
//
// At most one handler is installed at a time; constructing a second one while the first lives
// leaves the second inert.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class ZExceptionHandler : public QObject
{
    Q_OBJECT
public:
    // dumpFolder: UTF-8 path of the private dump folder (created 0700 when missing).
    explicit ZExceptionHandler(const QByteArray& dumpFolder, QObject* parent = nullptr);
    ~ZExceptionHandler() override; // removes the handlers and restores the earlier ones

    bool isInstalled() const { return installed_; }
    QString dumpFolder() const { return QString::fromUtf8(folder_); }

    // The reporter the crash path starts: the program (an absolute path, run as is, never
    // through a shell), its working folder ("." or empty: unchanged) and its arguments, in
    // which the entry at idIndex is replaced by the dump id. Callable at any time; the crash
    // path uses the latest command completely set.
    void setReporterCommand(const QByteArray& program, const QByteArray& workingDirectory,
                            const QList<QByteArray>& arguments, int idIndex);

    // Writes a dump of the running process now and emits crash_report_dumped; the process
    // goes on. Returns whether the dump was written.
    bool writeMinidump();

signals:
    void crash_report_dumped(QString dumpPath, QString minidumpId, void* context, bool succeeded);

private:
    QByteArray folder_;
    bool installed_ = false;
};
