#pragma once
// Message routing of long-running workers: every worker owns one ZMessageConnector (through
// the ZMessageProvider base) and reports its progress texts and errors through it. Owners
// connect a worker's connector to their own slots or forward it to their own connector.
// When the kernel context's interceptor slot holds an interceptor, every message is also handed
// to it synchronously on the sending thread.
//
// Workers of a parallel loop share their owner's connector: log and error may be called from
// any number of threads at once. Signals go out on the calling thread; the last error is kept
// under a lock.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <omp.h>

#include <mutex>

class ZMessageConnector : public QObject
{
    Q_OBJECT
public:
    ZMessageConnector() : QObject(nullptr) {}

    void log(const QString& text, const QVariant& value = QVariant());
    void error(const QString& text);
    QString lastError() const;
    QString takeLastError();

    // `slot` is Qt's string form of the receiver's slot, e.g. SLOT(onErrorMessage(QString)).
    static void connectError(ZMessageConnector* connector, QObject* receiver, const char* slot);
    static void forwardError(ZMessageConnector* connector, ZMessageConnector* target);
    // Forwarding of a worker that stands for another (a facade and its back-end): the error goes
    // out from the target on the sending thread and is the target's last error too (the
    // interceptor saw it once, from the sender).
    static void relayError(ZMessageConnector* connector, ZMessageConnector* target);
    static void connectLog(ZMessageConnector* connector, QObject* receiver, const char* slot);
    static void forwardLog(ZMessageConnector* connector, ZMessageConnector* target);

signals:
    void errorMessage(QString);
    void logMessage(QString, QVariant);

private:
    void keepAndEmitError(const QString& text);

    mutable std::mutex m_errorLock;
    QString m_lastError;
};

// Mixin base of worker classes (second base after QObject or QThread).
class ZMessageProvider
{
public:
    ZMessageConnector* messageConnector() { return &m_connector; }
    const ZMessageConnector* messageConnector() const { return &m_connector; }

private:
    ZMessageConnector m_connector;
};
Q_DECLARE_INTERFACE(ZMessageProvider, "ZMessageProvider")

class ZMessageInterceptor : public QObject
{
    Q_OBJECT
public:
    explicit ZMessageInterceptor(QObject* parent = nullptr) : QObject(parent) {}
public slots:
    virtual void emitError(QString text) {}
    virtual void emitLog(QString text, QVariant value) {}
};

// Discards every message.
class ZMessageInterceptorToDebug : public ZMessageInterceptor
{
    Q_OBJECT
public:
    using ZMessageInterceptor::ZMessageInterceptor;
public slots:
    void emitError(QString) override {}
    void emitLog(QString, QVariant) override {}
};

// Appends log messages to files: the messages of an untagged log go to the given path, a
// message tagged with a valid value v to <path without suffix>-v.<suffix>. Each file is
// emptied by the first message it gets in this run. Errors are not written.
class ZMessageInterceptorToFile : public ZMessageInterceptor
{
public:
    explicit ZMessageInterceptorToFile(const QString& path);
    ~ZMessageInterceptorToFile() override;

    void emitLog(QString text, QVariant value) override;

private:
    QString m_basePath;
    QString m_suffix;
    QStringList m_usedNames;
    omp_lock_t m_fileLock;
};
