/*
 * Answers free-space questions, guards loads and saves by throwing ZException, and lists, creates
 * and removes folders. The space checks rest on one statvfs query, whose "unknown" answer of -1
 * never blocks a save. Part files are left to zfiles; the functions here convert names between
 * QString and the system's byte encoding. Functions with a `why` argument do not throw: they
 * return a failure value and fill `why` from errno, if the caller passed one.
 */
#include "ZFileSystem.h"
#include "ZException.h"

#include "platform/files/ZPartFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Looks texts up under the context "ZException", so translations must be filed under that name.
QString tr(const char* text)
{
    return QCoreApplication::translate("ZException", text);
}
} // namespace

qint64 volumeFreeBytes(const QString& path)
{
    struct statvfs info;
    const QByteArray local = path.toLocal8Bit();
    // The query fails for a path that does not exist, so checks for a file still to be written
    // pass its folder.
    if (statvfs(local.constData(), &info) != 0)
        return -1;
    // Blocks are counted in units of f_frsize: 1000 free blocks of 4096 bytes give 4096000. Both
    // factors are widened first so that the product is computed in 64 bits.
    return qint64(info.f_bfree) * qint64(info.f_frsize);
}

qint64 folderFreeBytes(const QDir& dir)
{
    return volumeFreeBytes(dir.absolutePath());
}

void ensureFileExists(const QString& path, const QString& location)
{
    QFileInfo info(path);
    // exists() follows symbolic links, so a link that points nowhere counts as not found.
    if (!info.exists())
        throw ZException(QStringLiteral("\n") + tr("File \"%1\" is not found").arg(info.absoluteFilePath()),
                         location);
}

void ensureWritable(const QString& path, qint64 neededBytes, const QString& location)
{
    QFileInfo info(path);
    const QString folder = info.absolutePath();
    const qint64 free = volumeFreeBytes(folder);
    if (free != -1 && free < neededBytes)
        throw ZException(tr("Not enough free space on \"%1\" to finish operation").arg(folder), location);

    const QString file = info.absoluteFilePath();
    if (QFileInfo::exists(file)) {
        QFile probe(file);
        // ReadWrite leaves the content alone; WriteOnly would empty the very file being checked.
        if (!probe.open(QIODevice::ReadWrite))
            throw ZException(tr("Cannot write into file \"%1\"").arg(file), location);
        return;
    }
    // Nothing to open yet (or a link that points nowhere): a save writes a temporary file in
    // the same folder and renames it, so probe with a temporary file of our own there. Opening
    // the path itself would create a file at a dangling link's target and then remove the link.
    QTemporaryFile probe(folder + QStringLiteral("/.zevra-probe-XXXXXX"));
    // The probe deletes its file when it goes out of scope, also when the function returns
    // normally.
    if (!probe.open())
        throw ZException(tr("Cannot write into file \"%1\"").arg(file), location);
}

bool hasFreeSpace(const QString& path, qint64 neededBytes)
{
    const qint64 free = volumeFreeBytes(QFileInfo(path).absolutePath());
    return free == -1 || free >= neededBytes;
}

QString desktopPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QDir desktopDir()
{
    return QDir(desktopPath());
}

QString tempPath()
{
    return QDir::tempPath();
}

QStringList listSearchPathFiles(const QString& prefix, const QStringList& nameFilters,
                                QDir::Filters filters, QDir::SortFlags sort)
{
    // Drops the colon, since QDir registers search paths without it: "Translation:" becomes
    // "Translation".
    const QString name = prefix.left(prefix.size() - 1);
    QStringList folders = QDir::searchPaths(name);
    // A prefix with no registered search path is used as a folder itself.
    if (folders.isEmpty())
        folders << prefix;
    QStringList result;
    for (const QString& folder : folders) {
        QDir dir(folder);
        const QFileInfoList entries = dir.entryInfoList(nameFilters, filters, sort);
        for (const QFileInfo& entry : entries)
            result << entry.absoluteFilePath();
    }
    return result;
}

QStringList listSearchPathFiles(const QString& prefix, QDir::Filters filters, QDir::SortFlags sort)
{
    return listSearchPathFiles(prefix, QStringList{QStringLiteral("*")}, filters, sort);
}

namespace {
// Tries the last folder first and climbs only when a parent is missing. With only "/a" present,
// "/a/b/c" fails with ENOENT, the call for "/a/b" creates that folder, and the second mkdir
// creates "/a/b/c".
bool makeFolderPathLocal(const QByteArray& path, int* error)
{
    if (::mkdir(path.constData(), 0777) == 0)
        return true;
    int failure = errno;
    if (failure == ENOENT) {
        const int slash = path.lastIndexOf('/');
        if (slash > 0 && !makeFolderPathLocal(path.left(slash), error))
            return false;
        if (::mkdir(path.constData(), 0777) == 0)
            return true;
        failure = errno;
    }
    // Something is already there, perhaps made by another process a moment ago. A folder, or a
    // link to one, counts as success; anything else is reported as ENOTDIR.
    if (failure == EEXIST) {
        struct stat info;
        if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        failure = ENOTDIR;
    }
    *error = failure;
    return false;
}
} // namespace

bool makeFolderPath(const QString& path, QString* why)
{
    int error = 0;
    // An absolute, cleaned path has no trailing slash, "." or "..", so cutting it at each '/'
    // yields real parent folders.
    const QByteArray local = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    if (makeFolderPathLocal(local, &error))
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool folderWritable(const QString& path, QString* why)
{
    // Creating an entry needs both write and search permission on the folder.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0)
        return true;
    const int error = errno;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool removeFolderRecursively(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    // Hidden and System bring in dot files, broken links and special files. If they were left out
    // of the list, the final rmdir would fail on a folder that is not empty.
    const QDir::Filters filters = QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QFileInfoList entries = dir.entryInfoList(filters, QDir::Name | QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        bool removed;
        // The link test comes first because isDir() follows links: a link to a folder would
        // otherwise be descended into and its target emptied.
        if (entry.isSymLink() || !entry.isDir())
            removed = QFile::remove(entry.absoluteFilePath());
        else
            removed = removeFolderRecursively(entry.absoluteFilePath());
        if (!removed)
            return false;
    }
    return dir.rmdir(dir.absolutePath());
}

QString saveTargetOf(const QString& path)
{
    return QFile::decodeName(zfiles::resolveSaveTarget(QFile::encodeName(path).toStdString()).c_str());
}

QString createPartFile(const QString& target, QString* why)
{
    const std::string path = zfiles::createPartFile(QFile::encodeName(target).toStdString());
    // Saved straight after the call, before the string conversions below can change errno.
    const int error = errno;
    if (path.empty()) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(error));
        return QString();
    }
    return QFile::decodeName(path.c_str());
}

bool commitPartFile(const QString& part, const QString& target, QString* why)
{
    const bool done =
        zfiles::commitPartFile(QFile::encodeName(part).toStdString(), QFile::encodeName(target).toStdString());
    const int error = errno;
    // `why` is written only on failure and keeps its old content otherwise.
    if (!done && why)
        *why = QString::fromLocal8Bit(std::strerror(error));
    return done;
}

int removeStalePartFiles(const QString& target)
{
    return zfiles::removeStalePartFiles(QFile::encodeName(target).toStdString());
}
