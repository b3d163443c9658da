#include "blend/ZICRenderAlgorithm.h"

#include <algorithm>

ZICRenderAlgorithm::ZICRenderAlgorithm(const std::atomic<bool>* abortFlag, QMutex* mutex)
    : QObject(nullptr), abortFlag(abortFlag), mutex(mutex)
{
}

ZICRenderAlgorithm::~ZICRenderAlgorithm() = default;

bool ZICRenderAlgorithm::progress()
{
    emit progressStep();
    return !aborted();
}

void ZICRenderAlgorithm::rowFinished(RowProgress& counters, float rowsPerStep, int steps)
{
    const int k = counters.rowsDone.fetch_add(1, std::memory_order_relaxed) + 1;
    int s = counters.stepsDone.load(std::memory_order_relaxed);
    // A thread whose row finished late may have to claim more than one step; each step number
    // is claimed by exactly one thread.
    while (s < steps && float(k) > float(s) * rowsPerStep) {
        if (counters.stepsDone.compare_exchange_weak(s, s + 1, std::memory_order_relaxed)) {
            emit progressStep();
            s = s + 1;
        }
    }
}

int ZICRenderAlgorithm::rowSteps(int rows, float& rowsPerStep)
{
    const int steps = std::max(0, std::min(rows, 100));
    rowsPerStep = steps > 0 ? float(rows) / float(steps) : 1.0f;
    return steps;
}
