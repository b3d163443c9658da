#pragma once
// Copies an ordered list of files into place on its own thread, in chunks of 8192 bytes (one
// progress step per chunk). Each destination is written to a new "<destination>.part" and
// renamed when complete; an existing destination or part file is never touched. The first failure raises the abort
// request: the job reports it as one error message, with the system's reason when there is one
// (an unreadable card file, a read-only volume, a full disk), and ends with transferAborted.

#include "FileTransfer.h"

class FileCopier : public FileTransfer
{
    Q_OBJECT
public:
    explicit FileCopier(QObject* parent = nullptr);
    ~FileCopier() override;

    // Replaces the list; blocks while a run is in progress.
    void setFileList(const FileList& files) override;
    // Sum of the sizes in bytes of all source files; a missing file counts 0.
    qint64 totalSize();

protected:
    void run() override;

private:
    qint64 totalSizeLocked() const;
    void copyPair(const QString& source, const QString& destination, QByteArray& buffer);
    // "<message><path> (FileCopier )", then ": " and the system's reason when one is known.
    void report(const QString& message, const QString& path, const QString& reason = QString());

    qint32 m_chunkSize;
    FileList m_files;
};
