#pragma once
// Base of the worker threads that move files on disk. A job holds its mutex for the whole run,
// polls an abort word that any thread may raise, reports errors through its message connector
// and announces its progress through one family of signals.

#include "ZMessageConnector.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>

class FileTransfer : public QThread, public ZMessageProvider
{
    Q_OBJECT
public:
    // Ordered (source path, target path) pairs.
    using FileList = QList<QPair<QString, QString>>;

    explicit FileTransfer(QObject* parent = nullptr);
    ~FileTransfer() override;

    virtual void setFileList(const FileList& files) = 0;

    // Returns once no run holds the mutex.
    void waitForRun();
    // Forgets a raised abort request (under the mutex).
    void clearAbortRequest();
    bool isAbortRequested() const { return m_abortRequested.loadAcquire() != 0; }

public slots:
    // Raises the abort word; takes no lock, so it works while a run holds the mutex.
    virtual void requestAbort();

signals:
    void transferStarted(int steps);
    void transferProgressMessage(QString text);
    void transferStatus(int status);
    void transferProgress(int steps);
    void transferCompleted();
    void transferAborted();

protected:
    // Lowers the abort word without taking the mutex (for runs that already hold it).
    void clearAbortRequestLocked() { m_abortRequested.testAndSetOrdered(1, 0); }

    QAtomicInt m_abortRequested;
    QMutex m_mutex;
};
