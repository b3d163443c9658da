#pragma once
// Reading byte ranges of a file into FileBuffers.

#include "FileBuffer.h"

#include <cstdint>

namespace Vexan {
namespace MovParserLib {

class FileReader
{
public:
    enum Error {
        ERROR_OKAY = 0,
        ERROR_FILE_PATH = 1,
        ERROR_FILE_OPEN = 2,
        ERROR_FILE_READ = 3,
        ERROR_FILE_POSITION = 4,
        ERROR_READ_FAILED = 5,
        ERROR_READ_IN_PROGRESS = 6,
        ERROR_BUFFER_ALLOC = 7,
        ERROR_GENERAL_ALLOC = 8,
        ERROR_WAITING_ON_NONREQUEST = 9,
        ERROR_MULTIPLE_CONCURRENT_READ_ON_FILE_BUFFER = 10,
        ERROR_ATTEMPT_TO_READ_PAST_EOF = 11,
        ERROR_BAD_MESSAGE = 12,
    };

    virtual ~FileReader() = default;
    // path: UTF-8.
    virtual Error Open(const char* path) = 0;
    // Fills buffer with size bytes of the file from position on.
    virtual Error Read(FileBuffer& buffer, uint64_t position, uint64_t size) = 0;
    virtual Error Close() = 0;
};

} // namespace MovParserLib
} // namespace Vexan
