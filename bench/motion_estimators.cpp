// Frame-to-frame camera rotation on drawn clips (a value-noise panorama seen through a 1440 x 1440
// fisheye of 150 degrees and a 1920 x 1080 standard lens, turning 1 degree per frame):
// - the optical-flow estimator per frame beside OpenCV's goodFeaturesToTrack +
//   calcOpticalFlowPyrLK + findEssentialMat on the same 320-wide working frames;
// - the key-point estimator (EPIPOLAR) per frame pair beside OpenCV SIFT + FlannBasedMatcher +
//   findEssentialMat;
// - exhaustive descriptor matching of 1,500 x 1,500 byte descriptors (128 bytes) beside
//   OpenCV's BFMatcher (L2, k = 2).
// Compare the per-item times of each pair ("items_per_second").

#include "ZRotation.h"
#include "detectors/FeatureDetectorFactory.h"
#include "document/PanoLink.h"
#include "motion/RotationEstimator.h"

#include "BenchPictures.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <cmath>
#include <random>
#include <vector>

namespace {

// The meaning of f depends on the model: for the fisheye it is the field of view in radians, for
// the standard lens a focal length in pixels. updateGeometry() comes last, once the fields are
// set.
Camera makeCamera(bool fisheye)
{
    Camera c;
    if (fisheye) {
        c.model = LensModel_fisheye;
        c.cx = c.cy = 720;
        c.f = 150.0 * M_PI / 180.0;
        c.fisheye_radius = 720;
    } else {
        c.model = LensModel_standard;
        c.cx = 960;
        c.cy = 540;
        c.f = 1100;
        // Half the picture diagonal, about 1101 pixels, so the circle reaches the corners.
        c.radius = std::sqrt(960.0 * 960.0 + 540.0 * 540.0);
    }
    c.updateGeometry(0);
    return c;
}

struct Clip
{
    Camera camera;
    int width, height;
    std::vector<ZImage> frames;
};

// Draws the requested clip on first use and keeps it, so later calls cost nothing. Non-empty
// frames mark a finished clip, which is why the camera and size are filled in before any frame is
// added.
const Clip& clip(bool fisheye)
{
    static Clip clips[2];
    Clip& c = clips[fisheye ? 1 : 0];
    if (!c.frames.empty())
        return c;
    static const bench::NoisePanorama pano(4096, 2048, 21, 512, 0.6f);
    c.camera = makeCamera(fisheye);
    c.width = fisheye ? 1440 : 1920;
    c.height = fisheye ? 1440 : 1080;
    for (int t = 0; t < 12; ++t) {
        // Each frame turns a fresh copy of the unrotated camera, so the angles are 0 to 11 degrees
        // and do not add up. The geometry has to be updated after the rotation changes and before
        // rays are taken.
        Camera cam = c.camera;
        cam.rotation = rotationFromYawPitchRoll(t * M_PI / 180.0, 0.0, 0.0);
        cam.updateGeometry(0);
        // Rows are drawn in parallel. Each thread writes only its own lines, and the variables for
        // the ray are local to the loop body.
        ZImage frame(c.width, c.height, ZImage::Grey, 8, true);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                double d0, d1, d2;
                cam.imageToRay(x, y, d0, d1, d2);
                // The ray need not have unit length. After the division, rounding could still push
                // the value just past 1, where asin returns NaN, hence the clamp.
                const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
                // Component 0 is the vertical axis and longitude is measured from axis 2. The ray
                // (0, 0, 1) gives latitude and longitude 0 and samples the panorama's centre,
                // (2048, 1024).
                const double lat = -std::asin(std::clamp(d0 / n, -1.0, 1.0)), lon = std::atan2(d1, d2);
                frame.line(y)[x] = pano.at((lon + M_PI) / (2 * M_PI) * pano.width, (M_PI / 2 - lat) / M_PI * pano.height);
            }
        c.frames.push_back(frame);
    }
    return c;
}

void BM_FlowEstimator(benchmark::State& state)
{
    const Clip& c = clip(state.range(0) != 0);
    for (auto _ : state) {
        // A new estimator for each iteration makes every pass start without earlier frames. It
        // gets its own copy of the camera because the cached clip is shared and const.
        Camera rig = c.camera;
        RotationEstimatorFlow flow(c.width, c.height, 2, rig, true, 50, 1000);
        flow.setDetector(createFeatureDetector(2));
        for (const ZImage& f : c.frames)
            benchmark::DoNotOptimize(flow.estimate(f, RotationEstimator::ROTATION));
    }
    // An item is one frame, so an iteration counts 12, including the first frame, which has no
    // predecessor.
    state.SetItemsProcessed(state.iterations() * int64_t(c.frames.size()));
    state.SetLabel(state.range(0) ? "1440x1440 fisheye, per frame" : "1920x1080, per frame");
}
BENCHMARK(BM_FlowEstimator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeypointEstimator(benchmark::State& state)
{
    const Clip& c = clip(state.range(0) != 0);
    for (auto _ : state) {
        Camera rig = c.camera;
        RotationEstimatorKeypoints keypoints(c.width, c.height, 2, rig, true, 100, 1000);
        // Four frames hold three consecutive pairs, yet four items are counted. The SIFT benchmark
        // counts the same way, so the two rates stay comparable.
        for (std::size_t i = 0; i < 4; ++i)
            benchmark::DoNotOptimize(keypoints.estimate(c.frames[i], RotationEstimator::EPIPOLAR));
    }
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetLabel(state.range(0) ? "1440x1440 fisheye, per frame" : "1920x1080, per frame");
}
BENCHMARK(BM_KeypointEstimator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list points into records, and each record's descriptor points into bytes. Both vectors get
// their full size up front and must not be resized afterwards. A copied object would still point
// into the original.
struct RandomDescriptors
{
    RandomDescriptors(int n, int size, unsigned seed) : bytes(std::size_t(n) * std::size_t(size)), records(std::size_t(n))
    {
        std::mt19937 rng(seed);
        // Values stay within 0 to 63. The generator's sequence is fixed by the standard, so a seed
        // gives the same descriptors on every run.
        for (auto& b : bytes)
            b = uint8_t(rng() % 64);
        for (int i = 0; i < n; ++i) {
            records[std::size_t(i)] = FrameKeypoint{};
            records[std::size_t(i)].descriptor = bytes.data() + std::size_t(i) * std::size_t(size);
            list.push_back(&records[std::size_t(i)]);
        }
    }
    std::vector<uint8_t> bytes;
    std::vector<FrameKeypoint> records;
    FrameKeypointList list;
};

void BM_BruteForceMatching(benchmark::State& state)
{
    const RandomDescriptors a(1500, 128, 1), b(1500, 128, 2);
    FrameKeypointExtractor extractor(128);
    PanoLink link(1500);
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.matchBruteForce(a.list, b.list, link));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("1500 x 1500, 128 bytes");
}
BENCHMARK(BM_BruteForceMatching)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV

// Wraps the 8-bit grey pixels without copying, so the image must outlive the matrix. The explicit
// row step allows for padding at the end of lines.
cv::Mat toMat(const ZImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC1, image.line(0), image.bytesPerLine());
}

// Pinhole matrix for frames shrunk by scale. The standard lens at 320 wide has scale 1/6, giving a
// focal length of 183.3 and a centre of (160, 90).
cv::Mat cameraMatrix(const Clip& c, double scale)
{
    // The fisheye stores an angle, so width over angle gives pixels per radian: 1440 / 2.618 is
    // about 550. As a pinhole focal length this only fits near the picture centre.
    const double f = c.camera.model == LensModel_standard ? c.camera.f : c.width / c.camera.f;
    return (cv::Mat_<double>(3, 3) << f * scale, 0, c.width / 2.0 * scale, 0, f * scale, c.height / 2.0 * scale, 0, 0, 1);
}

void BM_OpenCvFlowPipeline(benchmark::State& state)
{
    const Clip& c = clip(state.range(0) != 0);
    const double s = 320.0 / c.width;
    // Multiplying before the integer division keeps the proportions: 1080 * 320 / 1920 = 180,
    // while 320 / 1920 alone would be 0.
    const cv::Size work(320, c.height * 320 / c.width);
    const cv::Mat K = cameraMatrix(c, s);
    for (auto _ : state) {
        cv::Mat previous;
        std::vector<cv::Point2f> points;
        for (const ZImage& f : c.frames) {
            // Must be declared inside the loop. previous = small shares the pixels instead of
            // copying them, so a matrix reused across passes would have resize overwrite the
            // previous frame.
            cv::Mat small;
            cv::resize(toMat(f), small, work, 0, 0, cv::INTER_AREA);
            if (!previous.empty() && !points.empty()) {
                std::vector<cv::Point2f> next;
                std::vector<uint8_t> status;
                std::vector<float> errors;
                cv::calcOpticalFlowPyrLK(previous, small, points, next, status, errors, cv::Size(5, 5), 2,
                                         cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.05));
                std::vector<cv::Point2f> p1, p2;
                // Keeps only points whose flow was found, appending to both lists together so that
                // equal indices still name the same point.
                for (std::size_t i = 0; i < next.size(); ++i)
                    if (status[i]) {
                        p1.push_back(points[i]);
                        p2.push_back(next[i]);
                    }
                // The essential matrix solver needs at least five point pairs.
                if (p1.size() >= 5)
                    benchmark::DoNotOptimize(cv::findEssentialMat(p1, p2, K, cv::RANSAC, 0.999, 1.0));
            }
            // Corners are found after tracking because they serve the next pass: points and
            // previous must always come from the same frame.
            cv::goodFeaturesToTrack(small, points, 1000, 0.01, 4);
            previous = small;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.frames.size()));
    state.SetLabel(state.range(0) ? "1440x1440 fisheye, per frame" : "1920x1080, per frame");
}
BENCHMARK(BM_OpenCvFlowPipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvSiftPipeline(benchmark::State& state)
{
    const Clip& c = clip(state.range(0) != 0);
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create(1000);
    // The scale of 0.5 has to match the half-size frames made below.
    const cv::Mat K = cameraMatrix(c, 0.5);
    for (auto _ : state) {
        std::vector<cv::KeyPoint> previousPoints;
        cv::Mat previousDescriptors;
        for (std::size_t i = 0; i < 4; ++i) {
            cv::Mat half;
            cv::resize(toMat(c.frames[i]), half, cv::Size(c.width / 2, c.height / 2), 0, 0, cv::INTER_AREA);
            std::vector<cv::KeyPoint> points;
            cv::Mat descriptors;
            sift->detectAndCompute(half, cv::noArray(), points, descriptors);
            // The ratio test needs two neighbours per query, so the previous frame must have at
            // least two descriptors. This also skips the first frame.
            if (previousDescriptors.rows >= 2 && descriptors.rows >= 1) {
                cv::FlannBasedMatcher matcher;
                std::vector<std::vector<cv::DMatch>> knn;
                matcher.knnMatch(descriptors, previousDescriptors, knn, 2);
                std::vector<cv::Point2f> p1, p2;
                for (const auto& m : knn)
                    if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance) {
                        // The current frame is the query side and the previous one the train side,
                        // so each index must look up its own key-point list.
                        p1.push_back(points[std::size_t(m[0].queryIdx)].pt);
                        p2.push_back(previousPoints[std::size_t(m[0].trainIdx)].pt);
                    }
                if (p1.size() >= 5)
                    benchmark::DoNotOptimize(cv::findEssentialMat(p1, p2, K, cv::RANSAC, 0.999, 1.0));
            }
            previousPoints = points;
            previousDescriptors = descriptors;
        }
    }
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetLabel(state.range(0) ? "1440x1440 fisheye, per frame" : "1920x1080, per frame");
}
BENCHMARK(BM_OpenCvSiftPipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvBruteForceMatcher(benchmark::State& state)
{
    // The same sizes and seeds as in BM_BruteForceMatching, so both matchers work on identical
    // bytes.
    const RandomDescriptors a(1500, 128, 1), b(1500, 128, 2);
    // The matrix constructor takes a non-const pointer, hence the cast. The matrices only borrow
    // the bytes of a and b, which the matcher reads.
    const cv::Mat qa(1500, 128, CV_8UC1, const_cast<uint8_t*>(a.bytes.data()));
    const cv::Mat qb(1500, 128, CV_8UC1, const_cast<uint8_t*>(b.bytes.data()));
    // Cross-checking stays off because OpenCV supports it only for k = 1, and two neighbours are
    // asked for here.
    cv::BFMatcher matcher(cv::NORM_L2, false);
    for (auto _ : state) {
        std::vector<std::vector<cv::DMatch>> knn;
        matcher.knnMatch(qa, qb, knn, 2);
        benchmark::DoNotOptimize(knn.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("1500 x 1500, 128 bytes");
}
BENCHMARK(BM_OpenCvBruteForceMatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

} // namespace
