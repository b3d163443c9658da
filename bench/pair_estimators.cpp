// The pair estimators on generated match sets of 500 to 5000 matches (30 % outliers, 0.5 px
// noise, scores tied to correctness) and on the SIFT matches (ratio test 0.75, the ratio as the
// score) of the pier, hill, ledge and uttower photographs:
// - homography and fundamental-matrix RANSAC beside OpenCV's findHomography and
//   findFundamentalMat (RANSAC, the same iteration budget): time per call, inlier F1 of both
//   (generated: against the truth; photographs: ours against OpenCV's set) and the time ratio;
// - the rotation estimators (unknown field of view, and calibrated ray pairs with the true
//   prior) on generated pure rotations: time per call and recall.

#include "detection/RansacEstimators.h"
#include "detection/RotationRansac.h"
#include "document/PanoLink.h"

#include "KernelContext.h"
#include "ZRotation.h"
#include "camera/Camera.h"
#include "records/ImageDef.h"

#include "kernel/tests/PanoDefFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

// Matches of one picture pair. The points are stored with y in row 0 and x in row 1, one column
// per match. The inlier flags hold the truth of a generated set; photoSet leaves them empty, so a
// photograph set must not be scored against them.
struct MatchSet
{
    int width = 2000, height = 1500;
    PanoLink link;
    std::vector<bool> inlier;
};

// Puts the optical centre in the middle and takes half the diagonal as radius: 2000 x 1500 gives
// centre (1000, 750) and radius 1250. updateGeometry comes last because it has to see the fields
// set before it.
Camera pinhole(double w, double h, double f)
{
    Camera c;
    c.cx = w / 2;
    c.cy = h / 2;
    c.f = f;
    c.radius = std::hypot(c.cx, c.cy);
    c.updateGeometry(0);
    return c;
}

// kind 0: a plane seen by a homography; 1: a 3-D scene from two centres; 2: a pure rotation.
MatchSet generated(int n, int kind)
{
    MatchSet s;
    s.link = PanoLink(n);
    s.link.scores = ZMatrix(n, 1);
    s.inlier.assign(std::size_t(n), true);
    // The seed depends only on n and kind, so repeated runs draw the same set and their scores
    // stay comparable.
    std::mt19937 rng(static_cast<unsigned>(n + 7 * kind));
    std::uniform_real_distribution<double> ux(0, 2000), uy(0, 1500), u01(0, 1), depth(4, 15);
    std::normal_distribution<double> noise(0, 0.5);
    const Camera c = pinhole(2000, 1500, 1400);
    const ZMatrix R = rotationFromYawPitchRoll(0.2, 0.05, -0.03);
    int k = 0;
    // A rejected draw leaves k alone and is simply drawn again, so the set ends with exactly n
    // matches.
    while (k < n) {
        const double x1 = ux(rng), y1 = uy(rng);
        double x2, y2;
        if (kind == 0) {
            // The homography's denominator. The picture centre (1000, 750) has w = 1 + 0.1 -
            // 0.0375 = 1.0625 and lands at about (1098.8, 701.2).
            const double w = 1 + 1e-4 * x1 - 5e-5 * y1;
            x2 = (1.05 * x1 + 0.05 * y1 + 80) / w;
            y2 = (-0.03 * x1 + 0.98 * y1 + 40) / w;
        } else {
            double d0, d1, d2;
            c.imageToRay(x1, y1, d0, d1, d2);
            // Only the two-centre scene needs a depth. Under a pure rotation the length of a ray
            // does not change where it projects, so 1 will do.
            const double z = kind == 1 ? depth(rng) : 1.0;
            double P[3] = {d0 * z, d1 * z, d2 * z};
            if (kind == 1) {
                // Moves the point into a frame whose origin is the second centre, at (0.1, 1.0,
                // 0.2). This has to precede the rotation, and together with the varying depth it
                // gives the parallax that no single homography can explain.
                P[0] -= 0.1;
                P[1] -= 1.0;
                P[2] -= 0.2;
            }
            double Y[3];
            for (int r = 0; r < 3; ++r)
                Y[r] = R.at(r, 0) * P[0] + R.at(r, 1) * P[1] + R.at(r, 2) * P[2];
            // Points behind the second camera, or almost beside it, are dropped before the
            // projection, which is only meaningful in front of it.
            if (Y[2] < 0.1)
                continue;
            c.standardRayToImage(Y[0], Y[1], Y[2], x2, y2);
        }
        // Written as a negated range test so that a NaN coordinate is rejected too.
        if (!(x2 >= 0 && x2 < 2000 && y2 >= 0 && y2 < 1500))
            continue;
        // About 30 % of the matches get a random second point. It is drawn after the bounds test,
        // so a wrong match also starts from a first point whose true partner is visible.
        const bool wrong = u01(rng) < 0.3;
        if (wrong) {
            x2 = ux(rng);
            y2 = uy(rng);
            s.inlier[std::size_t(k)] = false;
        }
        // Lower scores are better: right matches draw from 0 to 1, wrong ones from 0.5 to 1.5. The
        // ranges overlap, so the score helps to order the matches but cannot separate them alone.
        s.link.scores.at(k, 0) = u01(rng) + (wrong ? 0.5 : 0.0);
        // The noise is added after the bounds test, so a point near the border may end up slightly
        // outside the picture.
        s.link.points1.at(0, k) = y1 + noise(rng);
        s.link.points1.at(1, k) = x1 + noise(rng);
        s.link.points2.at(0, k) = y2 + noise(rng);
        s.link.points2.at(1, k) = x2 + noise(rng);
        ++k;
    }
    return s;
}

// Turns an estimator's index list into one flag per match, the form f1Score compares. Each index
// must lie in 0 to n - 1.
std::vector<bool> asFlags(const std::vector<int>& indices, int n)
{
    std::vector<bool> f(std::size_t(n), false);
    for (int k : indices)
        f[std::size_t(k)] = true;
    return f;
}

// Harmonic mean of precision and recall, from the counts alone: 60 hits, 10 false ones and 20
// missed give 120 / 150 = 0.8. Without a hit it returns 0, which also avoids 0 / 0 for two empty
// sets. Found needs at least as many entries as truth.
double f1Score(const std::vector<bool>& found, const std::vector<bool>& truth)
{
    int tp = 0, fp = 0, fn = 0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        tp += found[k] && truth[k];
        fp += found[k] && !truth[k];
        fn += !found[k] && truth[k];
    }
    return tp == 0 ? 0.0 : 2.0 * tp / (2.0 * tp + fp + fn);
}

// Mean wall-clock time of f over the calls, which must be at least 1. Whatever f returns is
// dropped, so a caller that needs the result assigns it inside the lambda.
template <typename F>
double millisecondsPerCall(F&& f, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
           / calls;
}

std::vector<int> oursHomography(const MatchSet& s)
{
    // One picture record serves all calls, which keeps its creation out of the later timings.
    // Since sets differ in size, width and height are written again each time, and calls must not
    // overlap.
    static const auto a = makePicture(QStringLiteral("/bench.jpg"), s.width, s.height);
    const Camera c = pinhole(s.width, s.height, 1000);
    a->width = s.width;
    a->height = s.height;
    return estimateHomographyRansac(nullptr, s.link, s.link.pointCount(), 0, *a, *a, c, c, false);
}

// Needs no cameras or picture sizes: the fundamental matrix is estimated from the point pairs
// alone.
std::vector<int> oursFundamental(const MatchSet& s)
{
    return estimateFundamentalRansac(nullptr, s.link, s.link.pointCount(), 0);
}

#ifdef ZEVRA_BENCH_OPENCV
void openCvPoints(const MatchSet& s, std::vector<cv::Point2d>& p1, std::vector<cv::Point2d>& p2)
{
    const int n = s.link.pointCount();
    p1.resize(static_cast<std::size_t>(n));
    p2.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        // OpenCV expects x before y, so the two rows change places here.
        p1[static_cast<std::size_t>(k)] = {s.link.points1.at(1, k), s.link.points1.at(0, k)};
        p2[static_cast<std::size_t>(k)] = {s.link.points2.at(1, k), s.link.points2.at(0, k)};
    }
}

// OpenCV may leave the mask empty when it finds no model. The size check then keeps all flags
// false, which scores as F1 = 0, instead of reading past the mask.
std::vector<bool> maskFlags(const cv::Mat& mask, int n)
{
    std::vector<bool> f(std::size_t(n), false);
    if (mask.total() == std::size_t(n))
        for (int k = 0; k < n; ++k)
            f[std::size_t(k)] = mask.at<unsigned char>(k) != 0;
    return f;
}

// Budgets as ours at quality 0: 1600 homography and 800 fundamental iterations.
std::vector<bool> openCvHomography(const MatchSet& s)
{
    std::vector<cv::Point2d> p1, p2;
    openCvPoints(s, p1, p2);
    cv::Mat mask;
    // 7 px reprojection threshold, then the iteration limit and the confidence. findFundamentalMat
    // takes the last two in the opposite order.
    cv::findHomography(p1, p2, cv::RANSAC, 7.0, mask, 1600, 0.995);
    return maskFlags(mask, s.link.pointCount());
}

std::vector<bool> openCvFundamental(const MatchSet& s)
{
    std::vector<cv::Point2d> p1, p2;
    openCvPoints(s, p1, p2);
    cv::Mat mask;
    cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, 10.0, 0.99, 800, mask);
    return maskFlags(mask, s.link.pointCount());
}
#endif

// The flag picks estimator and data together: plane matches for the homography, the two-centre
// scene for the fundamental matrix, which a plane or a pure rotation would not determine.
template <bool Homography>
void BM_PlanarGenerated(benchmark::State& state)
{
    const MatchSet s = generated(int(state.range(0)), Homography ? 0 : 1);
    std::vector<int> ours;
    for (auto _ : state) {
        ours = Homography ? oursHomography(s) : oursFundamental(s);
        benchmark::DoNotOptimize(ours.data());
    }
    const int n = s.link.pointCount();
    state.counters["ours_F1"] = f1Score(asFlags(ours, n), s.inlier);
#ifdef ZEVRA_BENCH_OPENCV
    // Our estimator is timed again here, so that both sides of the ratio come from the same
    // stopwatch and the same three calls.
    const double oursMs = millisecondsPerCall([&] { Homography ? oursHomography(s) : oursFundamental(s); }, 3);
    std::vector<bool> cv;
    const double cvMs = millisecondsPerCall([&] { cv = Homography ? openCvHomography(s) : openCvFundamental(s); }, 3);
    state.counters["cv_F1"] = f1Score(cv, s.inlier);
    state.counters["cv_ms"] = cvMs;
    state.counters["ratio_ours_cv"] = oursMs / cvMs;
#endif
}
BENCHMARK_TEMPLATE(BM_PlanarGenerated, true)->Name("BM_HomographyGenerated")->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlanarGenerated, false)->Name("BM_FundamentalGenerated")->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_RotationGenerated(benchmark::State& state)
{
    const MatchSet s = generated(int(state.range(0)), 2);
    const Camera c = pinhole(2000, 1500, 1400);
    std::vector<int> inliers;
    for (auto _ : state) {
        // A fresh matrix in each iteration, so no run starts from the rotation the previous one
        // found.
        ZMatrix rotation;
        estimateRotationRansac(inliers, nullptr, s.link, s.link.pointCount(), rotation, 0, -1, c, c,
                               0, nullptr, true, 0, false, true, false, false);
        benchmark::DoNotOptimize(rotation.data);
    }
    state.counters["recall"] = f1Score(asFlags(inliers, s.link.pointCount()), s.inlier);
}
BENCHMARK(BM_RotationGenerated)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_RayPairRotationGenerated(benchmark::State& state)
{
    parallelThreads = int(state.range(1));
    const MatchSet s = generated(int(state.range(0)), 2);
    const Camera c = pinhole(2000, 1500, 1400);
    std::vector<RayPair> pairs;
    std::vector<int> indices;
    // The rays are built once outside the loop; the measured time is that of the estimator alone.
    buildRayPairs(nullptr, pairs, indices, s.link, s.link.pointCount(), c, c);
    // The same angles as in generated, so the prior is the true rotation.
    const ZMatrix prior = rotationFromYawPitchRoll(0.2, 0.05, -0.03);
    std::vector<int> inliers;
    for (auto _ : state) {
        // The matrix goes in as the prior and is handed to the estimator for its result, hence the
        // reset before each call.
        ZMatrix rotation = prior;
        ZOSAC_Rot3D2(inliers, nullptr, pairs, indices, rotation, 0);
        benchmark::DoNotOptimize(rotation.data);
    }
    state.counters["F1"] = f1Score(asFlags(inliers, s.link.pointCount()), s.inlier);
}
BENCHMARK(BM_RayPairRotationGenerated)->Args({1000, 1})->Args({1000, 4})->Args({5000, 1})->Args({5000, 4})->Unit(benchmark::kMillisecond);

#ifdef ZEVRA_BENCH_OPENCV
// Fills s with the SIFT matches of two photographs. Returns false when either cannot be read or
// fewer than 20 matches survive the ratio test.
bool photoSet(const std::string& a, const std::string& b, MatchSet& s)
{
    const cv::Mat i1 = cv::imread(a, cv::IMREAD_GRAYSCALE);
    const cv::Mat i2 = cv::imread(b, cv::IMREAD_GRAYSCALE);
    if (i1.empty() || i2.empty())
        return false;
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> k1, k2;
    cv::Mat d1, d2;
    sift->detectAndCompute(i1, cv::noArray(), k1, d1);
    sift->detectAndCompute(i2, cv::noArray(), k2, d2);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(d1, d2, knn, 2);
    struct M
    {
        cv::Point2f a, b;
        float ratio;
    };
    std::vector<M> kept;
    // Distances 150 and 250 give 0.6 and are kept, 200 and 250 give 0.8 and are dropped. The
    // strict comparison also fails when the second distance is 0, so the division below never has
    // a zero divisor.
    for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance)
            kept.push_back({k1[std::size_t(m[0].queryIdx)].pt, k2[std::size_t(m[0].trainIdx)].pt,
                            m[0].distance / m[1].distance});
    if (kept.size() < 20)
        return false;
    const int n = int(kept.size());
    s.width = i1.cols;
    s.height = i1.rows;
    s.link = PanoLink(n);
    s.link.scores = ZMatrix(n, 1);
    for (int k = 0; k < n; ++k) {
        const M& m = kept[std::size_t(k)];
        s.link.points1.at(0, k) = m.a.y;
        s.link.points1.at(1, k) = m.a.x;
        s.link.points2.at(0, k) = m.b.y;
        s.link.points2.at(1, k) = m.b.x;
        s.link.scores.at(k, 0) = m.ratio;
    }
    return true;
}

// Photographs come without a truth, so OpenCV's inliers take its place in the F1 score. That
// measures agreement, not correctness, and would be the same with the two sets exchanged.
void BM_PlanarPhotographs(benchmark::State& state, std::string a, std::string b, bool homography)
{
    const std::string root = SAMPLE_DATA_DIR "/photos/";
    MatchSet s;
    if (!photoSet(root + a, root + b, s)) {
        state.SkipWithError("photographs not found");
        return;
    }
    std::vector<int> ours;
    for (auto _ : state) {
        ours = homography ? oursHomography(s) : oursFundamental(s);
        benchmark::DoNotOptimize(ours.data());
    }
    const int n = s.link.pointCount();
    const double oursMs = millisecondsPerCall([&] { homography ? oursHomography(s) : oursFundamental(s); }, 3);
    std::vector<bool> cv;
    const double cvMs = millisecondsPerCall([&] { cv = homography ? openCvHomography(s) : openCvFundamental(s); }, 3);
    state.counters["matches"] = n;
    state.counters["ours_inliers"] = double(ours.size());
    state.counters["cv_inliers"] = double(std::count(cv.begin(), cv.end(), true));
    state.counters["F1_ours_vs_cv"] = f1Score(asFlags(ours, n), cv);
    state.counters["cv_ms"] = cvMs;
    state.counters["ratio_ours_cv"] = oursMs / cvMs;
}
// Registers a homography and a fundamental-matrix benchmark for one photograph pair, with paths
// relative to the photos folder.
#define PHOTO_PAIR(name, a, b)                                                                     \
    BENCHMARK_CAPTURE(BM_PlanarPhotographs, homography_##name, std::string(a), std::string(b), true) \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_PlanarPhotographs, fundamental_##name, std::string(a), std::string(b), false) \
        ->Unit(benchmark::kMillisecond);
PHOTO_PAIR(pier, "pier/1.JPG", "pier/2.JPG")
PHOTO_PAIR(hill, "hill/1.JPG", "hill/2.JPG")
PHOTO_PAIR(ledge, "ledge/1.JPG", "ledge/2.JPG")
PHOTO_PAIR(uttower, "uttower/uttower_left.jpg", "uttower/uttower_right.jpg")
#endif

} // namespace
