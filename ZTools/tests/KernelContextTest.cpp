/*
 * These tests check how the process-wide services are started, shared and torn down through
 * KernelContext, and how the OpenMP wait policy is set. One test starts the test program again as
 * a child with a chosen environment and reads what its OpenMP runtime reports. The context tests
 * first destroy the existing instances, then let initKernelContext either create services or take
 * those of a host, and watch what releaseKernelContext removes. Because the instances and thread
 * counts are shared by the whole process, each test has to leave them usable for the next.
 */
#include "KernelContext.h"
#include "analytics/ZAnalyticsManager.h"
#include "ZCpuTopology.h"
#include "ZLog.h"
#include "ZMessageConnector.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

// An analytics manager that reports what still exists when it is destroyed.
class ProbeAnalytics : public ZAnalyticsManager
{
public:
    // Constructed while no instance is installed, the object becomes the analytics instance, as
    // AnalyticsInstanceSlot checks. The callback runs in the derived destructor, before the base
    // class is torn down.
    explicit ProbeAnalytics(std::function<void()> onDestroy) : ZAnalyticsManager(false, nullptr, false), m_onDestroy(std::move(onDestroy)) {}
    ~ProbeAnalytics() override { m_onDestroy(); }

private:
    std::function<void()> m_onDestroy;
};

} // namespace

namespace {

// The OpenMP runtime's settings as it reports them (OMP_DISPLAY_ENV=verbose).
std::string openMpSettings()
{
    // The runtime writes its report to stderr, so descriptor 2 is pointed at a temporary file for
    // the duration of the call. An empty string means that no such file could be made.
    std::FILE* capture = std::tmpfile();
    if (!capture)
        return {};
    // Text still buffered from earlier must reach the real stderr before the descriptor is
    // swapped.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    omp_display_env(1);
    // Flushed again before the descriptor is put back, otherwise buffered report text would go to
    // the real stderr.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Both descriptors share one file position, which the report has moved to its end.
    std::rewind(capture);
    std::string text;
    char buf[512];
    // A line longer than 511 characters arrives in several pieces, which are joined again here.
    while (std::fgets(buf, sizeof(buf), capture))
        text += buf;
    std::fclose(capture);
    return text;
}

} // namespace

TEST(KernelContext, OpenMpThreadsSleepAfterRegions)
{
    // Started by the helper below: report the settings and two variables of the environment.
    if (std::getenv("ZEVRA_REPORT_OPENMP")) {
        // This branch runs in the child only and returns early, so a child never starts children
        // of its own.
        const char* probe = std::getenv("PROBE");
        const char* underscore = std::getenv("_");
        std::printf("%sPROBE=[%s] _=[%s]\n", openMpSettings().c_str(), probe ? probe : "", underscore ? underscore : "");
        return;
    }
    // The runtime must have taken the policy over (it reads it once, when it is loaded).
    if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT")) {
        // Checked only if neither variable is set, because a value chosen by the user is kept and
        // the spin count may then differ.
        const std::string text = openMpSettings();
        EXPECT_NE(text.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << text;
    }

    // The environment list is all the child gets besides the two entries added below, and every
    // expected text must occur somewhere in its output.
    struct Case {
        QStringList environment;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The shell's "_" entry is lent and given back.
        {{"_=/bin/true", "PROBE=1"}, {"OMP_WAIT_POLICY = 'PASSIVE'", "GOMP_SPINCOUNT = '0'", "PROBE=[1] _=[/bin/true]"}},
        {{"PROBE=2"}, {"GOMP_SPINCOUNT = '0'", "PROBE=[2] _=[]"}},
        // What the user set is kept.
        {{"OMP_WAIT_POLICY=active", "PROBE=3"}, {"OMP_WAIT_POLICY = 'ACTIVE'", "PROBE=[3]"}},
        {{"GOMP_SPINCOUNT=5000", "PROBE=4"}, {"GOMP_SPINCOUNT = '5000'", "PROBE=[4]"}},
    };
    for (const Case& c : cases) {
        QProcess child;
        // Starts empty instead of copying this process's environment, so OpenMP variables set for
        // the test run can't reach the child.
        QProcessEnvironment environment;
        // Splits at the first '=' only: "_=/bin/true" gives the name "_" and the value
        // "/bin/true", and a value may itself contain '='.
        for (const QString& entry : c.environment)
            environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
        environment.insert(QStringLiteral("ZEVRA_REPORT_OPENMP"), QStringLiteral("1"));
        // Lets a Qt GUI application start without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        // The link is resolved after the fork, where it still names this test program. The filter
        // limits the child to this one test.
        child.start(QStringLiteral("/proc/self/exe"),
                    {QStringLiteral("--gtest_filter=KernelContext.OpenMpThreadsSleepAfterRegions")});
        ASSERT_TRUE(child.waitForFinished(-1));
        const std::string output = child.readAllStandardOutput().toStdString();
        for (const std::string& text : c.expected)
            EXPECT_NE(output.find(text), std::string::npos) << c.environment.join(' ').toStdString() << "\n" << output;
    }
}

TEST(KernelContext, WaitPolicyStaysOutOfTheProgramEnvironment)
{
    // What child processes inherit is the environment the program was started with.
    QFile startEnvironment(QStringLiteral("/proc/self/environ"));
    ASSERT_TRUE(startEnvironment.open(QIODevice::ReadOnly));
    // Entries are separated by NUL bytes. The empty piece after the last one matches no prefix.
    const QList<QByteArray> entries = startEnvironment.readAll().split('\0');
    for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"}) {
        // The '=' belongs to the prefix so that a longer name with the same beginning doesn't
        // match.
        const QByteArray prefix = QByteArray(name) + '=';
        const char* seen = std::getenv(name);
        QByteArray started;
        // Kept apart from the value, because a variable set to empty text is not the same as an
        // unset one.
        bool present = false;
        for (const QByteArray& entry : entries)
            if (entry.startsWith(prefix)) {
                started = entry.mid(prefix.size());
                present = true;
            }
        EXPECT_EQ(seen != nullptr, present) << name;
        if (seen && present) {
            EXPECT_EQ(QByteArray(seen), started) << name;
        }
    }
}

TEST(KernelContext, CreateThenReleaseTearsDownInOrder)
{
    // Instances left by earlier tests would be found instead of created, so every slot is emptied
    // first.
    ZAnalyticsManager::destroyInstance();
    ZPoolMemManager::destroyInstance();
    ZTempFolderManager::destroyInstance();
    ZSystemInfo::destroyTopology();
    ZLog::destroyInstance();

    QTemporaryDir tmp;
    QString tempFolder;
    bool analyticsSawOthers = false, logSawTopologyGone = false, logSawFoldersGone = false;
    // The lambda refers to locals that must live until the final release. tempFolder is still
    // empty here and is filled in before that release, which is when the callback reads it.
    new ProbeAnalytics([&] {
        analyticsSawOthers = ZLog::instance() && ZSystemInfo::topology() && QFileInfo(tempFolder).isDir();
    });

    initKernelContext();
    KernelContext& context = kernelContext();
    ASSERT_NE(context.log, nullptr);
    EXPECT_EQ(context.log, ZLog::instance());
    ASSERT_NE(context.cpuTopology, nullptr);
    // The context holds the address of the topology pointer, not the topology, hence the extra
    // dereference. The interceptor is held the same way, and its pointer starts out null.
    EXPECT_EQ(*context.cpuTopology, ZSystemInfo::topology());
    EXPECT_EQ(context.pool, ZPoolMemManager::instance());
    EXPECT_EQ(context.tempFolders, ZTempFolderManager::instance());
    ASSERT_NE(context.interceptor, nullptr);
    EXPECT_EQ(*context.interceptor, nullptr);
    EXPECT_EQ(context.parallelThreads, &parallelThreads);
    EXPECT_EQ(context.coreThreads, &coreThreads);
    EXPECT_EQ(coreThreads, ZSystemInfo::physicalCoreCount());
    // With 4 physical cores and a ratio whose first part is 2, for example, 8 threads are
    // expected.
    EXPECT_EQ(parallelThreads, ZSystemInfo::physicalCoreCount() * ZSystemInfo::coreRatio().first);
    EXPECT_GT(parallelThreads, 0);
    ASSERT_NE(context.analytics, nullptr);
    omp_sched_t kind;
    int chunk = 0;
    // This is the schedule that loops marked schedule(runtime) follow.
    omp_get_schedule(&kind, &chunk);
    EXPECT_EQ(kind, omp_sched_guided);
    EXPECT_EQ(chunk, 10);

    // A second start changes nothing and takes a reference of its own.
    const KernelContext before = context;
    initKernelContext();
    EXPECT_EQ(context.log, before.log);
    EXPECT_EQ(context.pool, before.pool);
    EXPECT_EQ(context.interceptor, before.interceptor);
    // Gives back the second start's reference only; the first one still keeps the services alive.
    releaseKernelContext();
    EXPECT_EQ(ZLog::instance(), before.log);
    EXPECT_EQ(ZPoolMemManager::instance(), before.pool);

    ZTempFolderManager* folders = context.tempFolders;
    folders->setRoots({tmp.path()});
    // Reports 2^40 bytes for both amounts, so the result doesn't depend on how full the real disk
    // is.
    folders->setDiskQuery([](const QString&, quint64& a, quint64& t) { a = t = 1ULL << 40; });
    tempFolder = QFileInfo(folders->newFilePath(1)).path();
    // destroyed is emitted while the log is going away. Finding the topology and the temporary
    // folder already gone at that moment proves that the log is torn down after them.
    QObject::connect(context.log, &QObject::destroyed, [&] {
        logSawTopologyGone = ZSystemInfo::topology() == nullptr;
        logSawFoldersGone = !QFileInfo::exists(tempFolder);
    });

    // Drops the last reference, so this call really tears down; the folders pointer must not be
    // used after it.
    releaseKernelContext();
    EXPECT_TRUE(analyticsSawOthers);
    EXPECT_TRUE(logSawTopologyGone);
    EXPECT_TRUE(logSawFoldersGone);
    EXPECT_EQ(ZLog::instance(), nullptr);
    EXPECT_EQ(ZSystemInfo::topology(), nullptr);
    EXPECT_EQ(context.log, nullptr);
    EXPECT_EQ(context.pool, nullptr);
    EXPECT_EQ(context.tempFolders, nullptr);
    EXPECT_EQ(context.interceptor, nullptr);
    EXPECT_EQ(context.analytics, nullptr);

    releaseKernelContext(); // nothing left to release
}

TEST(KernelContext, AdoptThenReleaseLeavesHostServices)
{
    ZPoolMemManager::destroyInstance();
    ZTempFolderManager::destroyInstance();
    ZSystemInfo::destroyTopology();
    ZLog::destroyInstance();

    auto* hostLog = new ZLog;
    // The context shares the cell that holds the pointer, so host and kernel see the same topology
    // through it.
    auto** hostCell = new ZCpuTopology*(new ZCpuTopology{3, 6, std::string()});
    auto* hostPool = new ZPoolMemManager;
    auto* hostFolders = new ZTempFolderManager;
    ZMessageInterceptor* hostInterceptor = nullptr;
    int hostParallel = 5, hostCore = 3;
    // The analytics field is left unset, yet the context has an analytics manager after the start:
    // that service isn't taken from this host.
    KernelContext host;
    host.log = hostLog;
    host.cpuTopology = hostCell;
    host.pool = hostPool;
    host.tempFolders = hostFolders;
    host.interceptor = &hostInterceptor;
    host.parallelThreads = &hostParallel;
    host.coreThreads = &hostCore;

    // The start copies the host's 5 and 3 into the process-wide counts, so the old values are kept
    // to be put back at the end.
    const int savedParallel = parallelThreads, savedCore = coreThreads;
    initKernelContext(&host);
    KernelContext& context = kernelContext();
    EXPECT_EQ(context.log, hostLog);
    EXPECT_EQ(context.cpuTopology, hostCell);
    EXPECT_EQ(context.pool, hostPool);
    EXPECT_EQ(context.tempFolders, hostFolders);
    EXPECT_EQ(context.interceptor, &hostInterceptor);
    EXPECT_EQ(parallelThreads, 5);
    EXPECT_EQ(coreThreads, 3);
    EXPECT_EQ(ZSystemInfo::physicalCoreCount(), 3);
    EXPECT_NE(context.analytics, nullptr);

    releaseKernelContext();
    EXPECT_EQ(ZLog::instance(), hostLog);
    EXPECT_EQ(ZPoolMemManager::instance(), hostPool);
    EXPECT_EQ(ZTempFolderManager::instance(), hostFolders);
    EXPECT_EQ(ZSystemInfo::topology(), *hostCell);
    // Unlike after a release of created services, the context still points at the adopted ones.
    EXPECT_EQ(context.pool, hostPool);

    // The host tears its own services down.
    kernelContext() = KernelContext();
    // By now the context has been reset, so it no longer holds the addresses of this function's
    // locals. The counts go back for the tests that follow.
    parallelThreads = savedParallel;
    coreThreads = savedCore;
    ZAnalyticsManager::destroyInstance();
    ZPoolMemManager::destroyInstance();
    ZTempFolderManager::destroyInstance();
    ZSystemInfo::destroyTopology();
    ZLog::destroyInstance();
}

TEST(KernelContext, AnalyticsInstanceSlot)
{
    ZAnalyticsManager::destroyInstance();
    ZAnalyticsManager* made = ZAnalyticsManager::instance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ZAnalyticsManager::instance(), made);
    EXPECT_TRUE(made->userIdFromSettings());
    EXPECT_TRUE(made->useDatabase());
    // Without a parent, no other Qt object deletes the instance, so destroyInstance has to.
    EXPECT_EQ(made->parent(), nullptr);
    {
        ZAnalyticsManager second(false, nullptr, false); // an instance exists: not installed
        EXPECT_EQ(ZAnalyticsManager::instance(), made);
    }
    // The destructor of an object that was never installed must leave the slot alone.
    EXPECT_EQ(ZAnalyticsManager::instance(), made);
    ZAnalyticsManager::destroyInstance();
    ZAnalyticsManager::destroyInstance(); // nothing to destroy

    auto* first = new ZAnalyticsManager(false, nullptr, false); // none installed: becomes it
    EXPECT_EQ(ZAnalyticsManager::instance(), first);
    delete first; // forgets itself
    ZAnalyticsManager* fresh = ZAnalyticsManager::instance();
    // The flag tells the new instance from the deleted one, which was built with false arguments.
    // Comparing addresses would prove nothing, as the memory may be reused.
    EXPECT_TRUE(fresh->useDatabase());
    ZAnalyticsManager::destroyInstance();
}
