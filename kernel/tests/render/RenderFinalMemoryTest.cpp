// The final renderer's memory bound: a large panorama rendered through a small image pool
// stays within a fixed resident size and gives the same picture as a render through a pool
// large enough to hold everything. Each render runs in a child process of its own (this test
// program started again on the child case), so that its peak resident size is its own.

#include "render/RenderFinalZic.h"

#include "KernelContext.h"
#include "kernel/tests/PierProject.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstring>

namespace {

const char* const kChildVariable = "ZEVRA_RENDER_MEMORY_CHILD";

struct ChildRun
{
    int width = 0;
    int height = 0;
    int poolMB = 0;
    int threads = 1;
    QString folder; // receives "pier.tif" and "rss.txt"
};

// Renders the pier project as the child's variable asks, then writes the process's peak
// resident size (KiB) to rss.txt. Skipped when the test program is not running as a child.
TEST(RenderFinalMemoryChild, Render)
{
    const QString spec = qEnvironmentVariable(kChildVariable);
    if (spec.isEmpty())
        GTEST_SKIP() << "runs only as the child process of RenderFinalMemory";
    const QStringList parts = spec.split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 5) << spec.toStdString();
    ChildRun run{parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4]};
    ASSERT_GT(run.width, 0);
    ASSERT_GT(run.height, 0);
    ASSERT_GT(run.poolMB, 0);
    ASSERT_GT(run.threads, 0);

    parallelThreads = run.threads;
    initImageIO(nullptr);
    ZPoolMemManager::instance()->create(run.poolMB, parallelThreads, 0);
    QTemporaryDir swap;
    ASSERT_TRUE(swap.isValid());
    ZTempFolderManager::instance()->setRoots({swap.path()});
    {
        PanoDef pano(0);
        pier::RecordList records;
        QString error;
        ASSERT_TRUE(pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), run.width, run.height, pano,
                               records, error))
            << error.toStdString();
        pier::setTiffRender(pano, run.folder, 1);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        const int result = renderer.render(&pano);
        ASSERT_EQ(result, 0) << (errors.isEmpty() ? std::string() : errors.first().first().toString().toStdString());
        pano.pictures.clear();
    }
    exitImageIO();
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    QFile rss(QDir(run.folder).filePath(QStringLiteral("rss.txt")));
    ASSERT_TRUE(rss.open(QIODevice::WriteOnly));
    rss.write(QByteArray::number(qint64(usage.ru_maxrss)));
}

// Starts this program on the child case; true when it rendered. rssKiB: its peak resident size.
bool renderInChild(const ChildRun& run, qint64& rssKiB, QString& log)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("%1|%2|%3|%4|%5")
                                                        .arg(run.width)
                                                        .arg(run.height)
                                                        .arg(run.poolMB)
                                                        .arg(run.threads)
                                                        .arg(run.folder));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RenderFinalMemoryChild.Render")});
    if (!child.waitForStarted(-1) || !child.waitForFinished(-1)) {
        log = QStringLiteral("the child did not run");
        return false;
    }
    log = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    QFile rss(QDir(run.folder).filePath(QStringLiteral("rss.txt")));
    if (!rss.open(QIODevice::ReadOnly))
        return false;
    rssKiB = rss.readAll().trimmed().toLongLong();
    return rssKiB > 0;
}

TEST(RenderFinalMemory, LargePierPanoramaThroughASmallPool)
{
    if (!QFileInfo::exists(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR))))
        GTEST_SKIP() << "pier photographs not available";
    QTemporaryDir small, large;
    ASSERT_TRUE(small.isValid());
    ASSERT_TRUE(large.isValid());
    const int W = 12000, H = 6000;
    qint64 smallRss = 0, largeRss = 0;
    QString log;
    // The picture depends neither on the pool (what is swapped out and read back) nor on the
    // thread count: the large-pool run also uses more threads.
    ASSERT_TRUE(renderInChild({W, H, 64, 2, small.path()}, smallRss, log)) << log.toStdString();
    ASSERT_TRUE(renderInChild({W, H, 4096, 4, large.path()}, largeRss, log)) << log.toStdString();
    std::printf("peak resident size: %lld MiB through 64 MiB, %lld MiB through 4 GiB\n",
                static_cast<long long>(smallRss / 1024), static_cast<long long>(largeRss / 1024));
#ifndef __SANITIZE_ADDRESS__
    // The bound is the plain build's: the address sanitizer's shadow memory alone exceeds it.
    EXPECT_LE(smallRss, 1024 * 1024) << "KiB";
    // A pool far larger than the render needs takes memory only for the blocks the render
    // holds at once, not its whole budget.
    EXPECT_LE(largeRss, 2048 * 1024) << "KiB";
#endif

    ZImage a, b;
    a.readCache(small.filePath(QStringLiteral("pier.tif")), false);
    b.readCache(large.filePath(QStringLiteral("pier.tif")), false);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_EQ(a.width(), W);
    ASSERT_EQ(a.height(), H);
    ASSERT_EQ(b.width(), a.width());
    ASSERT_EQ(b.height(), a.height());
    ASSERT_EQ(b.bytesPerPixel(), a.bytesPerPixel());
    qint64 differentLines = 0;
    const std::size_t lineBytes = std::size_t(W) * a.bytesPerPixel();
    for (int y = 0; y < H; ++y)
        differentLines += std::memcmp(a.line(y), b.line(y), lineBytes) != 0;
    EXPECT_EQ(differentLines, 0);
}

} // namespace
