// Share of the seam stage in final renders of the bundled pier photographs (three JPEGs and
// their panorama script) to equirectangular TIFFs of 4000 x 2000 and a larger 8000 x 4000
// panorama, graph-cut seams and multi-band blending on 8 threads, the pool large enough that
// nothing swaps. Counters: seams_s (the cut stage of both passes), total_s and seam_share.

#include "KernelContext.h"
#include "render/RenderFinalZic.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include "kernel/tests/PierProject.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

void BM_RenderPierSeamShare(benchmark::State& state)
{
    const int W = int(state.range(0)), H = W / 2;
    const int savedThreads = parallelThreads;
    parallelThreads = 8;
    initImageIO(nullptr);
    ZPoolMemManager::instance()->create(2048, parallelThreads, 0);
    QTemporaryDir swap, out;
    ZTempFolderManager::instance()->setRoots({swap.path()});
    double seams = 0.0, total = 0.0;
    for (auto _ : state) {
        PanoDef pano(0);
        pier::RecordList records;
        QString error;
        if (!pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), W, H, pano, records, error)) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        pier::setTiffRender(pano, out.path());
        RenderFinalZic renderer(true);
        QElapsedTimer clock;
        clock.start();
        const int result = renderer.render(&pano);
        total = clock.nsecsElapsed() / 1e9;
        seams = pano.benchmark[PanoDef::RenderCutting] / 1000.0;
        state.SetIterationTime(total);
        pano.pictures.clear();
        QFile::remove(QDir(out.path()).filePath(QStringLiteral("pier.tif")));
        if (result != 0) {
            state.SkipWithError("render failed");
            break;
        }
    }
    state.counters["seams_s"] = seams;
    state.counters["total_s"] = total;
    state.counters["seam_share"] = total > 0 ? seams / total : 0.0;
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
    exitImageIO();
    parallelThreads = savedThreads;
}

BENCHMARK(BM_RenderPierSeamShare)->Arg(4000)->Arg(8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
