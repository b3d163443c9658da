// Positioning of a generated 36-picture fisheye rig (three rows of twelve 180-degree fisheyes,
// every start rotation at the identity) beside Hugin's autooptimiser -p (pairwise positioning
// from the first picture, rotations only) on the same control points and start cameras written as
// a .pto; and
// the per-group rotation fit onto known positions for 10 groups of 36 pictures.
//
// Counters: rms = the plain RMS of the result over all linked pairs (rmsOfPictures), hugin_rms =
// Hugin's rotations read back into our cameras and scored the same way, true_rms = that of the
// true cameras. Hugin's run is timed as a whole process (start-up and file reading included).

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/LensRigScene.h"

#include "OptimiserBench.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"
#include "ZRotation.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kWidth = 1600;

const lensrig::Rig& rig36()
{
    static const lensrig::Rig rig = [] {
        std::vector<lensrig::CameraSpec> specs;
        for (int column = 0; column < 12; ++column) {
            for (int row = 0; row < 3; ++row) {
                lensrig::CameraSpec s;
                s.model = LensModel_fisheye;
                s.width = s.height = kWidth;
                s.f = M_PI;
                s.yawDeg = 30.0 * column - 165.0;
                s.pitchDeg = 45.0 * row - 45.0;
                specs.push_back(s);
            }
        }
        lensrig::RigOptions o;
        o.pointsPerPair = 20;
        o.noise = 0.5;
        lensrig::Rig r = lensrig::makeRig(specs, o);
        for (int i = 0; i < r.start.size(); ++i) {
            r.start[i].rotation.setIdentity();
            r.start[i].updateGeometry(0);
            for (int j = 0; j < r.start.size(); ++j)
                if (r.counts.valueCopy(i, j) > 0)
                    r.links.findOrInsert(i, j).initialNbPoints = r.counts.valueCopy(i, j);
        }
        return r;
    }();
    return rig;
}

void BM_Positioning(benchmark::State& state)
{
    const lensrig::Rig& rig = rig36();
    const int n = rig.start.size();
    PanoDef pano(0);
    QVector<Camera> result;
    for (auto _ : state) {
        OptimizePanorama o(&pano);
        o.cameras = rig.start;
        o.linkPointCounts = rig.counts;
        o.links = rig.links;
        OptimizationProblem problem;
        problem.yprScope = 0;
        problem.focalScope = 2;
        problem.distoScope = 2;
        problem.offsetScope = 9;
        problem.hScope = 9;
        benchmark::DoNotOptimize(o.positioning(bench::allPictures(n), {}, problem, false, 0.01, 10.0, 4.0, 1.0));
        result = o.cameras;
    }
    state.counters["rms"] = bench::scoredRms(result, rig.counts, rig.links);
    state.counters["true_rms"] = bench::scoredRms(rig.truth, rig.counts, rig.links);
    state.counters["pairs"] = rig.pairCount;
}
BENCHMARK(BM_Positioning)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rig's start as a .pto: circular fisheyes whose angle across the frame width gives Hugin the
// same pixels per radian as our circle.
QString writeRigScript(const lensrig::Rig& rig, const QTemporaryDir& dir)
{
    PanoFixture f;
    for (int i = 0; i < rig.start.size(); ++i) {
        ImageDef* p = f.addPicture({dir.filePath(QStringLiteral("p%1.jpg").arg(i)), kWidth, kWidth, 0, 8});
        setLensModel(*p, LensModel_fisheye);
        setFisheyeCircle(*p, rig.start[i].fisheye_radius, 0.0, 0.0);
    }
    f.pano->cameras = rig.start;
    for (Camera& c : f.pano->cameras)
        c.f *= kWidth / (2.0 * c.fisheye_radius);
    f.pano->linkPointCounts = rig.counts;
    f.pano->links = rig.links;
    const QString path = dir.filePath(QStringLiteral("start.pto"));
    if (!f.pano->ExportPanoTools(path))
        return QString();
    // Hugin moves the rotations only, as the positioning does (the first picture held).
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    QString variables = QStringLiteral("v");
    for (int i = 1; i < rig.start.size(); ++i)
        variables += QStringLiteral(" y%1 r%1 p%1").arg(i);
    for (QString& line : lines)
        if (line.startsWith(QLatin1String("v ")))
            line = variables;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(lines.join(QLatin1Char('\n')).toUtf8());
    return file.error() == QFile::NoError ? path : QString();
}

void BM_HuginAutooptimiserPairwiseFisheye(benchmark::State& state)
{
    const lensrig::Rig& rig = rig36();
    const int n = rig.start.size();
    QTemporaryDir dir;
    const QString in = writeRigScript(rig, dir);
    const QString out = dir.filePath(QStringLiteral("end.pto"));
    PanoToolsReader reader;
    if (!bench::runAutooptimiser(state, QStringLiteral("-p"), in, out, n, reader))
        return;
    QVector<Camera> cams = rig.start;
    for (int i = 0; i < n; ++i) {
        const auto& p = reader.imageParams[i];
        cams[i].rotation = rotationFromYawPitchRoll(double(p.y) * M_PI / 180.0, double(p.p) * M_PI / 180.0,
                                                    double(p.r) * M_PI / 180.0);
        cams[i].updateGeometry(0);
    }
    state.counters["hugin_rms"] = bench::scoredRms(cams, rig.counts, rig.links);
    state.counters["pairs"] = rig.pairCount;
}
BENCHMARK(BM_HuginAutooptimiserPairwiseFisheye)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten groups of 36 cameras, each group turned a few degrees away from its known positions.
void BM_RefineGridRotation(benchmark::State& state)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> turn(-5.0 * M_PI / 180.0, 5.0 * M_PI / 180.0);
    QVector<Camera> cams;
    std::vector<float> known;
    std::vector<std::vector<int>> groups(10);
    for (int g = 0; g < 10; ++g) {
        const ZMatrix T = rotationFromYawPitchRoll(turn(rng), turn(rng), turn(rng));
        for (int k = 0; k < 36; ++k) {
            const double yaw = (30.0 * (k / 3) - 165.0) * M_PI / 180.0;
            const double pitch = (45.0 * (k % 3) - 45.0) * M_PI / 180.0;
            known.insert(known.end(), {float(yaw), float(pitch), 0.0f});
            Camera c = lensrig::makeCamera(lensrig::CameraSpec{});
            c.rotation = rotationFromYawPitchRoll(double(float(yaw)), double(float(pitch)), 0.0) * T;
            groups[size_t(g)].push_back(cams.size());
            cams.append(c);
        }
    }
    PanoDef pano(0);
    OptimizePanorama o(&pano);
    ZMatrix global;
    std::vector<ZMatrix> rotations;
    for (auto _ : state) {
        double scales[2] = {1.0, 1.0};
        o.refineGridRotation(&cams, &known, groups, global, rotations, scales);
        benchmark::DoNotOptimize(rotations.data());
    }
    state.counters["pictures"] = cams.size();
}
BENCHMARK(BM_RefineGridRotation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
