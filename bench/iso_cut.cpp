// Iso-line seams on three overlapping 2000 x 1000 RGBA8 pieces over a 4000 x 1000 output (the
// last one wrapping over the right edge), iso-weights falling from each piece's centre; beside
// enblend's nearest-feature-transform seams of the same pieces written as full-size TIFF layers
// (rough: enblend also reads, blends and writes; skipped when enblend is not installed).

#include "seams/IsoCut.h"
#include "KernelContext.h"
#include "render/RenderBuffers.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kOutWidth = 4000;
constexpr int kOutHeight = 1000;
constexpr int kPieceWidth = 2000;
constexpr int kPieces = 3;
// Left edges in the output. Pieces 0 and 1 share columns 1300 to 1999, pieces 1 and 2 share 2700
// to 3299, and piece 2 runs to 4700, so its last 700 columns wrap onto 0 to 699 of piece 0.
const int kPieceX[kPieces] = {0, 1300, 2700};

struct Piece
{
    ZImage colour{kPieceWidth, kOutHeight, ZImage::RGBA, 8};
    ZImage iso{kPieceWidth, kOutHeight, ZImage::Grey, 16};
};

// Built on the first call and then shared by both benchmarks, so they cut the same pixels and
// neither times the drawing.
const std::vector<Piece>& pieces()
{
    static const std::vector<Piece> set = [] {
        std::vector<Piece> out(kPieces);
        for (int k = 0; k < kPieces; ++k) {
            for (int y = 0; y < kOutHeight; ++y) {
                uint8_t* c = out[k].colour.line(y);
                auto* iso = reinterpret_cast<uint16_t*>(out[k].iso.line(y));
                for (int x = 0; x < kPieceWidth; ++x) {
                    c[4 * x + 0] = uint8_t(60 * k + x % 50);
                    c[4 * x + 1] = uint8_t(y % 200);
                    c[4 * x + 2] = uint8_t(80 + 40 * k);
                    c[4 * x + 3] = 255;
                    // The distance counts rows at half the weight of columns. At a corner it is
                    // 1000 + 500 / 2 = 1250, giving 65535 - 40 * 1250 = 15535, so at this size the
                    // weight stays above the clamp at 0. Larger pieces could reach it.
                    const int d = std::abs(x - kPieceWidth / 2) + std::abs(y - kOutHeight / 2) / 2;
                    iso[x] = uint16_t(std::max(0, 65535 - 40 * d));
                }
            }
        }
        return out;
    }();
    return set;
}

void BM_IsoCut(benchmark::State& state)
{
    ZPoolMemManager::instance()->create(1024, parallelThreads, 0);
    {
        // Owns the buffers while the list holds plain pointers to them. Moving a unique_ptr does
        // not move its object, so the pointers stay valid. The inner scope destroys the buffers
        // before freeBlocks() is called.
        std::vector<std::unique_ptr<RenderBuffers>> owned;
        RenderBuffersList list;
        for (int k = 0; k < kPieces; ++k) {
            auto p = std::make_unique<RenderBuffers>();
            p->x = kPieceX[k];
            p->colourImage = new ZImageCached(pieces()[k].colour);
            p->maskPreferenceImage = new ZImageCached(pieces()[k].iso);
            list.append(p.get());
            owned.push_back(std::move(p));
        }
        for (auto _ : state) {
            state.PauseTiming();
            for (auto& p : owned) {
                // Each cut has to start without a weight image. The delete is kept off the clock,
                // and the null keeps the next pass from deleting the same pointer again.
                delete p->weightImage;
                p->weightImage = nullptr;
            }
            state.ResumeTiming();
            IsoCut cut(&list, kOutWidth, kOutHeight, nullptr, nullptr);
            cut.run();
        }
        // Items are output pixels, 4,000,000 per iteration. The count is 64-bit because 537
        // iterations would already overflow a 32-bit int.
        state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth * kOutHeight);
        state.counters["threads"] = parallelThreads;
    }
    ZPoolMemManager::instance()->freeBlocks();
}
BENCHMARK(BM_IsoCut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnblendNearestFeatureTransform(benchmark::State& state)
{
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (enblend.isEmpty()) {
        state.SkipWithError("enblend is not installed");
        return;
    }
    // Deletes itself with the layers and the result at the end of the function. The layers are
    // written before the loop, so saving them is not timed.
    QTemporaryDir dir;
    QStringList layers;
    for (int k = 0; k < kPieces; ++k) {
        // The piece on a transparent layer of the output's size, wrapped like the render's.
        ZImage layer(kOutWidth, kOutHeight, ZImage::RGBA, 8, true);
        for (int y = 0; y < kOutHeight; ++y) {
            const uint8_t* src = pieces()[k].colour.line(y);
            uint8_t* dst = layer.line(y);
            // The modulo wraps the right edge: for piece 2, x = 1300 lands on (2700 + 1300) % 4000
            // = column 0.
            for (int x = 0; x < kPieceWidth; ++x)
                std::copy(src + 4 * x, src + 4 * x + 4, dst + 4 * ((kPieceX[k] + x) % kOutWidth));
        }
        layers << dir.filePath(QStringLiteral("layer%1.tif").arg(k));
        layer.save(layers.back(), QStringLiteral("tif"));
    }
    const QStringList args = QStringList{QStringLiteral("--primary-seam-generator=nearest-feature-transform"),
                                         QStringLiteral("--wrap=horizontal"), QStringLiteral("-o"),
                                         dir.filePath(QStringLiteral("out.tif"))}
                             + layers;
    for (auto _ : state) {
        QProcess process;
        process.start(enblend, args);
        // -1 waits without a limit, where the default would give up after 30 seconds. A process
        // that failed to start also returns false here.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("enblend failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutWidth * kOutHeight);
}
// A fixed count of two keeps the library from repeating this slow external process until its usual
// minimum time is reached.
BENCHMARK(BM_EnblendNearestFeatureTransform)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
