#pragma once
// The process-wide source of temporary file names.
//
// Paths are root/<base>.<pid>.<n / 1024>/<n mod 1024>, n counting the paths handed out by this
// process; the per-process folders are made on the first root with room, private to the user
// (mode 0700), and removed again when empty at destruction. The manager never creates the
// files: callers create them with createFile (exclusively, never through a link) and remove
// them with removeFile.
//
// newFilePath may be called from many threads at once and takes no lock. The setters, cleanup
// and destruction run on the main thread while no worker asks for paths.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>

// Qt's "emit" keyword macro collides with a TBB member of that name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/concurrent_vector.h>
#pragma pop_macro("emit")

class QFile;

class ZTempFolderManager
{
public:
    // Volume query: bytes available to the user and total bytes of the volume holding a path,
    // both 0 when it cannot be queried.
    using DiskQuery = std::function<void(const QString& path, quint64& available, quint64& total)>;

    // Base name "ZEVRA", the platform's temporary locations as roots.
    ZTempFolderManager();
    // Removes the folders this process created that are empty.
    ~ZTempFolderManager();
    ZTempFolderManager(const ZTempFolderManager&) = delete;
    ZTempFolderManager& operator=(const ZTempFolderManager&) = delete;

    // A non-null `adopt` becomes the process-wide manager; otherwise the existing one, made on
    // first use.
    static ZTempFolderManager* instance(ZTempFolderManager* adopt = nullptr);
    static void destroyInstance();

    void setBaseName(const QString& baseName);
    QString baseName() const { return m_baseName; }
    void setRoots(const QStringList& roots);
    QStringList roots() const { return m_roots; }
    // Replaces the volume query (ZSystemInfo::DiskInfo by default; an empty one puts it back).
    void setDiskQuery(DiskQuery query);

    // A new unique path for a file of `size` bytes; empty when no root has room. Throws
    // ZException when the folder of the path cannot be created or exists but is not ours, and
    // again for every later path that would fall into that folder.
    QString newFilePath(quint64 size);

    // The first root with at least size + reserve bytes free and size bytes in total; empty
    // when none.
    QString pickRoot(quint64 size, quint64 reserve) const;
    // The folder created most recently, empty before the first.
    QString lastFolder() const;

    // Removes the leftovers of earlier runs: in each root, the folders named exactly
    // <base>.<pid>.<number> whose process is no longer running (or is this process) lose their
    // plain files and are removed once empty. Links are never followed.
    void cleanup();

    // Deletes one file; true when it was deleted.
    static bool removeFile(const QString& path);
    // The file-system roots the platform reports ("/" on Linux).
    static QStringList drivePaths();
    // Creates a new file at `path` for reading and writing, mode 0600, failing when anything
    // already exists there (a link included), and opens `file` on it. False on failure.
    static bool createFile(const QString& path, QFile& file);

private:
    struct Folder
    {
        QString path;
        bool usable; // created by us, or an existing private folder of ours
    };

    // Index of the folder announced most recently once it is stored; -1 before the first.
    qint32 lastFolderIndex() const;

    QString m_baseName;
    QStringList m_roots;
    std::atomic<qint32> m_fileCounter{0};
    std::atomic<qint32> m_folderCount{0};
    // Number of leading entries of m_createdFolders that are completely stored.
    std::atomic<qint32> m_storedFolders{0};
    tbb::concurrent_vector<Folder> m_createdFolders;
    DiskQuery m_diskQuery;
};
