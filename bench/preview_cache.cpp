// The preview frame cache on 1920 x 960 RGB frames at its default quality: adding a frame (the
// JPEG encoding and the store) and fetching one as the consumer does (the lookup and the
// decoding), each beside libjpeg-turbo's tjCompress2 / tjDecompress2 of the same picture at the
// same quality. The counter "ratio" is our time over libjpeg-turbo's.

#include "gpu/CachePreview.h"
#include "ZImage.h"
#include "ZImageLibrary.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Times a cache that stores frames as JPEG against bare libjpeg-turbo calls on one shared
// synthetic picture. Both benchmarks take three clock readings per pass: the cache's work lies
// between the first two, the TurboJPEG call between the last two, and the differences add up in
// separate totals. The add benchmark stores and encodes, while the get benchmark prepares one
// entry and one JPEG before its loop and then only looks up and decodes. Google Benchmark's own
// time covers both sides together, so the separate figures appear only in the counters.
constexpr int W = 1920;
constexpr int H = 960;
// The cache's default quality level 11 is JPEG quality 11 x 8 + 4.
constexpr int kTurboQuality = 92;

// A smooth panorama-like picture with some detail, so the encoder has real work.
const QImage& frame()
{
    // Built once, on the first call, and shared by both benchmarks and both sides, so they encode
    // identical pixels.
    static const QImage image = [] {
        QImage p(W, H, QImage::Format_RGB888);
        for (int y = 0; y < H; ++y) {
            uchar* line = p.scanLine(y);
            for (int x = 0; x < W; ++x) {
                const double u = x * 2.0 * M_PI / W, v = y * M_PI / H;
                // The sums stay inside a byte, so the cast never wraps: red peaks at 127 + 100 +
                // 15 = 242 and bottoms out at 27. The masked terms add the fine detail.
                line[3 * x + 0] = uchar(127 + 100 * std::sin(3 * u) * std::sin(v) + ((x * 7 + y * 3) & 15));
                line[3 * x + 1] = uchar(127 + 90 * std::cos(5 * u + v) + ((x ^ y) & 7));
                line[3 * x + 2] = uchar(127 + 80 * std::sin(7 * v + u));
            }
        }
        return p;
    }();
    return image;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct Turbo
{
    Turbo() : compressor(tjInitCompress()), decompressor(tjInitDecompress()) {}
    ~Turbo()
    {
        tjDestroy(compressor);
        tjDestroy(decompressor);
    }
    // Expects out to be null on entry: TurboJPEG then allocates the buffer itself, and the caller
    // must release it with tjFree. W and H are fixed here, so p must have that size and be packed
    // RGB.
    unsigned long compress(const QImage& p, unsigned char*& out)
    {
        unsigned long size = 0;
        tjCompress2(compressor, p.constBits(), W, p.bytesPerLine(), H, TJPF_RGB, &out, &size, TJSAMP_420,
                    kTurboQuality, TJFLAG_FASTDCT);
        return size;
    }
    tjhandle compressor;
    tjhandle decompressor;
};

void CacheAddBesideTurbo(benchmark::State& state)
{
    initImageIO(nullptr);
    CachePreview cache;
    // The cast comes before the shift because 1 << 32 does not fit a 32-bit int.
    cache.setMaxSize(qint64(1) << 32);
    Turbo turbo;
    double ours = 0.0, theirs = 0.0;
    int k = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The keys cycle through 0 to 15, so from the 17th pass on an add meets a key that was
        // already used.
        benchmark::DoNotOptimize(cache.add(k++ % 16, frame(), false));
        const auto t1 = std::chrono::steady_clock::now();
        // Reset on every pass, since the previous buffer has been freed and its pointer must not
        // reach the encoder again.
        unsigned char* out = nullptr;
        benchmark::DoNotOptimize(turbo.compress(frame(), out));
        tjFree(out);
        const auto t2 = std::chrono::steady_clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
    }
    state.counters["ours_ms"] = benchmark::Counter(1000.0 * ours / double(state.iterations()));
    state.counters["turbo_ms"] = benchmark::Counter(1000.0 * theirs / double(state.iterations()));
    // A ratio of the two totals, as the iteration count cancels out: 0.5 s against 0.25 s gives 2,
    // whatever the number of passes.
    state.counters["ratio"] = benchmark::Counter(ours / theirs);
}
BENCHMARK(CacheAddBesideTurbo)->Unit(benchmark::kMillisecond);

void CacheGetBesideTurbo(benchmark::State& state)
{
    initImageIO(nullptr);
    CachePreview cache;
    cache.setMaxSize(qint64(1) << 32);
    // Key 0 is filled before the loop, so the timed part holds no encoding. The returned bytes are
    // kept for the size counter below.
    const QByteArray stored = cache.add(0, frame(), false);
    Turbo turbo;
    unsigned char* jpeg = nullptr;
    const unsigned long jpegSize = turbo.compress(frame(), jpeg);
    std::vector<unsigned char> pixels(size_t(W) * H * 3);
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QByteArray bytes;
        cache.get(0, &bytes);
        ZImage decoded;
        decoded.loadFromMemory(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
        QImage picture;
        // The conversion to QImage counts as part of our time, because the consumer needs a QImage
        // in the end.
        decoded.toQImage(picture);
        benchmark::DoNotOptimize(picture.constBits());
        const auto t1 = std::chrono::steady_clock::now();
        // Decodes into one buffer of 1920 x 960 x 3 = 5529600 bytes that is reused on every pass,
        // whereas our side creates its images anew each time.
        tjDecompress2(turbo.decompressor, jpeg, jpegSize, pixels.data(), W, W * 3, H, TJPF_RGB, TJFLAG_FASTDCT);
        benchmark::DoNotOptimize(pixels.data());
        const auto t2 = std::chrono::steady_clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
    }
    tjFree(jpeg);
    state.counters["bytes"] = benchmark::Counter(double(stored.size()));
    state.counters["turbo_bytes"] = benchmark::Counter(double(jpegSize));
    state.counters["ours_ms"] = benchmark::Counter(1000.0 * ours / double(state.iterations()));
    state.counters["turbo_ms"] = benchmark::Counter(1000.0 * theirs / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / theirs);
}
BENCHMARK(CacheGetBesideTurbo)->Unit(benchmark::kMillisecond);

} // namespace
