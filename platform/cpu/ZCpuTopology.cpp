/*
 * Counts cores by collecting distinct package, die and core numbers for the processors in the
 * affinity mask, and reads the brand through CPUID. zCpuTopologyEnumerate joins these steps into
 * one heap record, which zCpuTopologyFree deletes.
 */
#include "ZCpuTopology.h"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Reads one small non-negative decimal number from a sysfs file; -1 when absent or unreadable.
int readNumber(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return -1;
    long value = -1;
    // The upper bound keeps the cast to int below from changing the value.
    if (std::fscanf(f, "%ld", &value) != 1 || value < 0 || value > 0x7fffffffL)
        value = -1;
    std::fclose(f);
    return static_cast<int>(value);
}

} // namespace

ZCpuTopology zCpuTopologyFromTree(const std::string& cpuRoot, const std::vector<int>& cpus)
{
    ZCpuTopology topology;
    topology.logicalProcessors = static_cast<int>(cpus.size());

    // Hardware threads of one core give the same triple and collapse: two processors that both
    // read (0, 0, 3) count as one core.
    std::set<std::tuple<int, int, int>> cores;
    for (int cpu : cpus) {
        const std::string dir = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        const int package = readNumber(dir + "physical_package_id");
        const int core = readNumber(dir + "core_id");
        // One unreadable processor makes the whole core count unknown, as skipping it would report
        // too few.
        if (package < 0 || core < 0)
            return ZCpuTopology{0, topology.logicalProcessors, std::string()};
        // Core numbers repeat across the dies of one package on some machines.
        const int die = readNumber(dir + "die_id");
        // A missing die_id counts as die 0, so package and core alone still tell cores apart.
        cores.emplace(package, die < 0 ? 0 : die, core);
    }
    topology.physicalCores = static_cast<int>(cores.size());
    return topology;
}

std::vector<int> zCpuAffinityProcessors()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // An empty list from here leads to 0 for both counts.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

std::string zCpuBrandString()
{
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid_max returns 0 when the extended range is unsupported, so the one comparison
    // covers that case too.
    unsigned int maxLeaf = __get_cpuid_max(0x80000000u, nullptr);
    if (maxLeaf < 0x80000004u)
        return std::string();
    // Three leaves of 16 bytes each, plus a terminator for strlen, since the brand may fill all
    // 48.
    char text[49];
    for (unsigned int i = 0; i < 3; ++i) {
        unsigned int regs[4] = {0, 0, 0, 0};
        __cpuid(0x80000002u + i, regs[0], regs[1], regs[2], regs[3]);
        std::memcpy(text + 16 * i, regs, 16);
    }
    text[48] = '\0';
    return std::string(text, std::strlen(text));
#else
    return std::string();
#endif
}

ZCpuTopology* zCpuTopologyEnumerate()
{
    auto* topology = new ZCpuTopology(zCpuTopologyFromTree("/sys/devices/system/cpu", zCpuAffinityProcessors()));
    topology->brand = zCpuBrandString();
    return topology;
}

void zCpuTopologyFree(ZCpuTopology* topology)
{
    delete topology;
}
