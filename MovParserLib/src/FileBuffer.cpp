/*
 * Manages memory blocks that are owned or borrowed and moves a bounded cursor over the payload
 * inside them. GenericBuffer obtains, hands over and frees the block; FileBuffer::Alloc or Init
 * builds on it and sets the payload window. After that Read, Write, Skip and Seek shift position
 * and remaining by opposite amounts, so their sum stays data_size. FindAtom and PeekAtomType use
 * those same calls to parse atom headers at the cursor.
 */
#include "FileBuffer.h"

#include "atoms/MovAtom.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vexan {
namespace MovParserLib {

// ---------------------------------------------------------------------------------------------
// GenericBuffer

GenericBuffer::GenericBuffer(BufferAllocator* allocator_) : allocator(allocator_) {}

GenericBuffer::GenericBuffer(GenericBuffer& other)
{
    takeOver(other);
}

GenericBuffer::GenericBuffer(GenericBuffer&& other) noexcept
{
    takeOver(other);
    other.buffer = nullptr;
    other.buffer_size = 0;
    other.alignment = 0;
    other.borrowed = false;
    other.allocator = nullptr;
}

GenericBuffer& GenericBuffer::operator=(GenericBuffer& other)
{
    if (this != &other) {
        // The old block must go back through the old allocator, so this comes before takeOver
        // replaces both.
        Free();
        takeOver(other);
    }
    return *this;
}

GenericBuffer& GenericBuffer::operator=(GenericBuffer&& other) noexcept
{
    if (this != &other) {
        Free();
        takeOver(other);
        other.buffer = nullptr;
        other.buffer_size = 0;
        other.alignment = 0;
        other.borrowed = false;
        other.allocator = nullptr;
    }
    return *this;
}

GenericBuffer::~GenericBuffer()
{
    Free();
}

// The allocator travels with the block, since Free returns the block to it. The flag is copied
// before the source's is set, so a copy of a borrowed buffer is borrowed too. The source's pointer
// stays usable only while the new owner keeps the block.
void GenericBuffer::takeOver(GenericBuffer& other)
{
    buffer = other.buffer;
    buffer_size = other.buffer_size;
    alignment = other.alignment;
    allocator = other.allocator;
    borrowed = other.borrowed;
    // Exactly one of the two frees the block from now on.
    other.borrowed = true;
}

// Contents are not carried over to a new block: the old one is freed first, so a failed allocation
// leaves the buffer empty. A reused block keeps its recorded size and alignment, which may exceed
// the request.
GenericBuffer::Error GenericBuffer::Alloc(uint64_t size, uint64_t alignment_, void* external)
{
    if (size == 0) {
        assert(buffer == nullptr && buffer_size == 0 && "src/FileBuffer");
        if (buffer == nullptr && buffer_size == 0)
            return ERROR_OKAY;
    }
    if (buffer) {
        // Wrapping caller memory always wraps it; an owned block is reused only for own blocks.
        if (!external && !borrowed && buffer_size >= size && alignment >= alignment_)
            return ERROR_OKAY;
        Free();
    }
    if (external) {
        buffer = static_cast<uint8_t*>(external);
        buffer_size = size;
        alignment = alignment_;
        borrowed = true;
        return ERROR_OKAY;
    }
    void* block = nullptr;
    if (allocator) {
        block = alignment_ > 0 ? allocator->AllocateAligned(size, alignment_) : allocator->Allocate(size);
    } else if (alignment_ <= 1) {
        block = std::malloc(size);
    } else {
        // posix_memalign also wants a multiple of the pointer size, so 2 and 4 are raised to 8;
        // the caller's own value is still the one recorded.
        const uint64_t a = (alignment_ == 2 || alignment_ == 4) ? 8 : alignment_;
        // posix_memalign takes powers of two only; any other alignment cannot be served.
        const bool powerOfTwo = (a & (a - 1)) == 0;
        if (!powerOfTwo || posix_memalign(&block, size_t(a), size_t(size)) != 0)
            block = nullptr;
    }
    if (!block) {
        buffer = nullptr;
        buffer_size = 0;
        alignment = 0;
        borrowed = false;
        return ERROR_MEM_ALLOC;
    }
    buffer = static_cast<uint8_t*>(block);
    buffer_size = size;
    alignment = alignment_;
    borrowed = false;
    return ERROR_OKAY;
}

GenericBuffer::Error GenericBuffer::Free()
{
    if (buffer && !borrowed) {
        if (allocator) {
            // A nonzero alignment means that Alloc used AllocateAligned, so the release must use
            // the matching call.
            if (alignment != 0)
                allocator->FreeAligned(buffer);
            else
                allocator->Free(buffer);
        } else {
            std::free(buffer);
        }
    }
    buffer = nullptr;
    buffer_size = 0;
    alignment = 0;
    borrowed = false;
    return ERROR_OKAY;
}

GenericBuffer::Error GenericBuffer::SetAllocator(BufferAllocator* allocator_)
{
    if (allocator)
        return ERROR_ALLOCATOR_EXISTS;
    allocator = allocator_;
    return ERROR_OKAY;
}

// ---------------------------------------------------------------------------------------------
// FileBuffer

FileBuffer::FileBuffer(BufferAllocator* allocator_) : GenericBuffer(allocator_) {}

FileBuffer::FileBuffer(FileBuffer& other) : GenericBuffer(static_cast<GenericBuffer&>(other))
{
    takeOverCursor(other);
}

FileBuffer::FileBuffer(FileBuffer&& other) noexcept : GenericBuffer(static_cast<GenericBuffer&&>(other))
{
    // The base move has cleared only the block fields of the source, so its cursor fields can
    // still be read here.
    takeOverCursor(other);
    other.data_offset = other.full_size = other.position = other.remaining = other.data_size = 0;
}

FileBuffer& FileBuffer::operator=(FileBuffer& other)
{
    if (this != &other) {
        GenericBuffer::operator=(static_cast<GenericBuffer&>(other));
        takeOverCursor(other);
    }
    return *this;
}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept
{
    if (this != &other) {
        GenericBuffer::operator=(static_cast<GenericBuffer&&>(other));
        takeOverCursor(other);
        other.data_offset = other.full_size = other.position = other.remaining = other.data_size = 0;
    }
    return *this;
}

void FileBuffer::takeOverCursor(FileBuffer& other)
{
    data_offset = other.data_offset;
    full_size = other.full_size;
    position = other.position;
    remaining = other.remaining;
    data_size = other.data_size;
}

// The block covers whole file blocks around the requested range. For 1000 bytes at position 1300
// with 512-byte blocks, d is 276 and the block is 3 * 512 = 1536 bytes; the payload spans bytes
// 276 to 1275 and the cursor starts at its first byte.
GenericBuffer::Error FileBuffer::Alloc(int64_t size, int64_t file_position, uint64_t block_size)
{
    if (size < 0 || file_position < 0 || block_size == 0 || block_size > uint64_t(INT64_MAX))
        return ERROR_INVALID_ARG;
    const int64_t block = int64_t(block_size);
    const int64_t d = file_position % block;
    assert(((file_position - d) % block) == 0 && "src/FileBuffer");
    // Keeps size + d + block - 1 below from overflowing int64_t.
    if (size > INT64_MAX - d - block)
        return ERROR_MEM_ALLOC;
    const int64_t temp_full_buffer_size = block * ((size + d + block - 1) / block);
    assert((temp_full_buffer_size % block) == 0 && "src/FileBuffer");
    if (temp_full_buffer_size > 0) {
        const Error e = GenericBuffer::Alloc(uint64_t(temp_full_buffer_size), 512, nullptr);
        if (e != ERROR_OKAY)
            return e;
    }
    data_offset = d;
    full_size = temp_full_buffer_size;
    position = 0;
    remaining = size;
    data_size = size;
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::Init(uint64_t size, void* external)
{
    if (size > uint64_t(INT64_MAX))
        return ERROR_INVALID_ARG;
    if (size == 0 && buffer != nullptr)
        Free(); // an empty payload holds no block
    const Error e = external ? GenericBuffer::Alloc(size, 0, external) : GenericBuffer::Alloc(size, 512, nullptr);
    if (e != ERROR_OKAY)
        return e;
    data_offset = 0;
    full_size = int64_t(size);
    position = 0;
    remaining = int64_t(size);
    data_size = int64_t(size);
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::Read(void* destination, uint64_t n)
{
    // All or nothing: a request beyond the payload copies no byte and leaves the cursor in place.
    if (n > uint64_t(remaining))
        return ERROR_BUFFER_EMPTY;
    if (n) {
        std::memcpy(destination, GetData() + position, size_t(n));
        position += int64_t(n);
        remaining -= int64_t(n);
    }
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::Write(const void* source, uint64_t n)
{
    if (n > uint64_t(remaining))
        return ERROR_BUFFER_FULL;
    if (n) {
        std::memcpy(GetData() + position, source, size_t(n));
        position += int64_t(n);
        remaining -= int64_t(n);
    }
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::Skip(uint64_t n)
{
    // Unlike in Read, a request that is too large still moves the cursor, to the end of the
    // payload.
    if (n > uint64_t(remaining)) {
        position += remaining;
        remaining = 0;
        return ERROR_BUFFER_OVER_FLOW;
    }
    position += int64_t(n);
    remaining -= int64_t(n);
    return ERROR_OKAY;
}

// A refused seek leaves the cursor where it was. The end of the payload can be reached through
// origin 0 only: with 10 bytes remaining, a relative move of 9 succeeds and one of 10 is refused,
// and origin 2 takes negative offsets only.
GenericBuffer::Error FileBuffer::Seek(int64_t offset, int origin)
{
    switch (origin) {
    case 0:
        if (offset < 0)
            return ERROR_BUFFER_UNDER_FLOW;
        if (offset > data_size)
            return ERROR_BUFFER_OVER_FLOW;
        position = offset;
        remaining = data_size - offset;
        return ERROR_OKAY;
    case 1:
        if (offset >= 0) {
            if (offset >= remaining)
                return ERROR_BUFFER_OVER_FLOW;
        } else if (position + offset < 0) {
            return ERROR_BUFFER_UNDER_FLOW;
        }
        position += offset;
        remaining -= offset;
        return ERROR_OKAY;
    case 2:
        if (offset >= 0)
            return ERROR_BUFFER_OVER_FLOW;
        if (offset < -data_size)
            return ERROR_BUFFER_UNDER_FLOW;
        position = data_size + offset;
        remaining = -offset;
        return ERROR_OKAY;
    default:
        return ERROR_INVALID_ARG;
    }
}

namespace {

bool readBig32(FileBuffer& b, uint32_t& v)
{
    uint8_t bytes[4];
    if (b.Read(bytes, 4) != GenericBuffer::ERROR_OKAY)
        return false;
    v = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

// If the second half is short, the first 4 bytes stay consumed, so the caller has to restore the
// cursor.
bool readBig64(FileBuffer& b, uint64_t& v)
{
    uint32_t hi = 0, lo = 0;
    if (!readBig32(b, hi) || !readBig32(b, lo))
        return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
}

} // namespace

// Walks from header to header, so the cursor must stand on the first byte of an atom. A hit leaves
// it on that atom's header. A short or malformed header, or an atom reaching the payload's end,
// returns it to the start of the search; a size of 0 or a used-up limit leaves it where the walk
// stopped.
int FileBuffer::FindAtom(uint32_t type, uint64_t limit)
{
    const int64_t start = position;
    if (limit == 0)
        return MovAtom::ERROR_ATOM_NOT_FOUND;
    uint64_t consumed = 0;
    for (;;) {
        uint32_t size32 = 0, found = 0;
        if (!readBig32(*this, size32) || !readBig32(*this, found)) {
            Seek(start, 0);
            return MovAtom::ERROR_ATOM_NOT_FOUND;
        }
        if (size32 == 0)
            return MovAtom::ERROR_ATOM_NOT_FOUND;
        if (found == type) {
            // Only 8 header bytes have been read here, also for an atom with a 64-bit size, so 8
            // back is its start.
            Seek(-8, 1);
            return MovAtom::ERROR_OKAY;
        }
        uint64_t skip = 0, atomSize = 0;
        if (size32 == 1) {
            // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes long:
            // a size of 100 leaves 84 to skip.
            if (!readBig64(*this, atomSize) || atomSize < 16) {
                Seek(start, 0);
                return MovAtom::ERROR_ATOM_NOT_FOUND;
            }
            skip = atomSize - 16;
        } else {
            if (size32 < 8) {
                Seek(start, 0);
                return MovAtom::ERROR_ATOM_NOT_FOUND;
            }
            atomSize = size32;
            skip = size32 - 8;
        }
        // The range is tested before the cast, as a larger value would turn negative and send the
        // cursor backwards.
        if (skip > uint64_t(INT64_MAX) || Seek(int64_t(skip), 1) != ERROR_OKAY) {
            Seek(start, 0);
            return MovAtom::ERROR_ATOM_NOT_FOUND;
        }
        consumed += atomSize;
        // limit counts whole atoms with their headers: with 40, atoms of 16 and 24 bytes are
        // passed and the walk ends. The second test catches a sum that wrapped.
        if (consumed >= limit || consumed < atomSize)
            return MovAtom::ERROR_ATOM_NOT_FOUND;
    }
}

// The cursor is put back on both paths. 0 stands for no type: fewer than 8 bytes remain or the
// size field is 0.
uint32_t FileBuffer::PeekAtomType()
{
    const int64_t start = position;
    uint32_t size32 = 0, type = 0;
    if (!readBig32(*this, size32) || size32 == 0 || !readBig32(*this, type)) {
        Seek(start, 0);
        return 0;
    }
    Seek(start, 0);
    return type;
}

// A null out is accepted and still gives ERROR_OKAY, here and in the four getters below.
GenericBuffer::Error FileBuffer::GetPosition(int64_t* out) const
{
    if (out)
        *out = position;
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::GetDataOffset(int64_t* out) const
{
    if (out)
        *out = data_offset;
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::GetFullSize(int64_t* out) const
{
    if (out)
        *out = full_size;
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::GetDataSize(int64_t* out) const
{
    if (out)
        *out = data_size;
    return ERROR_OKAY;
}

GenericBuffer::Error FileBuffer::GetRemaining(int64_t* out) const
{
    if (out)
        *out = remaining;
    return ERROR_OKAY;
}

// Compares payload bytes only; cursor, data offset and block size play no part. Two empty payloads
// are equal even if just one has a block.
bool FileBuffer::operator==(const FileBuffer& other) const
{
    if (data_size != other.data_size)
        return false;
    if (data_size == 0)
        return true;
    const uint8_t* a = GetData();
    const uint8_t* b = other.GetData();
    if (!a || !b)
        return a == b;
    return std::memcmp(a, b, size_t(data_size)) == 0;
}

// ---------------------------------------------------------------------------------------------
// SampleBuffer

SampleBuffer::SampleBuffer(BufferAllocator* allocator_) : FileBuffer(allocator_) {}

// Block, payload window and cursor are handed over; the times and the sync flag start at their
// defaults, matching the reset in the assignment below.
SampleBuffer::SampleBuffer(SampleBuffer& other) : FileBuffer(static_cast<FileBuffer&>(other)) {}

SampleBuffer& SampleBuffer::operator=(SampleBuffer& other)
{
    if (this != &other) {
        FileBuffer::operator=(static_cast<FileBuffer&>(other));
        compositionTime = 0;
        decodeTime = 0;
        syncSample = false;
    }
    return *this;
}

namespace {

// A line ends after each perRow bytes and after the last byte, so 40 bytes at 32 per row give
// lines of 32 and 8. A row length of 0 prints nothing, which also keeps the modulo from dividing
// by 0.
void dumpRows(const uint8_t* data, uint64_t n, uint64_t perRow)
{
    if (perRow == 0)
        return;
    for (uint64_t i = 0; i < n; ++i) {
        std::printf("%02X ", data[i]);
        if ((i + 1) % perRow == 0 || i + 1 == n)
            std::printf("\n");
    }
}

} // namespace

void SampleBuffer::print(uint64_t count) const
{
    if (!buffer) {
        std::puts("print() ERROR > empty SampleBuffer datas");
        return;
    }
    // A count of 0, or one beyond the payload, dumps the whole payload.
    const uint64_t n = (count == 0 || count > uint64_t(data_size)) ? uint64_t(data_size) : count;
    dumpRows(GetData(), n, 32);
    std::printf("\n");
}

void SampleBuffer::printAdvanced(uint64_t count, uint64_t bytesPerRow, bool flush, bool showHeader) const
{
    if (!buffer) {
        std::puts("printAdvanced() ERROR > empty SampleBuffer datas");
        return;
    }
    if (showHeader) {
        std::printf("BUFFER (SampleBuffer) datas @ %p\n", static_cast<const void*>(GetData()));
        // The size shown is that of the payload, even when count shortens the dump.
        std::printf("BUFFER (SampleBuffer) datas (size : %lu  /  offset : %lu)\n", (unsigned long)data_size,
                    (unsigned long)data_offset);
    }
    const uint64_t n = (count == 0 || count > uint64_t(data_size)) ? uint64_t(data_size) : count;
    dumpRows(GetData(), n, bytesPerRow);
    std::printf("\n");
    if (flush) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
}

} // namespace MovParserLib
} // namespace Vexan
