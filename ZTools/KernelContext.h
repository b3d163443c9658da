#pragma once
// The process-wide services shared by the panorama kernel, the image library and the video
// kernel, published in one record so that a host module can hand its own services over.

class ZLog;
class ZPoolMemManager;
class ZTempFolderManager;
class ZMessageInterceptor;
class ZAnalyticsManager;
struct ZCpuTopology;

struct KernelContext
{
    ZLog* log = nullptr;
    ZCpuTopology** cpuTopology = nullptr;      // cell holding the CPU-topology record
    ZPoolMemManager* pool = nullptr;
    ZTempFolderManager* tempFolders = nullptr;
    ZMessageInterceptor** interceptor = nullptr; // the message interceptor slot
    int* parallelThreads = nullptr;
    int* coreThreads = nullptr;
    ZAnalyticsManager* analytics = nullptr;
};

// The process-wide record (all fields empty until initKernelContext).
KernelContext& kernelContext();

// Starts the kernel context. Without a record to adopt it creates the services (log, CPU
// topology, pool, temporary folders, interceptor slot, thread counts), configures the OpenMP
// runtime (guided run-time schedule with chunk 10) and takes one reference; later calls while
// it is created here only take another reference. With a record it adopts the host's services,
// and releasing never tears them down. The analytics manager is always the process's own.
//
// OpenMP worker threads sleep as soon as a region ends instead of spinning: the runtime reads
// its wait policy once, when it is loaded, so every program linking this library hands it
// OMP_WAIT_POLICY=passive (a zero spin count) while the shared libraries initialise, without
// changing the program's own environment. A wait policy or spin count the user set is kept.
void initKernelContext(KernelContext* adopt = nullptr);

// Drops one reference of a context created here; the last one destroys the analytics manager,
// the pool, the temporary folders, the CPU topology, the log and the interceptor slot, in that
// order, and empties the record. Does nothing for an adopted context.
void releaseKernelContext();

// Thread count of the compute regions (OpenMP num_threads of most parallel loops).
extern int parallelThreads;
// Thread count of the memory-bound regions (physical cores).
extern int coreThreads;
// Thread count of the numerical solvers (levelling and colour equalisation), logged by the final
// render: 1 until the application start-up sets it from its settings.
extern int processingThreadCount;
