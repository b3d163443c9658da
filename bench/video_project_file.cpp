// Saving and loading a large video project file: 6 videos with 100 000 frames of motion and
// exposure each, plus an RMS matches cache of 1000 frames x 15 links x 30 matches. Beside it,
// when python3 is installed, python's xml.etree and base64 parsing the same file and decoding
// its blocks (run as a child process; its start-up is part of the time).

#include "project/PanoVideoDef.h"
#include "VideoKernel.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// Builds one large project in memory, writes it to a temporary directory and times saving it and
// reading it back. The document is made once, on the first call of fixture(), and the benchmarks
// share it. Saving goes to a second file, so the one that the load and Python benchmarks read
// stays as the fixture wrote it. Throughput is the file's size on disk times the iterations.
constexpr int videoCount = 6;
constexpr int frameCount = 100000;

struct Fixture
{
    Fixture()
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        // The probe has to be in place before setVideos(): the files cam0.mp4 to cam5.mp4 named
        // below are never created, so there is nothing on disk to read their properties from.
        PanoVideoDef::setVideoProbe([](const QString&) {
            VideoFileInfo i;
            i.frameRate = 30.0;
            i.width = 1920;
            i.height = 1080;
            i.frameCount = frameCount;
            i.duration = quint64(frameCount) * 1000 / 30;
            return i;
        });
        QStringList videos;
        for (int v = 0; v < videoCount; ++v)
            videos << dir.filePath(QStringLiteral("cam%1.mp4").arg(v));
        doc.setVideos(videos);
        for (PanoVideoDef::VideoEntry& e : doc.videoSet.videos) {
            for (qint64 f = 0; f < frameCount; ++f) {
                // Taking cos(a) and sin(a) gives each quaternion unit length, and the slowly
                // growing angle gives neighbouring frames different values; the last frame has a =
                // 9.9999.
                const double a = 1e-4 * double(f);
                e.motion.insert(f, ZQuaternion(std::cos(a), std::sin(a), 0.0, 0.0));
                e.exposure.insert(f, 1.0 + 1e-6 * double(f));
            }
        }
        for (int i = 0; i < 15; ++i)
            doc.rmsMatchesCache.links.append({i % videoCount, (i + 1) % videoCount});
        // The lists of links, counts and results all have 15 entries, and each count of 30 equals
        // the number of columns filled in points1 and points2. Change them together.
        QVector<int> counts(15, 30);
        QVector<RmsLinkMatches> results(15);
        for (RmsLinkMatches& r : results) {
            r.points1.resize(2, 30);
            r.points2.resize(2, 30);
            for (int k = 0; k < 30; ++k) {
                r.points1.at(0, k) = 10.0 + k;
                r.points1.at(1, k) = 20.5 + k;
                r.points2.at(0, k) = 30.25 + k;
                r.points2.at(1, k) = 40.0 + k;
            }
        }
        for (int f = 0; f < 1000; ++f)
            doc.rmsMatchesCache.addFrame(f * 30, counts, results);
        file = dir.filePath(QStringLiteral("large.vvpj"));
        doc.saveProject(file);
    }

    // Declared first, so it is destroyed last; its destructor removes the directory with the files
    // written there.
    QTemporaryDir dir;
    PanoVideoDef doc;
    QString file;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_SaveProject(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString target = f.dir.filePath(QStringLiteral("saved.vvpj"));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.doc.saveProject(target));
    state.SetBytesProcessed(state.iterations() * QFile(target).size());
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadProject(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Constructed inside the loop, so each load starts from a new document; its construction
        // and destruction are timed too.
        PanoVideoDef loaded;
        benchmark::DoNotOptimize(loaded.loadProject(f.file));
    }
    state.SetBytesProcessed(state.iterations() * QFile(f.file).size());
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonEtreeBase64(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        state.SkipWithError("python3 is not installed");
        return;
    }
    const QString script = f.dir.filePath(QStringLiteral("parse.py"));
    {
        // The inner scope closes the file, which flushes the script to disk before python is
        // started.
        QFile s(script);
        s.open(QIODevice::WriteOnly);
        // Motion records take 40 bytes, a big-endian 64-bit integer and four doubles (8 + 4 * 8);
        // curve records take 16 (8 + 8). If the project file's block layout changes, these sizes
        // and formats must follow.
        s.write("import base64, struct, sys\n"
                "import xml.etree.ElementTree as ET\n"
                "root = ET.parse(sys.argv[1]).getroot()\n"
                "n = 0\n"
                "for e in root.iter('video'):\n"
                "    for k in ('motion', 'curve'):\n"
                "        if k in e.attrib:\n"
                "            b = base64.b64decode(e.get(k))\n"
                "            size = 40 if k == 'motion' else 16\n"
                "            n += sum(1 for _ in struct.iter_unpack('>q4d' if size == 40 else '>qd', b))\n"
                "for link in root.iter('match'):\n"
                "    n += 1\n");
    }
    const QByteArray command = (python + QLatin1Char(' ') + script + QLatin1Char(' ') + f.file).toLocal8Bit();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.constData()));
    state.SetBytesProcessed(state.iterations() * QFile(f.file).size());
}
BENCHMARK(BM_PythonEtreeBase64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
