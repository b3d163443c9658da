// The per-pixel passes of the preview's blending stage on a 4000 x 2000 float RGBA panorama:
// the alpha-weighted accumulation of six overlapping cells, the float-to-8/16-bit layer writer
// and both tone-mapping operators (statistics and application). Beside them, where available,
// OpenCV's accumulateProduct (the weighted sum alone, with the alpha spread over four channels
// beforehand) and convertTo, and pfstmo's reinhard02 / reinhard05 programs on the same picture
// (a pipe of separate processes: their time includes reading and writing the picture files).

#include "KernelContext.h"
#include "render/RenderPiece.h"
#include "preview/RenderPreview.h"
#include "preview/ToneMapping.h"
#include "blend/ZICTileBlend.h"
#include "ZImage.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <vector>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Size of the panorama. The cell layout, the scene formula and the item counts below all depend on
// it.
constexpr int kWidth = 4000;
constexpr int kHeight = 2000;

// A smooth HDR scene with a feathered alpha, deterministic.
void fillScene(ZImage& image, int x0, int y0, uint32_t seed)
{
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        float* p = reinterpret_cast<float*>(image.line(y));
        for (int x = 0; x < w; ++x, p += 4) {
            // The unsigned arithmetic wraps modulo 2^32, which is well defined. The seed is passed
            // by value, so a call with the same seed repeats the same noise.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives a
            // value from 0 up to, but not including, 1.
            const float noise = float(seed >> 8) * (1.0f / 16777216.0f);
            // Positions are taken in the panorama, not in the cell, so overlapping cells show the
            // same scene in the same place and differ only in noise and alpha.
            const float u = float(x0 + x) / float(kWidth), v = float(y0 + y) / float(kHeight);
            p[0] = 0.02f + 3.0f * u * (1.0f - v) + 0.05f * noise;
            p[1] = 0.03f + 2.0f * v * v + 0.05f * noise;
            p[2] = 0.04f + 5.0f * (1.0f - u) * v + 0.05f * noise;
            // Alpha rises with the distance to the nearest border: 1/64 on the border pixel
            // itself, 1 from 63 pixels inward. It is never 0, so every pixel carries some weight.
            const float edge = std::min({float(x), float(w - 1 - x), float(y), float(h - 1 - y)});
            p[3] = std::min(1.0f, (edge + 1.0f) / 64.0f);
        }
    }
}

// Six cells of 1500 x 1100 pixels, three across and two down, overlapping by 250 pixels.
struct Cells
{
    // `tiles` holds pointers into `pieces`, so the vector must not grow or be moved about once
    // they are taken. That is why they are collected in a second loop, after the last push_back.
    std::vector<RenderPiece> pieces;
    RenderPieceTiles tiles;
    Cells()
    {
        pieces.reserve(6);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                RenderPiece p;
                p.x0 = i * 1250;
                p.y0 = j * 900;
                // x1 and y1 are inclusive. The columns run 0 to 1499, 1250 to 2749 and 2500 to
                // 3999, the rows 0 to 1099 and 900 to 1999, which covers the panorama exactly.
                p.x1 = p.x0 + 1499;
                p.y1 = p.y0 + 1099;
                p.image2.allocate(1500, 1100, ZImage::RGBA, 32);
                fillScene(p.image2, p.x0, p.y0, uint32_t(7 + 3 * i + j));
                pieces.push_back(std::move(p));
            }
        for (RenderPiece& p : pieces)
            tiles.append(&p);
    }
};

const Cells& cells()
{
    // Built on first use and then shared read-only, so the benchmarks compared with each other
    // work on identical pixels.
    static const Cells c;
    return c;
}

const ZImage& panorama()
{
    static const ZImage image = [] {
        ZImage i(kWidth, kHeight, ZImage::RGBA, 32);
        fillScene(i, 0, 0, 11);
        return i;
    }();
    return image;
}

void BM_AccumulateWeighted(benchmark::State& state)
{
    const int saved = parallelThreads;
    parallelThreads = int(state.range(0));
    const Cells& c = cells();
    ZImage out(kWidth, kHeight, ZImage::RGBA, 32, true);
    for (auto _ : state) {
        // The sum is added to what the output holds, so it is cleared each time. The clearing is
        // timed, as setTo() is in the OpenCV counterpart.
        std::memset(out.data(), 0, std::size_t(out.bytesPerLine()) * kHeight);
        accumulateWeighted(c.tiles, out);
        benchmark::ClobberMemory();
    }
    parallelThreads = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_AccumulateWeighted)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlendConvertTo(benchmark::State& state)
{
    const int saved = parallelThreads;
    parallelThreads = int(state.range(0));
    const int bits = int(state.range(1));
    const ZImage& source = panorama();
    ZImage dest(kWidth, kHeight, ZImage::RGBA, bits, true);
    for (auto _ : state) {
        BlendConvertTo(source, dest, 0, 0);
        benchmark::ClobberMemory();
    }
    parallelThreads = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
// Each pair is threads, then bits, in the order range(0) and range(1) read them.
BENCHMARK(BM_BlendConvertTo)
    ->Args({1, 8})
    ->Args({8, 8})
    ->Args({1, 16})
    ->ArgNames({"threads", "bits"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Statistics and application of one operator; the picture is restored outside the timing.
void toneMapBench(benchmark::State& state, int mode)
{
    ZImage image(panorama());
    float record[tonemap::FieldCount] = {};
    record[tonemap::RH02Key] = 0.18f;
    record[tonemap::RH02White] = 1e20f;
    record[tonemap::RH04Saturation] = 0.1f;
    for (auto _ : state) {
        state.PauseTiming();
        // toneMap() works in place. Without this copy the second iteration would map a picture
        // that had already been mapped.
        std::memcpy(image.data(), panorama().data(), std::size_t(image.bytesPerLine()) * kHeight);
        state.ResumeTiming();
        toneMap(mode, record, image);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_ToneMapGlobal(benchmark::State& state) { toneMapBench(state, tonemap::GlobalOperatorMode); }
void BM_ToneMapPhotoreceptor(benchmark::State& state) { toneMapBench(state, tonemap::PhotoreceptorOperatorMode); }
BENCHMARK(BM_ToneMapGlobal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneMapPhotoreceptor)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
// Makes a matrix header over the image's own pixels without copying them, so the image must
// outlive the result. Passing bytesPerLine keeps rows right even when they are padded.
cv::Mat wrap(const ZImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_32FC4, image.data(), image.bytesPerLine());
}

void BM_OpenCvAccumulateProduct(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    const Cells& c = cells();
    std::vector<cv::Mat> alpha4;
    // accumulateProduct() multiplies channel by channel and needs both inputs of the same type, so
    // alpha is repeated four times. This happens before the loop and is not timed.
    for (const RenderPiece& p : c.pieces) {
        cv::Mat a;
        cv::extractChannel(wrap(p.image2), a, 3);
        cv::Mat spread;
        cv::merge(std::vector<cv::Mat>{a, a, a, a}, spread);
        alpha4.push_back(spread);
    }
    cv::Mat out(kHeight, kWidth, CV_32FC4);
    for (auto _ : state) {
        out.setTo(cv::Scalar::all(0));
        for (std::size_t k = 0; k < c.pieces.size(); ++k) {
            const RenderPiece& p = c.pieces[k];
            // Rect takes a width, hence the + 1 for inclusive ends: 1499 - 0 + 1 = 1500. The
            // region is a view into `out`, so the sums land there directly.
            cv::Mat roi = out(cv::Rect(p.x0, p.y0, p.x1 - p.x0 + 1, p.y1 - p.y0 + 1));
            cv::accumulateProduct(wrap(p.image2), alpha4[k], roi);
        }
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvAccumulateProduct)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvConvertTo(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    const cv::Mat source = wrap(panorama());
    cv::Mat dest;
    for (auto _ : state) {
        // 1.0 becomes 255 and brighter values saturate: 3.0 would be 765 and is stored as 255.
        // `dest` is allocated in the first iteration and reused afterwards.
        source.convertTo(dest, CV_8UC4, 255.0);
        benchmark::DoNotOptimize(dest.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvConvertTo)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// pfstmo, when installed: the panorama's RGB as a PFM file through pfsinpfm | operator |
// pfsoutpfm.
void pfstmoBench(benchmark::State& state, const char* command)
{
    // The operator's name is the first word of the command: "pfstmo_reinhard02 --key 0.18" is
    // looked up as pfstmo_reinhard02.
    if (QStandardPaths::findExecutable(QStringLiteral("pfsinpfm")).isEmpty()
        || QStandardPaths::findExecutable(QString::fromLatin1(QByteArray(command).split(' ').front())).isEmpty()) {
        state.SkipWithError("pfstmo is not installed");
        return;
    }
    // The process id keeps the folders of two runs at the same time apart.
    const QString folder = QDir::tempPath() + QStringLiteral("/bench-preview-blending-%1").arg(::getpid());
    QDir().mkpath(folder);
    const QString in = folder + QStringLiteral("/in.pfm"), out = folder + QStringLiteral("/out.pfm");
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the picture file");
            return;
        }
        // "PF" marks three-channel floats, and the negative scale says they are little-endian.
        f.write(QByteArray("PF\n") + QByteArray::number(kWidth) + ' ' + QByteArray::number(kHeight) + "\n-1.0\n");
        std::vector<float> rgb(std::size_t(kWidth) * 3);
        // PFM stores its rows from bottom to top, so row 1999 is written first. Alpha is dropped
        // on the way: floats 4 to 6 of a line become floats 3 to 5.
        for (int y = kHeight - 1; y >= 0; --y) {
            const float* p = reinterpret_cast<const float*>(panorama().line(y));
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[std::size_t(x) * 3 + c] = p[std::size_t(x) * 4 + c];
            f.write(reinterpret_cast<const char*>(rgb.data()), qint64(rgb.size() * sizeof(float)));
        }
    }
    // The quotes keep each path one word for the shell. The command stays unquoted because it
    // carries its own options.
    const QByteArray pipe = QByteArray("pfsinpfm '") + in.toLocal8Bit() + "' | " + command + " | pfsoutpfm '"
                            + out.toLocal8Bit() + "'";
    for (auto _ : state) {
        if (std::system(pipe.constData()) != 0) {
            state.SkipWithError("pfstmo failed");
            // Leaves the loop instead of returning, so the folder below is still removed.
            break;
        }
    }
    QDir(folder).removeRecursively();
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_PfstmoReinhard02(benchmark::State& state) { pfstmoBench(state, "pfstmo_reinhard02 --key 0.18"); }
void BM_PfstmoReinhard05(benchmark::State& state)
{
    pfstmoBench(state, "pfstmo_reinhard05 --brightness 0 --chromatic 0.9 --light 1");
}
// Wall-clock time is needed because the work runs in child processes; the fixed two iterations
// keep the slow pipe from being repeated until a minimum time is reached.
BENCHMARK(BM_PfstmoReinhard02)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PfstmoReinhard05)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
