/*
 * Reads byte ranges of a file synchronously through Qt into a caller's FileBuffer. The path
 * overloads end in the QString one, and Read is refused until that has succeeded. Read checks the
 * range, lets the buffer allocate a block for it, fills the whole block and then narrows the
 * buffer to the bytes asked for.
 */
#include "SyncFileReaderQt.h"

namespace Vexan {
namespace MovParserLib {

SyncFileReaderQt::~SyncFileReaderQt()
{
    SyncFileReaderQt::Close();
}

FileReader::Error SyncFileReaderQt::Open(const char* path)
{
    return Open(path ? QString::fromUtf8(path) : QString());
}

FileReader::Error SyncFileReaderQt::Open(const std::string& path)
{
    return Open(QString::fromStdString(path));
}

FileReader::Error SyncFileReaderQt::Open(const QString& path)
{
    if (path.isEmpty())
        return ERROR_FILE_PATH;
    // The previous file is closed before the new one is tried, so a failed open leaves the reader
    // closed.
    Close();
    file.setFileName(path);
    // Read-only and unbuffered: the reads go straight into the caller's block.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return ERROR_FILE_OPEN;
    isOpen = true;
    return ERROR_OKAY;
}

FileReader::Error SyncFileReaderQt::Read(FileBuffer& buffer, uint64_t position, uint64_t size)
{
    if (!isOpen)
        return ERROR_FILE_OPEN;
    if (size == 0 && position % BlockSize == 0)
        return ERROR_READ_FAILED;
    // Subtracting instead of adding avoids overflow, and keeps position + size within the signed
    // casts below.
    if (position > uint64_t(INT64_MAX) || size > uint64_t(INT64_MAX) - position)
        return ERROR_ATTEMPT_TO_READ_PAST_EOF;
    // A range that ends beyond the file cannot be read: refused before any block is taken for it.
    if (position + size > uint64_t(file.size()))
        return ERROR_ATTEMPT_TO_READ_PAST_EOF;
    if (buffer.Alloc(int64_t(size), int64_t(position), BlockSize) != GenericBuffer::ERROR_OKAY)
        return ERROR_BUFFER_ALLOC;
    int64_t offset = 0, full = 0;
    buffer.GetDataOffset(&offset);
    buffer.GetFullSize(&full);
    // The requested bytes begin offset bytes into the block, so reading starts that much earlier
    // in the file.
    if (!file.seek(qint64(position) - offset))
        return ERROR_FILE_POSITION;
    const qint64 got = file.read(reinterpret_cast<char*>(buffer.GetBuffer()), full);
    if (got < 0)
        return ERROR_READ_FAILED;
    // The block may extend past the end of the file; a short read is accepted once it covers
    // offset + size bytes.
    if (uint64_t(got) < uint64_t(offset) + size)
        return file.atEnd() ? ERROR_ATTEMPT_TO_READ_PAST_EOF : ERROR_READ_FAILED;
    buffer.SetPosition(0);
    buffer.SetRemaining(int64_t(size));
    buffer.SetDataSize(int64_t(size));
    return ERROR_OKAY;
}

FileReader::Error SyncFileReaderQt::Close()
{
    if (isOpen) {
        file.close();
        isOpen = false;
    }
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan
