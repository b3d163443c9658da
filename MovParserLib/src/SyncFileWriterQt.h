/*
 * Declares the writer whose file is created or emptied on opening, then written in sequence or at
 * a chosen position.
 */
#pragma once
// FileWriter over a QFile opened for writing with truncation.

#include "FileWriter.h"

#include <QFile>
#include <QString>

#include <string>

namespace Vexan {
namespace MovParserLib {

class SyncFileWriterQt : public FileWriter
{
public:
    SyncFileWriterQt() = default;
    ~SyncFileWriterQt() override;

    Error Open(const char* path) override;
    Error Open(const std::string& path);
    Error Open(const QString& path);
    Error Write(FileBuffer& buffer, uint64_t size) override;
    Error WriteAt(FileBuffer& buffer, uint64_t position, uint64_t size) override;
    Error Close() override;
    uint64_t GetPosition() override;

private:
    // Becomes true only after QFile opened the path, and false again in Close.
    bool isOpen = false;
    QFile file;
};

} // namespace MovParserLib
} // namespace Vexan
