// Bracket weights of the anti-ghosting stage on 3 to 5 brackets of 2000 x 1000 reduced pieces
// (reduction 1, no weight maps, so the merge only hands the weights over and the time is the
// pairwise comparison), beside OpenCV's exposure fusion (Mertens) of the same brackets: another
// algorithm, kept as a throughput baseline.

#include "seams/GhostHdr.h"
#include "KernelContext.h"
#include "render/RenderBuffers.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <QVector>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

constexpr int kWidth = 2000;
constexpr int kHeight = 1000;

// Bracket b of a textured scene at exposure 2^(b - 2), clipped to 8 bits, with a square that
// moves from bracket to bracket; opaque RGBA.
const ZImage& bracket(int b)
{
    // All five brackets are built on the first call, even when three are asked for; b must lie in
    // 0 to 4.
    static std::vector<ZImage> brackets = [] {
        std::vector<ZImage> out;
        std::mt19937 rng(2026);
        std::vector<float> scene(std::size_t(kWidth) * kHeight);
        // Noise is drawn once into the shared scene, so brackets differ only in exposure and in
        // the square. Values run from 0.05 to about 0.65.
        for (std::size_t i = 0; i < scene.size(); ++i)
            scene[i] = 0.05f + 0.5f * float((i % kWidth) + (i / kWidth)) / float(kWidth + kHeight)
                       + 0.1f * float(rng() % 1000) / 1000.0f;
        for (int k = 0; k < 5; ++k) {
            ZImage p(kWidth, kHeight, ZImage::RGBA, 8);
            // Gains run from 63.75 (k = 0) to 1020 (k = 4). Bracket 2 clips nothing, bracket 3
            // clips scene values above 0.5 and bracket 4 those above 0.25.
            const float gain = float(1 << k) / 4.0f * 255.0f;
            // Squares are 150 wide and 300 apart, so no two brackets darken the same pixels; the
            // last covers x 1400 to 1549.
            const int sx = 200 + 300 * k;
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* line = p.line(y);
                for (int x = 0; x < kWidth; ++x) {
                    float v = scene[std::size_t(y) * kWidth + x];
                    if (x >= sx && x < sx + 150 && y >= 400 && y < 550)
                        v = 0.02f;
                    const float s = std::min(255.0f, v * gain);
                    line[4 * x + 0] = uint8_t(s);
                    line[4 * x + 1] = uint8_t(0.9f * s);
                    line[4 * x + 2] = uint8_t(0.8f * s);
                    line[4 * x + 3] = 255;
                }
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return brackets[std::size_t(b)];
}

void BM_GhostHdrCompute(benchmark::State& state)
{
    const int n = int(state.range(0));
    ZPoolMemManager::instance()->create(1024, parallelThreads, 0);
    {
        std::vector<std::unique_ptr<RenderBuffers>> owned;
        RenderBuffersList list;
        QVector<float> factors;
        for (int b = 0; b < n; ++b) {
            auto p = std::make_unique<RenderBuffers>();
            // The list holds bare pointers and the vector owns the buffers, so the pointer is
            // appended before the move empties p.
            p->picture = b;
            p->colourImage = new ZImageCached(bracket(b));
            // Both pointers name one image, which must be freed only once.
            p->previewImage = p->colourImage;
            list.append(p.get());
            owned.push_back(std::move(p));
            // The factor undoes the exposure: 4, 2, 1, 0.5, 0.25 against gains of 2^(b - 2).
            factors.append(4.0f / float(1 << b));
        }
        for (auto _ : state) {
            state.PauseTiming();
            // Each pass has to start without weight maps. Clearing the pointer also keeps the next
            // pass from deleting the same image twice.
            for (auto& p : owned) {
                delete p->weightImage;
                p->weightImage = nullptr;
            }
            // Construction falls in the paused stretch, but the destructor runs at the end of the
            // loop body and is timed.
            GhostHdr ghost(&list, &factors, kWidth, kHeight, nullptr, nullptr);
            state.ResumeTiming();
            ghost.run();
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
        state.counters["threads"] = parallelThreads;
    }
    // Runs after the inner block has closed, when the list and its buffers are already gone.
    ZPoolMemManager::instance()->freeBlocks();
}
BENCHMARK(BM_GhostHdrCompute)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvMergeMertens(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<cv::Mat> images;
    for (int b = 0; b < n; ++b) {
        const ZImage& p = bracket(b);
        // This Mat only wraps the bracket's pixels, with its line stride; cvtColor then writes a
        // separate three-channel copy, as the merge takes no alpha.
        const cv::Mat rgba(kHeight, kWidth, CV_8UC4, p.data(), p.bytesPerLine());
        cv::Mat bgr;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        images.push_back(bgr);
    }
    cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
    for (auto _ : state) {
        cv::Mat fused;
        merge->process(images, fused);
        benchmark::DoNotOptimize(fused.data);
    }
    // Items are output pixels, 2,000,000 per pass whatever the bracket count, as in
    // BM_GhostHdrCompute, so the two rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    // OpenCV keeps its own thread count; parallelThreads does not set it.
    state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_OpenCvMergeMertens)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace
