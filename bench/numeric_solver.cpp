// The numeric-difference Levenberg-Marquardt solver on generated rotation-only panoramas of 30,
// 100 and 300 pictures (starts 5 degrees and 10 % off, 2 px noise), solving
// yaw, pitch, roll and focal length of every picture against the first one (precise), beside Hugin's
// autooptimiser (-n) on the same control points and start cameras written as a .pto by
// ExportPanoTools.
//
// Counters: rms = our result's plain RMS over all linked pairs (rmsOfPictures); hugin_rms =
// Hugin's result read back and scored the same way; true_rms = the true cameras'. Hugin runs
// as a whole process (start-up and file reading included) on the 30- and 100-picture sets (it
// needs minutes beyond), with the exported optimiser line (distortion b fitted too) and, on 100
// pictures, with our unknowns only.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "OptimiserBench.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"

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
        o.seed = unsigned(pictures) + 11;
        // No wrong points: a wrong point may land outside the other picture's view, where the
        // control-point error is the invisible-point sentinel, which would swamp both RMS values.
        o.wrongShare = 0.0;
        it = scenes.emplace(pictures, rotscene::makeScene(o)).first;
        it->second.start[0] = it->second.truth[0];
    }
    return it->second;
}

void BM_LMFisheyeDiffSparse(benchmark::State& state)
{
    const int n = int(state.range(0));
    const rotscene::Scene& scene = sceneOf(n);
    std::vector<int> moving(static_cast<size_t>(n - 1));
    std::iota(moving.begin(), moving.end(), 1);
    PanoDef pano(0);
    QVector<Camera> result;
    for (auto _ : state) {
        OptimizePanorama o(&pano);
        o.cameras = scene.start;
        o.linkPointCounts = scene.counts;
        o.links = scene.links;
        OptimizationProblem problem;
        problem.yprScope = 0;
        problem.focalScope = 0;
        problem.maxDistortionTerms = 0;
        problem.optimiseH = false;
        benchmark::DoNotOptimize(o.LM_fisheye_Diff_Sparse(moving, {0}, problem, 0, 0.01, 10.0, 1.0, false, false, true));
        result = o.cameras;
    }
    state.counters["rms"] = bench::scoredRms(result, scene);
    state.counters["true_rms"] = bench::scoredRms(scene.truth, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_LMFisheyeDiffSparse)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginAutooptimiser(benchmark::State& state)
{
    const int n = int(state.range(0));
    const rotscene::Scene& scene = sceneOf(n);
    QTemporaryDir dir;
    const bool distortion = state.range(1) != 0;
    const QString in = bench::writeStartScript(scene, dir, distortion);
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    PanoToolsReader reader;
    if (!bench::runAutooptimiser(state, QStringLiteral("-n"), in, out, n, reader))
        return;
    QVector<Camera> cams;
    for (int i = 0; i < n; ++i) {
        QString unsupported;
        cams.append(pier::cameraOfScriptLine(reader.imageParams[i], 1200, 800, unsupported));
    }
    state.counters["hugin_rms"] = bench::scoredRms(cams, scene);
    state.counters["pairs"] = scene.pairCount;
    state.SetLabel(distortion ? "rotations, focal lengths and distortion b" : "rotations and focal lengths");
}
// Second argument 1: Hugin also fits its distortion b (the exported optimiser line), which our
// run leaves at 0; 0: the same unknowns as ours.
BENCHMARK(BM_HuginAutooptimiser)->Args({30, 1})->Args({100, 1})->Args({100, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
