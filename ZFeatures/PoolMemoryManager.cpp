/*
 * Hands out small pieces of memory from numbered pools that are released as a whole. Each pool is
 * a chain of malloc blocks, linked through a pointer stored at the start of each block, and only
 * the newest block serves requests. Pieces are cut from the end of that block downwards, so one
 * count of free bytes per pool describes the whole state. A single piece cannot be returned: every
 * pointer from a pool dies with FreePool or the destructor.
 */
#include "PoolMemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The limit keeps the rounded size within uint32_t: 2147483647 rounds up to 2147483648.
constexpr int64_t largestPiece = std::numeric_limits<int32_t>::max();

} // namespace

PoolMemoryManager::PoolMemoryManager(uint32_t count)
    : poolCount(count), blockChains(count, nullptr), freeBytes(count, 0)
{
}

PoolMemoryManager::~PoolMemoryManager()
{
    for (uint32_t p = 0; p < poolCount; ++p)
        FreePool(int(p));
}

void* PoolMemoryManager::MallocPool(int64_t size, int pool)
{
    if (pool < 0 || uint32_t(pool) >= poolCount) {
        std::fputs("PoolMemoryManager::MallocPool: pool index higher than allowed.", stderr);
        return nullptr;
    }
    if (size <= 0 || size > largestPiece)
        return nullptr;
    // Rounds up to a multiple of 4, so 5 becomes 8.
    const uint32_t rounded = uint32_t((size + 3) & ~int64_t(3));
    // A new pool has 0 free bytes, so its first request always gets here. Whatever is left in the
    // old block stays unused until FreePool.
    if (rounded > freeBytes[std::size_t(pool)]) {
        const std::size_t total = std::max<std::size_t>(blockSize, std::size_t(rounded) + linkSize);
        uint8_t* block = static_cast<uint8_t*>(std::malloc(total));
        if (!block) {
            std::fputs("MemPool - Failed to allocate memory\n", stderr);
            return nullptr;
        }
        uint8_t* previous = blockChains[std::size_t(pool)];
        // The link is copied with memcpy into the head of the block, which is why linkSize bytes
        // are kept out of the free count.
        std::memcpy(block, &previous, sizeof previous);
        blockChains[std::size_t(pool)] = block;
        freeBytes[std::size_t(pool)] = uint32_t(total - linkSize);
    }
    freeBytes[std::size_t(pool)] -= rounded;
    // With 100 bytes free, a request for 8 leaves 92 and returns the address 92 bytes past the
    // link. The contents are not cleared.
    return blockChains[std::size_t(pool)] + linkSize + freeBytes[std::size_t(pool)];
}

float** PoolMemoryManager::MallocPoolMatrix(int64_t rows, int64_t columns, int pool)
{
    if (rows <= 0 || columns <= 0)
        return nullptr;
    const int64_t pointerBytes = rows * int64_t(sizeof(float*));
    // Dividing instead of multiplying keeps the check itself from overflowing.
    if (pointerBytes > largestPiece || columns > largestPiece / 4 / rows)
        return nullptr;
    const int64_t dataBytes = rows * columns * 4;
    // Pieces are only 4-byte aligned: where the pool's free end is not aligned for pointers, a
    // 4-byte pad goes first (a new block starts aligned).
    if (pool >= 0 && uint32_t(pool) < poolCount && blockChains[std::size_t(pool)]) {
        const uint8_t* end = blockChains[std::size_t(pool)] + linkSize + freeBytes[std::size_t(pool)];
        if (reinterpret_cast<std::uintptr_t>(end) % alignof(float*) != 0 && freeBytes[std::size_t(pool)] >= 4)
            MallocPool(4, pool);
    }
    float** pointers = static_cast<float**>(MallocPool(pointerBytes, pool));
    if (!pointers)
        return nullptr;
    // If this fails, the pointer array stays in the pool until FreePool.
    float* data = static_cast<float*>(MallocPool(dataBytes, pool));
    if (!data)
        return nullptr;
    // The rows lie back to back in one piece, so element [r][c] is data[r * columns + c].
    for (int64_t r = 0; r < rows; ++r)
        pointers[r] = data + r * columns;
    return pointers;
}

void PoolMemoryManager::FreePool(int pool)
{
    if (pool < 0 || uint32_t(pool) >= poolCount)
        return;
    uint8_t* block = blockChains[std::size_t(pool)];
    while (block) {
        uint8_t* previous;
        // The link must be read before the block holding it is freed.
        std::memcpy(&previous, block, sizeof previous);
        std::free(block);
        block = previous;
    }
    // Resetting both values makes the pool usable again and a second FreePool harmless.
    blockChains[std::size_t(pool)] = nullptr;
    freeBytes[std::size_t(pool)] = 0;
}

const void* PoolMemoryManager::currentBlock(int pool) const
{
    if (pool < 0 || uint32_t(pool) >= poolCount)
        return nullptr;
    return blockChains[std::size_t(pool)];
}

uint32_t PoolMemoryManager::freeBytesOf(int pool) const
{
    if (pool < 0 || uint32_t(pool) >= poolCount)
        return 0;
    return freeBytes[std::size_t(pool)];
}
