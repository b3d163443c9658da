#pragma once
// Starts the crash reporter after a dump: "<application folder>/./ZCrashReporter", detached, in
// the working folder ".", with nine arguments: product, version, extra, locale, user, dump
// folder, dump id, message, "1". The same command is handed to the crash handler, which runs it
// itself from the crash path; run() serves dumps written on request.

#include <QObject>
#include <QString>
#include <QStringList>

class ZExceptionHandler;

class ZCrashReportProcess : public QObject
{
    Q_OBJECT
public:
    ZCrashReportProcess(const QString& program, const QString& workingDirectory, const QString& product,
                        const QString& version, const QString& locale, const QString& user,
                        const QString& extra, QObject* parent = nullptr);

    QString program() const { return program_; }
    QString workingDirectory() const { return workingDirectory_; }
    QString message() const { return message_; }

    // The reporter's nine arguments for a dump.
    QStringList arguments(const QString& dumpFolder, const QString& minidumpId) const;

    // The handler whose crash path starts the reporter; its command follows every change here.
    void attach(ZExceptionHandler* handler);
    void setMessage(const QString& message);

public slots:
    // Starts the reporter (also for a failed dump); a failed start is not reported.
    void run(const QString& dumpPath, const QString& minidumpId);

private:
    void publish();

    QString program_;
    QString workingDirectory_;
    QString product_;
    QString version_;
    QString locale_;
    QString user_;
    QString extra_;
    QString message_;
    int crashFlag_ = 1;
    ZExceptionHandler* handler_ = nullptr;
};
