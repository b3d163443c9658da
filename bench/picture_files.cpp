// Picture files: parking a picture in a cache file and reading it back (which should cost
// little more than the disk transfer), and the preview pipeline's JPEG frames in memory.

#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPicBitmap.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>

namespace {

// Ties the start and end of the image library to a scope. The benchmarks declare it first, so it
// is destroyed last, after the images that were made while the library ran.
struct Library
{
    Library() { initImageIO(nullptr); }
    ~Library() { exitImageIO(); }
};

ZImage noisyImage(int width, int height, int layout, int bits)
{
    ZImage image(width, height, layout, bits);
    // The fixed seed gives the same picture in every run, so timings of compressed data stay
    // comparable.
    std::mt19937 generator(42);
    const std::size_t bytes = std::size_t(width) * image.bytesPerPixel();
    for (int y = 0; y < height; ++y) {
        uint8_t* p = image.line(y);
        // Fills bytes, not samples, whatever the depth. The noise adds at most 15 to a ramp of 0
        // to 199, so the sum peaks at 214 and never wraps.
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = uint8_t((generator() & 0x0F) + (i % 200));
    }
    return image;
}

void BM_CacheWriteRead(benchmark::State& state)
{
    Library library;
    QTemporaryDir dir;
    const int bits = int(state.range(0));
    const ZImage image = noisyImage(4000, 3000, ZImage::RGB, bits);
    const QString file = dir.filePath(QStringLiteral("cache.tif"));
    for (auto _ : state) {
        image.writeCache(file);
        ZImage back;
        back.readCache(file, true);
        benchmark::DoNotOptimize(back.data());
    }
    // The factor 2 counts each picture once written and once read: 72,000,000 bytes an iteration
    // at 8 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * 4000 * 3000 * image.bytesPerPixel());
}
BENCHMARK(BM_CacheWriteRead)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_JpegMemoryFrame(benchmark::State& state)
{
    Library library;
    const ZImage frame = noisyImage(1920, 1080, ZImage::RGB, 8);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        unsigned size = 0;
        frame.saveToMemory(data, size, QStringLiteral("jpg"), 9);
        ZImage back;
        back.loadFromMemory(data, int(size));
        // The encoded buffer is the caller's to free, and only after loadFromMemory() has read it.
        zpic::freeMemory(data);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_JpegMemoryFrame)->Unit(benchmark::kMillisecond);

} // namespace
