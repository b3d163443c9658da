// The panorama finder's feature stage (keypoints of every picture, then one k-d tree over the
// group) on the eleven sample photographs and on 20 views rendered from a textured sphere by known
// cameras, beside Hugin's cpfind on the same pictures at full scale with the same thread count.
// Counters: candidate points, and the points that fit the known cameras to 3 px ("fit": the pier
// script's cameras for the photographs, the rendering cameras for the rendered views). cpfind
// validates its matches with RANSAC, the feature stage hands unvalidated candidates on to pair
// validation: compare the fitting points.

#include "commands/GroupDef.h"
#include "detection/FindPanorama.h"
#include "KernelContext.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/TexturedSphere.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>

namespace {

QStringList photos()
{
    QStringList files;
    for (const char* set : {"pier", "hill", "ledge", "uttower"}) {
        QDir dir(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(set));
        for (const QString& name : dir.entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
            files << dir.filePath(name);
    }
    return files;
}

struct Scene
{
    pier::RecordList records;
    PanoDef pano{0};
    QTemporaryDir dir;
    std::vector<ImageDef*> pictures; // the pictures with known cameras first
    std::vector<Camera> known;       // cameras of the first pictures
    bool ok = false;

    // Whether a point pair of pictures (a, b) fits their known cameras to 3 px.
    int fits(int a, int b, double xa, double ya, double xb, double yb) const
    {
        if (a < 0 || b < 0 || a == b || a >= int(known.size()) || b >= int(known.size()))
            return 0;
        double lon, lat, x, y;
        known[std::size_t(a)].imageToSphere(xa, ya, lon, lat);
        known[std::size_t(b)].sphereToImage(lon, lat, x, y, false);
        return std::hypot(x - xb, y - yb) < 3.0 ? 1 : 0;
    }
};

// The eleven photographs: pier's three first (the script's cameras), then the rest.
Scene& photoScene()
{
    static Scene s;
    static const bool built = [] {
        QString error;
        if (!pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), 2000, 1000, s.pano, s.records, error))
            return false;
        for (int i = 0; i < 3; ++i) {
            s.pano.cameras[i].updateFullResolution();
            s.known.push_back(s.pano.cameras[i]);
            s.pictures.push_back(s.pano.pictures[i].data());
        }
        const QStringList files = photos();
        for (int i = 3; i < files.size(); ++i) {
            const std::shared_ptr<ImageDef> p = ImageDef::hold(files[i], false);
            if (!p)
                return false;
            s.records.push_back(p);
            s.pictures.push_back(p.get());
        }
        return s.ok = s.pictures.size() == 11;
    }();
    (void)built;
    return s;
}

// Twenty 800 x 600 pinhole views of the textured sphere, 60 degrees wide, in two rows of ten
// 36 degrees apart (the rows 30 degrees apart and offset by half a step).
Scene& renderedScene()
{
    static Scene s;
    static const bool built = [] {
        const int W = 800, H = 600;
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < 10; ++k) {
                Camera c = scenetest::rectilinear(W, H, 60, -180 + 36 * k + 18 * row, row ? -15 : 15);
                c.doKX = false;
                c.updateFullResolution();
                const QString path = s.dir.filePath(QStringLiteral("view%1.png").arg(s.known.size(), 2, 10, QLatin1Char('0')));
                if (!texsphere::view(c, W, H).save(path))
                    return false;
                const std::shared_ptr<ImageDef> p = ImageDef::hold(path, false);
                if (!p)
                    return false;
                s.records.push_back(p);
                s.pictures.push_back(p.get());
                s.known.push_back(c);
            }
        return s.ok = true;
    }();
    (void)built;
    return s;
}

void BM_FeatureStage(benchmark::State& state, Scene& (*scene)())
{
    const Scene& s = scene();
    const int n = int(s.pictures.size());
    if (!s.ok) {
        state.SkipWithError("pictures missing");
        return;
    }
    const int saved = parallelThreads;
    parallelThreads = int(state.range(0));
    int64_t points = 0, fit = 0;
    for (auto _ : state) {
        GroupDef group;
        group.datas.detection_quality = 1;
        FindPanorama finder(&group);
        finder.pictures = s.pictures;
        FindPanorama::TemplateGroup all;
        for (int i = 0; i < n; ++i)
            all.pictures << i;
        finder.templateGroups.push_back(all);
        if (finder.siftExtraction() != 0) {
            state.SkipWithError("feature stage failed");
            break;
        }
        state.PauseTiming();
        points = fit = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                const PanoLink link = finder.links.valueCopy(a, b);
                points += link.pointCount();
                for (int k = 0; k < link.pointCount(); ++k)
                    fit += s.fits(a, b, link.points1.at(1, k), link.points1.at(0, k), link.points2.at(1, k),
                                  link.points2.at(0, k));
            }
        state.ResumeTiming();
    }
    parallelThreads = saved;
    state.counters["points"] = double(points);
    state.counters["fit"] = double(fit);
}
BENCHMARK_CAPTURE(BM_FeatureStage, photos, photoScene)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FeatureStage, rendered, renderedScene)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cpfind(benchmark::State& state, Scene& (*scene)())
{
    const Scene& s = scene();
    const QString cpfind = QStandardPaths::findExecutable(QStringLiteral("cpfind"));
    if (!s.ok || cpfind.isEmpty()) {
        state.SkipWithError("cpfind or the pictures missing");
        return;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pto")), out = dir.filePath(QStringLiteral("out.pto"));
    {
        QFile f(in);
        f.open(QIODevice::WriteOnly);
        QTextStream t(&f);
        t << "p f2 w3000 h1500 v360 n\"TIFF\"\nm i0\n";
        for (const ImageDef* p : s.pictures)
            t << "i w" << p->width << " h" << p->height << " f0 v50 r0 p0 y0 n\"" << p->filePath << "\"\n";
    }
    int64_t points = 0, fit = 0;
    for (auto _ : state) {
        QProcess process;
        // cpfind takes its thread count from OpenMP's setting.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_NUM_THREADS"), QString::number(state.range(0)));
        process.setProcessEnvironment(env);
        process.start(cpfind, {QStringLiteral("--multirow"), QStringLiteral("--fullscale"), QStringLiteral("-o"), out, in});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("cpfind failed");
            break;
        }
        state.PauseTiming();
        points = fit = 0;
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cpfind wrote no project");
            break;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.startsWith("c "))
                continue;
            int a = -1, b = -1;
            double x = 0, y = 0, X = 0, Y = 0;
            for (const QByteArray& field : line.split(' ')) {
                if (field.size() < 2)
                    continue;
                const QByteArray v = field.mid(1);
                switch (field[0]) {
                case 'n': a = v.toInt(); break;
                case 'N': b = v.toInt(); break;
                case 'x': x = v.toDouble(); break;
                case 'y': y = v.toDouble(); break;
                case 'X': X = v.toDouble(); break;
                case 'Y': Y = v.toDouble(); break;
                default: break;
                }
            }
            ++points;
            fit += s.fits(a, b, x, y, X, Y);
        }
        state.ResumeTiming();
    }
    state.counters["points"] = double(points);
    state.counters["fit"] = double(fit);
}
BENCHMARK_CAPTURE(BM_Cpfind, photos, photoScene)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Cpfind, rendered, renderedScene)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
