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

// Thread count of the compute regions (OpenMP num_threads of most parallel loops).
extern int parallelThreads;
// Thread count of the memory-bound regions (physical cores).
extern int coreThreads;
