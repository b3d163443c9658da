// GLOH detection of the uttower and ledge photographs (grey, one thread), beside OpenCV's SIFT
// and ORB asked for about as many keypoints: keypoints per second, and for OpenCV the ratio of
// its rate to ours ("vs_gloh" > 1: OpenCV is faster).

#include "FeaturePoint.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "detectors/Gloh.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <chrono>
#include <vector>

namespace {

// Compares how many keypoints per second GLOH and OpenCV's detectors find on the same photographs.
// The pictures are decoded once into a static list; Planes turns them into float planes for GLOH,
// while the OpenCV side wraps the decoded bytes directly. A GLOH pass sums the keypoints over the
// pictures, and glohRate caches one measured rate and count for the whole process. openCvDetect
// must call it before building its detector, because the count sets how many keypoints OpenCV is
// asked for and the rate is the divisor of the final ratio.
const std::vector<ZImage>& photos()
{
    static std::vector<ZImage> pictures = [] {
        initImageIO(nullptr);
        std::vector<ZImage> out;
        for (const char* name : {"uttower/uttower_left.jpg", "uttower/uttower_right.jpg", "ledge/1.JPG", "ledge/2.JPG",
                                 "ledge/3.JPG"}) {
            ZImage p;
            p.load(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(name), ZImage::Grey);
            out.push_back(p);
        }
        return out;
    }();
    return pictures;
}

// Keypoints of one GLOH pass over every photograph (the pictures already grey planes).
int glohPass(gloh::Gloh& detector, std::vector<PyramidImage>& planes)
{
    int count = 0;
    for (PyramidImage& plane : planes)
        for (const FeaturePoint* p = detector.detect(plane); p; p = p->next)
            ++count;
    return count;
}

// Three parallel vectors, one entry per photograph: each plane points into its row table, and the
// rows point into the samples. Growth of the outer vectors moves the inner ones without relocating
// their heap buffers, so these pointers stay valid with no reserve. A copied Planes would still
// point into the original.
struct Planes
{
    std::vector<std::vector<float>> samples;
    std::vector<std::vector<float*>> lines;
    std::vector<PyramidImage> planes;

    Planes()
    {
        for (const ZImage& p : photos()) {
            samples.emplace_back(std::size_t(p.width()) * p.height());
            lines.emplace_back(std::size_t(p.height()));
            for (int y = 0; y < p.height(); ++y)
                lines.back()[std::size_t(y)] = samples.back().data() + std::size_t(y) * p.width();
            PyramidImage plane;
            plane.height = p.height();
            plane.width = p.width();
            plane.lines = lines.back().data();
            // Size and row table have to be set by now, since the plane is all toGrey is given to
            // find the samples by.
            p.toGrey(plane);
            planes.push_back(plane);
        }
    }
};

// Keypoints per second of GLOH, measured once for the ratios.
double glohRate(int& keypoints)
{
    static int count = 0;
    static double rate = [] {
        Planes planes;
        gloh::Gloh detector(32);
        // An untimed pass, so that first-use costs fall before the clock starts.
        glohPass(detector, planes.planes);
        const auto start = std::chrono::steady_clock::now();
        const int rounds = 3;
        for (int r = 0; r < rounds; ++r) {
            gloh::Gloh fresh(32);
            count = glohPass(fresh, planes.planes);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With 5000 keypoints a pass, three rounds in 2 seconds give 7500 per second. Building
        // each round's detector is part of the time, as it is in BM_GlohDetect.
        return rounds * count / seconds;
    }();
    keypoints = count;
    return rate;
}

void BM_GlohDetect(benchmark::State& state)
{
    Planes planes;
    int keypoints = 0;
    for (auto _ : state) {
        gloh::Gloh detector(int(state.range(0)));
        keypoints = glohPass(detector, planes.planes);
        benchmark::DoNotOptimize(keypoints);
    }
    state.counters["keypoints"] = keypoints;
    state.counters["keypoints/s"] = benchmark::Counter(double(keypoints) * state.iterations(), benchmark::Counter::kIsRate);
}
// The ratios of the OpenCV runs rest on a detector built with 32, so they compare with the first
// of these two runs.
BENCHMARK(BM_GlohDetect)->Arg(32)->Arg(144)->Unit(benchmark::kMillisecond);

#ifdef ZEVRA_BENCH_OPENCV
template <typename Make>
void openCvDetect(benchmark::State& state, Make make)
{
    cv::setNumThreads(1);
    int target = 0;
    const double ours = glohRate(target);
    std::vector<cv::Mat> mats;
    // These headers borrow the pixels of the static photographs without copying; the stride is
    // passed because rows may be padded.
    for (const ZImage& p : photos())
        mats.emplace_back(p.height(), p.width(), CV_8UC1, p.data(), std::size_t(p.bytesPerLine()));
    // The limit is per picture: a GLOH total of 5000 over five pictures asks for 1000 from each.
    const int perPicture = target / int(mats.size());
    cv::Ptr<cv::Feature2D> detector = make(perPicture);
    int keypoints = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        keypoints = 0;
        for (const cv::Mat& m : mats) {
            std::vector<cv::KeyPoint> found;
            cv::Mat descriptors;
            detector->detectAndCompute(m, cv::noArray(), found, descriptors);
            keypoints += int(found.size());
        }
    }
    state.counters["keypoints"] = keypoints;
    state.counters["keypoints/s"] = benchmark::Counter(double(keypoints) * state.iterations(), benchmark::Counter::kIsRate);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["gloh_keypoints/s"] = ours;
    // 1000 keypoints over 10 iterations in 2 seconds are 5000 per second; against 2500 of ours the
    // ratio is 2.
    state.counters["vs_gloh"] = double(keypoints) * double(state.iterations()) / seconds / ours;
}

void BM_OpenCvSift(benchmark::State& state)
{
    openCvDetect(state, [](int n) { return cv::Ptr<cv::Feature2D>(cv::SIFT::create(n)); });
}
BENCHMARK(BM_OpenCvSift)->Unit(benchmark::kMillisecond);

void BM_OpenCvOrb(benchmark::State& state)
{
    openCvDetect(state, [](int n) { return cv::Ptr<cv::Feature2D>(cv::ORB::create(n)); });
}
BENCHMARK(BM_OpenCvOrb)->Unit(benchmark::kMillisecond);
#endif

} // namespace
