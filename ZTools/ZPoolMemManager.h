#pragma once
// The process-wide pool of equal-size memory blocks that large images keep their pixels in.
//
// All block memory is reserved when the pool is created; afterwards blocks move between the
// lock-free free list and their holders without allocating and without a lock. A block that was
// used before is handed out before one that never was, so the pool's pages that hold physical
// memory are only as many as the job held at once. A holder that finds no free block takes back
// the least recently used block that nobody has locked.
//
// Holder protocol (the meaning of lockCount and lastUse):
//  - lock an owned block: lockCount += 1; a negative value before the addition means the block
//    is being taken away: the increment is not undone and the holder gives the block up;
//    a non-negative value with an owner other than the holder means the block was taken back
//    and handed on between reading the link and locking: the holder subtracts its 1 again and
//    gives the block up;
//  - unlock: lockCount -= 1; the user that brings it from 1 to 0 stamps
//    lastUse = useClock().fetch_add(1);
//  - obtain: tryPopBlock(), else takeOldestBlock(); a block taken back still names its previous
//    owner, whose contents the new holder saves and whose link it clears before setting owner
//    to itself and lockCount to 1;
//  - give back: releaseBlock(), then clear the holder's link and owner.
// lockCount is -1000 while a block is free or in hand-over, so that up to 999 increments of
// lockers that lost a race still leave it negative.

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

// Qt's "emit" keyword macro collides with a TBB member of that name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/concurrent_queue.h>
#pragma pop_macro("emit")

struct ZPoolMemBloc
{
    static constexpr qint32 freeLockCount = -1000;

    void* data = nullptr;                  // blockSize bytes, owned by the pool
    void* owner = nullptr;                 // the holder's record; set and cleared by holders
    std::atomic<qint32> lockCount{freeLockCount};
    std::atomic<qint64> lastUse{0};
};

class ZPoolMemManager
{
public:
    // An empty pool: no blocks, every size 0.
    ZPoolMemManager() = default;
    ~ZPoolMemManager();
    ZPoolMemManager(const ZPoolMemManager&) = delete;
    ZPoolMemManager& operator=(const ZPoolMemManager&) = delete;

    // The process-wide pool pointer. A non-null `adopt` becomes the process-wide pool; without
    // one, an empty pool is constructed on first use.
    static ZPoolMemManager*& instance(ZPoolMemManager* adopt = nullptr);
    // Frees the process-wide pool's blocks, deletes it and empties the slot.
    static void destroyInstance();

    // Block size in MiB (8, 4, 2 or 1) for a budget of memoryMB and threadCount threads.
    static int autoBlockSize(int memoryMB, int threadCount);

    // (Re)builds the pool for memoryMB MiB; blockMB 0 chooses the size automatically. No block
    // may be in use. Throws ZException when the blocks cannot be built; the pool is then empty.
    void create(int memoryMB, int threadCount, int blockMB);
    // Frees every block and the table; afterwards the pool holds no blocks.
    void freeBlocks();

    // The oldest free block that was used before, else the first block never handed out, or
    // null when every block is held (lockCount stays -1000).
    ZPoolMemBloc* tryPopBlock();
    // Takes back the unlocked block (lockCount 0) with the smallest lastUse and sets its
    // lockCount to -1000; null when every block is free, locked or in hand-over.
    ZPoolMemBloc* takeOldestBlock();
    // Sets lockCount to -1000 and appends the block to the free list.
    void releaseBlock(ZPoolMemBloc* block);

    qint32 blockSize() const { return m_blockSize; }
    qint64 memorySize() const { return m_memorySize; }
    qint32 blockCount() const { return m_blockCount; }
    // Block i of the table (0 <= i < blockCount).
    ZPoolMemBloc* block(int i) const { return &m_blocks[i]; }
    // The use-stamp clock; holders fetch-and-add it.
    std::atomic<qint64>& useClock() { return m_useClock; }
    // How many blocks were ever handed out since the pool was built: the blocks whose memory
    // the job has used.
    qint32 usedBlockCount() const { return std::min(m_fresh.load(std::memory_order_relaxed), m_blockCount); }

private:
    void build(int memoryMB, int threadCount, int blockMB);

    qint32 m_blockSize = 0;
    qint64 m_memorySize = 0;
    qint32 m_blockCount = 0;
    std::unique_ptr<ZPoolMemBloc[]> m_blocks;
    char* m_base = nullptr;       // the mapping of all blocks
    std::size_t m_mappedBytes = 0;
    std::atomic<qint32> m_fresh{0}; // blocks [m_fresh, m_blockCount) were never handed out
    tbb::concurrent_queue<ZPoolMemBloc*> m_freeList;
    std::atomic<qint64> m_useClock{0};
};
