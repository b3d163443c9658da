#pragma once
// Fixture of the tests of the cached-picture operations: a pool of 1 MiB blocks, a private
// temporary root, a disk query that can be told to fail once, and helpers to move pictures
// between ZImage and ZImageCached.

#include "ImageTestSupport.h"
#include "KernelContext.h"
#include "ZImage.h"
#include "ZImageCached.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace cachedtest {

class CachedOpsFixture : public ::testing::Test
{
protected:
    virtual int poolMB() const { return 64; }

    void SetUp() override
    {
        // The pool is built for 8 threads, and each thread holds blocks while it works: more
        // threads (a machine with more cores) could exhaust it on their own.
        savedThreads = parallelThreads;
        savedCoreThreads = coreThreads;
        parallelThreads = 8;
        coreThreads = 8;
        ZPoolMemManager::instance()->create(poolMB(), 8, 1);
        ASSERT_TRUE(temp.isValid());
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
        folders->setDiskQuery([this](const QString&, quint64& available, quint64& total) {
            // The first swap file asked for after failNextQuery() fails with a non-ZException.
            if (failNextQuery.exchange(false))
                throw std::runtime_error("disk query failed");
            available = 1ULL << 40;
            total = 1ULL << 41;
        });
    }

    void TearDown() override
    {
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        folders->setRoots(savedRoots);
        folders->setDiskQuery(&ZSystemInfo::DiskInfo);
        ZPoolMemManager::instance()->create(16, 8, 1);
        parallelThreads = savedThreads;
        coreThreads = savedCoreThreads;
    }

    // Rebuilds the pool (no picture may hold blocks).
    static void setPool(int megabytes) { ZPoolMemManager::instance()->create(megabytes, 8, 1); }

    int swapFileCount() const
    {
        int n = 0;
        QDirIterator it(temp.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }

    // Memory blocks of the pool that some picture still has locked.
    static int lockedBlocks()
    {
        ZPoolMemManager& pool = *ZPoolMemManager::instance();
        int n = 0;
        for (int i = 0; i < pool.blockCount(); ++i)
            n += pool.block(i)->lockCount.load() > 0 ? 1 : 0;
        return n;
    }

    QTemporaryDir temp;
    QStringList savedRoots;
    int savedThreads = 0;
    int savedCoreThreads = 0;
    std::atomic<bool> failNextQuery{false};
};

// Sets the thread counts of the compute regions for the life of the object.
class ThreadCountScope
{
public:
    explicit ThreadCountScope(int threads) : m_parallel(parallelThreads), m_core(coreThreads)
    {
        parallelThreads = threads;
        coreThreads = threads;
    }
    ~ThreadCountScope()
    {
        parallelThreads = m_parallel;
        coreThreads = m_core;
    }
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    int m_parallel;
    int m_core;
};

// The whole cached picture as an owning ZImage.
inline ZImage readAll(ZImageCached& image)
{
    ZImage out;
    image.ReadRect(0, 0, image.width, image.height, out);
    return out;
}

inline ZImage makeImage(int w, int h, int layout, int bits, std::initializer_list<double> values)
{
    ZImage img(w, h, layout, bits, true);
    imgtest::fill(img, values);
    return img;
}

inline double px(const ZImage& img, int x, int y, int c) { return imgtest::sample(img, x, y, c); }

inline void setPx(ZImage& img, int x, int y, std::initializer_list<double> values)
{
    int c = 0;
    for (double v : values)
        imgtest::setSample(img, x, y, c++, v);
}

} // namespace cachedtest
