// Local optimising on a generated rotation-only panorama of 60 pinhole pictures (1 px noise, every
// start camera at the identity with its focal length 10 % off), beside Hugin's autooptimiser
// (-p pairwise positioning from the first picture, then -n: the rotations and focal lengths the
// script names) on the same control points and start cameras written as a .pto by
// ExportPanoTools.
//
// Arguments of ours: 0 local optimising alone, 1 followed by the final step. Both run as the
// pipeline does: the default (shared) focal scope, its RMS goal, the focal length shared after
// the positioning and the final step over every positioned picture with none held.
// Counters: rms = the plain RMS of the result over all linked pairs (rmsOfPictures), hugin_rms =
// Hugin's result read back and scored the same way, true_rms = that of the true cameras.
// Hugin's run is timed as a whole process (start-up and file reading included).
//
// The photo-set pair (argument: 0 pier, 1 hill, 2 ledge, 3 uttower) runs both on the bundled
// photographs: Hugin's pto_gen, cpfind --multirow and cpclean make the control points once,
// pto_var names the rotations (the first picture's held) and the shared field of view, and both
// optimisers start from that script's cameras (every rotation zero, the focal length from EXIF).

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

#include <algorithm>
#include <map>
#include <memory>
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

// The RMS goal the pipeline gives the positioning for standard lenses of these sizes.
double pipelineGoal(const QVector<QSize>& sizes)
{
    float sum = 0.0f;
    for (const QSize& s : sizes)
        sum += float(s.width()) * float(s.height());
    const double a = double(float(sum / float(sizes.size())) / 6000000.0f) * 10.0;
    return std::max(4.0, a) * 4.0;
}

// With finish: the final step over every positioned picture, as the pipeline follows the
// positioning.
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
        const std::vector<int> placed =
            o.localOptimizing(bench::allPictures(n), {}, problem, false, 0.01, 10.0, pipelineGoal(QVector<QSize>(n, QSize(1200, 800))), 1.0);
        if (finish && !placed.empty()) {
            problem.shareFocalByScope(placed, o.cameras);
            benchmark::DoNotOptimize(o.OptimizeFinal(true, placed, {}, problem, false, 0.01, 10.0, 1.0, false));
        }
        result = o.cameras;
    }
    state.counters["rms"] = bench::scoredRms(result, scene);
    state.counters["true_rms"] = bench::scoredRms(scene.truth, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_LocalOptimizing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginAutooptimiserPairwise(benchmark::State& state)
{
    const rotscene::Scene& scene = scene60();
    const int n = scene.start.size();
    QTemporaryDir dir;
    const QString in = bench::writeStartScript(scene, dir);
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    if (in.isEmpty()) {
        state.SkipWithError("the start project could not be written");
        return;
    }
    QString error;
    for (auto _ : state) {
        if (!bench::runTool(QStringLiteral("autooptimiser"), {QStringLiteral("-p"), QStringLiteral("-n"), QStringLiteral("-o"), out, in}, error)) {
            state.SkipWithError(error.toUtf8().constData());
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
    state.counters["hugin_rms"] = bench::scoredRms(cams, scene);
    state.counters["pairs"] = scene.pairCount;
}
BENCHMARK(BM_HuginAutooptimiserPairwise)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The bundled photo sets --------------------------------------------------------------------

const char* const kPhotoSets[] = {"pier", "hill", "ledge", "uttower"};

struct PhotoSet
{
    std::unique_ptr<QTemporaryDir> dir;
    QString script; // control points and variables, the start of both runs
    QVector<Camera> start;
    QVector<QSize> sizes;
    SpinLockedHash<int> counts;
    SpinLockedHash<PanoLink> links;
    int pairs = 0;
    QString error;
};

// The cameras of every image line of a script (rectilinear lines only).
bool scriptCameras(const PanoToolsReader& reader, QVector<Camera>& cams, QVector<QSize>& sizes, QString& error)
{
    cams.clear();
    sizes.clear();
    for (int i = 0; i < reader.imageParams.size() && i < reader.imageFiles.size(); ++i) {
        const int w = reader.imageFiles[i].width, h = reader.imageFiles[i].height;
        QString unsupported;
        cams.append(pier::cameraOfScriptLine(reader.imageParams[i], w, h, unsupported));
        if (!unsupported.isEmpty()) {
            error = QStringLiteral("picture %1 has %2").arg(i).arg(unsupported);
            return false;
        }
        sizes.append(QSize(w, h));
    }
    return true;
}

const PhotoSet& photoSet(int index)
{
    static std::map<int, PhotoSet> sets;
    auto found = sets.find(index);
    if (found != sets.end())
        return found->second;
    PhotoSet& s = sets[index];
    s.dir = std::make_unique<QTemporaryDir>();
    QDir photos(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(kPhotoSets[index]));
    QStringList args{QStringLiteral("-o"), s.dir->filePath(QStringLiteral("gen.pto"))};
    for (const QString& name : photos.entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        args << photos.filePath(name);
    const QString found1 = s.dir->filePath(QStringLiteral("found.pto"));
    const QString clean = s.dir->filePath(QStringLiteral("clean.pto"));
    s.script = s.dir->filePath(QStringLiteral("start.pto"));
    if (!bench::runTool(QStringLiteral("pto_gen"), args, s.error) ||
        !bench::runTool(QStringLiteral("cpfind"), {QStringLiteral("--multirow"), QStringLiteral("-o"), found1, args[1]}, s.error) ||
        !bench::runTool(QStringLiteral("cpclean"), {QStringLiteral("-o"), clean, found1}, s.error) ||
        !bench::runTool(QStringLiteral("pto_var"), {QStringLiteral("--opt"), QStringLiteral("y,p,r,v,!y0,!p0,!r0"), QStringLiteral("-o"), s.script, clean}, s.error))
        return s;
    PanoToolsReader reader;
    if (!reader.Read(s.script) || !scriptCameras(reader, s.start, s.sizes, s.error))
        return s.error.isEmpty() ? (s.error = QStringLiteral("the start script could not be read"), s) : s;
    for (const PanoToolsPair* pair : reader.linkedPairs) {
        const int count = pair->link.pointCount();
        if (count < 1 || pair->first == pair->second)
            continue;
        PanoLink mirror;
        mirror.append(pair->link, true);
        s.links.insert(pair->first, pair->second, pair->link);
        s.links.insert(pair->second, pair->first, mirror);
        s.counts.insert(pair->first, pair->second, count);
        s.counts.insert(pair->second, pair->first, count);
        ++s.pairs;
    }
    if (s.pairs == 0)
        s.error = QStringLiteral("cpfind found no pair");
    return s;
}

double photoSetRms(const QVector<Camera>& cams, const PhotoSet& set)
{
    return bench::scoredRms(cams, set.counts, set.links);
}

void BM_LocalOptimizingPhotoSet(benchmark::State& state)
{
    const PhotoSet& set = photoSet(int(state.range(0)));
    if (!set.error.isEmpty()) {
        state.SkipWithError(set.error.toUtf8().constData());
        return;
    }
    const int n = set.start.size();
    PanoDef pano(0);
    QVector<Camera> result;
    for (auto _ : state) {
        OptimizePanorama o(&pano);
        o.cameras = set.start;
        o.linkPointCounts = set.counts;
        o.links = set.links;
        o.runOptions.useGO = true;
        // As the pipeline runs them: the default shared focal scope, the focal length shared
        // after the positioning, and the final step over every positioned picture with no
        // picture held (the pipeline's fixed list is empty without a selection).
        OptimizationProblem problem;
        const std::vector<int> placed = o.localOptimizing(bench::allPictures(n), {}, problem, false, 0.01, 10.0, pipelineGoal(set.sizes), 1.0);
        if (!placed.empty()) {
            problem.shareFocalByScope(placed, o.cameras);
            benchmark::DoNotOptimize(o.OptimizeFinal(true, placed, {}, problem, false, 0.01, 10.0, 1.0, false));
        }
        result = o.cameras;
    }
    state.counters["rms"] = photoSetRms(result, set);
    state.counters["start_rms"] = photoSetRms(set.start, set);
    state.counters["pairs"] = set.pairs;
    state.counters["focal"] = result.isEmpty() ? 0.0 : result[0].f;
    state.SetLabel(kPhotoSets[state.range(0)]);
}
BENCHMARK(BM_LocalOptimizingPhotoSet)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginAutooptimiserPhotoSet(benchmark::State& state)
{
    const PhotoSet& set = photoSet(int(state.range(0)));
    if (!set.error.isEmpty()) {
        state.SkipWithError(set.error.toUtf8().constData());
        return;
    }
    const QString out = set.dir->filePath(QStringLiteral("hugin.pto"));
    QString error;
    for (auto _ : state) {
        if (!bench::runTool(QStringLiteral("autooptimiser"), {QStringLiteral("-p"), QStringLiteral("-n"), QStringLiteral("-o"), out, set.script}, error)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
    }
    PanoToolsReader reader;
    QVector<Camera> cams;
    QVector<QSize> sizes;
    if (!reader.Read(out) || !scriptCameras(reader, cams, sizes, error) || cams.size() != set.start.size()) {
        state.SkipWithError("Hugin's result could not be read");
        return;
    }
    state.counters["hugin_rms"] = photoSetRms(cams, set);
    state.counters["pairs"] = set.pairs;
    state.counters["focal"] = cams.isEmpty() ? 0.0 : cams[0].f;
    state.SetLabel(kPhotoSets[state.range(0)]);
}
BENCHMARK(BM_HuginAutooptimiserPhotoSet)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
