/*
 * Checks the system queries for memory, disks, cores, package flavour and file limits, feeding
 * them made-up input where a fixed answer is needed and otherwise comparing real answers with
 * loose bounds. The core counts depend on a process-wide topology cell, which the test installs
 * and destroys in turn so that no record leaks into the next step. Tests that change process
 * state, such as standard output or the open file limit, put it back before they end.
 */
#include "ZCpuTopology.h"
#include "ZSystemInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <unistd.h>

namespace {

// Returns the full path of the new file. The QFile closes when it leaves scope, so the text is
// flushed before a caller reads it through another handle.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// The count includes the "." and ".." entries and the descriptor that opendir itself holds, so it
// is meaningful only when compared with another count taken the same way.
int openDescriptorCount()
{
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++count;
        closedir(d);
    }
    return count;
}

} // namespace

TEST(SystemInfo, ReadMemInfoSumsFreeBuffersAndCached)
{
    QTemporaryDir tmp;
    // The other lines are decoys: matching "Cached" anywhere in a line would add the 777777 kB of
    // SwapCached. The right sum is 1230 kB, or 1259520 bytes.
    const QString path = writeFile(tmp, "meminfo",
        "MemTotal:       16000000 kB\n"
        "MemFree:         1000 kB\n"
        "MemAvailable:    9999999 kB\n"
        "Buffers:          200 kB\n"
        "Cached:            30 kB\n"
        "SwapCached:     777777 kB\n"
        "Active:          5000 kB\n");
    EXPECT_EQ(ZSystemInfo::readMemInfo(path), (1000 + 200 + 30) * 1024LL);

    // A descriptor left open per call would raise the count by 200 here.
    const int before = openDescriptorCount();
    for (int i = 0; i < 200; ++i)
        ZSystemInfo::readMemInfo(path);
    EXPECT_EQ(openDescriptorCount(), before);

    EXPECT_EQ(ZSystemInfo::readMemInfo(tmp.filePath(QStringLiteral("missing"))), 0);
    EXPECT_GT(ZSystemInfo::readMemInfo(), 0);
}

TEST(SystemInfo, MemoryBudget)
{
    const quint64 GiB = 1ULL << 30;
    EXPECT_EQ(ZSystemInfo::memoryBudget(16 * GiB), 12 * GiB);
    // 0.66 x 8 in single precision, scaled back in single precision.
    EXPECT_EQ(ZSystemInfo::memoryBudget(8 * GiB), static_cast<quint64>(0.66f * 8.0f * 1024.0f * 1024.0f * 1024.0f));
    // Neighbouring single-precision values near 5.28 GiB lie 512 bytes apart, so the tolerance of
    // 1000 bytes admits their rounding and little more.
    EXPECT_NEAR(static_cast<double>(ZSystemInfo::memoryBudget(8 * GiB)), 5.28 * GiB, 1e3);
    // For 100 MiB the budget is 0.128 GiB, about 131 MiB, which is more than the memory passed in;
    // the result is not a plain share at this end.
    EXPECT_EQ(ZSystemInfo::memoryBudget(100ULL << 20), static_cast<quint64>(0.128f * 1024.0f * 1024.0f * 1024.0f));
}

TEST(SystemInfo, PhysicalMemoryRounding)
{
    const quint64 MiB128 = 128ULL << 20;
    // Five pages short of 16 GiB rounds up to it, an exact multiple stays, and a single byte more
    // costs a whole further 128 MiB step.
    EXPECT_EQ(ZSystemInfo::roundUpTo128MiB((16ULL << 30) - 5 * 4096), 16ULL << 30);
    EXPECT_EQ(ZSystemInfo::roundUpTo128MiB(16ULL << 30), 16ULL << 30);
    EXPECT_EQ(ZSystemInfo::roundUpTo128MiB((16ULL << 30) + 1), (16ULL << 30) + MiB128);
    const quint64 installed = ZSystemInfo::physicalMemory();
    EXPECT_GT(installed, 0u);
    EXPECT_EQ(installed % MiB128, 0u);
}

TEST(SystemInfo, SizeText)
{
    // Digits are cut, not rounded: 1000000 / 1024 is 976.56 and gives 976, and 12345678 bytes are
    // 11.77 MB and give 11.7. TB is the largest unit, so bigger sizes just grow in number.
    const struct { quint64 bytes; const char* text; } cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1000000, "976 KB"},
        {12345678, "11.7 MB"},
        {1ULL << 30, "1 GB"},
        {5ULL << 40, "5 TB"},
        {3000ULL << 40, "3000 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZSystemInfo::sizeText(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST(SystemInfo, DiskInfo)
{
    // Both start at 1 so that the zeros below prove the call wrote to them.
    quint64 available = 1, total = 1;
    ZSystemInfo::DiskInfo(QStringLiteral("/no/such/folder/anywhere"), available, total);
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(total, 0u);

    QTemporaryDir tmp;
    const auto space = ZSystemInfo::freeSpace(tmp.path());
    EXPECT_GT(space.second, 0u);
    EXPECT_LE(space.first, space.second);
}

TEST(SystemInfo, CoreCountsFollowTopology)
{
    ZSystemInfo::destroyTopology();
    // Without a topology both counts fall back to the OpenMP thread count.
    EXPECT_GE(ZSystemInfo::physicalCoreCount(), 1);

    // An adopted cell is used as it stands.
    ZCpuTopology** cell = new ZCpuTopology*(new ZCpuTopology{6, 8, std::string()});
    // The cell is a heap pointer to a heap record, and installing it hands over both; the test
    // must not delete either.
    EXPECT_EQ(ZSystemInfo::topologyInstance(cell), cell);
    EXPECT_EQ(ZSystemInfo::topologyInstance(nullptr), cell); // already installed: unchanged
    EXPECT_EQ(ZSystemInfo::physicalCoreCount(), 6);
    EXPECT_EQ(ZSystemInfo::logicalCoreCount(), 8);
    // The pair is not the reduced fraction, which would be 3 to 4 for these counts.
    EXPECT_EQ(ZSystemInfo::coreRatio(), std::make_pair(1, 2));
    ZSystemInfo::destroyTopology(); // frees record and cell
    EXPECT_EQ(ZSystemInfo::topology(), nullptr);

    // A failed enumeration (0 cores) falls back too.
    ZSystemInfo::topologyInstance(new ZCpuTopology*(new ZCpuTopology{0, 0, std::string()}));
    EXPECT_GE(ZSystemInfo::physicalCoreCount(), 1);
    EXPECT_GE(ZSystemInfo::logicalCoreCount(), 1);
    // An installed cell is left unchanged by topologyInstance(), so the record with zero cores has
    // to go before the real enumeration below can take its place.
    ZSystemInfo::destroyTopology();

    ZSystemInfo::topologyInstance();
    EXPECT_GE(ZSystemInfo::logicalCoreCount(), ZSystemInfo::physicalCoreCount());
    ZSystemInfo::destroyTopology();
}

TEST(SystemInfo, TextsAndLimits)
{
    const QStringList os = ZSystemInfo::osText().split(QLatin1Char('_'));
    ASSERT_GE(os.size(), 3);
    EXPECT_EQ(os.first(), QStringLiteral("Linux"));

    EXPECT_EQ(ZSystemInfo::packageFlavourFor(QStringLiteral("/no/such/dpkg")), QStringLiteral("linux64tar"));
    EXPECT_EQ(ZSystemInfo::packageFlavourFor(QStringLiteral("dpkg")), QStringLiteral("linux64tar")); // no PATH lookup
    EXPECT_EQ(ZSystemInfo::packageFlavourFor(QStringLiteral("/bin/true")), QStringLiteral("linux64deb"));
    {
        // The probed program talks to the null device, not to our output.
        std::fflush(stdout);
        std::FILE* capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        // Keeps a second descriptor for the real standard output, since dup2 on the next line
        // closes the original. A child process inherits the redirected descriptor, so anything it
        // printed there would land in the temporary file.
        const int saved = dup(STDOUT_FILENO);
        dup2(fileno(capture), STDOUT_FILENO);
        const QString flavour = ZSystemInfo::packageFlavourFor(QStringLiteral("/bin/echo"));
        // Restored before the expectations, so that their failure messages reach the real output
        // instead of the capture.
        dup2(saved, STDOUT_FILENO);
        close(saved);
        EXPECT_EQ(flavour, QStringLiteral("linux64deb"));
        // The position at the end of the file is its size; zero means the probed echo wrote
        // nothing, not even its line feed.
        std::fseek(capture, 0, SEEK_END);
        EXPECT_EQ(std::ftell(capture), 0L);
        std::fclose(capture);
    }
    const bool hasDpkg = QFile::exists(QStringLiteral("/usr/bin/dpkg")) || QFile::exists(QStringLiteral("/bin/dpkg"));
    EXPECT_EQ(ZSystemInfo::packageFlavour(), hasDpkg ? QStringLiteral("linux64deb") : QStringLiteral("linux64tar"));

    const int limit = ZSystemInfo::openFileLimit();
    ASSERT_GT(limit, 64);
    // Lowered by just one and then set back, so later tests run under the limit the process began
    // with.
    ZSystemInfo::setOpenFileLimit(limit - 1);
    EXPECT_EQ(ZSystemInfo::openFileLimit(), limit - 1);
    ZSystemInfo::setOpenFileLimit(limit);
    EXPECT_EQ(ZSystemInfo::openFileLimit(), limit);

    EXPECT_EQ(ZSystemInfo::threadIndex(), 0);
    EXPECT_EQ(ZSystemInfo::processorText().size(), static_cast<int>(zCpuBrandString().size()));
}
