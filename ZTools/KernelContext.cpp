#include "KernelContext.h"

#include "ZAnalyticsManager.h"
#include "ZLog.h"
#include "ZMessageConnector.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QtGlobal>

#include <omp.h>

#include <cstdlib>

// Until the kernel context is started both counts follow the OpenMP runtime.
int parallelThreads = omp_get_num_procs();
int coreThreads = omp_get_num_procs();

namespace {

// Runs from the program's pre-initialisation array, before libgomp's own initialiser reads the
// environment: its threads then block at once when a region ends (the equivalent of a zero
// block time). The C library sets the program's own environment again before main, so the two
// variables are seen by the runtime only, not by child processes. The libraries are static, so
// this always lands in an executable (shared objects cannot carry a pre-initialisation array).
void setOpenMpWaitPolicy(int, char**, char**)
{
    setenv("OMP_WAIT_POLICY", "passive", 1);
    setenv("GOMP_SPINCOUNT", "0", 1);
}

__attribute__((section(".preinit_array"), used)) void (*const s_waitPolicyEntry)(int, char**, char**) =
    &setOpenMpWaitPolicy;

bool s_createdHere = false;
int s_references = 0;
ZMessageInterceptor** s_ownInterceptorSlot = nullptr;

} // namespace

KernelContext& kernelContext()
{
    static KernelContext context;
    return context;
}

void initKernelContext(KernelContext* adopt)
{
    if (s_createdHere) {
        ++s_references;
        return;
    }

    // The core library's resource bundle (translations) lives in a static library.
    Q_INIT_RESOURCE(ZTools);

    ZLog** logSlot = nullptr;
    ZCpuTopology** topologyCell = nullptr;
    ZMessageInterceptor** interceptorSlot = nullptr;
    if (adopt) {
        logSlot = ZLog::createInstance(adopt->log);
        topologyCell = ZSystemInfo::topologyInstance(adopt->cpuTopology);
        if (adopt->parallelThreads)
            parallelThreads = *adopt->parallelThreads;
        if (adopt->coreThreads)
            coreThreads = *adopt->coreThreads;
        ZPoolMemManager::instance(adopt->pool);
        ZTempFolderManager::instance(adopt->tempFolders);
        interceptorSlot = adopt->interceptor;
    } else {
        logSlot = ZLog::createInstance(nullptr);
        topologyCell = ZSystemInfo::topologyInstance(nullptr);
        omp_set_schedule(omp_sched_guided, 10);
        const int physical = ZSystemInfo::physicalCoreCount();
        coreThreads = physical;
        parallelThreads = physical * ZSystemInfo::coreRatio().first;
        ZPoolMemManager::instance(nullptr);
        ZTempFolderManager::instance(nullptr);
        s_ownInterceptorSlot = new ZMessageInterceptor*(nullptr);
        interceptorSlot = s_ownInterceptorSlot;
        s_createdHere = true;
        s_references = 1;
    }

    KernelContext& context = kernelContext();
    context.log = *logSlot;
    context.cpuTopology = topologyCell;
    context.parallelThreads = &parallelThreads;
    context.coreThreads = &coreThreads;
    context.interceptor = interceptorSlot;
    context.pool = ZPoolMemManager::instance();
    context.tempFolders = ZTempFolderManager::instance();
    context.analytics = ZAnalyticsManager::instance();
}

void releaseKernelContext()
{
    if (!s_createdHere)
        return;
    if (--s_references > 0)
        return;
    ZAnalyticsManager::destroyInstance();
    ZPoolMemManager::destroyInstance();
    ZTempFolderManager::destroyInstance();
    ZSystemInfo::destroyTopology();
    ZLog::destroyInstance();
    delete s_ownInterceptorSlot;
    s_ownInterceptorSlot = nullptr;
    s_createdHere = false;
    kernelContext() = KernelContext();
}
