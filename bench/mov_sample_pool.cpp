// Cutting a long 4K H.264 Annex-B stream into one sample per picture with the container
// library's sample pool, beside ffmpeg muxing the same stream into MP4 without re-encoding
// ("ffmpeg -i in.h264 -c copy out.mp4"). The stream is a two-second 4K clip encoded once with
// libx264 (access-unit delimiters on, a key frame a second) and repeated to the length given by
// ZEVRA_BENCH_POOL_MINUTES (default 10 minutes). The counter "ffmpeg_ratio" is ffmpeg's wall
// time over the pool's time per split.
#include "SamplePoolBuffer.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Vexan::MovParserLib;

namespace {

struct Stream
{
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    std::vector<uint8_t> bytes;
    double ffmpegSeconds = 0;
    QString error;
};

bool run(const QString& program, const QStringList& args, QString& error)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        error = QString::fromLocal8Bit(p.readAllStandardError()).right(400);
        return false;
    }
    return true;
}

const Stream& stream()
{
    static Stream s = [] {
        Stream out;
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty()) {
            out.error = QStringLiteral("ffmpeg not found");
            return out;
        }
        out.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zevra-pool-bench-XXXXXX"));
        const QString segment = out.dir->filePath(QStringLiteral("segment.h264"));
        if (!run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30", "-t", "2",
                          "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", "-x264-params", "aud=1:keyint=30",
                          "-f", "h264", segment},
                 out.error))
            return out;
        QFile f(segment);
        f.open(QIODevice::ReadOnly);
        const QByteArray one = f.readAll();
        const char* env = std::getenv("ZEVRA_BENCH_POOL_MINUTES");
        const int minutes = env && std::atoi(env) > 0 ? std::atoi(env) : 10;
        const int copies = minutes * 30;
        out.bytes.resize(size_t(one.size()) * size_t(copies));
        for (int i = 0; i < copies; ++i)
            std::memcpy(out.bytes.data() + size_t(i) * size_t(one.size()), one.constData(), size_t(one.size()));
        out.path = out.dir->filePath(QStringLiteral("in.h264"));
        QFile whole(out.path);
        whole.open(QIODevice::WriteOnly);
        whole.write(reinterpret_cast<const char*>(out.bytes.data()), qint64(out.bytes.size()));
        whole.close();
        QElapsedTimer timer;
        timer.start();
        if (!run(ffmpeg, {"-v", "error", "-y", "-f", "h264", "-framerate", "30", "-i", out.path, "-c", "copy",
                          out.dir->filePath(QStringLiteral("out.mp4"))},
                 out.error))
            return out;
        out.ffmpegSeconds = double(timer.nsecsElapsed()) * 1e-9;
        return out;
    }();
    return s;
}

void BM_PoolSplitAnnexB4K(benchmark::State& state)
{
    const Stream& s = stream();
    if (!s.error.isEmpty() || s.bytes.empty()) {
        state.SkipWithError(s.error.toLocal8Bit().constData());
        return;
    }
    std::vector<uint8_t> work(s.bytes.size());
    double seconds = 0;
    uint64_t samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), s.bytes.data(), work.size()); // the split rewrites in place
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        SamplePoolBuffer pool;
        pool.Init(work.size(), work.data());
        samples = pool.GetSampleCount();
        SampleBuffer* sample = nullptr;
        while (pool.PopFront(&sample))
            delete sample;
        seconds += double(timer.nsecsElapsed()) * 1e-9;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
    state.counters["samples"] = double(samples);
    state.counters["ffmpeg_copy_s"] = s.ffmpegSeconds;
    state.counters["ffmpeg_ratio"] = s.ffmpegSeconds / (seconds / double(state.iterations()));
}
BENCHMARK(BM_PoolSplitAnnexB4K)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
