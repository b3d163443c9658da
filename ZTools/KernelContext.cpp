#include "KernelContext.h"

#include "analytics/ZAnalyticsManager.h"
#include "ZLog.h"
#include "ZMessageConnector.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QtGlobal>

#include <omp.h>

#include <cstdlib>
#include <cstring>

// Until the kernel context is started both counts follow the OpenMP runtime.
int parallelThreads = omp_get_num_procs();
int coreThreads = omp_get_num_procs();
int processingThreadCount = 1;

namespace {

// The OpenMP runtime reads its wait policy once, from its own initialiser, and the C library's
// initialiser (which runs after the program's pre-initialisation array but before every other
// shared library) resets the environment to the array the program was started with: a
// variable added there with setenv is gone again by the time the runtime looks. So the
// pre-initialisation entry lends one slot of that very array to "OMP_WAIT_POLICY=passive"
// (a passive policy also means a spin count of zero unless GOMP_SPINCOUNT says otherwise), and
// the program's first constructor, which runs after every shared library has initialised,
// gives the slot back. The program's own environment (what main and child processes see) is
// never changed. A wait policy the user set is kept as it is. The slot lent is the shell's
// "_" entry where there is one, else the last entry that no OpenMP, BLAS or loader setting
// uses; only the initialisers of shared libraries can miss it in the meantime. An empty
// environment has no slot to lend and keeps the runtime's default. The libraries are static,
// so this always lands in an executable (shared objects cannot carry these arrays).
char** s_lentSlot = nullptr;
char* s_lentEntry = nullptr;
char s_passiveEntry[] = "OMP_WAIT_POLICY=passive";

bool hasPrefix(const char* entry, const char* prefix)
{
    return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

// Whether an entry may be hidden from the shared libraries' initialisers for a moment.
bool lendable(const char* entry)
{
    static const char* const kept[] = {"OMP_", "GOMP_", "KMP_", "OPENBLAS_", "GOTO_", "BLIS_", "MKL_", "TBB_",
                                       "LD_",  "MALLOC_", "GLIBC_", "LANG", "LC_", "PATH=", "HOME="};
    for (const char* prefix : kept)
        if (hasPrefix(entry, prefix))
            return false;
    return std::strchr(entry, '=') != nullptr;
}

void lendWaitPolicySlot(int, char**, char** envp)
{
    if (!envp)
        return;
    char** candidate = nullptr;
    for (char** e = envp; *e; ++e) {
        if (hasPrefix(*e, "OMP_WAIT_POLICY="))
            return;
        if (hasPrefix(*e, "_="))
            candidate = e;
        else if (lendable(*e) && !(candidate && hasPrefix(*candidate, "_=")))
            candidate = e;
    }
    if (!candidate)
        return;
    s_lentSlot = candidate;
    s_lentEntry = *candidate;
    *candidate = s_passiveEntry;
}

__attribute__((section(".preinit_array"), used)) void (*const s_waitPolicyEntry)(int, char**, char**) =
    &lendWaitPolicySlot;

__attribute__((constructor(101))) void returnWaitPolicySlot()
{
    if (s_lentSlot) {
        *s_lentSlot = s_lentEntry;
        s_lentSlot = nullptr;
    }
}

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
