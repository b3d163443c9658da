#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace ztest {

// A small tmpfs (64 KiB unless told), for provoking a full disk, or an empty read-only one (the
// system refuses every write to it with "Read-only file system", also to root); only root can
// mount it. It is
// detached from the folder tree as soon as it is mounted and reached through a descriptor of its
// root only, so that no path of the test, not even a crash, can
// leave it mounted: the kernel drops it with the last descriptor. Code that resolves the
// descriptor link to a path (SQLite does) would leave the volume: use it with plain file access.
class SmallVolume
{
public:
    enum class Access { ReadWrite, ReadOnly };

    explicit SmallVolume(const char* size = "64k", Access access = Access::ReadWrite)
    {
        if (!m_folder.isValid())
            return;
        const QByteArray where = QFile::encodeName(m_folder.path());
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        const unsigned long flags = MS_NOSUID | MS_NODEV | (access == Access::ReadOnly ? MS_RDONLY : 0);
        if (::mount("tmpfs", where.constData(), "tmpfs", flags, options.constData()) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        m_root = ::open(where.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_root < 0)
            m_error = std::strerror(errno);
        ::umount2(where.constData(), MNT_DETACH);
    }
    ~SmallVolume()
    {
        if (m_root >= 0)
            ::close(m_root);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return m_root >= 0; }
    const char* error() const { return m_error; }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_root); }

    // Fills what is left of the volume with a file of the given name.
    void fill(const QString& name = QStringLiteral("filler")) const
    {
        QFile filler(path() + QLatin1Char('/') + name);
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // The last partial block: single bytes until none fits.
        while (filler.write("f", 1) == 1 && filler.flush()) {
        }
    }

private:
    QTemporaryDir m_folder;
    int m_root = -1;
    const char* m_error = "no folder";
};

} // namespace ztest
