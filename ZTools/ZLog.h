#pragma once
// The process-wide log file. It starts disabled: entries reach the file only after open().
// Every write, enabled or not, is announced by the Logged signals.

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>

class ZLog : public QObject
{
    Q_OBJECT
public:
    ZLog();
    ~ZLog() override;

    // Makes `adopt` (or, without one, a new log) the process-wide instance and returns the
    // address of the instance slot.
    static ZLog** createInstance(ZLog* adopt = nullptr);
    static void destroyInstance();
    static ZLog* instance();
    // Writes text to the process log, when there is one, and to the standard error in every
    // case: for what the user has to learn even while no log file is open (a batch run, a
    // desktop session), such as why a file they gave was refused.
    static void report(const QString& text);
    // The same, once: a report whose key (the text itself when the key is empty) this process
    // has reported before is not repeated, so a file that several readers or retries refuse is
    // told about once. False when nothing was written.
    static bool reportOnce(const QString& text, const QString& key = QString());

    // Enables the log and opens `fileName` (appending or truncating). A failed open is shown
    // to the user as a critical error; the log stays enabled but writes to no file.
    void open(const QString& fileName, bool append);
    // Closes and reopens the file, which empties it.
    bool reopen();
    void close();
    bool isEnabled() const;

    // Appends "text\r\n" when enabled and flushes; emits Logged in every case.
    void write(const QString& text);
    void write(int channel, const QString& text);
    void writeFormatted(const char* format, ...);
    void writeFormatted(int channel, const char* format, ...);

signals:
    void Logged(int channel, QString text);
    void Logged(QString text);

private:
    void writeEntry(const QString& text);
    static void reportOpenFailure(const QString& fileName);

    mutable QMutex m_mutex;
    QFile m_file;
    QTextStream m_stream;
    bool m_enabled = false;
};
