#pragma once
// Byte buffers of the container library. A buffer holds raw bytes and a cursor; atoms read and
// write multi-byte fields through Read/Write and convert the byte order themselves.
//
// GenericBuffer owns or borrows one block. FileBuffer adds the payload window inside the block
// (a block-aligned file read puts the payload at a data offset) and the cursor. SampleBuffer
// carries one media sample with its times in microseconds. SamplePoolBuffer cuts an encoded
// H.264 stream into one sample per picture (SamplePoolBuffer.h).
//
// Copying a buffer hands its block over: the source keeps the pointer but becomes borrowed, so
// exactly one of the two frees it. Moving clears the source.

#include <cstddef>
#include <cstdint>

namespace Vexan {
namespace MovParserLib {

// Optional source of blocks; a buffer without one uses the C heap.
class BufferAllocator
{
public:
    virtual ~BufferAllocator() = default;
    virtual void* Allocate(uint64_t size) = 0;
    virtual void Free(void* block) = 0;
    virtual void* AllocateAligned(uint64_t size, uint64_t alignment) = 0;
    virtual void FreeAligned(void* block) = 0;
};

class GenericBuffer
{
public:
    enum Error {
        ERROR_OKAY = 0,
        ERROR_MEM_ALLOC = 1,
        ERROR_ALLOCATOR_EXISTS = 2,
        ERROR_BUFFER_EMPTY = 3,
        ERROR_BUFFER_FULL = 4,
        ERROR_BUFFER_OVER_FLOW = 5,
        ERROR_BUFFER_UNDER_FLOW = 6,
        ERROR_INVALID_ARG = 7,
        ERROR_MALFORMED_OBJECT = 8,
    };

    explicit GenericBuffer(BufferAllocator* allocator = nullptr);
    GenericBuffer(GenericBuffer& other);
    GenericBuffer(GenericBuffer&& other) noexcept;
    GenericBuffer& operator=(GenericBuffer& other);
    GenericBuffer& operator=(GenericBuffer&& other) noexcept;
    virtual ~GenericBuffer();

    // Makes the buffer hold at least size bytes with the given alignment. An owned block that is
    // large and aligned enough is kept; external memory is wrapped (borrowed, never freed).
    Error Alloc(uint64_t size, uint64_t alignment, void* external);
    Error Free();
    Error SetAllocator(BufferAllocator* allocator);

    uint8_t* GetBlock() const { return buffer; }
    uint64_t GetBlockSize() const { return buffer_size; }
    uint64_t GetAlignment() const { return alignment; }
    bool IsBorrowed() const { return borrowed; }

protected:
    void takeOver(GenericBuffer& other);

    uint8_t* buffer = nullptr;
    uint64_t buffer_size = 0;
    uint64_t alignment = 0;
    bool borrowed = false;
    BufferAllocator* allocator = nullptr;
};

class FileBuffer : public GenericBuffer
{
public:
    explicit FileBuffer(BufferAllocator* allocator = nullptr);
    FileBuffer(FileBuffer& other);
    FileBuffer(FileBuffer&& other) noexcept;
    FileBuffer& operator=(FileBuffer& other);
    FileBuffer& operator=(FileBuffer&& other) noexcept;
    ~FileBuffer() override = default;

    // Block-aligned allocation for a read of size bytes at file_position: the block starts at
    // the block boundary below file_position and the payload at file_position mod block_size.
    Error Alloc(int64_t size, int64_t file_position, uint64_t block_size);
    // Prepares size payload bytes for writing (own 512-aligned block) or wraps external memory.
    Error Init(uint64_t size, void* external);

    Error Read(void* destination, uint64_t n);
    Error Write(const void* source, uint64_t n);
    Error Skip(uint64_t n);
    // origin 0 from the payload start, 1 relative, 2 from the end.
    Error Seek(int64_t offset, int origin);

    // Sibling atoms ahead of the cursor (the results are MovAtom::Error values).
    int FindAtom(uint32_t type, uint64_t limit);
    uint32_t PeekAtomType();

    Error GetPosition(int64_t* out) const;
    int64_t GetPosition() const { return position; }
    uint8_t* GetData() const { return buffer ? buffer + data_offset : nullptr; }
    uint8_t* GetBuffer() const { return buffer; }
    Error GetDataOffset(int64_t* out) const;
    void SetDataOffset(int64_t value) { data_offset = value; }
    Error GetFullSize(int64_t* out) const;
    void SetFullSize(int64_t value) { full_size = value; }
    Error GetDataSize(int64_t* out) const;
    int64_t GetDataSize() const { return data_size; }
    void SetDataSize(int64_t value) { data_size = value; }
    Error GetRemaining(int64_t* out) const;
    int64_t GetRemaining() const { return remaining; }
    void SetRemaining(int64_t value) { remaining = value; }
    void SetPosition(int64_t value) { position = value; }

    bool operator==(const FileBuffer& other) const;
    bool operator!=(const FileBuffer& other) const { return !(*this == other); }

protected:
    void takeOverCursor(FileBuffer& other);

    int64_t data_offset = 0;
    int64_t full_size = 0;
    int64_t position = 0;
    int64_t remaining = 0;
    int64_t data_size = 0;
};

// One media sample; the times are in microseconds.
class SampleBuffer : public FileBuffer
{
public:
    explicit SampleBuffer(BufferAllocator* allocator = nullptr);
    SampleBuffer(SampleBuffer& other);
    SampleBuffer& operator=(SampleBuffer& other);
    ~SampleBuffer() override = default;

    bool IsSync() const { return syncSample; }
    uint64_t GetBufferSize() const { return buffer_size; }

    // Hexadecimal dumps of the payload to standard output.
    void print(uint64_t count) const;
    void printAdvanced(uint64_t count, uint64_t bytesPerRow, bool flush, bool showHeader) const;

    int64_t compositionTime = 0;
    int64_t decodeTime = 0;
    bool syncSample = false;
};

} // namespace MovParserLib
} // namespace Vexan
