// The pair validation stage of the panorama finder on two sets: 40 generated pinhole views
// (true matches with 30 % wrong ones, plus random pairs) and the eleven sample photographs after
// the feature stage. Beside each, a loop of OpenCV's findHomography (RANSAC, the homography
// model's iteration budget, 10 px) over the same candidate pairs (both matching directions
// merged, as validation does) on the same threads; counter "ratio" = our time / OpenCV's time,
// "pairs" and "cv_pairs" the pairs that keep at least the inlier minimum.

#include "commands/GroupDef.h"
#include "detection/FindPanorama.h"
#include "detection/RansacEstimators.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "records/ImageDef.h"
#include "kernel/tests/detection/RingMatchSet.h"
#include "kernel/tests/detection/SamplePhotos.h"

#include <benchmark/benchmark.h>

#include <QMutex>
#include <QRegularExpression>

#include <chrono>
#include <memory>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// The state a validation starts from, restored before every run.
struct Input
{
    // Filled by ringInput only. The photographs' records are held by photoInput, and pictures
    // merely points at either kind.
    std::vector<std::unique_ptr<ImageDef>> owned;
    std::vector<ImageDef*> pictures;
    // Indexed by [first][second] picture. Both directions are kept, as a pair may have matches in
    // each.
    std::vector<std::vector<int>> counts;
    std::vector<std::vector<PanoLink>> links;
    std::vector<std::pair<int, int>> candidates;
    int quality = 1;
    bool ok = false;

    // Copies the finder's counts and links. Pictures must be filled before, since its size sets
    // the table size.
    void snapshot(FindPanorama& finder)
    {
        const int n = int(pictures.size());
        counts.assign(std::size_t(n), std::vector<int>(std::size_t(n)));
        links.assign(std::size_t(n), std::vector<PanoLink>(std::size_t(n)));
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                counts[std::size_t(a)][std::size_t(b)] = finder.matchCounts[a][b];
                links[std::size_t(a)][std::size_t(b)] = finder.links.valueCopy(a, b);
            }
    }
    // Rebuilds the finder's tables from the copy. Links are inserted only for two different
    // pictures with a non-zero count, so empty pairs get no entry.
    void restore(FindPanorama& finder) const
    {
        const int n = int(pictures.size());
        finder.pictures = pictures;
        finder.allocateMatchCounts(n);
        finder.links.clear();
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                finder.matchCounts[a][b] = counts[std::size_t(a)][std::size_t(b)];
                if (a != b && counts[std::size_t(a)][std::size_t(b)] != 0)
                    finder.links.insert(a, b, links[std::size_t(a)][std::size_t(b)]);
            }
    }
    // One validation; the candidate pairs are read from its log.
    int validate(std::vector<std::pair<int, int>>* found = nullptr) const
    {
        GroupDef group;
        group.datas.detection_quality = quality;
        FindPanorama finder(&group);
        restore(finder);
        QMutex mutex;
        // Only the untimed set-up call passes a list, so the measured runs do not pay for matching
        // log lines.
        if (found) {
            // A line starting "  Pair ( 3, 12)" yields the pair (3, 12). The candidates depend on
            // this wording: if the log text changes, the list stays empty and OpenCV's loop has
            // nothing to do.
            static const QRegularExpression pair(QStringLiteral("^  Pair \\(\\s*(\\d+),\\s*(\\d+)\\)"));
            QObject::connect(finder.messageConnector(), &ZMessageConnector::logMessage, [&](const QString& t, const QVariant&) {
                const QRegularExpressionMatch m = pair.match(t);
                if (m.hasMatch()) {
                    // The handler runs in whichever thread sends the message, so the shared list
                    // needs the lock.
                    QMutexLocker lock(&mutex);
                    found->push_back({m.captured(1).toInt(), m.captured(2).toInt()});
                }
            });
        }
        finder.pairsValidation();
        // Counts picture pairs, not matches, and looks only at the half with a < b so that no pair
        // counts twice.
        int pairs = 0;
        const int n = int(pictures.size());
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                pairs += finder.matchCounts[a][b] > 0;
        return pairs;
    }
};

// Built on first use and then shared by all thread counts. Returning the input by value keeps the
// picture pointers valid, because the records themselves live on the heap.
Input& ringInput()
{
    static Input input = [] {
        Input in;
        const int W = 1200, H = 900;
        const std::vector<Camera> cameras = ringset::cameras(W, H);
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            in.owned.emplace_back(new ImageDef);
            in.owned.back()->width = W;
            in.owned.back()->height = H;
            in.pictures.push_back(in.owned.back().get());
        }
        GroupDef group;
        FindPanorama finder(&group);
        finder.pictures = in.pictures;
        finder.allocateMatchCounts(int(cameras.size()));
        std::vector<std::pair<int, int>> overlapping;
        ringset::fill(finder, cameras, W, H, overlapping);
        // Set before the validation below, which reads it, as does the iteration budget of
        // OpenCV's loop.
        in.quality = 2;
        // The snapshot has to come from the filled finder; the validation on the next line works
        // on a finder of its own restored from it.
        in.snapshot(finder);
        in.validate(&in.candidates);
        in.ok = true;
        return in;
    }();
    return input;
}

// Hands records obtained from ImageDef::fromPath back through ImageDef::Release instead of
// deleting them.
struct Releaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

// Runs the feature stage once on the photographs. Every early return leaves ok false, which makes
// runValidation skip the benchmark with an error.
Input& photoInput()
{
    // Declared before input so that it exists when the initialiser fills it and is destroyed after
    // the input that points into it.
    static std::vector<std::unique_ptr<ImageDef, Releaser>> records;
    static Input input = [] {
        Input in;
        const QStringList files = samplephotos::paths();
        if (files.size() != 11)
            return in;
        for (const QString& f : files) {
            ImageDef* p = nullptr;
            if (!ImageDef::fromPath(f, p, false) || !p)
                return in;
            records.emplace_back(p);
            in.pictures.push_back(p);
        }
        GroupDef group;
        FindPanorama finder(&group);
        finder.pictures = in.pictures;
        FindPanorama::TemplateGroup all;
        // All eleven pictures go into one group for the feature stage.
        for (int i = 0; i < 11; ++i)
            all.pictures << i;
        finder.templateGroups.push_back(all);
        if (finder.siftExtraction() != 0)
            return in;
        in.snapshot(finder);
        in.validate(&in.candidates);
        in.ok = true;
        return in;
    }();
    return input;
}

#ifdef ZEVRA_BENCH_OPENCV
// findHomography over the candidate pairs; returns the pairs with at least minPts inliers.
int openCvLoop(const Input& in, int threads)
{
    const int minPts = globalKernelDatas().validation_minpts;
    const int count = int(in.candidates.size());
    int pairs = 0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : pairs)
    for (int c = 0; c < count; ++c) {
        const int i = in.candidates[std::size_t(c)].first, j = in.candidates[std::size_t(c)].second;
        // A copy, because the opposite direction is appended to it and the input must stay
        // unchanged for the next round.
        PanoLink both = in.links[std::size_t(i)][std::size_t(j)];
        // With 60 matches from i to j and 40 from j to i, the estimate runs on 100 points.
        if (in.counts[std::size_t(j)][std::size_t(i)] != 0)
            both.append(in.links[std::size_t(j)][std::size_t(i)], true);
        const int n = both.pointCount();
        // A homography needs at least four point pairs.
        if (n < 4)
            continue;
        std::vector<cv::Point2f> p1(static_cast<std::size_t>(n)), p2(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            p1[std::size_t(k)] = cv::Point2f(float(both.points1.at(1, k)), float(both.points1.at(0, k)));
            p2[std::size_t(k)] = cv::Point2f(float(both.points2.at(1, k)), float(both.points2.at(0, k)));
        }
        cv::Mat mask;
        const int iterations = homographyBudget(in.quality, n).iterations;
        cv::findHomography(p1, p2, cv::RANSAC, 10.0, mask, iterations, 0.995);
        // An empty mask means no model was found, and the pair does not count.
        pairs += !mask.empty() && cv::countNonZero(mask) >= minPts;
    }
    return pairs;
}
#endif

// Times our validation and then OpenCV's loop on the same input with the same number of threads.
void runValidation(benchmark::State& state, Input& in)
{
    if (!in.ok) {
        state.SkipWithError("inputs missing");
        return;
    }
    const int threads = int(state.range(0));
    // The thread count is global, so it is put back after the loop for the benchmarks that follow.
    const int saved = parallelThreads;
    parallelThreads = threads;
    int pairs = 0;
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pairs = in.validate();
        // Sums over all iterations. Each term includes restoring the tables, since validate does
        // both.
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    parallelThreads = saved;
    state.counters["candidates"] = double(in.candidates.size());
    state.counters["pairs"] = double(pairs);
#ifdef ZEVRA_BENCH_OPENCV
    // Leaves the threading to the loop over the pairs; otherwise OpenCV could add threads of its
    // own to the requested number.
    cv::setNumThreads(1);
    // As many rounds as our iterations, so the two totals can be divided directly: 2 s against 4 s
    // over five rounds gives ratio 0.5 and cv_ms 800.
    const int rounds = int(std::max<benchmark::IterationCount>(1, state.iterations()));
    int cvPairs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        cvPairs = openCvLoop(in, threads);
    const double cv = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cv_pairs"] = double(cvPairs);
    state.counters["cv_ms"] = 1000.0 * cv / rounds;
    state.counters["ratio"] = cv > 0 ? ours / cv : 0.0;
#endif
}

void BM_PairValidationRing40(benchmark::State& state)
{
    runValidation(state, ringInput());
}
// Real time is what counts here, as the work is spread over several threads and the main thread's
// CPU time would miss part of it.
BENCHMARK(BM_PairValidationRing40)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PairValidationPhotos(benchmark::State& state)
{
    runValidation(state, photoInput());
}
BENCHMARK(BM_PairValidationPhotos)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
