// The optimiser's geometry analysis (every overlapping pair matched inside its overlap zones)
// beside Hugin's `cpfind --prealigned` on the same pictures and cameras: the pier, hill and
// ledge photographs with the cameras of their .pto files, and 20 views rendered from a textured
// sphere (a ring of 12 and a row of 8 above it).
//
// Counters: points = control points found, fit2px = those within 2 px of where the cameras put
// them (the point of the first picture carried into the second). Our analysis runs with the
// panorama's camera flag set (the matcher checks its matches against the cameras) and a 2 px
// threshold; cpfind is timed as a whole process (start-up and file reading included), ours from
// pictures whose records are open (their pixels are read in every iteration).

#include "kernel/tests/PierProject.h"
#include "kernel/tests/detection/TexturedSphere.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "OptimiserBench.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

const char* const kSetNames[] = {"pier", "hill", "ledge", "views20"};

// One picture set: a script of its pictures (absolute paths) and cameras, without points.
struct PictureSet
{
    std::unique_ptr<QTemporaryDir> dir;
    QString script;
    QString error;
};

// The sample's script with absolute picture paths and no control points.
bool copySampleScript(const QString& name, const QTemporaryDir& dir, QString& out)
{
    const QString folder = QStringLiteral(SAMPLE_DATA_DIR) + QStringLiteral("/photos/") + name;
    QFile in(folder + QLatin1Char('/') + name + QStringLiteral(".pto"));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    QStringList kept;
    for (QString line : lines) {
        if (line.startsWith(QLatin1String("c ")))
            continue;
        if (line.startsWith(QLatin1String("i "))) {
            const int at = line.indexOf(QLatin1String(" n\""));
            if (at > 0)
                line = line.left(at) + QStringLiteral(" n\"") + folder + QLatin1Char('/') + line.mid(at + 3);
        }
        kept << line;
    }
    out = dir.filePath(name + QStringLiteral(".pto"));
    QFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(kept.join(QLatin1Char('\n')).toUtf8()) > 0;
}

// 20 views of the textured sphere, 640 x 480 with a 500 px focal length (65 degrees across).
bool renderViews(const QTemporaryDir& dir, QString& out)
{
    PanoFixture f;
    for (int k = 0; k < 20; ++k) {
        const bool ring = k < 12;
        const double yaw = ring ? 30.0 * k : 45.0 * (k - 12) + 15.0;
        const double pitch = ring ? 0.0 : 45.0;
        const Camera c = rotscene::makeCamera(640, 480, 500.0,
                                              rotationFromYawPitchRoll(yaw * M_PI / 180.0, pitch * M_PI / 180.0, 0.0));
        const QString path = dir.filePath(QStringLiteral("v%1.jpg").arg(k, 2, 10, QLatin1Char('0')));
        if (!texsphere::view(c, 640, 480).save(path, "JPG", 95))
            return false;
        f.addPicture({path, 640, 480});
        f.pano->cameras[k] = c;
    }
    out = dir.filePath(QStringLiteral("views.pto"));
    return f.pano->ExportPanoTools(out);
}

const PictureSet& pictureSet(int index)
{
    static std::map<int, PictureSet> sets;
    auto found = sets.find(index);
    if (found != sets.end())
        return found->second;
    PictureSet s;
    s.dir = std::make_unique<QTemporaryDir>();
    const bool ok = index < 3 ? copySampleScript(QString::fromLatin1(kSetNames[index]), *s.dir, s.script)
                              : renderViews(*s.dir, s.script);
    if (!ok)
        s.error = QStringLiteral("the pictures of %1 could not be prepared").arg(QString::fromLatin1(kSetNames[index]));
    return sets.emplace(index, std::move(s)).first->second;
}

// Distance in picture j of the point pair under the cameras.
double misfit(const QVector<Camera>& cams, int i, int j, double x, double y, double X, double Y)
{
    double lon, lat, u, v;
    cams[i].imageToSphere(x, y, lon, lat);
    cams[j].sphereToImage(lon, lat, u, v, false);
    return std::hypot(u - X, v - Y);
}

void BM_GeometryAnalysis(benchmark::State& state)
{
    const PictureSet& set = pictureSet(int(state.range(0)));
    state.SetLabel(kSetNames[state.range(0)]);
    pier::RecordList records;
    PanoDef pano(0);
    QString error = set.error;
    if (!error.isEmpty() || !pier::appendScript(set.script, pano, records, error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    pano.rigStitching = true;
    OptimizePanorama o(&pano);
    o.cameras = pano.cameras;
    o.runOptions.cbpThreshold = 2.0f;
    for (auto _ : state) {
        o.links.clear();
        o.linkPointCounts.clear();
        o.geometryAnalysis(2);
    }
    const int n = pano.pictures.size();
    int points = 0, fitting = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const PanoLink l = o.links.valueCopy(i, j);
            if (o.linkPointCounts.valueCopy(i, j) <= 0)
                continue;
            for (int k = 0; k < l.pointCount(); ++k) {
                ++points;
                fitting += misfit(o.cameras, i, j, l.points1.at(1, k), l.points1.at(0, k), l.points2.at(1, k),
                                  l.points2.at(0, k)) < 2.0;
            }
        }
    state.counters["points"] = points;
    state.counters["fit2px"] = fitting;
    pano.pictures.clear();
}
BENCHMARK(BM_GeometryAnalysis)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpfindPrealigned(benchmark::State& state)
{
    const PictureSet& set = pictureSet(int(state.range(0)));
    state.SetLabel(kSetNames[state.range(0)]);
    pier::RecordList records;
    PanoDef pano(0);
    QString error = set.error;
    if (!error.isEmpty() || !pier::appendScript(set.script, pano, records, error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    const QString out = set.dir->filePath(QStringLiteral("cpfind.pto"));
    for (auto _ : state) {
        if (!bench::runTool(QStringLiteral("cpfind"), {QStringLiteral("--prealigned"), QStringLiteral("-o"), out, set.script},
                            error)) {
            state.SkipWithError(error.toUtf8().constData());
            pano.pictures.clear();
            return;
        }
    }
    PanoToolsReader reader;
    if (!reader.Read(out) || reader.imageFiles.size() != pano.pictures.size()) {
        state.SkipWithError("cpfind's result could not be read");
        pano.pictures.clear();
        return;
    }
    int points = 0, fitting = 0;
    for (const auto& entry : reader.controlPointGrid) {
        const int i = int(entry.first.first), j = int(entry.first.second);
        if (i < 0 || j < 0 || i >= pano.cameras.size() || j >= pano.cameras.size())
            continue;
        for (const PanoToolsControlPoint& p : entry.second) {
            ++points;
            fitting += misfit(pano.cameras, i, j, p.x, p.y, p.X, p.Y) < 2.0;
        }
    }
    state.counters["points"] = points;
    state.counters["fit2px"] = fitting;
    pano.pictures.clear();
}
BENCHMARK(BM_CpfindPrealigned)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
