#pragma once
// Platform queries: memory, volumes, processors, operating system, installation flavour, limits
// and an OpenGL capability report. Every query is static and never throws; missing platform
// information falls back to 0, -1, empty texts or the OpenMP thread count as documented below.

#include <QString>
#include <Qt>
#include <QtGlobal>

#include <utility>

struct ZCpuTopology;

class ZSystemInfo
{
public:
    // Bytes the system can hand out: MemFree + Buffers + Cached of the meminfo file (normally
    // "/proc/meminfo"); 0 when the file cannot be opened.
    static qint64 readMemInfo();
    static qint64 readMemInfo(const QString& meminfoPath);

    // Memory budget from the available memory: max(g - 4, max(0.66 g, 0.128)) GiB, computed in
    // single precision with g the available memory in GiB.
    static quint64 memoryBudget();
    static quint64 memoryBudget(quint64 availableBytes);

    // Installed memory, rounded up to a multiple of 128 MiB.
    static quint64 physicalMemory();
    static quint64 roundUpTo128MiB(quint64 bytes);

    // "1023 Bytes", "1 KB", "1.5 KB", "976 KB", "11.7 MB" (unit names translated).
    static QString sizeText(quint64 bytes);

    // Bytes available to unprivileged users and total bytes of the volume holding `path`;
    // both 0 when the volume cannot be queried.
    static void DiskInfo(const QString& path, quint64& available, quint64& total);
    // The same as a pair (available, total).
    static std::pair<quint64, quint64> freeSpace(const QString& path);

    // Processor cores and logical processors (the process's affinity) from the CPU topology;
    // when the topology gives 0, the OpenMP maximum thread count, and 1 when that is 0 too.
    static int physicalCoreCount();
    static int logicalCoreCount();
    // (logical / physical, logical % physical).
    static std::pair<int, int> coreRatio();
    static QString processorText();

    // "<system>_<release>_<node name>" from uname.
    static QString osText();
    // "linux64deb" when the Debian package tool can be run, "linux64tar" otherwise.
    static QString packageFlavour();
    // The same test with the given program (an absolute path; never looked up through PATH).
    static QString packageFlavourFor(const QString& programPath);

    // Soft limit of open files, -1 when unreadable; setting keeps the hard limit.
    static int openFileLimit();
    static void setOpenFileLimit(int n);

    static Qt::KeyboardModifiers keyboardModifiers();
    // Number of the calling thread in the current OpenMP team.
    static int threadIndex();

    // Report of the current OpenGL context (version, renderer, vendor, shading language,
    // four limits and the sorted extensions); empty when no context is current.
    static QString openGLReport();

    // The process-wide CPU topology cell: adopts `cell` (or creates one that the enumeration
    // fills) unless a cell is already installed; returns the installed cell.
    static ZCpuTopology** topologyInstance(ZCpuTopology** cell = nullptr);
    // Frees the enumeration's record and the cell when installed.
    static void destroyTopology();
    // The installed topology record, or null.
    static const ZCpuTopology* topology();
};
