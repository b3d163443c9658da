// Clip-level motion analysis and the stitch-difference curve, on frames drawn from a value-noise
// panorama and held in memory as raw grey (so decoding is not measured):
// - VisualMotion::computeMotion (flow every frame, key points every tenth) on 1080p and 4K
//   fisheye clips, beside ffmpeg's vidstabdetect on the same raw grey frames (Debian's ffmpeg,
//   run as a process; its start-up is part of its time);
// - fresh frames of VisualMotion::computeRMScurve on a 4-camera fisheye rig (read, detect, match
//   six pairs, measure), beside OpenCV SIFT + FLANN per pair on the same half-size frames.
// Compare "items_per_second" (frames per second) of each pair.

#include "KernelContext.h"
#include "ZRotation.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "motion/VisualMotion.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "BenchPictures.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Samples synthetic fisheye frames from one noise panorama and times motion analysis and frame
// matching on them against ffmpeg and OpenCV. The panorama, the clips and the rig's frames are
// each drawn once, on first use, and kept in static storage, so drawing stays outside the timed
// loops. MemoryPipeline then hands the stored frames to VisualMotion as if a decoder had produced
// them, while the ffmpeg run gets them as a raw file and OpenCV as matrices.
const bench::NoisePanorama& panorama()
{
    static const bench::NoisePanorama pano(4096, 2048, 5, 1024, 0.65f);
    return pano;
}

Camera fisheye(int w, int h, double yaw)
{
    Camera c;
    c.model = LensModel_fisheye;
    c.cx = w / 2;
    c.cy = h / 2;
    c.f = 150.0 * M_PI / 180.0;
    // Half the longer side, so the image circle spans the full width and a landscape frame cuts it
    // at top and bottom: at 1920 x 1080 the radius is 960 against a half height of 540.
    c.fisheye_radius = std::max(w, h) / 2;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    c.updateGeometry(0);
    return c;
}

ZImage draw(const Camera& base, const ZMatrix& rig, int w, int h)
{
    Camera cam = base;
    // The frame's rotation is combined with the camera's own in a copy, which leaves the caller's
    // camera alone. updateGeometry() runs again because the rotation has changed, and must do so
    // before imageToRay() is used.
    cam.rotation = base.rotation * rig;
    cam.updateGeometry(0);
    ZImage frame(w, h, ZImage::Grey, 8, true);
    // Fetched before the parallel loop, so the panorama is complete when the threads start.
    const bench::NoisePanorama& pano = panorama();
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double d0, d1, d2;
            cam.imageToRay(x, y, d0, d1, d2);
            const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            // The clamp keeps rounding from pushing the argument out of asin's domain, which would
            // give NaN. A ray (0, 0, 1) has lat = lon = 0 and samples (2048, 1024), the panorama's
            // centre. lon = pi and lat = -pi/2 reach the full width and height, so at() has to
            // accept those end values.
            const double lat = -std::asin(std::clamp(d0 / n, -1.0, 1.0)), lon = std::atan2(d1, d2);
            frame.line(y)[x] = pano.at((lon + M_PI) / (2 * M_PI) * pano.width, (M_PI / 2 - lat) / M_PI * pano.height);
        }
    return frame;
}

// Frames held in memory.
class MemoryPipeline : public ZVideoDecoderPipelineInterface
{
public:
    // Keeps the pointer and copies nothing, so the vector must outlive the pipeline. It must not
    // be empty either, since width() and height() read its first frame.
    explicit MemoryPipeline(const std::vector<ZImage>* frames) : frames(frames) {}
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "GREY"; }
    int frameCount(int) override { return int(frames->size()); }
    int frameByteSize() override { return width() * height(); }
    int width() override { return frames->front().width(); }
    int height() override { return frames->front().height(); }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    // Returns 0 on success and 1 at the end, where the position stays put. As current starts at 0,
    // the first call moves to frame 1: with 20 frames, 19 calls in a row succeed.
    int decodeNextFrame(int) override { return current + 1 < frameCount(0) ? (++current, 0) : 1; }
    int decodeFrame(int frame, int) override { return frame >= 0 && frame < frameCount(0) ? (current = frame, 0) : 1; }
    // Random access that neither checks the index nor moves current, unlike decodeFrame().
    ZImage readFrame(int frame, int) override { return (*frames)[std::size_t(frame)]; }
    void getFrameRGB(ZImage& out) override { out = (*frames)[std::size_t(current)]; }
    void getFrameLuma(ZImage& out) override { out = (*frames)[std::size_t(current)]; }
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

private:
    const std::vector<ZImage>* frames;
    int current = 0;
};

constexpr int kClipFrames = 20;

// kind is 0 for 1080p and 1 for 4K. The clip is kept after the first request because the benchmark
// library may call a benchmark function several times while it settles the iteration count.
const std::vector<ZImage>& clip(int kind)
{
    static std::vector<ZImage> clips[2];
    std::vector<ZImage>& c = clips[kind];
    if (c.empty()) {
        const int w = kind ? 3840 : 1920, h = kind ? 2160 : 1080;
        const Camera camera = fisheye(w, h, 0.0);
        // The camera turns 1 degree in yaw and 0.3 degrees in pitch per frame, so frame 19 stands
        // at 19 and 5.7 degrees.
        for (int t = 0; t < kClipFrames; ++t)
            c.push_back(draw(camera, rotationFromYawPitchRoll(t * M_PI / 180.0, 0.3 * t * M_PI / 180.0, 0.0), w, h));
    }
    return c;
}

void BM_Motions(benchmark::State& state)
{
    const std::vector<ZImage>& frames = clip(int(state.range(0)));
    const int w = frames.front().width(), h = frames.front().height();
    const QVector<Camera> rig{fisheye(w, h, 0.0)};
    for (auto _ : state) {
        // A new pipeline and analyser for each iteration, so that none starts from the position or
        // results of the one before.
        MemoryPipeline pipeline(&frames);
        VisualMotion motion(nullptr, {{QStringLiteral("clip"), &pipeline}}, 1);
        std::atomic<bool> abort{false};
        motion.computeMotion({QStringLiteral("clip")}, &abort, &rig, 10);
        benchmark::DoNotOptimize(motion.perFrameRotations);
    }
    state.SetItemsProcessed(state.iterations() * kClipFrames);
    state.SetLabel(state.range(0) ? "3840x2160 fisheye, frames" : "1920x1080 fisheye, frames");
}
BENCHMARK(BM_Motions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegVidStabDetect(benchmark::State& state)
{
    const std::vector<ZImage>& frames = clip(int(state.range(0)));
    const int w = frames.front().width(), h = frames.front().height();
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("clip.gray"));
    {
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        // Written row by row, so the file holds exactly w bytes per row however the rows are
        // spaced in memory; 20 frames of 1920 x 1080 make 41472000 bytes.
        for (const ZImage& frame : frames)
            for (int y = 0; y < h; ++y)
                f.write(reinterpret_cast<const char*>(frame.line(y)), w);
    }
    // Raw video has no header, so the pixel format, size and rate must stand before -i, where they
    // describe the input.
    const QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo",
                           "-pix_fmt", "gray", "-s", QStringLiteral("%1x%2").arg(w).arg(h), "-r", "30", "-i", raw,
                           "-vf", QStringLiteral("vidstabdetect=result=%1").arg(dir.filePath("t.trf")), "-f", "null", "-"};
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg vidstabdetect failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kClipFrames);
    state.SetLabel(state.range(0) ? "3840x2160, frames" : "1920x1080, frames");
}
BENCHMARK(BM_FfmpegVidStabDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four fisheye cameras 90 degrees apart, 1280 x 1280 (detected at half size), three frames.
struct Rig
{
    static constexpr int kSize = 1280, kFrames = 3;
    Rig()
    {
        for (int c = 0; c < 4; ++c) {
            cameras.append(fisheye(kSize, kSize, c * M_PI / 2));
            frames[c].clear();
            // The rig turns by 2 degrees of yaw per frame (pi / 90). All four cameras get the same
            // rotation, so their positions relative to each other stay as in cameras.
            for (int t = 0; t < kFrames; ++t)
                frames[c].push_back(draw(cameras[c], rotationFromYawPitchRoll(t * M_PI / 90.0, 0.0, 0.0), kSize, kSize));
        }
    }
    QVector<Camera> cameras;
    std::vector<ZImage> frames[4];
};

const Rig& rig()
{
    static const Rig r;
    return r;
}

void BM_RmsFreshFrames(benchmark::State& state)
{
    const Rig& r = rig();
    PanoVideoDef doc;
    doc.videoSet.fps = 30.0;
    for (int c = 0; c < 4; ++c)
        doc.videoSet.videos.insert(QStringLiteral("/v%1").arg(c), PanoVideoDef::VideoEntry());
    doc.panoDef.cameras = r.cameras;
    doc.panoDef.pictures.resize(4);
    doc.cameraTransitions[0].cameras = r.cameras;
    // Owns the pipelines that map refers to by raw pointer, so it has to outlive the loop.
    std::vector<std::unique_ptr<MemoryPipeline>> pipelines;
    VisualMotion::DecoderMap map;
    for (int c = 0; c < 4; ++c) {
        pipelines.emplace_back(new MemoryPipeline(&r.frames[c]));
        map.insert(QStringLiteral("/v%1").arg(c), pipelines.back().get());
    }
    const QStringList videos{"/v0", "/v1", "/v2", "/v3"};
    // Four threads: one per camera while reading and detecting.
    const int saved = parallelThreads;
    parallelThreads = 4;
    for (auto _ : state) {
        VisualMotion motion(nullptr, map, 0);
        VisualMotion::RmsCurve curve;
        // Starts empty in each iteration; a cache kept across them could already hold matches for
        // these frames, which would then no longer be fresh.
        RmsMatchesCache cache;
        std::atomic<bool> abort{false};
        motion.computeRMScurve(videos, QVector<int>(4, 0), 0, Rig::kFrames, 1, &doc, curve, cache, &abort);
        benchmark::DoNotOptimize(curve);
    }
    parallelThreads = saved;
    state.SetItemsProcessed(state.iterations() * Rig::kFrames);
    state.SetLabel("4 x 1280x1280 fisheye, 6 pairs, frames");
}
BENCHMARK(BM_RmsFreshFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvSiftFlannPairs(benchmark::State& state)
{
    const Rig& r = rig();
    std::vector<cv::Mat> half[4];
    for (int c = 0; c < 4; ++c)
        for (const ZImage& f : r.frames[c]) {
            cv::Mat full(f.height(), f.width(), CV_8UC1);
            for (int y = 0; y < f.height(); ++y)
                std::memcpy(full.ptr(y), f.line(y), std::size_t(f.width()));
            cv::Mat small;
            // Halved from 1280 to 640 before the timed loop, so resizing is not part of the
            // measured time.
            cv::resize(full, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
            half[c].push_back(small);
        }
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(10000);
    cv::FlannBasedMatcher matcher;
    for (auto _ : state) {
        for (int t = 0; t < Rig::kFrames; ++t) {
            std::vector<cv::KeyPoint> points[4];
            cv::Mat descriptors[4];
            for (int c = 0; c < 4; ++c)
                sift->detectAndCompute(half[c][std::size_t(t)], cv::noArray(), points[c], descriptors[c]);
            for (int a = 0; a < 3; ++a)
                for (int b = a + 1; b < 4; ++b) {
                    if (descriptors[a].empty() || descriptors[b].empty())
                        continue;
                    std::vector<std::vector<cv::DMatch>> knn;
                    // Camera b's descriptors are the queries and camera a's the set searched, with
                    // the two nearest asked for each. The work ends there: the matches are neither
                    // filtered nor measured.
                    matcher.knnMatch(descriptors[b], descriptors[a], knn, 2);
                    benchmark::DoNotOptimize(knn);
                }
        }
    }
    state.SetItemsProcessed(state.iterations() * Rig::kFrames);
    state.SetLabel("4 x 640x640 SIFT + FLANN, 6 pairs, frames");
}
BENCHMARK(BM_OpenCvSiftFlannPairs)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace
