#include "KernelContext.h"

#include <omp.h>

// Until the kernel context is started both counts follow the OpenMP runtime.
int parallelThreads = omp_get_num_procs();
int coreThreads = omp_get_num_procs();

KernelContext& kernelContext()
{
    static KernelContext context;
    return context;
}
