// Matching of 50,000 GLOH descriptors (32 bytes; the eleven photographs of the pier, hill,
// ledge and uttower sets, topped up with resampled and quarter-turned views of them), k = 9:
// the tree-search matcher and the FLANN wrapper beside OpenCV's FLANN-based matcher and its
// brute-force matcher. The queries are the descriptors of one view per set; the dataset is every
// other view. Each benchmark reports its top-1 recall against brute force ("recall") and its
// time relative to OpenCV's brute-force matcher ("vs_bf" < 1: faster), so matchers can be
// compared at equal recall (OpenCV's FLANN matcher runs at several check counts); the FLANN
// wrapper also reports its time relative to OpenCV's FLANN matcher at its own 4 trees and 32
// checks ("vs_cv_flann").

#include "FeaturePoint.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "detectors/Gloh.h"
#include "matching/FlannMatcher.h"
#include "matching/SiftMatcher.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#endif

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int length = 32;
constexpr int datasetSize = 50000;
constexpr int k = 9;

// Both descriptor sets are flat byte arrays: row r starts at byte r * length, so row 3 starts at
// byte 96. The matchers' records and the OpenCV matrices point straight into these arrays, which
// must not be resized once built.
struct Descriptors
{
    std::vector<uint8_t> dataset;  // datasetSize x length
    std::vector<uint8_t> queries;  // queryCount x length
    std::vector<int> truth;        // brute-force nearest dataset row of each query
    int queryCount = 0;
};

void collect(const ZImage& picture, std::vector<uint8_t>& out)
{
    // The detector lives only for this call, so the descriptor bytes are copied out while its
    // linked list of points is walked.
    gloh::Gloh detector(length);
    for (const FeaturePoint* p = detector.detect(picture); p; p = p->next)
        out.insert(out.end(), p->descriptor, p->descriptor + length);
}

ZImage quarterTurn(const ZImage& in)
{
    const int w = in.width(), h = in.height();
    // Width and height swap. Pixel (x, y) goes to column y of row w - 1 - x, so the top right
    // corner lands at the top left: a quarter turn anticlockwise.
    ZImage out(h, w, ZImage::Grey, 8, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.line(w - 1 - x)[y] = in.line(y)[x];
    return out;
}

const Descriptors& descriptors()
{
    // Detection and the exhaustive search run once, at the first call, and outside the timed
    // loops. The object itself is not const, which is what makes the const_cast in the benchmarks
    // legal.
    static Descriptors d = [] {
        initImageIO(nullptr);
        Descriptors out;
        const char* queryViews[] = {"pier/1.JPG", "hill/1.JPG", "ledge/1.JPG", "uttower/uttower_left.jpg"};
        const char* otherViews[] = {"pier/2.JPG", "pier/3.JPG", "hill/2.JPG", "hill/3.JPG", "ledge/2.JPG",
                                    "ledge/3.JPG", "uttower/uttower_right.jpg"};
        auto load = [](const char* name) {
            ZImage p;
            p.load(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(name), ZImage::Grey);
            return p;
        };
        for (const char* name : queryViews)
            collect(load(name), out.queries);
        std::vector<ZImage> others;
        for (const char* name : otherViews)
            others.push_back(load(name));
        for (const ZImage& p : others)
            collect(p, out.dataset);
        // Rendered views until the dataset is full.
        for (double scale : {0.8, 0.65, 0.5}) {
            for (const ZImage& p : others) {
                // Resizing works on a copy, because the full-size picture is needed again for the
                // next scale.
                ZImage v(p);
                v.resize(int(p.width() * scale), int(p.height() * scale));
                collect(v, out.dataset);
                collect(quarterTurn(v), out.dataset);
                // Tested after both views have been added, so the set may run past its size; the
                // resize further down cuts it back.
                if (out.dataset.size() >= std::size_t(datasetSize) * length)
                    break;
            }
            if (out.dataset.size() >= std::size_t(datasetSize) * length)
                break;
        }
        // Copies bytes from the start onto the end. As the size is a whole number of rows, whole
        // rows repeat: with 40,000 rows present, row 40,000 equals row 0.
        for (std::size_t i = 0; out.dataset.size() < std::size_t(datasetSize) * length; ++i)
            out.dataset.push_back(out.dataset[i]);  // repeated, should the views not suffice
        out.dataset.resize(std::size_t(datasetSize) * length);
        out.queryCount = int(out.queries.size() / length);
        for (int q = 0; q < out.queryCount; ++q) {
            int best = -1;
            int64_t smallest = std::numeric_limits<int64_t>::max();
            const uint8_t* a = &out.queries[std::size_t(q) * length];
            for (int r = 0; r < datasetSize; ++r) {
                const uint8_t* b = &out.dataset[std::size_t(r) * length];
                int64_t sum = 0;
                for (int i = 0; i < length; ++i)
                    sum += (int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
                // The strict comparison keeps the lowest row among equally near ones. Other
                // matchers may return another of them, which recallOf allows for.
                if (sum < smallest) {
                    smallest = sum;
                    best = r;
                }
            }
            out.truth.push_back(best);
        }
        return out;
    }();
    return d;
}

int64_t squared(const uint8_t* a, const uint8_t* b)
{
    // The root is left out, as it would not change which row is nearest. The largest possible sum
    // is 32 * 255 * 255 = 2,080,800, and whole numbers can be compared exactly.
    int64_t sum = 0;
    for (int i = 0; i < length; ++i)
        sum += (int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return sum;
}

// Recall: the first neighbour is as near as the brute-force nearest.
double recallOf(const Descriptors& d, const std::vector<int>& first)
{
    int agree = 0;
    for (int q = 0; q < d.queryCount; ++q) {
        const uint8_t* a = &d.queries[std::size_t(q) * length];
        // Distances are compared, not row numbers, because the dataset can hold equal descriptors
        // and any of them is a right answer. A row of -1 means no match and counts as a miss; it
        // must be ruled out before it is used as an index.
        if (first[std::size_t(q)] >= 0
            && squared(a, &d.dataset[std::size_t(first[std::size_t(q)]) * length])
                   == squared(a, &d.dataset[std::size_t(d.truth[std::size_t(q)]) * length]))
            ++agree;
    }
    return double(agree) / d.queryCount;
}

// Presents the flat arrays as the linked FeaturePoint lists that our matchers take. The points
// refer to the descriptors of d and to this object's own vectors, so d must outlive it, and the
// vectors must not grow after construction.
struct Records
{
    std::vector<FeaturePoint> data, queries;
    std::vector<FeaturePoint*> matches;
    // Must stay declared after matches: members are initialised in order of declaration, and the
    // constructor takes this size from matches.
    std::vector<double> distances;

    explicit Records(Descriptors& d)
        : data(datasetSize), queries(std::size_t(d.queryCount)), matches(std::size_t(d.queryCount) * k),
          distances(matches.size())
    {
        for (int r = 0; r < datasetSize; ++r) {
            data[std::size_t(r)] = FeaturePoint();
            data[std::size_t(r)].descriptor = &d.dataset[std::size_t(r) * length];
            data[std::size_t(r)].imageIndex = 1;
            // The list runs through the vector in row order, so the place of a point in the vector
            // is its dataset row; a null pointer ends it.
            data[std::size_t(r)].next = r + 1 < datasetSize ? &data[std::size_t(r + 1)] : nullptr;
        }
        for (int q = 0; q < d.queryCount; ++q) {
            FeaturePoint& p = queries[std::size_t(q)];
            p = FeaturePoint();
            p.descriptor = &d.queries[std::size_t(q) * length];
            p.next = q + 1 < d.queryCount ? &queries[std::size_t(q + 1)] : nullptr;
            // Each query owns k consecutive slots in the shared arrays: with k = 9, query 2 has
            // slots 18 to 26.
            p.matches = &matches[std::size_t(q) * k];
            p.matchDistances = &distances[std::size_t(q) * k];
        }
    }

    std::vector<int> firstRows() const
    {
        std::vector<int> out;
        // Subtracting the start of data turns a matched point back into its row, which holds only
        // while the matches point into data. A null first slot becomes -1.
        for (const FeaturePoint& q : queries)
            out.push_back(q.matches[0] ? int(q.matches[0] - data.data()) : -1);
        return out;
    }
};

double& bruteForceSeconds()
{
    // Zero means that the brute-force run has not taken place; timed() then leaves out the
    // relative time.
    static double seconds = 0;
    return seconds;
}

// Seconds of OpenCV's FLANN matcher with 4 trees and 32 checks (the wrapper's settings).
double& openCvFlannSeconds()
{
    static double seconds = 0;
    return seconds;
}

template <typename Run>
double timed(benchmark::State& state, Run run)
{
    double recall = 0;
    const auto start = std::chrono::steady_clock::now();
    // Whatever run does is timed, including the building of the index and the recall it returns.
    // The brute-force benchmark computes its recall inside its loop too, so the times compare
    // alike.
    for (auto _ : state)
        recall = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / double(state.iterations());
    state.counters["recall"] = recall;
    if (bruteForceSeconds() > 0)
        state.counters["vs_bf"] = seconds / bruteForceSeconds();
    return seconds;
}

void BM_TreeMatcher(benchmark::State& state)
{
    Descriptors& d = const_cast<Descriptors&>(descriptors());
    Records r(d);
    ZSiftMatcher_Impl matcher(length, 512);
    timed(state, [&] {
        matcher.build(&r.data[0]);
        for (FeaturePoint& q : r.queries) {
            matcher.match(q.matches, k, &q, 0);
            // The slots keep their contents between iterations. Clearing the first one when
            // nothing was found stops a match from an earlier pass being counted.
            if (matcher.lastMatchCount(0) == 0)
                q.matches[0] = nullptr;
        }
        return recallOf(d, r.firstRows());
    });
}

void BM_FlannWrapper(benchmark::State& state)
{
    Descriptors& d = const_cast<Descriptors&>(descriptors());
    Records r(d);
    ZFlannMatcherL2_Impl matcher(length, 0, 512);
    // One thread, as in the OpenCV benchmarks, so that the ratios compare the work and not the
    // number of cores.
    matcher.setThreadCount(1);
    const double seconds = timed(state, [&] {
        matcher.build(&r.data[0]);
        // Takes the head of the query list and handles the whole list in one call; firstRows then
        // reads the results from the slots of each query.
        matcher.matchList(nullptr, k, &r.queries[0], 0);
        return recallOf(d, r.firstRows());
    });
    // Beside OpenCV's FLANN matcher at the same trees and checks (< 1: faster).
    if (openCvFlannSeconds() > 0)
        state.counters["vs_cv_flann"] = seconds / openCvFlannSeconds();
}

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvBruteForce(benchmark::State& state)
{
    cv::setNumThreads(1);
    Descriptors& d = const_cast<Descriptors&>(descriptors());
    // The matrices wrap the byte arrays without copying them. The conversion to floats below makes
    // copies, and does so before the clock starts.
    const cv::Mat data(datasetSize, length, CV_8U, d.dataset.data());
    const cv::Mat queries(d.queryCount, length, CV_8U, d.queries.data());
    cv::Mat dataF, queriesF;
    data.convertTo(dataF, CV_32F);
    queries.convertTo(queriesF, CV_32F);
    cv::BFMatcher matcher(cv::NORM_L2);
    double recall = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::vector<cv::DMatch>> found;
        matcher.knnMatch(queriesF, dataF, found, k);
        std::vector<int> first;
        for (const auto& m : found)
            first.push_back(m.empty() ? -1 : m[0].trainIdx);
        recall = recallOf(d, first);
    }
    // Times itself instead of using timed(), since this is the reference that timed() divides by.
    bruteForceSeconds() = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
        / double(state.iterations());
    state.counters["recall"] = recall;
}

void BM_OpenCvFlann(benchmark::State& state)
{
    cv::setNumThreads(1);
    Descriptors& d = const_cast<Descriptors&>(descriptors());
    const cv::Mat data(datasetSize, length, CV_8U, d.dataset.data());
    const cv::Mat queries(d.queryCount, length, CV_8U, d.queries.data());
    cv::Mat dataF, queriesF;
    data.convertTo(dataF, CV_32F);
    queries.convertTo(queriesF, CV_32F);
    cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                  cv::makePtr<cv::flann::SearchParams>(int(state.range(0))));
    const double seconds = timed(state, [&] {
        // The matcher is emptied first because add() appends: without this, each iteration would
        // search a larger dataset. Training again also puts the cost of building the trees into
        // every pass.
        matcher.clear();
        matcher.add(std::vector<cv::Mat>{dataF});
        matcher.train();
        std::vector<std::vector<cv::DMatch>> found;
        matcher.knnMatch(queriesF, found, k);
        std::vector<int> first;
        for (const auto& m : found)
            first.push_back(m.empty() ? -1 : m[0].trainIdx);
        return recallOf(d, first);
    });
    // Only the run with 32 checks is kept, as the reference for the FLANN wrapper's relative time.
    if (state.range(0) == 32)
        openCvFlannSeconds() = seconds;
}

// OpenCV's matchers run first, so that ours report their time beside them.
BENCHMARK(BM_OpenCvBruteForce)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenCvFlann)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_TreeMatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlannWrapper)->Unit(benchmark::kMillisecond);

} // namespace
