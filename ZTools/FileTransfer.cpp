/*
 * Raises the abort word atomically, and uses the job mutex to wait for a run or to reset that
 * word.
 */
#include "FileTransfer.h"

#include <QMutexLocker>

FileTransfer::FileTransfer(QObject* parent) : QThread(parent), m_abortRequested(0)
{
}

FileTransfer::~FileTransfer() = default;

void FileTransfer::requestAbort()
{
    m_abortRequested.testAndSetOrdered(0, 1);
}

void FileTransfer::waitForRun()
{
    // Getting the lock is the whole wait; it is released on return.
    QMutexLocker locker(&m_mutex);
}

void FileTransfer::clearAbortRequest()
{
    QMutexLocker locker(&m_mutex);
    clearAbortRequestLocked();
}
