#include "ZPoolMemManager.h"

#include "ZException.h"

#include <cstdlib>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace {

ZPoolMemManager* s_pool = nullptr;

constexpr qint64 MiB = 1048576;

} // namespace

ZPoolMemManager::~ZPoolMemManager()
{
    freeBlocks();
}

ZPoolMemManager*& ZPoolMemManager::instance(ZPoolMemManager* adopt)
{
    if (adopt)
        s_pool = adopt;
    else if (!s_pool)
        s_pool = new ZPoolMemManager();
    return s_pool;
}

void ZPoolMemManager::destroyInstance()
{
    if (!s_pool)
        return;
    s_pool->freeBlocks();
    delete s_pool;
    s_pool = nullptr;
}

int ZPoolMemManager::autoBlockSize(int memoryMB, int threadCount)
{
    const qint64 limit = std::max<qint64>(10LL * threadCount, 150);
    qint64 n = memoryMB / 8;
    int b = 8;
    while (n < limit && b > 1) {
        b /= 2;
        n *= 2;
    }
    return std::max(b, 1);
}

void ZPoolMemManager::create(int memoryMB, int threadCount, int blockMB)
{
    try {
        build(memoryMB, threadCount, blockMB);
    } catch (...) {
        // Nothing of a half-built pool stays allocated.
        freeBlocks();
        throw ZException(QStringLiteral("Can not allocate pool memory manager:")
                             + QStringLiteral("\nmemory to allocate: %1 mo | thread: %2 | bloc: %3 mo\n")
                                   .arg(memoryMB)
                                   .arg(threadCount)
                                   .arg(blockMB)
                             + QStringLiteral("Try to restart application or contact support if detected memory seems wrong"),
                         ZException::sourceLocation("ZPoolMemManager", 118));
    }
}

void ZPoolMemManager::build(int memoryMB, int threadCount, int blockMB)
{
    freeBlocks();
    if (blockMB == 0)
        blockMB = autoBlockSize(memoryMB, threadCount);
    if (memoryMB < 0 || blockMB < 0 || static_cast<qint64>(blockMB) * MiB > std::numeric_limits<qint32>::max())
        throw ZException(QStringLiteral("Impossible pool size"), ZException::sourceLocation("ZPoolMemManager", 42));

    const qint32 count = memoryMB / blockMB;
    const qint32 size = static_cast<qint32>(blockMB * MiB);
    m_blocks.reset(new ZPoolMemBloc[static_cast<std::size_t>(count)]);
    m_blockCount = count;
    m_blockSize = size;
    m_memorySize = static_cast<qint64>(memoryMB) * MiB;

    // One anonymous mapping holds every block (whole MiB, so each block is page aligned). Its
    // pages take physical memory only once written, and blocks are handed out fresh only when
    // none that was used before is free: the pool's resident size is the most the job held at
    // once, never more than the budget.
    m_mappedBytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    if (m_mappedBytes > 0) {
        void* base = ::mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            m_mappedBytes = 0;
            throw ZException(QStringLiteral("Not enough memory"), ZException::sourceLocation("ZPoolMemManager", 42));
        }
        m_base = static_cast<char*>(base);
    }
    for (qint32 i = 0; i < count; ++i)
        m_blocks[i].data = m_base + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
    m_fresh.store(0);
}

void ZPoolMemManager::freeBlocks()
{
    m_freeList.clear();
    m_blocks.reset();
    if (m_base)
        ::munmap(m_base, m_mappedBytes);
    m_base = nullptr;
    m_mappedBytes = 0;
    m_fresh.store(0);
    m_blockCount = 0;
    m_blockSize = 0;
    m_memorySize = 0;
}

ZPoolMemBloc* ZPoolMemManager::tryPopBlock()
{
    ZPoolMemBloc* block = nullptr;
    if (m_freeList.try_pop(block))
        return block;
    // No used block is free: the next block that was never handed out, if any is left.
    qint32 next = m_fresh.load(std::memory_order_relaxed);
    while (next < m_blockCount)
        if (m_fresh.compare_exchange_weak(next, next + 1, std::memory_order_relaxed))
            return &m_blocks[next];
    return nullptr;
}

ZPoolMemBloc* ZPoolMemManager::takeOldestBlock()
{
    for (;;) {
        ZPoolMemBloc* candidate = nullptr;
        qint64 oldest = 0;
        for (qint32 i = 0; i < m_blockCount; ++i) {
            ZPoolMemBloc& b = m_blocks[i];
            if (b.lockCount.load(std::memory_order_relaxed) != 0)
                continue;
            const qint64 stamp = b.lastUse.load(std::memory_order_relaxed);
            if (!candidate || stamp < oldest) {
                candidate = &b;
                oldest = stamp;
            }
        }
        if (!candidate)
            return nullptr;
        qint32 expected = 0;
        if (candidate->lockCount.compare_exchange_strong(expected, ZPoolMemBloc::freeLockCount))
            return candidate;
        // Another thread locked or took the block meanwhile: look again.
    }
}

void ZPoolMemManager::releaseBlock(ZPoolMemBloc* block)
{
    block->lockCount.store(ZPoolMemBloc::freeLockCount);
    m_freeList.push(block);
}
