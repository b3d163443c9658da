// Whole copy of a cached RGBA 8-bit picture larger than the memory pool: throughput
// (bytes_per_second, counted as the picture's pixel bytes per copy) and the process's peak
// resident memory (peak_rss_MB), with swap traffic per copy (swap_read_MB, swap_write_MB).
//
// The pool has 256 MiB. The default picture is 15000 x 7500 (450 MB), large enough to keep
// blocks moving through the swap files on every copy while a run stays short; set
// ZEVRA_CACHED_COPY_SIZE=30000x15000 for the full 1.8 GB panorama.
//
// Beside it a 4096 x 4096 picture (64 MiB) that fits the pool, copied whole, and memcpy of the
// same bytes between two buffers of the same size with the same thread count (one memcpy per
// line, the lines shared out as the cached copy shares them).

#include "KernelContext.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>

namespace {

void pictureSize(int& width, int& height)
{
    width = 15000;
    height = 7500;
    if (const char* text = std::getenv("ZEVRA_CACHED_COPY_SIZE")) {
        int w = 0, h = 0;
        if (std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            width = w;
            height = h;
        }
    }
}

double peakResidentMB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;   // kilobytes on Linux
}

void BM_CachedCopy(benchmark::State& state)
{
    ZPoolMemManager::instance()->create(256, parallelThreads, 0);
    int width = 0, height = 0;
    pictureSize(width, height);
    {
        ZImageCached source(width, height, ZImage::RGBA, 8);
        // A gradient with some noise-like variation, so that compression has real work.
        for (int y = 0; y < height; ++y) {
            uint8_t* p = source.LockLine(y, true);
            uint32_t s = uint32_t(y) * 2654435761u;
            for (int x = 0; x < width * 4; ++x) {
                s = s * 1103515245u + 12345u;
                p[x] = uint8_t((x >> 4) + (y >> 3) + ((s >> 28) & 3));
            }
            source.UnlockLine(y);
        }

        ZImageCached copy;
        const qint64 read0 = blocReadBytes.load();
        const qint64 write0 = blocWriteBytes.load();
        for (auto _ : state) {
            copy.Copy(source, 0, 0, -1);
            benchmark::ClobberMemory();
        }
        const double copies = double(state.iterations());
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(width) * height * 4);
        state.counters["swap_read_MB"] = double(blocReadBytes.load() - read0) / 1048576.0 / copies;
        state.counters["swap_write_MB"] = double(blocWriteBytes.load() - write0) / 1048576.0 / copies;
        state.counters["peak_rss_MB"] = peakResidentMB();
        state.counters["picture_MB"] = double(width) * height * 4 / 1048576.0;
    }
    ZPoolMemManager::instance()->freeBlocks();
}

constexpr int kFitWidth = 4096;
constexpr int kFitHeight = 4096;

void BM_CachedCopyFitsPool(benchmark::State& state)
{
    ZPoolMemManager::instance()->create(256, parallelThreads, 0);
    {
        ZImageCached source(kFitWidth, kFitHeight, ZImage::RGBA, 8);
        for (int y = 0; y < kFitHeight; ++y) {
            uint8_t* p = source.LockLine(y, true);
            std::memset(p, y & 0xff, std::size_t(kFitWidth) * 4);
            source.UnlockLine(y);
        }
        ZImageCached copy;
        copy.Copy(source, 0, 0, -1);
        for (auto _ : state) {
            copy.Copy(source, 0, 0, -1);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFitWidth) * kFitHeight * 4);
        state.counters["swap_write_MB"] = double(blocWriteBytes.load()) / 1048576.0;
    }
    ZPoolMemManager::instance()->freeBlocks();
}

void BM_MemcpyFitsPool(benchmark::State& state)
{
    const std::size_t line = std::size_t(kFitWidth) * 4;
    std::vector<uint8_t> source(line * kFitHeight, 1), target(line * kFitHeight, 0);
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(coreThreads)
        for (int y = 0; y < kFitHeight; ++y)
            std::memcpy(target.data() + std::size_t(y) * line, source.data() + std::size_t(y) * line, line);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line) * kFitHeight);
}

} // namespace

BENCHMARK(BM_CachedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CachedCopyFitsPool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFitsPool)->Unit(benchmark::kMillisecond)->UseRealTime();
