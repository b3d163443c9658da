#pragma once
// Common base of the algorithms that merge the warped pieces of a render into one output image
// (linear, multiband and maximum-weight blending) or into seams between them.
//
// One calling shape for all of them: construct on the stack with the algorithm's own arguments
// followed by the caller's abort flag and mutex, connect progressStep(), size a progress stage
// with nbSteps(), call run() once, destroy. The base alone declares a meta-object, so every
// algorithm reports the class name "ZICRenderAlgorithm" and is connected through its signal.

#include "render/RenderBuffers.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICWeightMaps.h"
#include "ZOmp.h"

#include <QObject>

#include <atomic>

class QMutex;

class ZICRenderAlgorithm : public QObject
{
    Q_OBJECT

public:
    // abortFlag may be set by the caller from any thread to abandon the work (null: never);
    // mutex is the render driver's, kept for the algorithms that need it. Both stay the
    // caller's and must outlive run().
    ZICRenderAlgorithm(const std::atomic<bool>* abortFlag, QMutex* mutex);
    ~ZICRenderAlgorithm() override;

    // Number of progressStep() emissions of a full, uninterrupted run().
    virtual int nbSteps() = 0;
    // The work, synchronously on the calling thread (parallel regions inside). Errors leave as
    // ZException; a set abort flag ends it early without an error.
    virtual void run() = 0;

signals:
    // One step done; emitted from worker threads.
    void progressStep();

protected:
    // Emits one step, then tells whether to go on (false once the abort flag is set).
    bool progress();
    bool aborted() const { return abortFlag && abortFlag->load(std::memory_order_relaxed); }

    // Shared counters of the row-progress rule of one parallel region: after each finished row
    // a worker counts it (k) and claims the next step while k > steps × rowsPerStep, so the
    // region emits exactly min(rows, 100) steps whatever the number of threads.
    struct RowProgress
    {
        std::atomic<int> rowsDone{0};
        std::atomic<int> stepsDone{0};
    };
    void rowFinished(RowProgress& counters, float rowsPerStep, int steps);

    // min(rows, 100), with rowsPerStep = rows / steps in single precision (1 for no rows).
    static int rowSteps(int rows, float& rowsPerStep);

    // Runs rowFn(row, y, scratch) over the output rows 0 .. H-1 in parallel, where row holds the
    // pieces that cover output row y (rows without any are skipped) and scratch is the calling
    // thread's `scratchCount` floats. Rows not yet started are abandoned once the abort flag is
    // set; every finished row counts toward the region's `steps` progress steps. The first
    // error of a row leaves the call as a ZException once the region has ended.
    template <class RowFn>
    void forEachPieceRow(const RenderBuffersList& pieces, int H, int scratchCount, float rowsPerStep,
                         int steps, RowFn&& rowFn)
    {
        const int threads = zic::regionThreads();
        ThreadBuffers buffers(scratchCount, threads);
        buffers.allocate();
        RowProgress counters;
        ZOmpErrorCapture errors("run");
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int y = 0; y < H; ++y) {
            if (aborted())
                continue;
            errors.run([&] {
                const RenderBuffersList row = PiecesAtRow(pieces, y);
                if (!row.isEmpty())
                    rowFn(row, y, buffers.local());
                rowFinished(counters, rowsPerStep, steps);
            });
        }
        buffers.release();
        errors.rethrow();
    }

    const std::atomic<bool>* abortFlag;
    QMutex* mutex;
};
