#pragma once
// Numbered pools of chained blocks for many small pieces of scratch memory that die together.
// A piece is cut from the end of its pool's current block without any per-piece bookkeeping;
// nothing is freed piece by piece, a whole pool is emptied at once with FreePool.
//
// Blocks: 8 bytes of link to the pool's previous block, then the payload (2040 bytes in a
// standard 2048-byte block, exactly the rounded request in a larger block). Pieces are rounded
// up to multiples of 4 bytes and handed out from the payload's end towards its start.
//
// No locks: one pool is used by one thread at a time, different pools of one manager may be used
// by different threads at once.

#include <cstdint>
#include <vector>

class PoolMemoryManager
{
public:
    static constexpr uint32_t blockSize = 2048;
    static constexpr uint32_t linkSize = 8;
    static constexpr uint32_t standardPayload = blockSize - linkSize;

    explicit PoolMemoryManager(uint32_t poolCount);
    ~PoolMemoryManager();
    PoolMemoryManager(const PoolMemoryManager&) = delete;
    PoolMemoryManager& operator=(const PoolMemoryManager&) = delete;

    // At least size bytes, 4-byte aligned, valid until the pool is freed; null for a pool index
    // out of range, a size <= 0 or above 2^31 - 1, or when no block can be obtained. Callers
    // check for null.
    void* MallocPool(int64_t size, int pool);
    // A rows x columns matrix of 4-byte elements from one pool: the array of row pointers
    // (aligned for pointers), row r starting r x columns elements into one contiguous block. Null on failure (also for a byte
    // size above 2^31 - 1 or a dimension <= 0).
    float** MallocPoolMatrix(int64_t rows, int64_t columns, int pool);
    // Releases every block of the pool; an index out of range is ignored.
    void FreePool(int pool);
    uint32_t PoolCount() const { return poolCount; }

    // The current block of a pool (null when empty) and its free payload bytes.
    const void* currentBlock(int pool) const;
    uint32_t freeBytesOf(int pool) const;

private:
    uint32_t poolCount;
    std::vector<uint8_t*> blockChains;
    std::vector<uint32_t> freeBytes;
};
