// The epipolar model (2000 hypotheses of nine rays, two refinement passes, the rotation choice)
// beside OpenCV's findEssentialMat (RANSAC, the same 2000 iterations at most) followed by
// recoverPose, on the same pinhole match sets:
// - generated scenes of 500 to 5000 matches (30 % outliers, 0.5 px noise): time per call, the
//   inlier F1 score and the rotation error of both, and the time ratio ours / OpenCV;
// - the matches OpenCV's SIFT finds (ratio test) between the uttower and ledge photographs: time
//   per call of both, the ratio, and the angle between the two rotations.
// Without OpenCV only our side runs on the generated scenes.

#include "detection/EpipolarModel.h"
#include "document/PanoLink.h"

#include "camera/Camera.h"
#include "ZRotation.h"

#include <Eigen/Dense>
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

// The principal point is the picture's centre and the radius half its diagonal: 2000 x 1500 gives
// (1000, 750) and 1250. updateGeometry comes last, once the fields are set.
Camera pinhole(double width, double height, double focal)
{
    Camera c;
    c.cx = width / 2;
    c.cy = height / 2;
    c.f = focal;
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.updateGeometry(0);
    return c;
}

// One problem for both estimators, with a single camera serving both pictures. In the link's point
// matrices row 0 holds y and row 1 holds x, one column per match.
struct MatchSet
{
    Camera camera;
    PanoLink link;
    // The truth for generated scenes only; photoSet leaves it empty, so no F1 score can be
    // computed for photographs.
    std::vector<bool> inlier;
    ZMatrix rotation; // truth, in the camera code's (down, right, forward) frame
};

// Random points at depths 4..15 seen from two centres one unit apart.
MatchSet generated(int n)
{
    MatchSet s{pinhole(2000, 1500, 1400), PanoLink(n), std::vector<bool>(std::size_t(n), true),
               rotationFromYawPitchRoll(0.25, 0.08, -0.05)};
    // Seeded with the number of matches, so a given size yields the same scene in every run.
    std::mt19937 rng{static_cast<unsigned>(n)};
    std::uniform_real_distribution<double> uni(-1, 1), depth(4, 15), u01(0, 1);
    std::normal_distribution<double> noise(0, 0.5);
    const double centre[3] = {0.1, 1.0, 0.2};
    const Camera& c = s.camera;
    const auto inside = [&](double x, double y) {
        return x >= 0 && y >= 0 && x < 2 * c.cx && y < 2 * c.cy;
    };
    int k = 0;
    // k advances only when a point is accepted, so rejected draws are repeated until there are
    // exactly n matches.
    while (k < n) {
        // Slopes down and to the right of the axis. At a focal length of 1400 a slope of 0.6 is
        // 840 pixels, past the half height of 750, so some points fall outside the picture and are
        // drawn again.
        const double X[3] = {uni(rng) * 0.6, uni(rng) * 0.8, 1};
        const double z = depth(rng);
        const double P[3] = {X[0] * z, X[1] * z, X[2] * z};
        double Y[3];
        // Moves the point into the second camera's frame: the centre is subtracted first, then the
        // rotation applied.
        for (int r = 0; r < 3; ++r)
            Y[r] = s.rotation.at(r, 0) * (P[0] - centre[0]) + s.rotation.at(r, 1) * (P[1] - centre[1])
                   + s.rotation.at(r, 2) * (P[2] - centre[2]);
        // Drops points behind the second camera or almost in its plane before they are projected.
        if (Y[2] < 0.1)
            continue;
        double x1, y1, x2, y2;
        c.standardRayToImage(P[0], P[1], P[2], x1, y1);
        c.standardRayToImage(Y[0], Y[1], Y[2], x2, y2);
        if (!inside(x1, y1) || !inside(x2, y2))
            continue;
        // Noise comes after the bounds test, so a stored point may lie slightly outside the
        // picture.
        x1 += noise(rng);
        y1 += noise(rng);
        x2 += noise(rng);
        y2 += noise(rng);
        if (u01(rng) < 0.3) {
            // An outlier keeps its first point and gets a second one anywhere in the picture: uni
            // + 1 runs from 0 to 2, hence x from 0 to the full width.
            x2 = (uni(rng) + 1) * c.cx;
            y2 = (uni(rng) + 1) * c.cy;
            s.inlier[std::size_t(k)] = false;
        }
        s.link.points1.at(0, k) = y1;
        s.link.points1.at(1, k) = x1;
        s.link.points2.at(0, k) = y2;
        s.link.points2.at(1, k) = x2;
        ++k;
    }
    return s;
}

double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    // D is the rotation left between A and B, the identity when they agree.
    const ZMatrix D = A * ZMatrix::transposed(B);
    const double s0 = D.at(2, 1) - D.at(1, 2), s1 = D.at(0, 2) - D.at(2, 0),
                 s2 = D.at(1, 0) - D.at(0, 1);
    // Half the length of the antisymmetric part is the sine of the angle, and (trace - 1) / 2 its
    // cosine. A quarter turn gives 1 and 0, so 90 degrees. atan2 stays accurate for tiny angles,
    // where an arc cosine loses digits.
    return std::atan2(0.5 * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2),
                      (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2)
           * 180 / M_PI;
}

double f1Score(const std::vector<bool>& found, const std::vector<bool>& truth)
{
    int tp = 0, fp = 0, fn = 0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        tp += found[k] && truth[k];
        fp += found[k] && !truth[k];
        fn += !found[k] && truth[k];
    }
    // With 8 hits, 2 false alarms and 4 misses the score is 16 / 22, about 0.73. No hits gives 0,
    // which also avoids 0 / 0 when both lists are all false.
    return tp == 0 ? 0.0 : 2.0 * tp / (2.0 * tp + fp + fn);
}

struct Outcome
{
    ZMatrix rotation;
    std::vector<bool> inlier;
};

Outcome runOurs(const MatchSet& s)
{
    Outcome o;
    int count = 0;
    const std::vector<int> inliers =
        estimateEpipolarModel(s.link, s.link.pointCount(), s.camera, s.camera, o.rotation, count);
    // The estimator returns the indices of its inliers; they become one flag per match, the form
    // f1Score and raysRotation need.
    o.inlier.assign(std::size_t(s.link.pointCount()), false);
    for (int k : inliers)
        o.inlier[std::size_t(k)] = true;
    return o;
}

#ifdef ZEVRA_BENCH_OPENCV
Outcome runOpenCv(const MatchSet& s)
{
    const int n = s.link.pointCount();
    std::vector<cv::Point2d> p1(static_cast<std::size_t>(n)), p2(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        // OpenCV wants x before y, while the link stores y in row 0.
        p1[std::size_t(k)] = {s.link.points1.at(1, k), s.link.points1.at(0, k)};
        p2[std::size_t(k)] = {s.link.points2.at(1, k), s.link.points2.at(0, k)};
    }
    const cv::Mat K = (cv::Mat_<double>(3, 3) << s.camera.f, 0, s.camera.cx, 0, s.camera.f,
                       s.camera.cy, 0, 0, 1);
    cv::Mat mask, R, t;
    const cv::Mat E = cv::findEssentialMat(p1, p2, K, cv::RANSAC, 0.999, 1.0, 2000, mask);
    Outcome o;
    o.rotation = ZMatrix(3, 3);
    o.inlier.assign(std::size_t(n), false);
    // Anything but a single 3 x 3 matrix counts as failure: OpenCV may return an empty one. All
    // flags then stay false and the F1 score is 0.
    if (E.rows != 3)
        return o;
    // The mask goes in with the RANSAC inliers and comes out reduced to those that also lie in
    // front of both cameras, so the flags below reflect both tests.
    cv::recoverPose(E, p1, p2, K, R, t, mask);
    // OpenCV's frame is (right, down, forward); ours (down, right, forward).
    const int swap[3] = {1, 0, 2};
    // Rows and columns are permuted alike, which expresses the same rotation in the other frame:
    // entry (0, 1) here is OpenCV's (1, 0).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            o.rotation.at(r, c) = R.at<double>(swap[r], swap[c]);
    for (int k = 0; k < n; ++k)
        o.inlier[std::size_t(k)] = mask.at<unsigned char>(k) != 0;
    return o;
}
#endif

template <typename F>
double millisecondsPerCall(F&& f, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count() / calls;
}

void BM_EpipolarGenerated(benchmark::State& state)
{
    const MatchSet s = generated(int(state.range(0)));
    Outcome ours;
    for (auto _ : state) {
        ours = runOurs(s);
        benchmark::DoNotOptimize(ours.rotation.data);
    }
    state.counters["ours_F1"] = f1Score(ours.inlier, s.inlier);
    state.counters["ours_deg"] = angleDegrees(ours.rotation, s.rotation);
#ifdef ZEVRA_BENCH_OPENCV
    // Our side is timed again with the same helper and number of calls as OpenCV's, so the ratio
    // does not mix two ways of measuring.
    const double oursMs = millisecondsPerCall([&] { runOurs(s); }, 3);
    Outcome cv;
    const double cvMs = millisecondsPerCall([&] { cv = runOpenCv(s); }, 3);
    state.counters["cv_ms"] = cvMs;
    state.counters["cv_F1"] = f1Score(cv.inlier, s.inlier);
    state.counters["cv_deg"] = angleDegrees(cv.rotation, s.rotation);
    state.counters["ratio_ours_cv"] = oursMs / cvMs;
#endif
}
BENCHMARK(BM_EpipolarGenerated)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

#ifdef ZEVRA_BENCH_OPENCV
// SIFT matches (ratio test 0.75) of two photographs, with a pinhole of the given focal length.
bool photoSet(const std::string& a, const std::string& b, double focal, MatchSet& s)
{
    const cv::Mat i1 = cv::imread(a, cv::IMREAD_GRAYSCALE);
    const cv::Mat i2 = cv::imread(b, cv::IMREAD_GRAYSCALE);
    // imread reports an unreadable file by returning an empty matrix, so a missing photograph ends
    // here and the benchmark is skipped.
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
    std::vector<std::pair<cv::Point2f, cv::Point2f>> pairs;
    // The nearest descriptor must be clearly nearer than the second: distances of 60 and 100 pass,
    // 80 and 100 do not. A query with fewer than two neighbours cannot be judged and is dropped.
    for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance)
            pairs.push_back({k1[std::size_t(m[0].queryIdx)].pt, k2[std::size_t(m[0].trainIdx)].pt});
    if (pairs.size() < 20)
        return false;
    s.camera = pinhole(i1.cols, i1.rows, focal);
    s.link = PanoLink(int(pairs.size()));
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        s.link.points1.at(0, int(k)) = pairs[k].first.y;
        s.link.points1.at(1, int(k)) = pairs[k].first.x;
        s.link.points2.at(0, int(k)) = pairs[k].second.y;
        s.link.points2.at(1, int(k)) = pairs[k].second.x;
    }
    return true;
}

// Rotation R minimising the distances of R * u1 to u2 over the matches both lists keep.
ZMatrix raysRotation(const MatchSet& s, const std::vector<bool>& a, const std::vector<bool>& b)
{
    ZMatrix X1, X2;
    epipolarRays(s.link, s.link.pointCount(), s.camera, s.camera, X1, X2);
    // Sums the products of second ray and transposed first ray over the shared inliers; the
    // rotation that best aligns the rays follows from the singular vectors of this sum.
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    for (int k = 0; k < X1.rows; ++k)
        if (a[std::size_t(k)] && b[std::size_t(k)])
            H += Eigen::Vector3d(X2.at(k, 0), X2.at(k, 1), X2.at(k, 2))
                 * Eigen::Vector3d(X1.at(k, 0), X1.at(k, 1), X1.at(k, 2)).transpose();
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
    // If U * V^T has determinant -1 it is a reflection. Flipping the last axis, that of the
    // smallest singular value, gives the nearest proper rotation.
    D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
    const Eigen::Matrix3d R = svd.matrixU() * D * svd.matrixV().transpose();
    ZMatrix out(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.at(r, c) = R(r, c);
    return out;
}

void BM_EpipolarPhotographs(benchmark::State& state, std::string a, std::string b, double focal)
{
    const std::string root = SAMPLE_DATA_DIR "/photos/";
    MatchSet s;
    if (!photoSet(root + a, root + b, focal, s)) {
        state.SkipWithError("photographs not found");
        return;
    }
    Outcome ours;
    for (auto _ : state) {
        ours = runOurs(s);
        benchmark::DoNotOptimize(ours.rotation.data);
    }
    const double oursMs = millisecondsPerCall([&] { runOurs(s); }, 3);
    Outcome cv;
    const double cvMs = millisecondsPerCall([&] { cv = runOpenCv(s); }, 3);
    state.counters["matches"] = s.link.pointCount();
    state.counters["ours_inliers"] = double(std::count(ours.inlier.begin(), ours.inlier.end(), true));
    state.counters["cv_inliers"] = double(std::count(cv.inlier.begin(), cv.inlier.end(), true));
    state.counters["cv_ms"] = cvMs;
    // Photographs come without a true rotation, so this is only the angle between the two answers;
    // it does not tell which is nearer the truth.
    state.counters["rotation_gap_deg"] = angleDegrees(ours.rotation, cv.rotation);
    // The photographs were taken turning about the camera: the best rotation of the rays that
    // both call inliers serves as the reference.
    const ZMatrix fit = raysRotation(s, ours.inlier, cv.inlier);
    state.counters["ours_vs_fit_deg"] = angleDegrees(ours.rotation, fit);
    state.counters["cv_vs_fit_deg"] = angleDegrees(cv.rotation, fit);
    state.counters["ratio_ours_cv"] = oursMs / cvMs;
}
// Focal lengths in pixels from the lenses (27 mm on an APS-C reflex; 6.2 mm on a 1/2.5" compact).
BENCHMARK_CAPTURE(BM_EpipolarPhotographs, uttower, std::string("uttower/uttower_left.jpg"),
                  std::string("uttower/uttower_right.jpg"), 1170.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EpipolarPhotographs, ledge_1_2, std::string("ledge/1.JPG"),
                  std::string("ledge/2.JPG"), 690.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EpipolarPhotographs, ledge_2_3, std::string("ledge/2.JPG"),
                  std::string("ledge/3.JPG"), 690.0)
    ->Unit(benchmark::kMillisecond);
#endif

} // namespace
