/*
 * Each log or error text goes out first as a Qt signal, then by direct call to the interceptor, if
 * one is set. An error is stored as the last error before its signal is emitted. The static
 * helpers wire connectors to receivers or to one another, and texts passed along that way do not
 * reach the interceptor again. The file interceptor sorts log texts into files by their tag value,
 * one message at a time.
 */
#include "ZMessageConnector.h"
#include "KernelContext.h"

#include <QFile>
#include <QFileInfo>

namespace {
ZMessageInterceptor* currentInterceptor()
{
    // Read anew for each message, so a changed interceptor takes effect with the next one. Both
    // the slot pointer and its content may be null.
    ZMessageInterceptor** slot = kernelContext().interceptor;
    return slot ? *slot : nullptr;
}
} // namespace

void ZMessageConnector::log(const QString& text, const QVariant& value)
{
    emit logMessage(text, value);
    if (ZMessageInterceptor* interceptor = currentInterceptor())
        interceptor->emitLog(text, value);
}

void ZMessageConnector::error(const QString& text)
{
    keepAndEmitError(text);
    if (ZMessageInterceptor* interceptor = currentInterceptor())
        interceptor->emitError(text);
}

QString ZMessageConnector::lastError() const
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_lastError;
}

QString ZMessageConnector::takeLastError()
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    QString e;
    // Reading and clearing are one step under the lock, so an error stored by another thread
    // meanwhile is either returned here or kept for the next call.
    e.swap(m_lastError);
    return e;
}

void ZMessageConnector::connectError(ZMessageConnector* connector, QObject* receiver, const char* slot)
{
    QObject::connect(connector, SIGNAL(errorMessage(QString)), receiver, slot);
}

void ZMessageConnector::forwardError(ZMessageConnector* connector, ZMessageConnector* target)
{
    // Signal to signal: the target's m_lastError is not touched, unlike in relayError.
    QObject::connect(connector, &ZMessageConnector::errorMessage, target, &ZMessageConnector::errorMessage);
}

void ZMessageConnector::keepAndEmitError(const QString& text)
{
    {
        // The lock ends before the emit: a directly connected slot that calls lastError() would
        // otherwise block on this non-recursive mutex.
        std::lock_guard<std::mutex> guard(m_errorLock);
        m_lastError = text;
    }
    emit errorMessage(text);
}

void ZMessageConnector::relayError(ZMessageConnector* connector, ZMessageConnector* target)
{
    QObject::connect(
        connector, &ZMessageConnector::errorMessage, target,
        [target](const QString& text) { target->keepAndEmitError(text); }, Qt::DirectConnection);
}

void ZMessageConnector::connectLog(ZMessageConnector* connector, QObject* receiver, const char* slot)
{
    QObject::connect(connector, SIGNAL(logMessage(QString,QVariant)), receiver, slot);
}

void ZMessageConnector::forwardLog(ZMessageConnector* connector, ZMessageConnector* target)
{
    QObject::connect(connector, &ZMessageConnector::logMessage, target, &ZMessageConnector::logMessage);
}

ZMessageInterceptorToFile::ZMessageInterceptorToFile(const QString& path)
{
    omp_init_lock(&m_fileLock);
    omp_set_lock(&m_fileLock);
    // The complete suffix starts at the first dot of the file name: "out.tar.gz" gives base "out"
    // and suffix "tar.gz", so tag 3 writes to "out-3.tar.gz".
    m_suffix = QFileInfo(path).completeSuffix();
    // A path without a suffix keeps its whole name as base and gets no "." appended.
    m_basePath = m_suffix.isEmpty() ? path : path.left(path.size() - (m_suffix.size() + 1));
    omp_unset_lock(&m_fileLock);
}

ZMessageInterceptorToFile::~ZMessageInterceptorToFile()
{
    omp_destroy_lock(&m_fileLock);
}

void ZMessageInterceptorToFile::emitLog(QString text, QVariant value)
{
    // Held over the name list and the write, so no thread can empty a file after another has
    // appended to it.
    omp_set_lock(&m_fileLock);
    QString name = m_basePath;
    if (value.isValid())
        name += QLatin1Char('-') + value.toString();
    if (!m_suffix.isEmpty())
        name += QLatin1Char('.') + m_suffix;
    if (!m_usedNames.contains(name, Qt::CaseSensitive)) {
        QFile truncate(name);
        if (truncate.open(QIODevice::WriteOnly | QIODevice::Truncate))
            truncate.close();
        m_usedNames.append(name);
    }
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(text.toLocal8Bit());
        file.close();
    }
    omp_unset_lock(&m_fileLock);
}
