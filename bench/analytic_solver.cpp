// The sparse analytic Levenberg-Marquardt solver on generated rotation-only panoramas of 50 to
// 500 pictures (starts 5 degrees and 10 % off, 2 px noise, 5 % wrong points, Huber 2 px),
// beside Hugin's autooptimiser (-n: yaw, pitch, roll and field of view as the script asks) on
// the same control points and start cameras, written as a .pto by ExportPanoTools.
//
// Hugin runs on the 50-picture set only (about 14 s on it already).
//
// Counters: rms = the plain RMS of our result over all points; true_rms = that of the true
// cameras; Hugin's run is timed as a whole process (start-up and file reading included).

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "OptimiserBench.h"

#include "optimiser/OptimizePanorama.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <numeric>

namespace {

const rotscene::Scene& sceneOf(int pictures)
{
    static std::map<int, rotscene::Scene> scenes;
    auto it = scenes.find(pictures);
    if (it == scenes.end()) {
        rotscene::SceneOptions o;
        o.pictures = pictures;
        o.seed = unsigned(pictures);
        it = scenes.emplace(pictures, rotscene::makeScene(o)).first;
        it->second.start[0] = it->second.truth[0];
    }
    return it->second;
}

void BM_LMAnalyticSparse(benchmark::State& state)
{
    const int n = int(state.range(0));
    const rotscene::Scene& scene = sceneOf(n);
    std::vector<int> moving(size_t(n - 1));
    std::iota(moving.begin(), moving.end(), 1);
    PanoDef pano(0);
    double rms = 0.0;
    for (auto _ : state) {
        OptimizePanorama o(&pano);
        o.cameras = scene.start;
        o.linkPointCounts = scene.counts;
        o.links = scene.links;
        benchmark::DoNotOptimize(o.LM_Analytic_Sparse(moving, {0}, 2, 0, false, 2.0f, false, false));
        rms = rotscene::plainRms(o.cameras, scene.counts, scene.links);
    }
    state.counters["rms"] = rms;
    state.counters["true_rms"] = rotscene::plainRms(scene.truth, scene.counts, scene.links);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_LMAnalyticSparse)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginAutooptimiser(benchmark::State& state)
{
    const int n = int(state.range(0));
    const rotscene::Scene& scene = sceneOf(n);
    QTemporaryDir dir;
    const QString in = bench::writeStartScript(scene, dir);
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    if (in.isEmpty()) {
        state.SkipWithError("the start project could not be written");
        return;
    }
    QString error;
    for (auto _ : state) {
        if (!bench::runTool(QStringLiteral("autooptimiser"), {QStringLiteral("-n"), QStringLiteral("-o"), out, in}, error)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
    }
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_HuginAutooptimiser)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
