/*
 * Writes log lines to a file and emits Logged for them, so listeners receive a line even when no
 * file is open. One instance serves the program through a global pointer; report() also works
 * without it, as it copies the text to standard error. The write functions end in writeEntry(),
 * which needs a successful open() before anything reaches the file. m_mutex guards the file, the
 * stream and the enabled flag.
 */
#include "ZLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
ZLog* g_instance = nullptr;
}

ZLog::ZLog() : QObject(nullptr) {}

ZLog::~ZLog() = default;

// Returns the address of the global pointer, so a holder sees it become null after
// destroyInstance(). An adopted log is owned from here on and deleted there.
ZLog** ZLog::createInstance(ZLog* adopt)
{
    g_instance = adopt ? adopt : new ZLog;
    return &g_instance;
}

void ZLog::destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

ZLog* ZLog::instance()
{
    return g_instance;
}

void ZLog::report(const QString& text)
{
    if (ZLog* log = instance())
        log->write(text);
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// The key decides what counts as a repeat: two different texts under one key are reported once.
// With an empty key the text itself is the key.
bool ZLog::reportOnce(const QString& text, const QString& key)
{
    static std::mutex mutex;
    static QSet<QString> reported;
    {
        // The lock covers only the set and is released before report(), so a listener that calls
        // reportOnce() in turn does not block on it.
        std::lock_guard<std::mutex> guard(mutex);
        const QString k = key.isEmpty() ? text : key;
        if (reported.contains(k))
            return false;
        reported.insert(k);
    }
    report(text);
    return true;
}

void ZLog::open(const QString& fileName, bool append)
{
    bool opened;
    {
        QMutexLocker lock(&m_mutex);
        m_enabled = true;
        // QFile needs to be closed before it is given another name.
        if (m_file.isOpen())
            m_file.close();
        m_file.setFileName(fileName);
        QIODevice::OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
        opened = m_file.open(mode);
        if (opened) {
            m_stream.setDevice(&m_file);
            m_stream.setCodec("UTF-8");
        } else {
            // Without a device writeEntry() skips the file, although logging stays enabled.
            m_stream.setDevice(nullptr);
        }
    }
    // The box runs an event loop of its own: never while holding the mutex.
    if (!opened)
        reportOpenFailure(fileName);
}

void ZLog::reportOpenFailure(const QString& fileName)
{
    const QString title = QCoreApplication::translate("ZLog", "Critical error");
    const QString text = QCoreApplication::translate("ZLog", "Can not open file %1").arg(fileName);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A message box needs a QApplication; a console program gets the text on standard error.
    if (!app) {
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        return;
    }
    auto show = [title, text] { QMessageBox::critical(nullptr, title, text, QMessageBox::Ok); };
    if (QThread::currentThread() == app->thread())
        show();
    else // widgets belong to the GUI thread: hand the box over to it
        QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
}

bool ZLog::reopen()
{
    QMutexLocker lock(&m_mutex);
    m_file.close();
    // WriteOnly without Append empties the file, so the log starts over.
    return m_file.open(QIODevice::WriteOnly);
}

void ZLog::close()
{
    QMutexLocker lock(&m_mutex);
    m_enabled = false;
    if (m_file.isOpen()) {
        m_stream.flush();
        m_file.close();
    }
}

bool ZLog::isEnabled() const
{
    QMutexLocker lock(&m_mutex);
    return m_enabled;
}

// The caller must hold m_mutex. Flushing after each entry puts it in the file at once, so it is
// not lost in the buffer if the program dies.
void ZLog::writeEntry(const QString& text)
{
    if (m_enabled && m_stream.device() && m_file.isOpen()) {
        m_stream << text << "\r\n";
        m_stream.flush();
    }
}

void ZLog::write(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    writeEntry(text);
    emit Logged(text);
}

void ZLog::write(int channel, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    writeEntry(text);
    emit Logged(channel, text);
}

void ZLog::writeFormatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    // The finished text is passed on as plain text, so percent signs in it are not interpreted
    // again.
    write(text);
}

void ZLog::writeFormatted(int channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    write(channel, text);
}
