#pragma once
// Fixture of the tests of cached pictures: a memory pool of 1 MiB blocks, a private temporary
// root for the swap files, and a disk query that reports plenty of room unless told otherwise.
// The thread counts are saved and restored around each test, which may set its own.

#include "KernelContext.h"
#include "ZPoolMemManager.h"
#include "ZSystemInfo.h"
#include "ZTempFolderManager.h"

#include <QDirIterator>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace ztest {

// Rebuilds the pool with 1 MiB blocks (no picture may hold blocks).
inline void setPool(int megabytes) { ZPoolMemManager::instance()->create(megabytes, 8, 1); }

// Memory blocks of the pool that some picture still has locked.
inline int lockedPoolBlocks()
{
    ZPoolMemManager& pool = *ZPoolMemManager::instance();
    int n = 0;
    for (int i = 0; i < pool.blockCount(); ++i)
        n += pool.block(i)->lockCount.load() > 0 ? 1 : 0;
    return n;
}

// Files anywhere below folder.
inline int fileCount(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

class SwapPoolFixture : public ::testing::Test
{
protected:
    virtual int poolMB() const { return 64; }

    void SetUp() override
    {
        savedThreads = parallelThreads;
        savedCoreThreads = coreThreads;
        ztest::setPool(poolMB());
        ASSERT_TRUE(temp.isValid());
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
        folders->setDiskQuery([this](const QString&, quint64& available, quint64& total) {
            // The first query after failNextQuery is set fails with a non-ZException.
            if (failNextQuery.exchange(false))
                throw std::runtime_error("disk query failed");
            available = noSpace.load() ? 0 : (1ULL << 40);
            total = 1ULL << 41;
        });
    }

    void TearDown() override
    {
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        folders->setRoots(savedRoots);
        folders->setDiskQuery(&ZSystemInfo::DiskInfo);
        ztest::setPool(16);
        parallelThreads = savedThreads;
        coreThreads = savedCoreThreads;
    }

    static void setPool(int megabytes) { ztest::setPool(megabytes); }
    static int lockedBlocks() { return lockedPoolBlocks(); }
    int swapFileCount() const { return fileCount(temp.path()); }

    QTemporaryDir temp;
    QStringList savedRoots;
    std::atomic<bool> noSpace{false};         // the volume reports no room
    std::atomic<bool> failNextQuery{false};   // the next disk query throws
    int savedThreads = 1;
    int savedCoreThreads = 1;
};

} // namespace ztest
