/*
 * Hands out unique temporary file paths inside per-process folders and clears away what earlier
 * processes left. newFilePath picks a root with room, takes the next number from an atomic counter
 * and makes a folder when the latest one does not match; the destructor goes through the recorded
 * folders. Threads record folders strictly in the order they announced them, and readers wait for
 * that instead of taking a lock.
 */
#include "ZTempFolderManager.h"

#include "ZException.h"
#include "ZSystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <thread>

namespace {

ZTempFolderManager* s_manager = nullptr;

constexpr quint64 largeReserve = 1073741824ULL; // 1 GiB
constexpr quint64 smallReserve = 104857600ULL;  // 100 MiB

// Creates the folder private to the user; an existing folder is accepted only when it is a real
// folder of ours that nobody else can enter.
bool createPrivateFolder(const QByteArray& path)
{
    // The umask can take bits away from mkdir's mode; chmod then sets exactly 0700.
    if (mkdir(path.constData(), 0700) == 0)
        return chmod(path.constData(), 0700) == 0;
    if (errno != EEXIST)
        return false;
    struct stat info;
    if (lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool processIsRunning(pid_t pid)
{
    // Signal 0 only tests for existence. EPERM means that the process exists but may not be
    // signalled by this user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Deletes the regular, non-hidden files of a folder and then the folder itself when empty;
// neither the folder nor its entries are followed when they are links.
void removeFolderLeftovers(const QByteArray& folder)
{
    const int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the stream owns fd and closedir closes it. Until then entries are resolved
    // through fd, so they belong to the opened folder even if its path changes meanwhile.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        // Skips "." and ".." as well. A hidden file therefore stays and makes the rmdir below
        // fail, which keeps the folder.
        if (entry->d_name[0] == '.')
            continue;
        struct stat info;
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
    rmdir(folder.constData());
}

} // namespace

ZTempFolderManager::ZTempFolderManager()
    : m_baseName(QStringLiteral("ZEVRA"))
    , m_roots(QStandardPaths::standardLocations(QStandardPaths::TempLocation))
    , m_diskQuery(&ZSystemInfo::DiskInfo)
{
}

ZTempFolderManager::~ZTempFolderManager()
{
    // A folder that still holds anything stays; the next cleanup removes it. A folder that
    // could not be made ours is not touched.
    for (const Folder& folder : m_createdFolders)
        if (folder.usable)
            rmdir(QFile::encodeName(folder.path).constData());
}

ZTempFolderManager* ZTempFolderManager::instance(ZTempFolderManager* adopt)
{
    if (adopt)
        s_manager = adopt;
    else if (!s_manager)
        s_manager = new ZTempFolderManager();
    return s_manager;
}

void ZTempFolderManager::destroyInstance()
{
    delete s_manager;
    s_manager = nullptr;
}

void ZTempFolderManager::setBaseName(const QString& baseName)
{
    m_baseName = baseName;
}

void ZTempFolderManager::setRoots(const QStringList& roots)
{
    m_roots = roots;
}

void ZTempFolderManager::setDiskQuery(DiskQuery query)
{
    // Never left empty, because pickRoot calls it without a test.
    m_diskQuery = query ? std::move(query) : DiskQuery(&ZSystemInfo::DiskInfo);
}

QString ZTempFolderManager::pickRoot(quint64 size, quint64 reserve) const
{
    // Keeps size + reserve from wrapping round to a small number.
    if (size > std::numeric_limits<quint64>::max() - reserve)
        return QString();
    for (const QString& root : m_roots) {
        quint64 available = 0, total = 0;
        m_diskQuery(root, available, total);
        if (available >= size + reserve && total >= size)
            return root;
    }
    return QString();
}

qint32 ZTempFolderManager::lastFolderIndex() const
{
    const qint32 count = m_folderCount.load();
    if (count == 0)
        return -1;
    // An announced folder may still be in the making on another thread. The acquire load pairs
    // with the release store in newFilePath, so the entry can be read once the count is seen.
    while (m_storedFolders.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
    return count - 1;
}

QString ZTempFolderManager::lastFolder() const
{
    const qint32 last = lastFolderIndex();
    return last < 0 ? QString() : m_createdFolders[static_cast<std::size_t>(last)].path;
}

QString ZTempFolderManager::newFilePath(quint64 size)
{
    // A 500 MiB file first looks for 1524 MiB free, then settles for 600 MiB.
    QString root = pickRoot(size, largeReserve);
    if (root.isEmpty())
        root = pickRoot(size, smallReserve);
    if (root.isEmpty())
        return QString();

    // Each call gets its own n, even across threads. In process 4711, n = 2050 gives folder 2050 /
    // 1024 = 2 and file 2050 % 1024 = 2, that is ZEVRA.4711.2/2.
    const qint32 n = m_fileCounter.fetch_add(1);
    const QChar separator = QDir::separator();
    const QString folder = root + separator + m_baseName + QLatin1Char('.')
        + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.') + QString::number(n / 1024);

    const qint32 last = lastFolderIndex();
    bool usable = false;
    // Only the latest folder is compared, so two threads may announce the same one. The second
    // mkdir then meets EEXIST, the private folder is accepted, and the list holds it twice; the
    // destructor's second rmdir simply fails.
    if (last < 0 || m_createdFolders[static_cast<std::size_t>(last)].path != folder) {
        const qint32 index = m_folderCount.fetch_add(1);
        usable = createPrivateFolder(QFile::encodeName(folder));
        // Entries are stored in announcement order, so entry count - 1 is the folder of the
        // latest announcement once m_storedFolders has reached count.
        while (m_storedFolders.load(std::memory_order_acquire) != index)
            std::this_thread::yield();
        m_createdFolders.push_back(Folder{folder, usable});
        m_storedFolders.store(index + 1, std::memory_order_release);
    } else {
        // A folder that could not be made ours holds no file of ours either.
        usable = m_createdFolders[static_cast<std::size_t>(last)].usable;
    }
    // Thrown only after the entry is stored: an announced folder that is never stored would keep
    // waiting threads spinning.
    if (!usable)
        throw ZException(QCoreApplication::translate("ZTempFolderManager", "Can not create temporary folder %1")
                             .arg(QDir::toNativeSeparators(folder)),
                         Z_LOCATION);
    return folder + separator + QString::number(n % 1024);
}

void ZTempFolderManager::cleanup()
{
    // At most nine digits, so the number fits pid_t: 999999999 is below 2^31. Special characters
    // in the base name are matched literally.
    const QRegularExpression leftover(QStringLiteral("^%1\\.([0-9]{1,9})\\.[0-9]{1,9}$")
                                          .arg(QRegularExpression::escape(m_baseName)));
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const QString& root : m_roots) {
        const QDir dir(root);
        const QStringList folders =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Unsorted);
        for (const QString& name : folders) {
            const QRegularExpressionMatch match = leftover.match(name);
            if (!match.hasMatch())
                continue;
            const qint64 pid = match.captured(1).toLongLong();
            // kill with pid 0 would address the caller's own process group instead of one process.
            if (pid <= 0)
                continue;
            // A folder with our own pid counts as left by an earlier process of the same number,
            // so cleanup belongs before this run creates files of its own.
            if (pid != ownPid && processIsRunning(static_cast<pid_t>(pid)))
                continue;
            removeFolderLeftovers(QFile::encodeName(dir.filePath(name)));
        }
    }
}

bool ZTempFolderManager::removeFile(const QString& path)
{
    return unlink(QFile::encodeName(path).constData()) == 0;
}

QStringList ZTempFolderManager::drivePaths()
{
    QStringList paths;
    for (const QFileInfo& drive : QDir::drives())
        paths << drive.absolutePath();
    return paths;
}

bool ZTempFolderManager::createFile(const QString& path, QFile& file)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Done after the creation succeeded, so a failure above leaves the caller's file object as it
    // was.
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    // With AutoCloseHandle, file closes the descriptor later. If opening fails, it is closed here
    // and the new empty file is removed.
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        close(fd);
        unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}
