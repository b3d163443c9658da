/*
 * Exercises the manager that hands out temporary file paths, from the choice of a root by free
 * space to the removal of folders left by ended processes. Folders are named base name, process id
 * and sequence number, and file names inside them come from a counter. The fixture replaces the
 * disk query with a map, so a test decides how full each root looks, even between two calls.
 * Creating a path does not create its file; createFile does that. Several tests plant foreign
 * folders and symbolic links to pin down what the manager must leave alone.
 */
#include "ZException.h"
#include "ZTempFolderManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

namespace {

constexpr quint64 GiB = 1ULL << 30;
constexpr quint64 MiB = 1ULL << 20;

// A manager over fixed roots whose volumes report the given free bytes (total 1 TiB).
struct TempFolderManager : ::testing::Test
{
    // Declared before the manager, so it is destroyed after it and the roots still exist while the
    // manager removes its own folders.
    QTemporaryDir tmp;
    ZTempFolderManager manager;
    // Keyed by the very path string given to setRoots; a root without an entry counts as having
    // nothing free.
    QHash<QString, quint64> freeBytes;
    // Part of each folder name the manager creates, needed to predict the expected paths.
    QString pid = QString::number(QCoreApplication::applicationPid());

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        manager.setBaseName(QStringLiteral("VVP"));
        // Looks the map up at each call instead of copying it, so a test can fill or empty a
        // volume after setRoots. With nothing free the total is reported as 0 too.
        manager.setDiskQuery([this](const QString& path, quint64& available, quint64& total) {
            available = freeBytes.value(path, 0);
            total = available ? 1024 * GiB : 0;
        });
    }
    // Creates the folder but makes no entry in freeBytes; the test adds one if the root is to have
    // room.
    QString root(const char* name)
    {
        const QString path = tmp.filePath(QLatin1String(name));
        QDir().mkpath(path);
        return path;
    }
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
    // test that called it.
    static void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    }
};

} // namespace

TEST_F(TempFolderManager, PathSequenceAndFolders)
{
    const QString r = root("a");
    freeBytes[r] = 10 * GiB;
    manager.setRoots({r});
    const QString folder0 = r + QStringLiteral("/VVP.") + pid + QStringLiteral(".0");
    EXPECT_EQ(manager.newFilePath(100), folder0 + QStringLiteral("/0"));
    EXPECT_EQ(manager.newFilePath(100), folder0 + QStringLiteral("/1"));
    EXPECT_TRUE(QFileInfo(folder0).isDir());
    // The folder must give the group and others no read access, and others no search access, since
    // temporary data lies in it.
    EXPECT_EQ(QFileInfo(folder0).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    for (int i = 2; i < 1024; ++i)
        manager.newFilePath(100);
    // Two paths were taken before the loop and 1022 in it, so names 0 to 1023 are used up. The
    // folder is still the first; only the next request opens sequence 1 and restarts the names at
    // 0.
    EXPECT_EQ(manager.lastFolder(), folder0);
    const QString folder1 = r + QStringLiteral("/VVP.") + pid + QStringLiteral(".1");
    EXPECT_EQ(manager.newFilePath(100), folder1 + QStringLiteral("/0"));
    EXPECT_TRUE(QFileInfo(folder1).isDir());
    EXPECT_EQ(manager.lastFolder(), folder1);
}

TEST_F(TempFolderManager, RootChoiceAndNoRoom)
{
    const QString tight = root("tight"), roomy = root("roomy");
    const quint64 size = 50 * MiB;
    freeBytes[tight] = size + 200 * MiB; // more than the small reserve, less than 1 GiB
    freeBytes[roomy] = size + GiB;
    manager.setRoots({tight, roomy});
    // The tight root comes first in the list but has just 200 MiB beyond the request, so the root
    // that keeps a full 1 GiB free wins.
    EXPECT_TRUE(manager.newFilePath(size).startsWith(roomy + QLatin1Char('/')));
    freeBytes[roomy] = 0;
    // With no root able to keep 1 GiB, the smaller reserve is enough and the tight root is taken
    // after all.
    EXPECT_TRUE(manager.newFilePath(size).startsWith(tight + QLatin1Char('/')));

    // Full roots or none: no path and the counter stays.
    freeBytes[tight] = size + 100 * MiB - 1;
    // The free space is one byte short of the request plus 100 MiB, so the small reserve is not
    // met either.
    EXPECT_TRUE(manager.newFilePath(size).isEmpty());
    manager.setRoots({});
    EXPECT_TRUE(manager.newFilePath(size).isEmpty());
    manager.setRoots({roomy});
    freeBytes[roomy] = 2 * GiB;
    // Adding a reserve of 100 MiB to this size would wrap round to 99 MiB - 1, which would seem to
    // fit into the 2 GiB free.
    EXPECT_TRUE(manager.newFilePath(~0ULL - MiB).isEmpty()); // size + reserve would wrap
    manager.setRoots({roomy});
    freeBytes[roomy] = 2 * GiB;
    // Two paths, 0 and 1, were handed out above. The name 2 shows that none of the refused
    // requests used up a number.
    EXPECT_TRUE(manager.newFilePath(size).endsWith(QStringLiteral(".0/2")));

    // An empty query puts the volume's own back (whether it finds room there or not).
    manager.setDiskQuery({});
    EXPECT_NO_THROW(manager.newFilePath(1));
}

TEST_F(TempFolderManager, ForeignOrUncreatableFolderIsAnError)
{
    const QString r = root("r");
    freeBytes[r] = 10 * GiB;
    manager.setRoots({r});
    // Someone else's folder of our name, readable by all.
    const QString foreign = r + QStringLiteral("/VVP.") + pid + QStringLiteral(".0");
    ASSERT_EQ(mkdir(QFile::encodeName(foreign).constData(), 0755), 0);
    // The umask may have stripped bits from the mode given to mkdir; chmod sets them regardless,
    // so the folder really is readable by all.
    chmod(QFile::encodeName(foreign).constData(), 0755);
    {
        ZTempFolderManager local;
        local.setBaseName(QStringLiteral("VVP"));
        local.setDiskQuery([](const QString&, quint64& a, quint64& t) { a = t = 10 * GiB; });
        local.setRoots({r});
        EXPECT_THROW(local.newFilePath(1), ZException);
        // Later paths of the same folder are refused too, not handed out inside it.
        EXPECT_THROW(local.newFilePath(1), ZException);
    }
    // Destruction leaves a folder that was never ours alone, even when it is empty.
    EXPECT_TRUE(QFileInfo(foreign).isDir());
    // The fixture's manager has the same base name and process id, so it arrives at the same
    // foreign folder and must refuse it as well.
    EXPECT_THROW(manager.newFilePath(1), ZException);

    // A root that is a file.
    const QString fileRoot = tmp.filePath(QStringLiteral("plain"));
    touch(fileRoot);
    freeBytes[fileRoot] = 10 * GiB;
    ZTempFolderManager other;
    other.setDiskQuery([&](const QString&, quint64& a, quint64& t) { a = t = 10 * GiB; });
    other.setRoots({fileRoot});
    // No folder can be made beneath a plain file. The second call checks that the failure is
    // reported again instead of a path being returned.
    EXPECT_THROW(other.newFilePath(1), ZException);
    EXPECT_THROW(other.newFilePath(1), ZException);
}

TEST_F(TempFolderManager, ConcurrentPathsAreUnique)
{
    const QString r = root("c");
    freeBytes[r] = 10 * GiB;
    manager.setRoots({r});
    constexpr int threads = 8, perThread = 600;
    // Sized before the threads start, so each worker appends only to its own inner vector and the
    // results need no lock. The 4800 paths span five folders, which makes the change of folder
    // happen under contention too.
    std::vector<std::vector<QString>> paths(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                paths[t].push_back(manager.newFilePath(10));
        });
    for (std::thread& w : workers)
        w.join();
    std::set<QString> all;
    for (const auto& list : paths)
        for (const QString& p : list) {
            // A path handed out twice would make the insertion report false.
            EXPECT_TRUE(all.insert(p).second);
            EXPECT_TRUE(QFileInfo(QFileInfo(p).path()).isDir()) << p.toStdString();
        }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
}

TEST_F(TempFolderManager, CleanupRemovesOnlyLeftoversOfEndedRuns)
{
    const QString r = root("clean");
    manager.setRoots({r});

    // A process that has ended: its pid is free (unless reused at once, which we rule out by
    // checking before making its folders).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test program.
    if (child == 0)
        _exit(0);
    // An ended child keeps its pid until it is waited for; without this step the check below would
    // still find the process.
    waitpid(child, nullptr, 0);
    // Signal 0 delivers nothing and only tests whether the pid exists.
    ASSERT_NE(kill(child, 0), 0);
    const QString dead = QString::number(child);

    const QString deadA = r + QStringLiteral("/VVP.") + dead + QStringLiteral(".0");
    const QString deadB = r + QStringLiteral("/VVP.") + dead + QStringLiteral(".3");
    const QString live = r + QStringLiteral("/VVP.1.0"); // pid 1 is always running
    // The next two names are near misses: one has a longer prefix, the other lacks the process id
    // and sequence number. Cleanup must match the whole pattern, not a part of it.
    const QString other = r + QStringLiteral("/XVVP.") + dead + QStringLiteral(".0");
    const QString loose = r + QStringLiteral("/VVPx");
    for (const QString& d : {deadA, deadB, live, other, loose}) {
        ASSERT_TRUE(QDir().mkpath(d));
        touch(d + QStringLiteral("/0"));
    }
    touch(deadA + QStringLiteral("/1"));
    // A link in a leftover folder pointing at a file outside: the link goes, the target stays.
    const QString outside = tmp.filePath(QStringLiteral("precious"));
    touch(outside);
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(deadB + QStringLiteral("/link")).constData()), 0);
    // A linked folder named like a leftover is not entered.
    const QString target = root("target");
    touch(target + QStringLiteral("/keep"));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(r + QStringLiteral("/VVP.") + dead + QStringLiteral(".9")).constData()), 0);

    manager.cleanup();
    EXPECT_FALSE(QFileInfo::exists(deadA));
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/0")));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/0")));
    EXPECT_TRUE(QFileInfo::exists(loose + QStringLiteral("/0")));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/keep")));
    // deadB kept only its link (not a regular file), so the folder stays with the link in it.
    EXPECT_TRUE(QFileInfo(deadB + QStringLiteral("/link")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(deadB + QStringLiteral("/0")));
}

TEST_F(TempFolderManager, OwnFoldersRemovedByCleanupAndDestruction)
{
    const QString r = root("own");
    freeBytes[r] = 10 * GiB;
    manager.setRoots({r});
    const QString first = manager.newFilePath(1);
    QFile f;
    // Creation is exclusive, so its success also shows that newFilePath handed out a name without
    // making the file.
    ASSERT_TRUE(ZTempFolderManager::createFile(first, f));
    f.close();
    manager.cleanup(); // this process's leftovers go too
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).path()));

    auto* owned = new ZTempFolderManager();
    owned->setDiskQuery([](const QString&, quint64& a, quint64& t) { a = t = 10 * GiB; });
    owned->setRoots({r});
    owned->setBaseName(QStringLiteral("VVP"));
    QString kept, emptied;
    // The first 1024 paths belong to sequence 0 and the last one opens sequence 1, so the manager
    // owns two folders.
    for (int i = 0; i < 1025; ++i) {
        const QString p = owned->newFilePath(1);
        if (i == 0)
            kept = p;
    }
    emptied = QFileInfo(owned->lastFolder()).filePath();
    // Puts a file into the first folder only. Destruction should then remove the empty second
    // folder and leave the first with its content.
    touch(kept);
    // The singleton takes ownership of the object, so destroyInstance deletes it and the test must
    // not.
    ZTempFolderManager::instance(owned);
    ZTempFolderManager::destroyInstance();
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(emptied));
    EXPECT_TRUE(ZTempFolderManager::removeFile(kept));
    // The file is already gone, and that is reported as false.
    EXPECT_FALSE(ZTempFolderManager::removeFile(kept));

    // After the destruction a new object is made with the default base name, so nothing of the
    // adopted manager's settings survives.
    ZTempFolderManager* fresh = ZTempFolderManager::instance();
    EXPECT_EQ(fresh->baseName(), QStringLiteral("ZEVRA"));
    EXPECT_FALSE(fresh->roots().isEmpty());
    ZTempFolderManager::destroyInstance();
}

TEST_F(TempFolderManager, CreateFileIsExclusiveAndRefusesLinks)
{
    const QString path = tmp.filePath(QStringLiteral("swap"));
    QFile f;
    ASSERT_TRUE(ZTempFolderManager::createFile(path, f));
    EXPECT_EQ(f.write("abc"), 3);
    f.close();
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    QFile again;
    EXPECT_FALSE(ZTempFolderManager::createFile(path, again));

    const QString link = tmp.filePath(QStringLiteral("link"));
    ASSERT_EQ(symlink("/nonexistent-target-of-link", QFile::encodeName(link).constData()), 0);
    // The link points to a name that does not exist, so an open that followed it would create a
    // file there. The check below makes sure none appeared.
    EXPECT_FALSE(ZTempFolderManager::createFile(link, again));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nonexistent-target-of-link")));

    EXPECT_EQ(ZTempFolderManager::drivePaths(), QStringList{QStringLiteral("/")});
}
