#include "ZException.h"
#include "ZPoolMemManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

TEST(PoolMemManager, AutomaticBlockSize)
{
    const struct { int memoryMB, threads, blockMB; } cases[] = {
        {1000, 8, 4},   // 125 blocks of 8 MiB are fewer than 150
        {1000, 32, 2},  // limit 320
        {2000, 8, 8},
        {100, 4, 1},    // even 1 MiB gives fewer than the limit
        {7, 1, 1},
        {0, 1, 1},
        {1200, 15, 8},  // exactly the limit
        {1199, 15, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZPoolMemManager::autoBlockSize(c.memoryMB, c.threads), c.blockMB) << c.memoryMB << " " << c.threads;
}

TEST(PoolMemManager, CreateSizesAndOrder)
{
    ZPoolMemManager pool;
    EXPECT_EQ(pool.blockSize(), 0);
    EXPECT_EQ(pool.tryPopBlock(), nullptr);
    EXPECT_EQ(pool.takeOldestBlock(), nullptr);

    pool.create(100, 4, 0);
    EXPECT_EQ(pool.blockSize(), 1048576);
    EXPECT_EQ(pool.blockCount(), 100);
    EXPECT_EQ(pool.memorySize(), 100LL * 1048576);

    pool.create(1000, 8, 3); // rebuild: only the new blocks remain
    EXPECT_EQ(pool.blockCount(), 333);
    EXPECT_EQ(pool.blockSize(), 3 * 1048576);
    EXPECT_EQ(pool.memorySize(), 1000LL * 1048576);
    for (int i = 0; i < 3; ++i) {
        ZPoolMemBloc* b = pool.tryPopBlock();
        ASSERT_EQ(b, pool.block(i));
        EXPECT_NE(b->data, nullptr);
        EXPECT_EQ(b->owner, nullptr);
        EXPECT_EQ(b->lockCount.load(), -1000);
        EXPECT_EQ(b->lastUse.load(), 0);
    }
    int rest = 0;
    while (pool.tryPopBlock())
        ++rest;
    EXPECT_EQ(rest, 330);
}

TEST(PoolMemManager, FailedCreateLeavesEmptyPool)
{
    ZPoolMemManager pool;
    pool.create(4, 1, 1);
    try {
        pool.create(-5, 3, 0);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Can not allocate pool memory manager:\nmemory to allocate: -5 mo | thread: 3 | bloc: 0 mo\n"
                                 "Try to restart application or contact support if detected memory seems wrong"));
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ZPoolMemManager\" Line: 118"));
    }
    EXPECT_EQ(pool.blockCount(), 0);
    EXPECT_EQ(pool.blockSize(), 0);
    EXPECT_EQ(pool.memorySize(), 0);
    EXPECT_EQ(pool.tryPopBlock(), nullptr);

    // A block size that does not fit the 32-bit block size field.
    EXPECT_THROW(pool.create(4096, 1, 4096), ZException);
    EXPECT_EQ(pool.tryPopBlock(), nullptr);
}

TEST(PoolMemManager, TakeOldestBlock)
{
    ZPoolMemManager pool;
    pool.create(4, 1, 1);
    // All blocks free: nothing to take back.
    EXPECT_EQ(pool.takeOldestBlock(), nullptr);

    std::vector<ZPoolMemBloc*> held;
    while (ZPoolMemBloc* b = pool.tryPopBlock()) {
        b->lockCount = 1;
        held.push_back(b);
    }
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(pool.takeOldestBlock(), nullptr); // all locked

    // Unlocked with stamps 7, 3, 3, locked: the lower index of the two oldest.
    held[0]->lockCount = 0;
    held[0]->lastUse = 7;
    held[1]->lockCount = 0;
    held[1]->lastUse = 3;
    held[2]->lockCount = 0;
    held[2]->lastUse = 3;
    ZPoolMemBloc* taken = pool.takeOldestBlock();
    EXPECT_EQ(taken, held[1]);
    EXPECT_EQ(taken->lockCount.load(), -1000);
    EXPECT_EQ(pool.takeOldestBlock(), held[2]);
    EXPECT_EQ(pool.takeOldestBlock(), held[0]);
    EXPECT_EQ(pool.takeOldestBlock(), nullptr);

    pool.releaseBlock(held[3]);
    EXPECT_EQ(held[3]->lockCount.load(), -1000);
    EXPECT_EQ(pool.tryPopBlock(), held[3]);
}

// A block that was used before is handed out again before one that never was, so that a job
// which holds few blocks at once keeps using the same few (the others take no memory).
TEST(PoolMemManager, UsedBlocksComeBackBeforeFreshOnes)
{
    ZPoolMemManager pool;
    pool.create(16, 1, 1);
    EXPECT_EQ(pool.usedBlockCount(), 0);
    for (int round = 0; round < 50; ++round) {
        ZPoolMemBloc* a = pool.tryPopBlock();
        ZPoolMemBloc* b = pool.tryPopBlock();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        std::memset(a->data, round, std::size_t(pool.blockSize()));
        pool.releaseBlock(a);
        pool.releaseBlock(b);
    }
    EXPECT_EQ(pool.usedBlockCount(), 2);
    // Every block can still be had, each once.
    std::set<ZPoolMemBloc*> all;
    while (ZPoolMemBloc* b = pool.tryPopBlock())
        EXPECT_TRUE(all.insert(b).second);
    EXPECT_EQ(int(all.size()), 16);
    EXPECT_EQ(pool.usedBlockCount(), 16);
    pool.create(4, 1, 1);
    EXPECT_EQ(pool.usedBlockCount(), 0);
}

TEST(PoolMemManager, InstanceAdoptAndDestroy)
{
    ZPoolMemManager::destroyInstance();
    ZPoolMemManager* made = ZPoolMemManager::instance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ZPoolMemManager::instance(), made);
    EXPECT_EQ(made->blockSize(), 0);
    ZPoolMemManager::destroyInstance();
    EXPECT_EQ(ZPoolMemManager::instance(nullptr), ZPoolMemManager::instance());

    auto* host = new ZPoolMemManager();
    ZPoolMemManager::destroyInstance();
    EXPECT_EQ(ZPoolMemManager::instance(host), host);
    EXPECT_EQ(ZPoolMemManager::instance(), host);
    ZPoolMemManager::destroyInstance();
}

namespace {

// One band of a holder: the link to its block, cleared by whoever takes the block away.
struct Band
{
    std::atomic<ZPoolMemBloc*> block{nullptr};
};

} // namespace

// Fifteen threads with three bands each share twenty blocks through the holder protocol. Every
// use checks that nobody else holds the block; at the end every block is back in the free list.
TEST(PoolMemManager, ConcurrentHoldersKeepEveryBlock)
{
    constexpr int threads = 15, bandsPerThread = 3, iterations = 4000;
    ZPoolMemManager pool;
    pool.create(20, threads, 1);
    const int blockCount = pool.blockCount();
    ASSERT_EQ(blockCount, 20);
    std::vector<std::atomic<int>> users(static_cast<std::size_t>(blockCount));
    auto indexOf = [&](ZPoolMemBloc* b) { return static_cast<int>(b - pool.block(0)); };
    std::vector<Band> bands(threads * bandsPerThread);
    std::atomic<int> conflicts{0}, takeBacks{0};

    auto use = [&](ZPoolMemBloc* b, int tag) {
        std::atomic<int>& u = users[static_cast<std::size_t>(indexOf(b))];
        if (u.fetch_add(1) != 0)
            ++conflicts;
        std::memset(b->data, tag, 64);
        const unsigned char* p = static_cast<const unsigned char*>(b->data);
        for (int i = 0; i < 64; ++i)
            if (p[i] != static_cast<unsigned char>(tag)) {
                ++conflicts;
                break;
            }
        u.fetch_sub(1);
    };
    auto unlock = [&](ZPoolMemBloc* b) {
        if (b->lockCount.fetch_sub(1) == 1)
            b->lastUse = pool.useClock().fetch_add(1);
    };

    auto worker = [&](int t) {
        std::mt19937 rng(1234u + static_cast<unsigned>(t));
        for (int it = 0; it < iterations; ++it) {
            Band& band = bands[static_cast<std::size_t>(t * bandsPerThread + static_cast<int>(rng() % bandsPerThread))];
            const int tag = 1 + t;
            ZPoolMemBloc* b = band.block.load();
            if (b) {
                if (b->lockCount.fetch_add(1) < 0) {
                    // Being taken away: give the link up.
                    band.block.compare_exchange_strong(b, nullptr);
                    continue;
                }
                if (b->owner != &band) {
                    // Taken back and handed to another holder between reading the link and
                    // locking: the lock belongs to nobody, undo it.
                    b->lockCount.fetch_sub(1);
                    band.block.compare_exchange_strong(b, nullptr);
                    continue;
                }
                use(b, tag);
                if (rng() % 8 == 0) {
                    b->owner = nullptr;
                    band.block.store(nullptr);
                    pool.releaseBlock(b);
                } else {
                    unlock(b);
                }
                continue;
            }
            b = pool.tryPopBlock();
            if (!b) {
                b = pool.takeOldestBlock();
                if (!b)
                    continue;
                ++takeBacks;
                if (Band* previous = static_cast<Band*>(b->owner)) {
                    ZPoolMemBloc* expected = b;
                    previous->block.compare_exchange_strong(expected, nullptr);
                }
            }
            b->owner = &band;
            band.block.store(b);
            b->lockCount.store(1);
            use(b, tag);
            unlock(b);
        }
    };
    std::vector<std::thread> pool15;
    for (int t = 0; t < threads; ++t)
        pool15.emplace_back(worker, t);
    for (std::thread& th : pool15)
        th.join();

    EXPECT_EQ(conflicts.load(), 0);
    EXPECT_GT(takeBacks.load(), 0);
    for (Band& band : bands) {
        if (ZPoolMemBloc* b = band.block.load()) {
            EXPECT_EQ(b->lockCount.load(), 0);
            EXPECT_EQ(b->owner, &band);
            b->owner = nullptr;
            pool.releaseBlock(b);
        }
    }
    std::set<ZPoolMemBloc*> seen;
    while (ZPoolMemBloc* b = pool.tryPopBlock()) {
        EXPECT_TRUE(seen.insert(b).second) << "block listed twice";
        EXPECT_EQ(b->lockCount.load(), -1000);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), blockCount);
}
