/*
 * Reads bit fields from bytes that are either borrowed or copied. Init and InitCopy first drop
 * what the reader held, then set the data, the bit count and position 0; a refused source leaves
 * no data, so later ReadBits calls report an error.
 */
#include "BitReader.h"

#include <new>

namespace Vexan {
namespace MovParserLib {

namespace {
// The bit position is 32 bits wide.
constexpr uint64_t MaxBytes = 0xFFFFFFFFull / 8;
}

BitReader::~BitReader()
{
    Release();
}

void BitReader::clear()
{
    if (owns)
        delete[] data;
    data = nullptr;
    owns = false;
    position = 0;
    bitCount = 0;
}

void BitReader::Init(const uint8_t* bytes, uint64_t byteCount)
{
    clear();
    if (!bytes || byteCount == 0 || byteCount > MaxBytes)
        return;
    data = bytes;
    bitCount = 8 * byteCount;
}

void BitReader::InitCopy(FileBuffer& buffer, uint64_t byteCount)
{
    clear();
    if (byteCount == 0 || byteCount > MaxBytes || byteCount > uint64_t(buffer.GetRemaining()))
        return;
    uint8_t* copy = new (std::nothrow) uint8_t[byteCount];
    if (!copy)
        return;
    if (buffer.Read(copy, byteCount) != GenericBuffer::ERROR_OKAY) {
        delete[] copy;
        return;
    }
    data = copy;
    owns = true;
    bitCount = 8 * byteCount;
}

void BitReader::Release()
{
    if (owns)
        clear();
}

uint32_t BitReader::ReadBits(unsigned n, int* error)
{
    // position never passes bitCount, so the subtraction cannot wrap.
    if (!data || n > 32 || n > bitCount - position) {
        if (error)
            *error = 1;
        return 0;
    }
    uint64_t value = 0;
    unsigned left = n;
    uint32_t at = position;
    // Each round takes the rest of the current byte or the bits still wanted, whichever is less.
    // Reading 5 bits at position 6 takes the low 2 bits of byte 0, then the top 3 of byte 1.
    while (left > 0) {
        const unsigned inByte = 8 - (at & 7);
        const unsigned take = left < inByte ? left : inByte;
        const unsigned byte = data[at >> 3];
        const unsigned bits = (byte >> (inByte - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        left -= take;
        at += take;
    }
    position = at;
    return uint32_t(value);
}

} // namespace MovParserLib
} // namespace Vexan
