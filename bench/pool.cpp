// Handing pool blocks out and back: pop/release pairs on one and on several threads, and the
// take-back scan over a full table of unlocked blocks.
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

namespace {

ZPoolMemManager& sharedPool()
{
    static ZPoolMemManager* pool = [] {
        auto* p = new ZPoolMemManager();
        p->create(256, 16, 1);
        return p;
    }();
    return *pool;
}

void BM_PopRelease(benchmark::State& state)
{
    ZPoolMemManager& pool = sharedPool();
    for (auto _ : state) {
        ZPoolMemBloc* b = pool.tryPopBlock();
        benchmark::DoNotOptimize(b);
        if (b)
            pool.releaseBlock(b);
    }
}
BENCHMARK(BM_PopRelease)->ThreadRange(1, 16)->UseRealTime();

void BM_TakeOldestOfThousand(benchmark::State& state)
{
    ZPoolMemManager pool;
    pool.create(1000, 1, 1);
    std::vector<ZPoolMemBloc*> held;
    while (ZPoolMemBloc* b = pool.tryPopBlock()) {
        b->lockCount = 0;
        b->lastUse = 1000 - static_cast<qint64>(held.size()); // oldest at the end of the table
        held.push_back(b);
    }
    for (auto _ : state) {
        ZPoolMemBloc* b = pool.takeOldestBlock();
        benchmark::DoNotOptimize(b);
        b->lockCount = 0;
    }
}
BENCHMARK(BM_TakeOldestOfThousand);

} // namespace
