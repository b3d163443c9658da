#pragma once
// FileReader over an unbuffered QFile: every read starts on a 512-byte boundary and goes
// straight into a 512-aligned block, which the buffer keeps for the next read.

#include "FileReader.h"

#include <QFile>
#include <QString>

#include <string>

namespace Vexan {
namespace MovParserLib {

class SyncFileReaderQt : public FileReader
{
public:
    SyncFileReaderQt() = default;
    ~SyncFileReaderQt() override;

    Error Open(const char* path) override;
    Error Open(const std::string& path);
    Error Open(const QString& path);
    Error Read(FileBuffer& buffer, uint64_t position, uint64_t size) override;
    Error Close() override;
    // Bytes in the open file, 0 when none is open.
    uint64_t GetFileSize() const { return isOpen ? uint64_t(file.size()) : 0; }

    static constexpr uint64_t BlockSize = 512;

private:
    bool isOpen = false;
    QFile file;
};

} // namespace MovParserLib
} // namespace Vexan
