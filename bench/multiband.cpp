// Multiband blending of six 1024 x 1024 RGBA8 pieces with weight maps into a 4096 x 2048
// panorama that closes horizontally, through a pool that holds everything and one that forces
// swapping, beside OpenCV's multiband blender (same bands and threads, pieces in memory) and
// enblend 4.2 (same bands, no seam optimisation) on the same pieces.
//
// BM_EnblendPlausibility runs both blends once and compares them: outside the overlaps both
// must equal the input piece, inside the mean and largest absolute differences are reported as
// counters. Both results are kept as PNG files in "multiband-compare" under the working folder.
// Without enblend on the PATH the comparisons with it are left out.

#include "BenchPieces.h"
#include "KernelContext.h"
#include "records/PictureMetadata.h"
#include "blend/ZICRenderMultiband.h"
#include "ZPoolMemManager.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cmath>

#ifdef ZEVRA_BENCH_OPENCV
#include "BenchOpenCvPieces.h"
#endif

namespace {

constexpr int kSide = 1024;
// Shared by all three blenders so that they do comparable work; OpenCV counts its bands
// differently, see below.
constexpr int kLevels = 7;

const bench::PieceSet& pieces() { return bench::pieceSet(kSide); }

// The untimed variant for the comparison. It makes its own cached copies because a blend uses them
// up, and they live until run() has returned.
void blendOurs(ZImageCached& output)
{
    bench::CachedPieces cached(pieces());
    ZICRenderMultiband blender(&cached.list, &output, kLevels, true, false, false, nullptr, nullptr);
    blender.run();
}

void BM_ZICRenderMultiband(benchmark::State& state)
{
    // The thread count is a global that outlives this benchmark. It is set first because the pool
    // is created with it.
    parallelThreads = int(state.range(1));
    ZPoolMemManager::instance()->create(int(state.range(0)), parallelThreads, 1);
    {
        const bench::PieceSet& set = pieces();
        for (auto _ : state) {
            state.PauseTiming();
            // The blend consumes its pieces: fresh cached copies for every run.
            auto cached = std::make_unique<bench::CachedPieces>(set);
            // A new output for each run, created while the clock is stopped, so no run starts from
            // an earlier result.
            ZImageCached output(set.outputWidth, set.outputHeight, ZImage::RGBA, 8);
            state.ResumeTiming();
            ZICRenderMultiband blender(&cached->list, &output, kLevels, true, false, false, nullptr, nullptr);
            blender.run();
            state.PauseTiming();
            // Frees the pieces with the clock stopped, so their release is not counted as blending
            // time.
            cached.reset();
            state.ResumeTiming();
        }
        // Items are panorama pixels, 4096 x 2048 = 8,388,608 a run, the same unit as in the other
        // blenders' benchmarks, so the rates compare directly.
        state.SetItemsProcessed(int64_t(state.iterations()) * set.outputWidth * set.outputHeight);
    }
    // Leaves a small pool behind in place of the one sized for this case. The cached pictures were
    // local to the loop body and are gone by now.
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
}
// The first argument is the pool size, the second the thread count. The six pieces (24 MiB) and
// the output (32 MiB) already take 56 MiB before any weights or pyramid levels, so 64 cannot hold
// the whole blend. Wall time is used because the main thread's CPU time would miss the work of
// other threads.
BENCHMARK(BM_ZICRenderMultiband)
    ->Args({2048, 8})
    ->Args({64, 8})
    ->Args({2048, 1})
    ->ArgNames({"poolMB", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvMultiBandBlender(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    const bench::PieceSet& set = pieces();
    // Converted once before the loop, so the conversion is not part of the measured time.
    const std::vector<bench::OpenCvPart> parts = bench::openCvParts(set, false);
    for (auto _ : state) {
        // OpenCV's number leaves out the coarsest remaining level, so 6 bands plus that base match
        // the 7 levels used elsewhere. The first argument turns the GPU off.
        cv::detail::MultiBandBlender blender(false, kLevels - 1);
        const cv::Mat result = bench::blendOpenCvParts(blender, parts, set);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * set.outputWidth * set.outputHeight);
}
BENCHMARK(BM_OpenCvMultiBandBlender)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- enblend ----------------------------------------------------------------------------

QString compareFolder()
{
    // Lies under the working folder and is not removed afterwards, so the pictures can be looked
    // at. mkpath also succeeds when the folder exists already.
    const QString path = QDir::current().filePath(QStringLiteral("multiband-compare"));
    QDir().mkpath(path);
    return path;
}

// The pieces as positioned TIFF files with alpha (the one over the right edge in two parts);
// returns the enblend arguments after the options.
QStringList writeEnblendInputs(const QString& folder)
{
    const bench::PieceSet& set = pieces();
    QStringList files;
    // Copies a vertical strip of a piece, from column "from" on, into a file that carries its
    // place in the panorama. Names are numbered by the files written so far, so a split piece gets
    // two names, and a later call overwrites the same set.
    const auto write = [&](const ZImage& colour, int from, int width, int x, int y) {
        ZImage part(width, colour.height(), ZImage::RGBA, 8);
        ZImage::copyRect(colour, from, 0, width, colour.height(), part, 0, 0);
        ZImageCached cached(part);
        const QString path = QDir(folder).filePath(QStringLiteral("piece%1.tif").arg(files.size()));
        cached.Save(path, QStringLiteral("tif"), -1, false, x, y, 1, PictureMetadata());
        files << path;
    };
    for (std::size_t k = 0; k < set.colours.size(); ++k) {
        const ZImage& c = set.colours[k];
        // The columns that fit before the right edge. With a width of 4096, a piece of 1024 at x =
        // 3584 gives 512 here, and the other 512 columns go into a second file at x = 0.
        const int first = std::min(c.width(), set.outputWidth - set.xs[k]);
        write(c, 0, first, set.xs[k], set.ys[k]);
        if (first < c.width())
            write(c, first, c.width() - first, 0, set.ys[k]);
    }
    return files;
}

bool runEnblend(const QString& enblend, const QStringList& inputs, const QString& output)
{
    const bench::PieceSet& set = pieces();
    // The fixed output size keeps the result on the full canvas, and horizontal wrapping joins the
    // left and right edges as our blend does.
    QStringList args{QStringLiteral("--levels=%1").arg(kLevels), QStringLiteral("--no-optimize"),
                     QStringLiteral("--wrap=horizontal"),
                     QStringLiteral("-f%1x%2").arg(set.outputWidth).arg(set.outputHeight), QStringLiteral("-o"),
                     output};
    args << inputs;
    QProcess process;
    // Error messages from enblend appear on the benchmark's own error output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(enblend, args);
    // No time limit, as a blend may take long. A program that does not start fails the first test,
    // and one that crashes fails the second.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void BM_Enblend(benchmark::State& state)
{
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (enblend.isEmpty()) {
        state.SkipWithError("enblend is not installed");
        return;
    }
    // The input files are written through cached pictures.
    ZPoolMemManager::instance()->create(256, parallelThreads, 1);
    const QString folder = compareFolder();
    // Written once before the loop, so only the enblend process is timed, including its own
    // reading and writing of files.
    const QStringList inputs = writeEnblendInputs(folder);
    const QString output = QDir(folder).filePath(QStringLiteral("enblend-timed.tif"));
    for (auto _ : state) {
        if (!runEnblend(enblend, inputs, output)) {
            state.SkipWithError("enblend failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pieces().outputWidth * pieces().outputHeight);
}
BENCHMARK(BM_Enblend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_EnblendPlausibility(benchmark::State& state)
{
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (enblend.isEmpty()) {
        state.SkipWithError("enblend is not installed");
        return;
    }
    parallelThreads = 8;
    ZPoolMemManager::instance()->create(2048, parallelThreads, 1);
    const bench::PieceSet& set = pieces();
    const int W = set.outputWidth;
    const int H = set.outputHeight;
    const QString folder = compareFolder();
    ZImage ours;
    ZImage theirs;
    for (auto _ : state) {
        ZImageCached output(W, H, ZImage::RGBA, 8);
        blendOurs(output);
        // Copies the result out of the cached picture, which ends with the loop body, so it can be
        // compared afterwards.
        output.ReadRect(0, 0, W, H, ours);
        const QString tif = QDir(folder).filePath(QStringLiteral("enblend.tif"));
        if (!runEnblend(enblend, writeEnblendInputs(folder), tif)) {
            state.SkipWithError("enblend failed");
            return;
        }
        // Loaded as RGBA whatever the file holds, because the comparison steps through both
        // pictures at 4 bytes a pixel.
        theirs.load(tif, ZImage::RGBA);
    }
    ours.savePngRGBA(QDir(folder).filePath(QStringLiteral("ours.png")));
    theirs.savePngRGBA(QDir(folder).filePath(QStringLiteral("enblend.png")));

    // Pieces covering each pixel, and the colour of the last one.
    std::vector<uint8_t> count(std::size_t(W) * H, 0);
    // Points into the input pieces without copying them. An entry stays null where no piece has an
    // opaque or partly opaque pixel.
    std::vector<const uint8_t*> source(std::size_t(W) * H, nullptr);
    for (std::size_t k = 0; k < set.colours.size(); ++k) {
        const ZImage& c = set.colours[k];
        for (int y = 0; y < c.height(); ++y)
            for (int i = 0; i < c.width(); ++i) {
                const uint8_t* px = c.line(y) + 4 * i;
                if (px[3] == 0)
                    continue;
                // Columns past the right edge continue at the left: 3584 + 600 = 4184 lands in
                // column 88. Rows do not wrap, so a piece must lie fully within the height.
                const std::size_t at = std::size_t(set.ys[k] + y) * W + (set.xs[k] + i) % W;
                ++count[at];
                source[at] = px;
            }
    }
    double sum = 0;
    int largest = 0;
    int64_t overlap = 0, single = 0, oursOff = 0, theirsOff = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t at = std::size_t(y) * W + x;
            const uint8_t* a = ours.line(y) + 4 * x;
            const uint8_t* b = theirs.line(y) + 4 * x;
            // Only pixels covered by exactly one fully opaque piece have a known right answer. The
            // count is tested first, since source is null where it is 0.
            if (count[at] == 1 && source[at][3] == 255) {
                ++single;
                for (int k = 0; k < 3; ++k) {
                    // A difference of 1 is allowed for rounding. Channels are counted, not pixels,
                    // so one pixel can add up to 3.
                    oursOff += std::abs(int(a[k]) - int(source[at][k])) > 1;
                    theirsOff += std::abs(int(b[k]) - int(source[at][k])) > 1;
                }
            } else if (count[at] > 1 && a[3] && b[3]) {
                // Here no exact answer exists, so the two blends are measured against each other,
                // and only where both left some alpha.
                ++overlap;
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(int(a[k]) - int(b[k]));
                    sum += d;
                    largest = std::max(largest, d);
                }
            }
        }
    state.counters["singlePixels"] = double(single);
    state.counters["oursOffInput"] = double(oursOff);
    state.counters["enblendOffInput"] = double(theirsOff);
    state.counters["overlapPixels"] = double(overlap);
    // The sum runs over three channels a pixel: 600 over 100 pixels gives 2.0. Without any overlap
    // the mean is reported as 0 to avoid dividing by zero.
    state.counters["overlapMeanAbsDiff"] = overlap ? sum / (3.0 * double(overlap)) : 0.0;
    state.counters["overlapMaxAbsDiff"] = largest;
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
}
// One run is enough, since the counters describe the pictures and not the speed.
BENCHMARK(BM_EnblendPlausibility)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
