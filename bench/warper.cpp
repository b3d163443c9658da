// Final-render warper: a 4000 x 3000 rectilinear picture into its piece of an 8000 x 4000
// equirectangular panorama (bicubic, spline 36, spline 64), and six 16-bit pictures around the
// horizon, with positions computed and replayed from recorded warp maps; the 8-bit picture also
// through WarpPicture with its render piece and panorama definition. Every run uses the
// same thread count (at most 8, or ZEVRA_BENCH_THREADS).
//
// For comparison, with the same piece and threads: OpenCV's cv::remap with INTER_CUBIC on a
// precomputed map (a floor: no projection, no colour, no weights), and, when hugin-tools is
// installed, nona rendering the same crop (its time includes reading and writing TIFF files).

#include "BenchPictures.h"
#include "WarperBench.h"
#include "camera/Camera.h"
#include "colour/ColorTrf.h"
#include "KernelContext.h"
#include "render/FinalWarper.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "render/RenderPiece.h"
#include "render/WarperPipeline.h"
#include "camera/ZProjection.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"
#include "ZRotation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>
#include <omp.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kPanoW = 8000;
constexpr int kPanoH = 4000;
constexpr int kPictureW = 4000;
constexpr int kPictureH = 3000;
constexpr double kFocal = 3000.0;
constexpr double kPi = 3.14159265358979323846;


Camera pictureCamera(double yaw)
{
    Camera c;
    c.f = kFocal;
    c.cx = kPictureW / 2.0;
    c.cy = kPictureH / 2.0;
    c.radius = 2500;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    c.updateGeometry(0);
    return c;
}

// Output pixel (X, Y) of the whole equirectangular plane to its direction.
void panoToSphere(double X, double Y, double& lon, double& lat)
{
    lon = 2.0 * kPi * (X / (kPanoW - 1)) - kPi;
    lat = kPi / 2.0 - kPi * (Y / (kPanoH - 1));
}

struct Piece
{
    int x0 = 0, y0 = 0, width = 0, height = 0;
};

// The output box the picture reaches, from every 8th output pixel, widened by 8 pixels.
Piece coveredBox(const Camera& camera)
{
    int x0 = kPanoW, y0 = kPanoH, x1 = -1, y1 = -1;
    for (int Y = 0; Y < kPanoH; Y += 8)
        for (int X = 0; X < kPanoW; X += 8) {
            double lon, lat, x, y;
            panoToSphere(X, Y, lon, lat);
            camera.sphereToLevel(lon, lat, x, y);
            if (x >= 0.0 && y >= 0.0 && x < kPictureW && y < kPictureH) {
                x0 = std::min(x0, X);
                y0 = std::min(y0, Y);
                x1 = std::max(x1, X);
                y1 = std::max(y1, Y);
            }
        }
    Piece p;
    p.x0 = std::max(0, x0 - 8);
    p.y0 = std::max(0, y0 - 8);
    p.width = std::min(kPanoW - 1, x1 + 8) - p.x0 + 1;
    p.height = std::min(kPanoH - 1, y1 + 8) - p.y0 + 1;
    return p;
}

template <class S, class T>
class EquirectWarper : public WarperPipeline<S, T>
{
public:
    EquirectWarper(const ZImage& source, const WarperSettings& settings, const Camera& camera)
        : WarperPipeline<S, T>(source, settings), m_camera(camera)
    {
    }

    bool mapToSource(double X, double Y, float& sx, float& sy) const override
    {
        double lon, lat, x, y;
        panoToSphere(X, Y, lon, lat);
        m_camera.sphereToLevel(lon, lat, x, y);
        sx = float(x);
        sy = float(y);
        return true;
    }
    void pixelGain(float* g, float, float, float) const override { g[0] = g[1] = g[2] = 1.0f; }

private:
    const Camera& m_camera;
};

class IdentityLevels : public ZLut
{
public:
    IdentityLevels() : ZLut(1024) {}
    void PrepareLut() override {}
};

template <class T>
WarperSettings settingsFor(const Piece& piece, int interpolation, int sourceBits, int depth)
{
    static IdentityLevels levels;
    WarperSettings s;
    warperInstanceScales(sourceBits, depth, s.sampleScale, s.outputMax);
    s.interpolation = interpolation;
    s.alphaDiamond = true;
    s.cx = kPictureW / 2.0;
    s.cy = kPictureH / 2.0;
    s.levels = &levels;
    s.x0 = piece.x0;
    s.y0 = piece.y0;
    s.width = piece.width;
    s.height = piece.height;
    return s;
}

const ZImage& picture8()
{
    static const ZImage p = bench::noiseRgb8(kPictureW, kPictureH, 7);
    return p;
}

const ZImage& picture16()
{
    static const ZImage p = [] {
        ZImage image(kPictureW, kPictureH, ZImage::RGB, 16);
        std::mt19937 rng(11);
        for (int y = 0; y < kPictureH; ++y) {
            uint16_t* line = reinterpret_cast<uint16_t*>(image.line(y));
            for (int i = 0; i < kPictureW * 3; ++i)
                line[i] = uint16_t(rng() >> 16);
        }
        return image;
    }();
    return p;
}

void setCounters(benchmark::State& state, int64_t pixels)
{
    state.counters["threads"] = bench::warperThreads();
    state.counters["Mpix"] = benchmark::Counter(double(pixels) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Warp8(benchmark::State& state)
{
    bench::setUpWarper();
    const Camera camera = pictureCamera(0.0);
    const Piece piece = coveredBox(camera);
    const WarperSettings s = settingsFor<uint8_t>(piece, int(state.range(0)), 8, 8);
    ZImageCached colour(piece.width, piece.height, ZImage::RGBA, 8);
    ZImageCached weight(piece.width, piece.height, ZImage::Grey, 8);
    EquirectWarper<uint8_t, uint8_t> warper(picture8(), s, camera);
    for (auto _ : state)
        benchmark::DoNotOptimize(warper.run({&colour, &weight, nullptr, 0, 0}));
    setCounters(state, int64_t(piece.width) * piece.height);
}
BENCHMARK(BM_Warp8)->Arg(2)->Arg(5)->Arg(6)->ArgName("interpolation")->Unit(benchmark::kMillisecond)->UseRealTime();

// The 8-bit picture with an alpha channel (bicubic): opaque everywhere (translucent 0), or
// opaque inside a circle whose alpha fades to 0 over 64 pixels (translucent 1), which takes
// the alpha-weighted interpolation along the fade and outside it.
const ZImage& picture8Alpha(bool translucent)
{
    static const auto make = [](bool fade) {
        const ZImage& rgb = picture8();
        ZImage image(kPictureW, kPictureH, ZImage::RGBA, 8);
        for (int y = 0; y < kPictureH; ++y) {
            const uint8_t* in = rgb.line(y);
            uint8_t* out = image.line(y);
            for (int x = 0; x < kPictureW; ++x) {
                const double r = std::hypot(x - kPictureW / 2.0, y - kPictureH / 2.0);
                const double a = fade ? std::min(1.0, std::max(0.0, (1400.0 - r) / 64.0)) : 1.0;
                out[4 * x] = in[3 * x];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x + 2];
                out[4 * x + 3] = uint8_t(std::lround(255.0 * a));
            }
        }
        return image;
    };
    static const ZImage opaque = make(false), faded = make(true);
    return translucent ? faded : opaque;
}

void BM_Warp8Alpha(benchmark::State& state)
{
    bench::setUpWarper();
    const Camera camera = pictureCamera(0.0);
    const Piece piece = coveredBox(camera);
    WarperSettings s = settingsFor<uint8_t>(piece, 2, 8, 8);
    s.ordinaryPicture = false;
    ZImageCached colour(piece.width, piece.height, ZImage::RGBA, 8);
    ZImageCached weight(piece.width, piece.height, ZImage::Grey, 8);
    EquirectWarper<uint8_t, uint8_t> warper(picture8Alpha(state.range(0) != 0), s, camera);
    for (auto _ : state)
        benchmark::DoNotOptimize(warper.run({&colour, &weight, nullptr, 0, 0}));
    setCounters(state, int64_t(piece.width) * piece.height);
}
BENCHMARK(BM_Warp8Alpha)->Arg(0)->Arg(1)->ArgName("translucent")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture through the render's own entry: the piece from the picture's render-piece
// list, the output geometry from the panorama definition, one instance per call.
void BM_WarpPicture8(benchmark::State& state)
{
    bench::setUpWarper();
    PanoDef pano(0);
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.panoWidth = kPanoW;
    pano.panoHeight = kPanoH;
    pano.fileDepth = 8;
    pano.cameras = {pictureCamera(0.0)};
    pano.colors.resize(1);
    ImageDef record;
    record.width = kPictureW;
    record.height = kPictureH;
    RenderPieceList built, list;
    built.Init(pano.cameras[0], record, pano);
    list.Clip(built, 0, kPanoW - 1, 0, kPanoH - 1);
    RenderPiece piece = list.pieces.value(0);
    piece.id_image = 0;
    const int w = piece.x1 - piece.x0 + 1, h = piece.y1 - piece.y0 + 1;
    RenderBuffers buffers;
    buffers.colourImage = new ZImageCached(w, h, ZImage::RGBA, 8);
    buffers.weightImage = new ZImageCached(w, h, ZImage::Grey, 8);
    WarpOptions options;
    options.interpolation = int(state.range(0));
    options.alphaDiamond = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(WarpPicture(pano, picture8(), piece, buffers, 0, 0, nullptr, false, options));
    setCounters(state, int64_t(w) * h);
}
BENCHMARK(BM_WarpPicture8)->Arg(2)->Arg(5)->Arg(6)->ArgName("interpolation")->Unit(benchmark::kMillisecond)->UseRealTime();

// One camera of a four-fisheye video rig: a 1440 x 1440 picture of 190 degrees into the whole
// 3840 x 1920 equirectangular canvas (its view holds a pole), through WarpPicture with the
// video render's stages: colour model and levels, vignetting gain, border and radial weights
// and the mask preference of the picture's centre. Bicubic. Argument map: 0 the exact map (a
// still render), 1 the interpolated one of video frames; with 1 the counters also say how the
// colour bytes differ from the exact map's (largest and mean difference over the written
// samples, share of samples changed), the largest position error, in source pixels, and the
// shares of the grid's cells interpolated and outside the view. Argument video 1 adds the rest
// of the video frames' warp: the composed colour table and the fixed-point sample (the
// differences are then those of all of it).
void BM_WarpFisheye8(benchmark::State& state)
{
    bench::setUpWarper();
    constexpr int kSide = 1440, kW = 3840, kH = 1920;
    static const ZImage picture = bench::noiseRgb8(kSide, kSide, 5);
    PanoDef pano(0);
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.panoWidth = kW;
    pano.panoHeight = kH;
    pano.fileDepth = 8;
    pano.keepPictureCentre = true;
    Camera c;
    c.model = LensModel_fisheye;
    c.f = 190.0 * kPi / 180.0;
    c.cx = c.cy = kSide / 2.0;
    c.radius = c.fisheye_radius = kSide / 2.0;
    c.k1 = 0.0017;
    c.k2 = -0.0021;
    c.rotation = rotationFromYawPitchRoll(0.3, 0.02, -0.01);
    c.updateGeometry(0);
    pano.cameras = {c};
    pano.colors.resize(1);
    pano.colors[0].setType(ColorTrf::ModelExposure + ColorTrf::OptionVignetting);
    pano.colors[0].v2 = -0.1f;
    pano.colors[0].PrepareLut();
    RenderPiece piece;
    piece.id_image = 0;
    piece.x0 = piece.y0 = 0;
    piece.x1 = kW - 1;
    piece.y1 = kH - 1;
    const auto buffers = [] {
        auto b = std::make_unique<RenderBuffers>();
        b->colourImage = new ZImageCached(kW, kH, ZImage::RGBA, 8);
        b->weightImage = new ZImageCached(kW, kH, ZImage::Grey, 8);
        b->maskPreferenceImage = new ZImageCached(kW, kH, ZImage::Grey, 16);
        return b;
    };
    const auto b = buffers();
    WarpOptions options;
    options.interpolation = 2;
    options.alphaDiamond = true;
    options.colourEqualisation = true;
    options.interpolatedMap = state.range(0) != 0;
    options.tabulatedColour = options.fixedPointSampling = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WarpPicture(pano, picture, piece, *b, 0, 0, nullptr, false, options));
    setCounters(state, int64_t(kW) * kH);
    if (options.interpolatedMap) {
        const auto exact = buffers();
        WarpOptions o = options;
        o.interpolatedMap = o.tabulatedColour = o.fixedPointSampling = false;
        WarpPicture(pano, picture, piece, *exact, 0, 0, nullptr, false, o);
        ZImage& ours = b->colourImage->LockImage(false);
        ZImage& theirs = exact->colourImage->LockImage(false);
        int largest = 0;
        int64_t sum = 0, changed = 0, samples = 0;
        for (int y = 0; y < kH; ++y) {
            const uint8_t* p = ours.line(y);
            const uint8_t* q = theirs.line(y);
            for (int x = 0; x < kW; ++x) {
                if (p[4 * x + 3] == 0 && q[4 * x + 3] == 0)
                    continue;
                for (int k = 0; k < 4; ++k) {
                    const int d = std::abs(int(p[4 * x + k]) - int(q[4 * x + k]));
                    largest = std::max(largest, d);
                    sum += d;
                    changed += d != 0 ? 1 : 0;
                    ++samples;
                }
            }
        }
        exact->colourImage->UnlockImage();
        b->colourImage->UnlockImage();
        // The largest position error of the interpolated map, over the pixels the picture sees.
        float worst = 0.0f;
        {
            FinalWarper<uint8_t, uint8_t> warper(pano, picture, piece, *b, 0, 0, 1.0f / 255.0f, 255.0f, nullptr, false,
                                                 options);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    float sx, sy, ex, ey;
                    if (warper.mapToSource(x, y, sx, sy) && warper.mapExact(x, y, ex, ey) && ex != -1.0f)
                        worst = std::max({worst, std::fabs(sx - ex), std::fabs(sy - ey)});
                }
        }
        {
            // The grid's cells: the share interpolated, and the share outside the view.
            FinalWarper<uint8_t, uint8_t> warper(pano, picture, piece, *b, 0, 0, 1.0f / 255.0f, 255.0f, nullptr, false,
                                                 options);
            const MapGrid& grid = warper.mapGrid();
            const double cells = double(grid.cellsX()) * grid.cellsY();
            state.counters["interpolated_cells"] = cells > 0 ? double(grid.interpolatedCells()) / cells : 0.0;
            state.counters["invisible_cells"] = cells > 0 ? double(grid.invisibleCells()) / cells : 0.0;
        }
        state.counters["max_position_error"] = worst;
        state.counters["max_diff"] = largest;
        state.counters["mean_diff"] = samples ? double(sum) / double(samples) : 0.0;
        state.counters["changed"] = samples ? double(changed) / double(samples) : 0.0;
    }
}
BENCHMARK(BM_WarpFisheye8)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"map", "video"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Six 16-bit pictures around the horizon into 16-bit pieces; with argument 1 the positions come
// from warp maps recorded before timing.
void BM_Warp16Six(benchmark::State& state)
{
    bench::setUpWarper();
    const bool replay = state.range(0) != 0;
    std::vector<Camera> cameras;
    std::vector<Piece> pieces;
    std::vector<std::unique_ptr<ZImageCached>> maps;
    int maxW = 0, maxH = 0;
    int64_t pixels = 0;
    for (int i = 0; i < 6; ++i) {
        cameras.push_back(pictureCamera(-kPi + kPi / 3.0 * i + 0.2));
        pieces.push_back(coveredBox(cameras.back()));
        maxW = std::max(maxW, pieces.back().width);
        maxH = std::max(maxH, pieces.back().height);
        pixels += int64_t(pieces.back().width) * pieces.back().height;
    }
    ZImageCached colour(maxW, maxH, ZImage::RGBA, 16);
    std::vector<std::unique_ptr<EquirectWarper<uint16_t, uint16_t>>> warpers;
    for (int i = 0; i < 6; ++i) {
        WarperSettings s = settingsFor<uint16_t>(pieces[i], 2, 16, 16);
        if (replay) {
            maps.emplace_back(new ZImageCached(pieces[i].width, pieces[i].height, ZImage::RGBA, 16));
            s.warpMap = maps.back().get();
            EquirectWarper<uint16_t, uint16_t>(picture16(), s, cameras[i]).run({&colour, nullptr, nullptr, 0, 0});
            s.warpMapValid = true;
        }
        warpers.emplace_back(new EquirectWarper<uint16_t, uint16_t>(picture16(), s, cameras[i]));
    }
    for (auto _ : state)
        for (auto& w : warpers)
            benchmark::DoNotOptimize(w->run({&colour, nullptr, nullptr, 0, 0}));
    setCounters(state, pixels);
}
BENCHMARK(BM_Warp16Six)->Arg(0)->Arg(1)->ArgName("replay")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
// The same piece through cv::remap with bicubic interpolation on a precomputed map.
void BM_OpenCVRemapCubic(benchmark::State& state)
{
    bench::setUpWarper();
    cv::setNumThreads(bench::warperThreads());
    const Camera camera = pictureCamera(0.0);
    const Piece piece = coveredBox(camera);
    cv::Mat mapX(piece.height, piece.width, CV_32FC1), mapY(piece.height, piece.width, CV_32FC1);
    for (int y = 0; y < piece.height; ++y)
        for (int x = 0; x < piece.width; ++x) {
            double lon, lat, sx, sy;
            panoToSphere(piece.x0 + x, piece.y0 + y, lon, lat);
            camera.sphereToLevel(lon, lat, sx, sy);
            mapX.at<float>(y, x) = float(sx);
            mapY.at<float>(y, x) = float(sy);
        }
    const ZImage& p = picture8();
    const cv::Mat source(kPictureH, kPictureW, CV_8UC3, p.data(), p.bytesPerLine());
    cv::Mat out;
    for (auto _ : state) {
        cv::remap(source, out, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    setCounters(state, int64_t(piece.width) * piece.height);
}
BENCHMARK(BM_OpenCVRemapCubic)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// nona (hugin-tools) on the same picture and crop: interpolators 0 (bicubic), 2 (spline 36)
// and 4 (spline 64) of its script format, threads through OMP_NUM_THREADS.
void BM_Nona(benchmark::State& state)
{
    const QString nona = QStandardPaths::findExecutable(QStringLiteral("nona"));
    if (nona.isEmpty()) {
        state.SkipWithError("nona (hugin-tools) is not installed");
        return;
    }
    bench::setUpWarper();
    const Camera camera = pictureCamera(0.0);
    const Piece piece = coveredBox(camera);
    QTemporaryDir dir;
    const QString picturePath = dir.filePath(QStringLiteral("picture.tif"));
    ZImage(picture8()).save(picturePath, QStringLiteral("tif"));
    const double hfov = 2.0 * std::atan(kPictureW / 2.0 / kFocal) * 180.0 / kPi;
    const QString script = dir.filePath(QStringLiteral("warp.pto"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the nona script");
            return;
        }
        QTextStream out(&f);
        out << "p f2 w" << kPanoW << " h" << kPanoH << " v360 E0 R0 S" << piece.x0 << ',' << piece.x0 + piece.width
            << ',' << piece.y0 << ',' << piece.y0 + piece.height << " n\"TIFF_m c:NONE r:CROP\"\n";
        out << "m i" << state.range(0) << "\n";
        out << "i w" << kPictureW << " h" << kPictureH << " f0 v" << QString::number(hfov, 'f', 6)
            << " y0 p0 r0 a0 b0 c0 d0 e0 g0 t0 n\"" << picturePath << "\"\n";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_NUM_THREADS"), QString::number(bench::warperThreads()));
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(nona, {QStringLiteral("-o"), dir.filePath(QStringLiteral("out")), script});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("nona failed");
            return;
        }
    }
    setCounters(state, int64_t(piece.width) * piece.height);
}
BENCHMARK(BM_Nona)->Arg(0)->Arg(2)->Arg(4)->ArgName("interpolator")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
