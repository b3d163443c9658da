// Discovery of a camera card holding 100 one-second clips (mount table, DCIM search, clip
// folders, one probe per clip) beside running `ffprobe -v error -show_streams` on the same
// files. The counter "ratio" is our time over ffprobe's.

#include "import/CameraMedia.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

struct Card
{
    Card()
    {
        const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x90:rate=30"), QStringLiteral("-t"),
                           QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
        const QString folder = dir.filePath(QStringLiteral("card/DCIM/100VEXAN"));
        QDir().mkpath(folder);
        for (int i = 1; i <= 100; ++i) {
            const QString name = i % 2 ? QStringLiteral("VEXN%1.MP4").arg(i, 4, 10, QLatin1Char('0'))
                                       : QStringLiteral("VX01%1.MP4").arg(i - 1, 4, 10, QLatin1Char('0'));
            const QString path = folder + QLatin1Char('/') + name;
            QFile::copy(clip, path);
            files << path;
        }
        QFile table(dir.filePath(QStringLiteral("mtab")));
        table.open(QIODevice::WriteOnly);
        table.write("/dev/sdx " + QFile::encodeName(dir.filePath(QStringLiteral("card"))) + " vfat rw 0 0\n");
        table.close();
        setMountTablePath(table.fileName());
    }
    ~Card() { setMountTablePath(QString()); }

    QTemporaryDir dir;
    QStringList files;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void DiscoveryBesideFfprobe(benchmark::State& state)
{
    Card card;
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        CameraMediaList list;
        list.scan({});
        if (list.count() != 100)
            state.SkipWithError("the card's clips were not all found");
        const auto t1 = std::chrono::steady_clock::now();
        for (const QString& file : card.files) {
            QProcess probe;
            probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                    QStringLiteral("-show_streams"), file});
            probe.waitForFinished(-1);
            benchmark::DoNotOptimize(probe.readAllStandardOutput());
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
    }
    state.counters["ours_ms"] = benchmark::Counter(1000.0 * ours / double(state.iterations()));
    state.counters["ffprobe_ms"] = benchmark::Counter(1000.0 * theirs / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / theirs);
}
BENCHMARK(DiscoveryBesideFfprobe)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
