// The coverage window of 200 pictures (a grid of 20 columns 10 degrees apart and 10 rows from
// -45 to +45 degrees, 1200 x 800 pixels at 40 degrees each) on an equirectangular output, beside
// Hugin's pano_modify --fov=AUTO on the same pictures written as a .pto by ExportPanoTools.
// Hugin's run is timed as a whole process (start-up and file reading included).
// Counters: hfov = the window's longitude span in degrees, hugin_hfov = the field of view
// Hugin chose, ratio = our time over Hugin's (goal: at most 1).

#include "kernel/tests/PanoDefFixture.h"

#include "OptimiserBench.h"

#include "camera/ZProjection.h"
#include "document/ImageCamera.h"
#include "document/PanoDef.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<PanoFixture> grid200()
{
    auto f = std::make_unique<PanoFixture>();
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 20; ++col) {
            ImageDef* p = f->addPicture({QStringLiteral("/bench/c%1_%2.jpg").arg(row).arg(col), 1200, 800});
            Camera& c = f->pano->cameras.back();
            ImageCamera::InitFromPicture(c, *p);
            c.f = c.cx / std::tan(20.0 * M_PI / 180.0);
            c.rotation = rotationFromYawPitchRoll((10.0 * col - 95.0) * M_PI / 180.0, (10.0 * row - 45.0) * M_PI / 180.0, 0.0);
            c.updateGeometry(0);
        }
    PanoDef& d = *f->pano;
    delete d.projectionObject;
    d.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    d.projection = ZProjection::EQUIRECT;
    d.panoWidth = 4000;
    d.panoHeight = 2000;
    return f;
}

// Hugin's automatic field of view of the script and the seconds its run took; a negative field
// of view with the reason in error when it failed.
double huginAutoFov(const QString& script, const QString& out, double& seconds, QString& error)
{
    QElapsedTimer timer;
    timer.start();
    if (!bench::runTool(QStringLiteral("pano_modify"), {QStringLiteral("--fov=AUTO"), QStringLiteral("-o"), out, script}, error))
        return -1.0;
    seconds = timer.nsecsElapsed() * 1e-9;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Hugin's result could not be read");
        return -1.0;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^p [^\\n]* v([0-9.]+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(file.readAll()));
    if (!m.hasMatch()) {
        error = QStringLiteral("Hugin's result has no field of view");
        return -1.0;
    }
    return m.captured(1).toDouble();
}

void BM_CoverageWindow(benchmark::State& state)
{
    const std::unique_ptr<PanoFixture> f = grid200();
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("grid.pto"));
    QString error;
    double huginSeconds = 0.0;
    double huginFov = -1.0;
    if (f->pano->ExportPanoTools(script, true, &error))
        huginFov = huginAutoFov(script, dir.filePath(QStringLiteral("auto.pto")), huginSeconds, error);
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        f->pano->CoverageWindow(x0, x1, y0, y1);
        benchmark::DoNotOptimize(x0);
        benchmark::DoNotOptimize(y1);
    }
    const double ours = timer.nsecsElapsed() * 1e-9 / double(state.iterations());
    state.counters["hfov"] = (x1 - x0) * 360.0;
    if (huginFov < 0.0) {
        state.SetLabel(error.toStdString());
        return;
    }
    state.counters["hugin_hfov"] = huginFov;
    state.counters["hugin_ms"] = huginSeconds * 1e3;
    state.counters["ratio"] = ours / huginSeconds;
}
BENCHMARK(BM_CoverageWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuginPanoModifyAutoFov(benchmark::State& state)
{
    const std::unique_ptr<PanoFixture> f = grid200();
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("grid.pto"));
    QString error;
    if (!f->pano->ExportPanoTools(script, true, &error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    double fov = -1.0, seconds = 0.0;
    for (auto _ : state) {
        fov = huginAutoFov(script, dir.filePath(QStringLiteral("auto.pto")), seconds, error);
        if (fov < 0.0) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
    }
    state.counters["hugin_hfov"] = fov;
}
BENCHMARK(BM_HuginPanoModifyAutoFov)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
