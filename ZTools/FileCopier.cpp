/*
 * Runs one copy job per start of the thread: run() takes the mutex, announces the step count,
 * makes the target folders and hands the pairs one by one to copyPair(), which reuses a single
 * buffer. The abort word carries both an outside cancel and a failure, so a failed pair stops the
 * loop and also decides the closing signal. The list is emptied at the end, so a further run needs
 * a new one to copy anything.
 */
#include "FileCopier.h"

#include "ZChronometer.h"
#include "ZFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

FileCopier::FileCopier(QObject* parent) : FileTransfer(parent), m_chunkSize(8192)
{
}

FileCopier::~FileCopier()
{
    // A QThread must not be destroyed while it runs, and run() uses members of this class, so the
    // wait has to happen here and not in a base destructor.
    requestAbort();
    wait();
}

void FileCopier::setFileList(const FileList& files)
{
    QMutexLocker locker(&m_mutex);
    m_files = files;
}

qint64 FileCopier::totalSize()
{
    QMutexLocker locker(&m_mutex);
    return totalSizeLocked();
}

// The caller must hold m_mutex.
qint64 FileCopier::totalSizeLocked() const
{
    qint64 total = 0;
    for (const auto& pair : m_files) {
        const QFileInfo info(pair.first);
        if (info.exists())
            total += info.size();
    }
    return total;
}

void FileCopier::report(const QString& message, const QString& path, const QString& reason)
{
    QString text = message + path + QStringLiteral(" (") + QStringLiteral("FileCopier") + QStringLiteral(" )");
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    messageConnector()->error(text);
}

void FileCopier::run()
{
    ZChronometer::start(QStringLiteral("FileCopier.run"));
    QMutexLocker locker(&m_mutex);
    // An abort requested before the run is forgotten.
    clearAbortRequestLocked();

    // The mutex is already held and is not recursive, so calling totalSize() here would deadlock.
    emit transferStarted(static_cast<int>(totalSizeLocked() / m_chunkSize));
    emit transferProgressMessage(tr("Copying videos on disk"));

    QSet<QString> handledFolders;
    QByteArray buffer(m_chunkSize, Qt::Uninitialized);
    for (const auto& pair : qAsConst(m_files)) {
        ZChronometer::start(QStringLiteral("FileCopier.preloop"));
        if (isAbortRequested())
            break;
        const QString folder = QFileInfo(pair.second).absolutePath();
        if (!handledFolders.contains(folder)) {
            handledFolders.insert(folder);
            QString why;
            if (!makeFolderPath(folder, &why)) {
                // The pair fails here, told once: nothing of it can be written.
                requestAbort();
                report(tr("Cannot create folder: "), folder, why);
                ZChronometer::stop(QStringLiteral("FileCopier.preloop"));
                break;
            }
        }
        copyPair(pair.first, pair.second, buffer);
    }

    // An abort raised after the last pair was copied still ends as aborted. Files already renamed
    // into place stay there in either case.
    if (isAbortRequested())
        emit transferAborted();
    else
        emit transferCompleted();

    m_files.clear();
    ZChronometer::stop(QStringLiteral("FileCopier.run"));
}

void FileCopier::copyPair(const QString& source, const QString& destination, QByteArray& buffer)
{
    QFile in(source);
    const QString partPath = destination + QStringLiteral(".part");
    QFile out(partPath);
    bool writing = false;

    if (!in.open(QIODevice::ReadOnly)) {
        // Nothing of this pair is created when its source cannot be read; the failure is told
        // once, by the card's file.
        requestAbort();
        report(tr("Cannot open file : "), source, in.errorString());
    } else {
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to
        // refuse that case too.
        const QFileInfo target(destination);
        if (target.exists() || target.isSymLink()) {
            requestAbort();
            report(tr("Cannot overwrite file : "), destination);
        } else if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Also when anything is already at the part path: a file or link there is neither
            // followed nor overwritten.
            requestAbort();
            report(tr("Cannot open file : "), destination, out.errorString());
        } else {
            writing = true;
        }
    }

    ZChronometer::stop(QStringLiteral("FileCopier.preloop"));
    ZChronometer::start(QStringLiteral("FileCopier.loop"));

    bool complete = false;
    if (writing) {
        for (;;) {
            const qint64 n = in.read(buffer.data(), m_chunkSize);
            if (n < 0) {
                report(tr("Cannot copy file : "), destination, in.errorString());
                requestAbort();
                break;
            }
            // End of file. An empty source gets here on its first read and yields an empty
            // destination; an abort raised by now leaves the copy incomplete, so its part file is
            // dropped.
            if (n == 0) {
                complete = !isAbortRequested();
                break;
            }
            if (isAbortRequested())
                break;
            if (out.write(buffer.constData(), n) != n) {
                report(tr("Cannot copy file : "), destination, out.errorString());
                requestAbort();
                break;
            }
            // A file of 20000 bytes makes three steps, for 8192, 8192 and 3616 bytes.
            emit transferProgress(1);
        }
        // write() may only have filled QFile's buffer, so a full disk can show up as late as this
        // flush. Without the check a truncated file would be renamed into place.
        if (complete && (!out.flush() || out.error() != QFileDevice::NoError)) {
            report(tr("Cannot copy file : "), destination, out.errorString());
            requestAbort();
            complete = false;
        }
        out.close();
        // rename() never replaces a file that appeared at the destination meanwhile.
        if (complete && !out.rename(destination)) {
            report(tr("Cannot copy file : "), destination, out.errorString());
            requestAbort();
            complete = false;
        }
        // Reached only when this call created the part file, so one that was there before is not
        // removed.
        if (!complete)
            QFile::remove(partPath);
    }

    ZChronometer::stop(QStringLiteral("FileCopier.loop"));
    in.close();
}
