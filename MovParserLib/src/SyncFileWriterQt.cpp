/*
 * Writes the contents of FileBuffer objects to disk through a QFile. The three Open overloads end
 * in the QString one, and WriteAt seeks and then hands over to Write. The isOpen flag, set only by
 * a successful Open, gates writing, seeking and the position query.
 */
#include "SyncFileWriterQt.h"

namespace Vexan {
namespace MovParserLib {

SyncFileWriterQt::~SyncFileWriterQt()
{
    SyncFileWriterQt::Close();
}

FileWriter::Error SyncFileWriterQt::Open(const char* path)
{
    // A null path becomes an empty QString, which the QString overload refuses with
    // ERROR_FILE_PATH.
    return Open(path ? QString::fromUtf8(path) : QString());
}

FileWriter::Error SyncFileWriterQt::Open(const std::string& path)
{
    return Open(QString::fromStdString(path));
}

FileWriter::Error SyncFileWriterQt::Open(const QString& path)
{
    if (path.isEmpty())
        return ERROR_FILE_PATH;
    // QFile must not be renamed while open, so the earlier file is closed first. If the new one
    // then fails to open, nothing is open.
    Close();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ERROR_FILE_OPEN;
    isOpen = true;
    return ERROR_OKAY;
}

FileWriter::Error SyncFileWriterQt::Write(FileBuffer& buffer, uint64_t size)
{
    if (!isOpen)
        return ERROR_FILE_OPEN;
    if (size > uint64_t(buffer.GetDataSize()))
        return ERROR_WRITE_FAILED;
    if (size == 0)
        return ERROR_OKAY;
    const qint64 written = file.write(reinterpret_cast<const char*>(buffer.GetData()), qint64(size));
    // The device's own buffer is emptied at once, so a full disk is seen by this write.
    if (written < 0 || uint64_t(written) != size || !file.flush())
        return ERROR_WRITE_FAILED;
    return ERROR_OKAY;
}

FileWriter::Error SyncFileWriterQt::WriteAt(FileBuffer& buffer, uint64_t position, uint64_t size)
{
    if (!isOpen)
        return ERROR_FILE_OPEN;
    // A larger position would turn negative in the cast to qint64.
    if (position > uint64_t(INT64_MAX) || !file.seek(qint64(position)))
        return ERROR_FILE_POSITION;
    return Write(buffer, size);
}

FileWriter::Error SyncFileWriterQt::Close()
{
    if (isOpen) {
        file.close();
        isOpen = false;
    }
    return ERROR_OKAY;
}

uint64_t SyncFileWriterQt::GetPosition()
{
    // All ones marks "no open file", because 0 is a valid position.
    if (!isOpen)
        return ~uint64_t(0);
    return uint64_t(file.pos());
}

} // namespace MovParserLib
} // namespace Vexan
