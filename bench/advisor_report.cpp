// The stitching-quality report of a 500-picture panorama with 5,000 links (each picture linked
// to its next ten, ten points a link, every 50th link above 10 px RMS), on a 2000 x 1000
// equirectangular output; beside Hugin's checkpto, which reads the same panorama as a PanoTools
// script and reports its counts, point statistics and image groups.

#include "bench/OptimiserBench.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "camera/ZProjection.h"
#include "document/PanoDef.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kPictures = 500;
constexpr int kNeighbours = 10;
constexpr int kPoints = 10;

// 10 rows of 50 pictures, 36 degrees apart in latitude and 7.2 in longitude.
std::unique_ptr<PanoFixture> makePanorama(const QTemporaryDir& dir)
{
    auto f = std::make_unique<PanoFixture>();
    const int W = 1200, H = 800;
    for (int i = 0; i < kPictures; ++i) {
        f->addPicture({dir.filePath(QStringLiteral("p%1.jpg").arg(i)), W, H, 0, 8});
        const double yaw = (i % 50) * 7.2 * M_PI / 180.0, pitch = (-81.0 + (i / 50) * 18.0) * M_PI / 180.0;
        f->pano->cameras[i] = rotscene::makeCamera(W, H, 900.0, rotationFromYawPitchRoll(yaw, pitch, 0.0));
        f->pano->stacks.append(QVector<int>{i});
    }
    int made = 0;
    for (int i = 0; i < kPictures; ++i) {
        for (int step = 1; step <= kNeighbours; ++step, ++made) {
            const int j = (i + step) % kPictures;
            std::vector<std::array<double, 4>> points;
            for (int k = 0; k < kPoints; ++k)
                points.push_back({100.0 + 97 * k, 80.0 + 61 * k, 120.0 + 95 * k, 70.0 + 63 * k});
            f->link(i, j, points);
            const double rms = made % 50 == 0 ? 12.0 + made % 7 : 0.5 + 0.001 * made;
            f->pano->links.findOrInsert(i, j).rms = rms;
            f->pano->links.findOrInsert(j, i).rms = rms;
        }
    }
    PanoDef& pano = *f->pano;
    BlendedLayer layer;
    for (int i = 0; i < kPictures; ++i)
        layer.images.append(LayerImageEntry(i, 1, 1, 1));
    pano.layers = {layer};
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.panoWidth = pano.optimalWidth = 2000;
    pano.panoHeight = pano.optimalHeight = 1000;
    pano.rms = 2.1;
    return f;
}

void BM_AdvisorReport(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::unique_ptr<PanoFixture> f = makePanorama(dir);
    QString report, summary;
    for (auto _ : state) {
        f->pano->AdvisorReport(&report, &summary);
        benchmark::DoNotOptimize(report.size());
    }
    state.counters["report_chars"] = report.size();
    state.counters["overlap_percent"] = f->pano->AverageOverlap();
}
BENCHMARK(BM_AdvisorReport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginCheckpto(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::unique_ptr<PanoFixture> f = makePanorama(dir);
    const QString script = dir.filePath(QStringLiteral("panorama.pto"));
    if (!f->pano->ExportPanoTools(script)) {
        state.SkipWithError("cannot write the script");
        return;
    }
    QString error;
    for (auto _ : state) {
        // checkpto ends with 0 when every picture is connected.
        if (!bench::runTool(QStringLiteral("checkpto"), {script}, error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }
    }
}
BENCHMARK(BM_HuginCheckpto)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
