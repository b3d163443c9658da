// Final render of the pier photographs (three JPEGs and their panorama script) to an
// equirectangular TIFF of 30000 x 15000 pixels, graph-cut seams and multi-band blending,
// through a 1 GiB image pool on 8 threads. Reports the process's peak resident size, which
// must stay under 2 GiB: the pool bounds what the render keeps in memory, everything else is
// swapped to compressed temporary files. One render per run (the peak is the process's own, so
// this program holds no other benchmark).

#include "KernelContext.h"
#include "render/RenderFinalZic.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include "kernel/tests/PierProject.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_RenderPierPeakMemory(benchmark::State& state)
{
    const int W = int(state.range(0)), H = int(state.range(1)), poolMB = int(state.range(2));
    parallelThreads = 8;
    initImageIO(nullptr);
    ZPoolMemManager::instance()->create(poolMB, parallelThreads, 0);
    QTemporaryDir swap, out;
    ZTempFolderManager::instance()->setRoots({swap.path()});
    for (auto _ : state) {
        PanoDef pano(0);
        pier::RecordList records;
        QString error;
        if (!pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), W, H, pano, records, error)) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        pier::setTiffRender(pano, out.path(), 1);
        RenderFinalZic renderer(false);
        QString message;
        QObject::connect(renderer.messageConnector(), &ZMessageConnector::errorMessage,
                         [&message](const QString& text) { message = text; });
        const int result = renderer.render(&pano);
        pano.pictures.clear();
        QFile::remove(QDir(out.path()).filePath(QStringLiteral("pier.tif")));
        if (result != 0) {
            state.SkipWithError(("render failed: " + message).toUtf8().constData());
            break;
        }
    }
    const double peak = peakResidentMiB();
    state.counters["peak_rss_MiB"] = peak;
    state.counters["pool_MiB"] = poolMB;
    state.counters["Mpx"] = double(W) * H / 1e6;
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
    exitImageIO();
    if (peak > 2048.0)
        state.SkipWithError("peak resident size above 2 GiB");
}

BENCHMARK(BM_RenderPierPeakMemory)
    ->Args({30000, 15000, 1024})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
