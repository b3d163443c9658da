#include "ZPoolMemManager.h"

#include "ZException.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

ZPoolMemManager* s_pool = nullptr;

constexpr qint64 MiB = 1048576;
// Blocks are page aligned.
constexpr std::size_t blockAlignment = 4096;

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

    for (qint32 i = 0; i < count; ++i) {
        ZPoolMemBloc& b = m_blocks[i];
        b.data = std::aligned_alloc(blockAlignment, static_cast<std::size_t>(size));
        if (!b.data)
            throw ZException(QStringLiteral("Not enough memory"), ZException::sourceLocation("ZPoolMemManager", 42));
        m_freeList.push(&b);
    }
}

void ZPoolMemManager::freeBlocks()
{
    m_freeList.clear();
    if (m_blocks) {
        for (qint32 i = 0; i < m_blockCount; ++i)
            std::free(m_blocks[i].data);
        m_blocks.reset();
    }
    m_blockCount = 0;
    m_blockSize = 0;
    m_memorySize = 0;
}

ZPoolMemBloc* ZPoolMemManager::tryPopBlock()
{
    ZPoolMemBloc* block = nullptr;
    return m_freeList.try_pop(block) ? block : nullptr;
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
