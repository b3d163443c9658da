// The panorama finder's feature stage (keypoints of every picture, then one k-d tree over the
// group) on the eleven sample photographs, beside Hugin's cpfind on the same pictures at full
// scale with the same thread count. Counters: candidate points, and the pier points that fit the
// pier script's cameras to 3 px ("pier_fit"). cpfind validates its matches with RANSAC, the
// feature stage hands unvalidated candidates on to pair validation: compare the fitting points.

#include "commands/GroupDef.h"
#include "detection/FindPanorama.h"
#include "KernelContext.h"
#include "kernel/tests/PierProject.h"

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
    std::vector<ImageDef*> pictures;  // pier's three first (the script's cameras), then the rest
    bool ok = false;

    Scene()
    {
        QString error;
        if (!pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), 2000, 1000, pano, records, error))
            return;
        for (int i = 0; i < 3; ++i) {
            pano.cameras[i].updateFullResolution();
            pictures.push_back(pano.pictures[i].data());
        }
        const QStringList files = photos();
        for (int i = 3; i < files.size(); ++i) {
            ImageDef* p = nullptr;
            if (!ImageDef::fromPath(files[i], p, false) || !p)
                return;
            records.emplace_back(p);
            pictures.push_back(p);
        }
        ok = pictures.size() == 11;
    }

    // Points of pier pairs (a, b) whose positions fit the script's cameras to 3 px.
    int pierFit(int a, int b, double xa, double ya, double xb, double yb) const
    {
        double lon, lat, x, y;
        pano.cameras[a].imageToSphere(xa, ya, lon, lat);
        pano.cameras[b].sphereToImage(lon, lat, x, y, false);
        return std::hypot(x - xb, y - yb) < 3.0 ? 1 : 0;
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_FeatureStage(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("sample photographs missing");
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
        for (int i = 0; i < 11; ++i)
            all.pictures << i;
        finder.templateGroups.push_back(all);
        if (finder.siftExtraction() != 0) {
            state.SkipWithError("feature stage failed");
            break;
        }
        state.PauseTiming();
        points = fit = 0;
        for (int a = 0; a < 11; ++a)
            for (int b = 0; b < 11; ++b) {
                const PanoLink link = finder.links.valueCopy(a, b);
                points += link.pointCount();
                if (a < 3 && b < 3 && a != b)
                    for (int k = 0; k < link.pointCount(); ++k)
                        fit += s.pierFit(a, b, link.points1.at(1, k), link.points1.at(0, k), link.points2.at(1, k),
                                         link.points2.at(0, k));
            }
        state.ResumeTiming();
    }
    parallelThreads = saved;
    state.counters["points"] = double(points);
    state.counters["pier_fit"] = double(fit);
}
BENCHMARK(BM_FeatureStage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cpfind(benchmark::State& state)
{
    Scene& s = scene();
    const QString cpfind = QStandardPaths::findExecutable(QStringLiteral("cpfind"));
    if (!s.ok || cpfind.isEmpty()) {
        state.SkipWithError("cpfind or the sample photographs missing");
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
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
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
            if (a >= 0 && a < 3 && b >= 0 && b < 3)
                fit += s.pierFit(a, b, x, y, X, Y);
        }
        state.ResumeTiming();
    }
    state.counters["points"] = double(points);
    state.counters["pier_fit"] = double(fit);
}
BENCHMARK(BM_Cpfind)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
