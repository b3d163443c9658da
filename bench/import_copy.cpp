// Importing one large clip from a camera card as the import dialog does it: a FileCopier on its
// own thread copying in 8192-byte blocks through "<destination>.part", its progress signals
// delivered to the main thread's event loop (progress_signals counts those that arrived), beside
// `cp` copying the same file on the same disk. Wall time (UseRealTime) and bytes_per_second.
//
// The clip is 2 GB of non-repeating bytes written next to the benchmark executable (the build
// tree) and deleted at the end; ZEVRA_IMPORT_COPY_MB sets another size in megabytes.

#include "FileCopier.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_import_copy";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

qint64 clipBytes()
{
    const char* env = std::getenv("ZEVRA_IMPORT_COPY_MB");
    const qint64 mb = env ? std::atoll(env) : 2000;
    return (mb > 0 ? mb : 2000) * 1000 * 1000;
}

QString folder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/import_copy");
}

QString source()
{
    return folder() + QStringLiteral("/VEXN0001.MP4");
}

QString target()
{
    return folder() + QStringLiteral("/out/Cam1_100_0001.MP4");
}

// The clip, made once per run.
bool makeClip()
{
    static bool made = false;
    if (made)
        return true;
    QDir().mkpath(folder() + QStringLiteral("/out"));
    QFile f(source());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::mt19937_64 random(20240601u);
    std::vector<uint64_t> block(1 << 20); // 8 MiB
    for (qint64 written = 0; written < clipBytes();) {
        for (auto& v : block)
            v = random();
        const qint64 n = std::min<qint64>(qint64(block.size() * sizeof(uint64_t)), clipBytes() - written);
        if (f.write(reinterpret_cast<const char*>(block.data()), n) != n)
            return false;
        written += n;
    }
    made = f.flush();
    return made;
}

void removeTarget()
{
    QFile::remove(target());
    QFile::remove(target() + QStringLiteral(".part"));
}

void BM_ImportCopy(benchmark::State& state)
{
    QCoreApplication& app = application();
    if (!makeClip()) {
        state.SkipWithError("cannot write the clip");
        return;
    }
    int64_t deliveredSignals = 0;
    for (auto _ : state) {
        removeTarget();
        FileCopier job;
        int delivered = 0;
        bool ended = false;
        QObject::connect(&job, &FileTransfer::transferProgress, &app, [&delivered] { ++delivered; });
        QObject::connect(&job, &QThread::finished, &app, [&ended] { ended = true; });
        job.setFileList({{source(), target()}});
        job.start();
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // What the thread sent before it finished is in the queue by now.
        QCoreApplication::processEvents();
        deliveredSignals = delivered;
        if (QFile(target()).size() != clipBytes())
            state.SkipWithError("the copy is incomplete");
    }
    state.counters["progress_signals"] = double(deliveredSignals);
    state.SetBytesProcessed(state.iterations() * clipBytes());
    removeTarget();
}

void BM_CpCommand(benchmark::State& state)
{
    application();
    if (!makeClip()) {
        state.SkipWithError("cannot write the clip");
        return;
    }
    for (auto _ : state) {
        removeTarget();
        QProcess cp;
        cp.start(QStringLiteral("cp"), {source(), target()});
        if (!cp.waitForFinished(-1) || cp.exitCode() != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() * clipBytes());
    removeTarget();
}

// Runs last: the clip and its folder go.
void BM_ZCleanUp(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QDir(folder()).removeRecursively());
}

BENCHMARK(BM_ImportCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZCleanUp)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
