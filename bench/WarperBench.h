#pragma once
// Set-up shared by the warper benchmarks.

#include "KernelContext.h"
#include "ZPoolMemManager.h"

#include <QtGlobal>

#include <omp.h>

#include <algorithm>

namespace bench {

// At most 8 threads, or ZEVRA_BENCH_THREADS.
inline int warperThreads()
{
    const int asked = qEnvironmentVariableIntValue("ZEVRA_BENCH_THREADS");
    return asked > 0 ? asked : std::min(8, omp_get_num_procs());
}

// The image pool and the render's thread count, once per process.
inline void setUpWarper()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ZPoolMemManager::instance()->create(640, warperThreads(), 0);
    parallelThreads = warperThreads();
}

} // namespace bench
