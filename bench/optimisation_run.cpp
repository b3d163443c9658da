// The optimisation run (positioning and the first full optimisation) on generated rotation-only
// panoramas of 20, 60 and 200 pinhole pictures (1 px noise, start cameras 5 degrees and 10 %
// focal away from the truth), beside Hugin's autooptimiser -a on the same control points and
// start cameras written as a .pto. Counters: rms = the plain RMS of the result over all linked
// pairs (rmsOfPictures), hugin_rms = Hugin's result read back and scored the same way, true_rms =
// that of the true cameras, plain_rms = our run with a Huber threshold of 1000 px (plain squared
// distances); pano_rms / hugin_pano_rms = the panorama RMS the run stores (robust pair RMS, 1 px
// Huber threshold, computed by the run's RMS stage) of either result. Hugin's run is timed as a
// whole process (start-up and file reading included).
//
// The same on the four sample photograph sets (pier, hill, ledge, tower), detected by the
// panorama detection, then optimised from the detected cameras. The run replaces the detected
// links by a selection of the initial matches; Hugin's run starts from the detected cameras on
// the points our run ends with. Both results are scored on those points: rms / hugin_rms = the
// panorama RMS the run stores, plain_rms / hugin_plain_rms = the plain RMS. On the pier,
// pier_deg = the largest angle between a relative rotation of the result and that of the pier's
// script cameras (its field of view is held at 50 degrees there, a value the three narrow
// pictures hardly fix), pier_deg_script_lens = the same for a run given the script's focal
// length and distortion and holding them, and hugin_pier_deg = the same for Hugin's result.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/DetectedPhotoSet.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "OptimiserBench.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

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

// The panorama RMS the run stores (robust pair RMS, 1 px Huber threshold) of cameras on the
// scene's points, computed by the run's RMS stage.
double scenePanoramaRms(const QVector<Camera>& cams, const rotscene::Scene& scene)
{
    PanoFixture f;
    for (int i = 0; i < cams.size(); ++i)
        f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1200, 800});
    f.pano->cameras = cams;
    f.pano->linkPointCounts = scene.counts;
    f.pano->links = scene.links;
    OptimizePanorama o(f.pano.get());
    OptimOptions options;
    options.rmsOnly = true;
    o.setOptions(options);
    return o.OptimiseFinal();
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
    state.counters["pano_rms"] = scenePanoramaRms(result, scene);
    {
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
        options.huberThreshold = 1000.0;
        o.setOptions(options);
        o.OptimiseFinal();
        state.counters["plain_rms"] = bench::scoredRms(f.pano->cameras, scene);
    }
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
    state.counters["hugin_pano_rms"] = scenePanoramaRms(cams, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_HuginAutooptimiserAuto)->Arg(20)->Arg(60)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hugin fitting what our run fits (rotations and fields of view, no distortion): the script's
// optimiser line without b, run with -n.
void BM_HuginAutooptimiserNoDistortion(benchmark::State& state)
{
    const rotscene::Scene& scene = sceneOf(int(state.range(0)));
    const int n = scene.start.size();
    QTemporaryDir dir;
    const QString in = bench::writeStartScript(scene, dir, false);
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
}
BENCHMARK(BM_HuginAutooptimiserNoDistortion)->Arg(20)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The sample photograph sets ----------------------------------------------------------------

const char* const kSets[] = {"pier", "hill", "ledge", "uttower"};

using photoset::PanoCopy;

struct DetectedSet
{
    pier::RecordList records;
    std::unique_ptr<PanoDef> pano;
    // The links our run ends with: the points both results are scored on.
    SpinLockedHash<int> finalCounts;
    SpinLockedHash<PanoLink> finalLinks;
    QString error;
};

const DetectedSet& detectedSet(int index)
{
    static std::map<int, std::unique_ptr<DetectedSet>> sets;
    auto found = sets.find(index);
    if (found != sets.end())
        return *found->second;
    auto set = std::make_unique<DetectedSet>();
    set->error = photoset::detect(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(kSets[index]),
                                  set->records, set->pano);
    if (set->error.isEmpty()) {
        PanoCopy run(*set->pano);
        OptimizePanorama o(run.pano.get());
        o.setOptions(photoset::positioningAndFinal());
        o.OptimiseFinal();
        set->finalCounts = run->linkPointCounts;
        set->finalLinks = run->links;
    }
    return *sets.emplace(index, std::move(set)).first->second;
}

// The panorama RMS of the cameras on the set's final points, as the run's RMS stage computes it.
double panoramaRms(const DetectedSet& set, const QVector<Camera>& cams)
{
    PanoCopy pano(*set.pano);
    pano->initialMatches.reset();
    pano->cameras = cams;
    pano->linkPointCounts = set.finalCounts;
    pano->links = set.finalLinks;
    OptimizePanorama o(pano.pano.get());
    OptimOptions options;
    options.rmsOnly = true;
    o.setOptions(options);
    return o.OptimiseFinal();
}

// The cameras of a script's image lines for the set's pictures; empty when it cannot be read.
QVector<Camera> camerasOfScript(const QString& path, const DetectedSet& set)
{
    PanoToolsReader reader;
    QVector<Camera> cams;
    const int n = set.pano->pictures.size();
    if (!reader.Read(path) || reader.imageParams.size() != n)
        return cams;
    for (int i = 0; i < n; ++i) {
        QString unsupported;
        const ImageDef* p = set.pano->pictures[i].data();
        cams.append(pier::cameraOfScriptLine(reader.imageParams[i], p->width, p->height, unsupported));
        cams.back().updateFullResolution();
    }
    return cams;
}

void BM_PhotoSetOptimisation(benchmark::State& state)
{
    const DetectedSet& set = detectedSet(int(state.range(0)));
    state.SetLabel(kSets[state.range(0)]);
    if (!set.error.isEmpty()) {
        state.SkipWithError(set.error.toUtf8().constData());
        return;
    }
    QVector<Camera> result;
    for (auto _ : state) {
        PanoCopy pano(*set.pano);
        OptimizePanorama o(pano.pano.get());
        o.setOptions(photoset::positioningAndFinal());
        o.OptimiseFinal();
        result = pano->cameras;
    }
    state.counters["rms"] = panoramaRms(set, result);
    state.counters["plain_rms"] = bench::scoredRms(result, set.finalCounts, set.finalLinks);
    if (state.range(0) == 0) {
        const QVector<Camera> script = camerasOfScript(QStringLiteral(SAMPLE_DATA_DIR "/photos/pier/pier.pto"), set);
        if (script.size() == 3) {
            state.counters["pier_deg"] = photoset::largestRelativeAngle(result, script);
            PanoCopy held(*set.pano);
            for (Camera& c : held->cameras) {
                c.f = script[0].f;
                c.k1 = script[0].k1;
                c.updateFullResolution();
            }
            OptimizePanorama o(held.pano.get());
            OptimOptions options = photoset::positioningAndFinal();
            options.FocalHandling = -2;
            o.setOptions(options);
            o.OptimiseFinal();
            state.counters["pier_deg_script_lens"] = photoset::largestRelativeAngle(held->cameras, script);
        }
    }
}
BENCHMARK(BM_PhotoSetOptimisation)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotoSetAutooptimiser(benchmark::State& state)
{
    const DetectedSet& set = detectedSet(int(state.range(0)));
    state.SetLabel(kSets[state.range(0)]);
    if (!set.error.isEmpty()) {
        state.SkipWithError(set.error.toUtf8().constData());
        return;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("start.pto"));
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    const int n = set.pano->pictures.size();
    PanoCopy start(*set.pano);
    start->linkPointCounts = set.finalCounts;
    start->links = set.finalLinks;
    PanoToolsReader reader;
    if (!bench::runAutooptimiser(state, QStringLiteral("-a"), start->ExportPanoTools(in) ? in : QString(), out, n,
                                 reader))
        return;
    const QVector<Camera> cams = camerasOfScript(out, set);
    if (cams.size() != n) {
        state.SkipWithError("Hugin's result could not be read");
        return;
    }
    state.counters["hugin_rms"] = panoramaRms(set, cams);
    state.counters["hugin_plain_rms"] = bench::scoredRms(cams, set.finalCounts, set.finalLinks);
    if (state.range(0) == 0) {
        const QVector<Camera> script = camerasOfScript(QStringLiteral(SAMPLE_DATA_DIR "/photos/pier/pier.pto"), set);
        if (script.size() == 3)
            state.counters["hugin_pier_deg"] = photoset::largestRelativeAngle(cams, script);
    }
}
BENCHMARK(BM_PhotoSetAutooptimiser)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
