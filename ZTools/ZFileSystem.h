#pragma once
// File-system utilities and the guards the picture I/O runs before loading and saving.

#include <QDir>
#include <QString>
#include <QStringList>

// Free bytes of the volume holding `path` (statvfs: free blocks, including those reserved for
// the superuser, times the fragment size); -1 when the volume gives no answer.
qint64 volumeFreeBytes(const QString& path);
qint64 folderFreeBytes(const QDir& dir);

// Throws ZException (message: line feed + "File \"%1\" is not found") when nothing exists at
// `path`. `location` is the caller's location text, carried into the exception.
void ensureFileExists(const QString& path, const QString& location);

// Checks that `path` can be written with `neededBytes` free on its volume; throws ZException
// with "Not enough free space on \"%1\" to finish operation" (the folder) or "Cannot write into
// file \"%1\"" (the file). An existing file is opened for writing; for a path with nothing
// behind it (or a symbolic link that points nowhere) a temporary file of the same folder is
// created and removed, so a failed or skipped save leaves nothing behind and links stay as
// they were.
void ensureWritable(const QString& path, qint64 neededBytes, const QString& location);

// Non-throwing form of the free-space test: true when the volume of the file's folder cannot
// be queried or has at least `neededBytes` free.
bool hasFreeSpace(const QString& path, qint64 neededBytes);

// A file written under another name and renamed over its target only once it is complete
// (platform/files/ZPartFile.h has the rules): the file a save of `path` replaces (path itself,
// or where the symbolic links starting at it lead); a new, empty, hidden part file beside
// `target` (".<name>.<pid>-<n>.part"), created exclusively, empty when none can be made (`why`
// then tells the system's reason); the
// rename of the part over the target, which takes the permissions of the file it replaces (false
// and the part removed when it fails, `why` then telling the system's reason); the removal of target's part files whose writer no longer
// runs (their number).
QString saveTargetOf(const QString& path);
QString createPartFile(const QString& target, QString* why = nullptr);
bool commitPartFile(const QString& part, const QString& target, QString* why = nullptr);
int removeStalePartFiles(const QString& target);

QString desktopPath();
QDir desktopDir();
QString tempPath();

// Absolute paths of the entries behind a search-path prefix given with its colon (for example
// "Translation:"), folder by folder in registration order; each folder's part sorted by `sort`.
QStringList listSearchPathFiles(const QString& prefix, const QStringList& nameFilters,
                                QDir::Filters filters, QDir::SortFlags sort);
QStringList listSearchPathFiles(const QString& prefix, QDir::Filters filters, QDir::SortFlags sort);

// Creates a folder with all its missing parents; true when it is there as a folder. On failure
// `why` tells the system's reason (for example "Read-only file system", or "Not a directory"
// when a file stands where a folder should be).
bool makeFolderPath(const QString& path, QString* why = nullptr);
// True when files can be created in the folder (the system's own test, which also refuses a
// read-only volume to root); otherwise `why` tells the system's reason.
bool folderWritable(const QString& path, QString* why = nullptr);

// Removes a folder and everything in it; symbolic links are removed, never followed. Stops at
// the first entry that cannot be removed and returns false. A missing folder gives true.
bool removeFolderRecursively(const QString& path);
