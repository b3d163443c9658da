#pragma once
// Writing FileBuffer payloads into a file.

#include "FileBuffer.h"

#include <cstdint>

namespace Vexan {
namespace MovParserLib {

class FileWriter
{
public:
    enum Error {
        ERROR_OKAY = 0,
        ERROR_FILE_PATH = 1,
        ERROR_FILE_OPEN = 2,
        ERROR_FILE_WRITE = 3,
        ERROR_FILE_POSITION = 4,
        ERROR_WRITE_FAILED = 5,
        ERROR_WRITE_IN_PROGRESS = 6,
        ERROR_BUFFER_ALLOC = 7,
        ERROR_GENERAL_ALLOC = 8,
        ERROR_WAITING_ON_NONREQUEST = 9,
        ERROR_MULTIPLE_CONCURRENT_WRITE_ON_FILE_BUFFER = 10,
        ERROR_BAD_MESSAGE = 11,
    };

    virtual ~FileWriter() = default;
    // path: UTF-8.
    virtual Error Open(const char* path) = 0;
    // Writes the first size payload bytes of buffer (from GetData, not from the cursor) at the
    // file's current position.
    virtual Error Write(FileBuffer& buffer, uint64_t size) = 0;
    virtual Error WriteAt(FileBuffer& buffer, uint64_t position, uint64_t size) = 0;
    virtual Error Close() = 0;
    // The file's current position, all ones when not open.
    virtual uint64_t GetPosition() = 0;
};

} // namespace MovParserLib
} // namespace Vexan
