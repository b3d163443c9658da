/*
 * Builds small processor trees in temporary folders and checks the core and processor counts that
 * zCpuTopologyFromTree draws from them. Each tree is laid down by addCpu, with numbers chosen so
 * that mixing up package, die and core changes a count. The last test asks the running machine
 * instead, so it can only check relations between values.
 */
#include "ZCpuTopology.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes cpuN/topology/{physical_package_id,core_id[,die_id]} under root.
void addCpu(const QString& root, int cpu, int package, int core, int die = -1)
{
    const QString dir = QStringLiteral("%1/cpu%2/topology").arg(root).arg(cpu);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(QDir().mkpath(dir));
    auto write = [&](const char* name, int value) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(value) + '\n');
    };
    write("physical_package_id", package);
    write("core_id", core);
    // With a negative die the file is left out, so the first test also covers trees without
    // die_id.
    if (die >= 0)
        write("die_id", die);
}

} // namespace

TEST(CpuTopology, CountsDistinctCoresOfAllowedProcessors)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    // Two packages of two cores with two threads each: cpu 0-7.
    int cpu = 0;
    // Threads loop outside cores, so siblings are two apart: package 0 gives cpu 0-3 the cores 0,
    // 1, 0, 1.
    for (int package = 0; package < 2; ++package)
        for (int thread = 0; thread < 2; ++thread)
            for (int core = 0; core < 2; ++core)
                addCpu(root, cpu++, package, core);
    const std::string r = root.toStdString();

    struct Case { std::vector<int> cpus; int physical; int logical; };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 4, 8},
        {{0, 2}, 1, 2},          // both threads of one core
        {{0, 1}, 2, 2},          // two cores of package 0
        {{0, 4}, 2, 2},          // core 0 of each package
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        const ZCpuTopology t = zCpuTopologyFromTree(r, c.cpus);
        EXPECT_EQ(t.physicalCores, c.physical) << c.cpus.size();
        EXPECT_EQ(t.logicalProcessors, c.logical);
    }
}

TEST(CpuTopology, SeparatesDiesAndFailsOnMissingFiles)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    addCpu(root, 0, 0, 0, 0);
    addCpu(root, 1, 0, 0, 1); // same core number on another die
    const std::string r = root.toStdString();
    EXPECT_EQ(zCpuTopologyFromTree(r, {0, 1}).physicalCores, 2);

    // Cpu 5 has no folder: one unreadable entry voids the whole physical count, while all three
    // listed processors still count as logical.
    const ZCpuTopology missing = zCpuTopologyFromTree(r, {0, 1, 5});
    EXPECT_EQ(missing.physicalCores, 0);
    EXPECT_EQ(missing.logicalProcessors, 3);
}

TEST(CpuTopology, RunningMachine)
{
    ZCpuTopology* t = zCpuTopologyEnumerate();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->logicalProcessors, static_cast<int>(zCpuAffinityProcessors().size()));
    EXPECT_GT(t->logicalProcessors, 0);
    EXPECT_LE(t->physicalCores, t->logicalProcessors);
    EXPECT_EQ(t->brand.find('\0'), std::string::npos);
    EXPECT_LE(t->brand.size(), 48u);
    zCpuTopologyFree(t);
}
