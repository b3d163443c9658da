// The final renderer's stages beside the PanoTools peers on the same job: six 4000 x 3000 JPEGs
// cut by known rectilinear cameras from a textured equirectangular scene, stitched to an
// 8000 x 4000 equirectangular panorama with graph-cut seams and multi-band blending, spline36
// interpolation and 8 threads on both sides.
//
// Ours: one render to an 8-bit TIFF with the renderer's stage timers on: warp (set-up, reading
// and warping, both passes), seams (the cut stage of both passes: the reduced graph cut and its
// transfer to full size), blend (multi-band blending and the file write).
// Peers, on the PanoTools script our export writes for the same project (its panorama and
// interpolator lines set to this job): nona (warp: reads the JPEGs, writes one cropped TIFF per
// picture), enblend on nona's TIFFs (seams and blend), and enblend again with the seam masks of
// the first run loaded (blend alone, so seams = the difference). Counters *_ratio are ours over
// the peer's time (below 1: ours is faster). Without nona or enblend only our side runs. With
// ZEVRA_BENCH_KEEP set the pictures of both sides stay in the job's folder.

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "KernelContext.h"
#include "document/PanoDef.h"
#include "render/RenderFinalZic.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"
#include "ZTempFolderManager.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPictures = 6;
constexpr int kPictureWidth = 4000;
constexpr int kPictureHeight = 3000;
constexpr double kPictureFov = 75.0; // horizontal, degrees; 60-degree steps leave 15 of overlap
constexpr int kOutputWidth = 8000;
constexpr int kOutputHeight = 4000;
constexpr int kThreads = 8;
constexpr int kSpline36 = 5;          // our render_interpolation code
constexpr int kPanoToolsSpline36 = 2; // the "m" line's interpolator code
constexpr double kPi = 3.14159265358979323846;

// A scene textured at several scales: smooth colour fields and a fine pattern, so that the
// seams have detail to avoid and the JPEGs have detail to code.
void scene(double lon, double lat, double rgb[3])
{
    const double fine = 40.0 * std::sin(37.0 * lon) * std::sin(41.0 * lat);
    rgb[0] = 128.0 + 70.0 * std::sin(3.0 * lon) * std::cos(2.0 * lat) + fine;
    rgb[1] = 128.0 + 70.0 * std::cos(5.0 * lat + lon) - 0.5 * fine;
    rgb[2] = 128.0 + 60.0 * std::sin(2.0 * lon + 4.0 * lat) + 0.7 * std::sin(23.0 * lon + 17.0 * lat) * 40.0;
}

Camera rectilinear(double yawDeg)
{
    Camera c;
    c.cx = kPictureWidth / 2.0;
    c.cy = kPictureHeight / 2.0;
    c.f = (kPictureWidth / 2.0) / std::tan(kPictureFov * kPi / 360.0);
    c.radius = std::min(kPictureWidth, kPictureHeight) / 2.0;
    c.rotation = rotationFromYawPitchRoll(yawDeg * kPi / 180.0, 0.0, 0.0);
    c.updateGeometry(0);
    return c;
}

struct Releaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

// The pictures, the definition and the exported script, made once per run of the program.
struct Job
{
    QTemporaryDir dir;
    PanoDef pano{0};
    std::vector<std::unique_ptr<ImageDef, Releaser>> records;
    QString script;
    QString error;

    Job()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = pano.optimalWidth = kOutputWidth;
        pano.panoHeight = pano.optimalHeight = kOutputHeight;
        pano.projectFilename = dir.filePath(QStringLiteral("job.pano"));
        pano.renderFolderTpl = dir.path();
        pano.renderFilenameTpl = QStringLiteral("ours");
        pano.fileType = QStringLiteral("tif");
        pano.fileCompression = 1;
        pano.fileDepth = 8;
        pano.cutting = 1;
        pano.blendMode = 2;
        pano.interpolation = kSpline36;
        BlendedLayer layer;
        for (int i = 0; i < kPictures; ++i) {
            const Camera c = rectilinear(-180.0 + 360.0 * i / kPictures);
            QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
#pragma omp parallel for schedule(dynamic, 16) num_threads(kThreads)
            for (int y = 0; y < kPictureHeight; ++y) {
                uchar* line = picture.scanLine(y);
                for (int x = 0; x < kPictureWidth; ++x) {
                    double lon, lat, rgb[3];
                    c.imageToSphere(x, y, lon, lat);
                    scene(lon, lat, rgb);
                    for (int k = 0; k < 3; ++k)
                        line[3 * x + k] = uchar(std::clamp(rgb[k] + 0.5, 0.0, 255.0));
                }
            }
            const QString path = dir.filePath(QStringLiteral("cam%1.jpg").arg(i));
            if (!picture.save(path, "JPG", 95)) {
                error = QStringLiteral("cannot write ") + path;
                return;
            }
            ImageDef* record = nullptr;
            if (!ImageDef::fromPath(path, record, false) || !record) {
                error = QStringLiteral("cannot read ") + path;
                return;
            }
            records.emplace_back(record);
            pano.pictures.append(record);
            pano.cameras.append(c);
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        }
        pano.colors.resize(kPictures);
        pano.layers = {layer};
        exportScript();
    }
    ~Job() { pano.pictures.clear(); }

    // Our PanoTools export with the panorama line and the interpolator set to this job.
    void exportScript()
    {
        const QString exported = dir.filePath(QStringLiteral("export.pto"));
        QString why;
        if (!pano.ExportPanoTools(exported, true, &why)) {
            error = QStringLiteral("export failed: ") + why;
            return;
        }
        QFile in(exported);
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the exported script");
            return;
        }
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption),
                     QStringLiteral("p f2 w%1 h%2 v360 n\"TIFF_m c:NONE r:CROP\"").arg(kOutputWidth).arg(kOutputHeight));
        text.replace(QRegularExpression(QStringLiteral("^m .*$"), QRegularExpression::MultilineOption),
                     QStringLiteral("m i%1").arg(kPanoToolsSpline36));
        script = dir.filePath(QStringLiteral("job.pto"));
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0)
            error = QStringLiteral("cannot write the script");
    }
};

Job& job()
{
    static Job j;
    return j;
}

// Runs a peer program on kThreads threads; seconds of wall time, or -1 when it failed.
double runPeer(const QString& program, const QStringList& arguments, const QString& folder, QString& log)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_NUM_THREADS"), QString::number(kThreads));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return -1.0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    log = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? seconds : -1.0;
}

void BM_StagesBesideNonaEnblend(benchmark::State& state)
{
    parallelThreads = kThreads;
    initImageIO(nullptr);
    // Large enough that neither side swaps.
    ZPoolMemManager::instance()->create(2048, kThreads, 0);
    QTemporaryDir swap;
    ZTempFolderManager::instance()->setRoots({swap.path()});
    Job& j = job();
    if (!j.error.isEmpty()) {
        state.SkipWithError(j.error.toUtf8().constData());
        return;
    }
    const QString folder = j.dir.path();
    // ZEVRA_BENCH_KEEP set: every picture stays in the job's folder for a look.
    const bool keep = qEnvironmentVariableIsSet("ZEVRA_BENCH_KEEP");
    if (keep) {
        j.dir.setAutoRemove(false);
        std::fprintf(stderr, "pictures kept in %s\n", qPrintable(folder));
    }
    const bool peers = !QStandardPaths::findExecutable(QStringLiteral("nona")).isEmpty()
                       && !QStandardPaths::findExecutable(QStringLiteral("enblend")).isEmpty();

    double warp = 0, remap = 0, seams = 0, blend = 0, nona = 0, enblendAll = 0, enblendBlend = 0;
    for (auto _ : state) {
        RenderFinalZic renderer(true);
        QString message;
        QObject::connect(renderer.messageConnector(), &ZMessageConnector::errorMessage,
                         [&message](const QString& text) { message = text; });
        QElapsedTimer clock;
        clock.start();
        const int result = renderer.render(&j.pano);
        const double total = clock.nsecsElapsed() / 1e9;
        if (result != 0) {
            state.SkipWithError(("render failed: " + message).toUtf8().constData());
            return;
        }
        const qint64* ms = j.pano.benchmark;
        seams = ms[PanoDef::RenderCutting] / 1000.0;
        blend = (ms[PanoDef::RenderBlending] + ms[PanoDef::RenderSaving]) / 1000.0;
        warp = std::max(0.0, total - seams - blend);
        remap = ms[PanoDef::RenderWarping] / 1000.0;
        state.SetIterationTime(total);
        if (!keep)
            QFile::remove(QDir(folder).filePath(QStringLiteral("ours.tif")));

        if (!peers)
            continue;
        QString log;
        nona = runPeer(QStringLiteral("nona"), {QStringLiteral("-o"), QStringLiteral("nona"), j.script}, folder, log);
        if (nona < 0) {
            state.SkipWithError(("nona failed: " + log.right(400)).toUtf8().constData());
            return;
        }
        QStringList layers;
        for (int i = 0; i < kPictures; ++i) {
            const QString name = QStringLiteral("nona%1.tif").arg(i, 4, 10, QLatin1Char('0'));
            if (QFile::exists(QDir(folder).filePath(name)))
                layers << name;
        }
        const QStringList common = {QStringLiteral("--wrap=horizontal"), QStringLiteral("--compression=NONE"),
                                    QStringLiteral("--primary-seam-generator=graph-cut")};
        enblendAll = runPeer(QStringLiteral("enblend"),
                             common + QStringList{QStringLiteral("--save-masks=mask-%n.tif"), QStringLiteral("-o"),
                                                  QStringLiteral("enblend.tif")} + layers,
                             folder, log);
        if (enblendAll < 0) {
            state.SkipWithError(("enblend failed: " + log.right(400)).toUtf8().constData());
            return;
        }
        enblendBlend = runPeer(QStringLiteral("enblend"),
                               common + QStringList{QStringLiteral("--load-masks=mask-%n.tif"), QStringLiteral("-o"),
                                                    QStringLiteral("enblend2.tif")} + layers,
                               folder, log);
        if (enblendBlend < 0) {
            state.SkipWithError(("enblend (loaded masks) failed: " + log.right(400)).toUtf8().constData());
            return;
        }
        // The peers' pictures go; the JPEGs and the script stay for the next iteration.
        if (keep)
            continue;
        QDir outputs(folder);
        for (const QString& name : outputs.entryList({QStringLiteral("nona*.tif"), QStringLiteral("mask-*.tif"),
                                                      QStringLiteral("enblend*.tif")},
                                                     QDir::Files))
            outputs.remove(name);
    }
    state.counters["ours_warp_s"] = warp;
    state.counters["ours_remap_s"] = remap; // the warper's own share of warp (no reading, no set-up)
    state.counters["ours_seams_s"] = seams;
    state.counters["ours_blend_s"] = blend;
    if (peers) {
        const double enblendSeams = std::max(0.0, enblendAll - enblendBlend);
        state.counters["nona_s"] = nona;
        state.counters["enblend_seams_s"] = enblendSeams;
        state.counters["enblend_blend_s"] = enblendBlend;
        state.counters["warp_ratio"] = nona > 0 ? warp / nona : 0.0;
        state.counters["seams_ratio"] = enblendSeams > 0 ? seams / enblendSeams : 0.0;
        state.counters["blend_ratio"] = enblendBlend > 0 ? blend / enblendBlend : 0.0;
        state.counters["total_ratio"] = (warp + seams + blend) / (nona + enblendAll);
    }
    ZPoolMemManager::instance()->create(16, kThreads, 1);
    exitImageIO();
}

BENCHMARK(BM_StagesBesideNonaEnblend)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
