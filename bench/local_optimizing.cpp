// Local optimising on a generated rotation-only panorama of 60 pinhole pictures (1 px noise, every
// start camera at the identity with its focal length 10 % off), beside Hugin's autooptimiser
// (-p pairwise positioning from the first picture, then -n: the rotations and focal lengths the
// script names) on the same control points and start cameras written as a .pto by
// ExportPanoTools.
//
// Arguments of ours: 0 local optimising alone, 1 followed by the final step.
// Counters: rms = the plain RMS of the result over all linked pairs (rmsOfPictures), hugin_rms =
// Hugin's result read back and scored the same way, true_rms = that of the true cameras.
// Hugin's run is timed as a whole process (start-up and file reading included).

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <numeric>

namespace {

const rotscene::Scene& scene60()
{
    static const rotscene::Scene scene = [] {
        rotscene::SceneOptions o;
        o.pictures = 60;
        o.seed = 61;
        o.noise = 1.0;
        o.wrongShare = 0.0;
        o.sphereShare = 0.6;
        rotscene::Scene s = rotscene::makeScene(o);
        for (int i = 0; i < o.pictures; ++i) {
            s.start[i].rotation.setIdentity();
            s.start[i].updateGeometry(0);
            for (int j = 0; j < o.pictures; ++j)
                if (s.counts.valueCopy(i, j) > 0)
                    s.links.findOrInsert(i, j).initialNbPoints = s.counts.valueCopy(i, j);
        }
        return s;
    }();
    return scene;
}

std::vector<int> allPictures(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

double scoredRms(const QVector<Camera>& cams, const rotscene::Scene& scene)
{
    PanoDef pano(0);
    OptimizePanorama o(&pano);
    o.cameras = cams;
    o.linkPointCounts = scene.counts;
    o.links = scene.links;
    return o.rmsOfPictures(allPictures(cams.size()), false, nullptr, 1.0);
}

// With finish: the final step over every positioned picture against the reference, as the
// pipeline follows the positioning.
void BM_LocalOptimizing(benchmark::State& state)
{
    const bool finish = state.range(0) != 0;
    const rotscene::Scene& scene = scene60();
    const int n = scene.start.size();
    PanoDef pano(0);
    QVector<Camera> result;
    for (auto _ : state) {
        OptimizePanorama o(&pano);
        o.cameras = scene.start;
        o.linkPointCounts = scene.counts;
        o.links = scene.links;
        o.runOptions.useGO = true;
        OptimizationProblem problem;
        problem.focalScope = 0;
        const std::vector<int> placed = o.localOptimizing(allPictures(n), {}, problem, false, 0.01, 10.0, 5.0, 1.0);
        if (finish && !placed.empty()) {
            std::vector<int> moving(placed.begin() + 1, placed.end());
            benchmark::DoNotOptimize(o.OptimizeFinal(true, moving, {placed.front()}, problem, false, 0.01, 10.0, 1.0, false));
        }
        result = o.cameras;
    }
    state.counters["rms"] = scoredRms(result, scene);
    state.counters["true_rms"] = scoredRms(scene.truth, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_LocalOptimizing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginAutooptimiserPairwise(benchmark::State& state)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    if (tool.isEmpty()) {
        state.SkipWithError("autooptimiser (hugin-tools) is not installed");
        return;
    }
    const rotscene::Scene& scene = scene60();
    const int n = scene.start.size();
    QTemporaryDir dir;
    PanoFixture f;
    for (int i = 0; i < n; ++i)
        f.addPicture({dir.filePath(QStringLiteral("p%1.jpg").arg(i)), 1200, 800, 0, 8});
    f.pano->cameras = scene.start;
    f.pano->linkPointCounts = scene.counts;
    f.pano->links = scene.links;
    const QString in = dir.filePath(QStringLiteral("start.pto"));
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    if (!f.pano->ExportPanoTools(in)) {
        state.SkipWithError("the start project could not be written");
        return;
    }
    for (auto _ : state) {
        QProcess p;
        p.start(tool, {QStringLiteral("-p"), QStringLiteral("-n"), QStringLiteral("-o"), out, in});
        if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
            state.SkipWithError("autooptimiser failed");
            return;
        }
    }
    PanoToolsReader reader;
    if (!reader.Read(out) || reader.imageParams.size() != n) {
        state.SkipWithError("Hugin's result could not be read");
        return;
    }
    QVector<Camera> cams;
    for (int i = 0; i < n; ++i) {
        QString unsupported;
        cams.append(pier::cameraOfScriptLine(reader.imageParams[i], 1200, 800, unsupported));
    }
    state.counters["hugin_rms"] = scoredRms(cams, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_HuginAutooptimiserPairwise)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
