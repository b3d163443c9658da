// The optimisation run (positioning and the first full optimisation) on generated rotation-only
// panoramas of 20, 60 and 200 pinhole pictures (1 px noise, start cameras 5 degrees and 10 %
// focal away from the truth), beside Hugin's autooptimiser -a on the same control points and
// start cameras written as a .pto.
//
// Counters: rms = the plain RMS of the result over all linked pairs (rmsOfPictures), hugin_rms =
// Hugin's result read back and scored the same way, true_rms = that of the true cameras.
// Hugin's run is timed as a whole process (start-up and file reading included).

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "OptimiserBench.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

namespace {

const rotscene::Scene& sceneOf(int pictures)
{
    static std::map<int, rotscene::Scene> scenes;
    auto found = scenes.find(pictures);
    if (found != scenes.end())
        return found->second;
    rotscene::SceneOptions o;
    o.pictures = pictures;
    o.seed = unsigned(pictures);
    o.noise = 1.0;
    o.wrongShare = 0.0;
    o.sphereShare = 0.6;
    rotscene::Scene s = rotscene::makeScene(o);
    for (int i = 0; i < pictures; ++i)
        for (int j = 0; j < pictures; ++j)
            if (s.counts.valueCopy(i, j) > 0)
                s.links.findOrInsert(i, j).initialNbPoints = s.counts.valueCopy(i, j);
    return scenes.emplace(pictures, std::move(s)).first->second;
}

void BM_OptimisationRun(benchmark::State& state)
{
    const rotscene::Scene& scene = sceneOf(int(state.range(0)));
    QVector<Camera> result;
    for (auto _ : state) {
        state.PauseTiming();
        PanoFixture f;
        for (int i = 0; i < scene.start.size(); ++i)
            f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1200, 800});
        f.pano->cameras = scene.start;
        f.pano->linkPointCounts = scene.counts;
        f.pano->links = scene.links;
        OptimizePanorama o(f.pano.get());
        OptimOptions options;
        options.resetPositions = false;
        options.optLG = true;
        options.optFinal1 = true;
        options.Fscope = 0;
        o.setOptions(options);
        state.ResumeTiming();
        benchmark::DoNotOptimize(o.OptimiseFinal());
        result = f.pano->cameras;
    }
    state.counters["rms"] = bench::scoredRms(result, scene);
    state.counters["true_rms"] = bench::scoredRms(scene.truth, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_OptimisationRun)->Arg(20)->Arg(60)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginAutooptimiserAuto(benchmark::State& state)
{
    const rotscene::Scene& scene = sceneOf(int(state.range(0)));
    const int n = scene.start.size();
    QTemporaryDir dir;
    const QString in = bench::writeStartScript(scene, dir);
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    PanoToolsReader reader;
    if (!bench::runAutooptimiser(state, QStringLiteral("-a"), in, out, n, reader))
        return;
    QVector<Camera> cams;
    for (int i = 0; i < n; ++i) {
        QString unsupported;
        cams.append(pier::cameraOfScriptLine(reader.imageParams[i], 1200, 800, unsupported));
    }
    state.counters["hugin_rms"] = bench::scoredRms(cams, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_HuginAutooptimiserAuto)->Arg(20)->Arg(60)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
