#pragma once
// Processor topology enumeration.
//
// Offers the number of processor cores and of logical processors that the calling process may
// run on, and the processor brand string. Cores are read from the kernel's topology files
// (<root>/cpuN/topology/{physical_package_id,die_id,core_id}) of the logical processors in the
// process's affinity mask; the brand string comes from the CPUID brand-string leaves.
// A count that cannot be determined is 0.

#include <string>
#include <vector>

struct ZCpuTopology
{
    int physicalCores = 0;      // distinct cores among the processors the process may use
    int logicalProcessors = 0;  // processors in the process's affinity mask
    std::string brand;          // processor brand string, empty when unavailable
};

// Enumerates the running machine; the record belongs to the caller and is freed with
// zCpuTopologyFree. Never returns null.
ZCpuTopology* zCpuTopologyEnumerate();

// Enumeration from a topology tree under `cpuRoot` (normally "/sys/devices/system/cpu") for the
// given logical processor numbers. physicalCores is 0 when a processor's topology files cannot
// be read. The brand string is left empty.
ZCpuTopology zCpuTopologyFromTree(const std::string& cpuRoot, const std::vector<int>& cpus);

// The logical processors of the calling process's affinity mask, in increasing order (empty
// when the mask cannot be read).
std::vector<int> zCpuAffinityProcessors();

// The 48-character CPUID brand string up to its first NUL; empty when the processor has none.
std::string zCpuBrandString();

void zCpuTopologyFree(ZCpuTopology* topology);
