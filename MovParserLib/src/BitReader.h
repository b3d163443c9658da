#pragma once
// Most-significant-bit-first reader of up to 32 bits at a time over a byte array, either the
// caller's bytes (Init) or a copy taken from a FileBuffer's cursor (InitCopy).

#include "FileBuffer.h"

#include <cstdint>

namespace Vexan {
namespace MovParserLib {

class BitReader
{
public:
    BitReader() = default;
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;
    ~BitReader();

    // Refers to the caller's bytes; null data or a count of 0 leaves the reader empty.
    void Init(const uint8_t* data, uint64_t byteCount);
    // Copies byteCount bytes at the buffer's cursor; a failed read leaves the reader empty.
    void InitCopy(FileBuffer& buffer, uint64_t byteCount);
    // Frees the bytes the reader copied; a reader over the caller's bytes is left as it is.
    void Release();

    // The next n bits (n <= 32), first bit read as bit n - 1. A request beyond the bytes, or of
    // more than 32 bits, returns 0, sets *error to 1 and leaves the position where it was.
    uint32_t ReadBits(unsigned n, int* error = nullptr);

    uint32_t GetPosition() const { return position; }
    uint64_t GetBitCount() const { return bitCount; }

private:
    void clear();

    const uint8_t* data = nullptr;
    bool owns = false;
    uint32_t position = 0;
    uint64_t bitCount = 0;
};

} // namespace MovParserLib
} // namespace Vexan
