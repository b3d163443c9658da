/*
 * Checks how errors travel and how the file and thread helpers react to bad conditions. Exceptions
 * carry a message and a location, and zRunReporting turns whatever is thrown into a message of the
 * connector. In the parallel tests the loop bodies run inside ZOmpErrorCapture::run, and rethrow()
 * is called after the region, because an exception may not leave an OpenMP region. The file tests
 * look at the disk again after a call, to see that a check changed nothing and a removal took only
 * what it should. ThreadBuffers and ZOmpFinishLine are tested with real teams of threads.
 */
#include "ZException.h"
#include "ZFileSystem.h"
#include "ZMessageConnector.h"
#include "ZOmp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(ZExceptionTest, LocationNamesTheSourceAndLine)
{
    // A .cpp path is cut down to its base name, while .h and .inl keep the last folder before it:
    // "/work/src/ZTools/ZOmp.h" gives "ZTools/ZOmp". A bare name without folder or extension
    // passes through unchanged.
    const struct
    {
        const char* file;
        const char* location;
    } cases[] = {
        {"/src/ZImage/ZImage.cpp", "File: \"ZImage\" Line: 256"},
        {"ZImage_Copy.cpp", "File: \"ZImage_Copy\" Line: 256"},
        // Shared headers keep their folder.
        {"/work/src/ZTools/ZOmp.h", "File: \"ZTools/ZOmp\" Line: 256"},
        {"ZImage/ZImage.h", "File: \"ZImage/ZImage\" Line: 256"},
        {"/src/ZTools/ZException.inl", "File: \"ZTools/ZException\" Line: 256"},
        {"ZOmp.h", "File: \"ZOmp\" Line: 256"},
        {"ZPoolMemManager", "File: \"ZPoolMemManager\" Line: 256"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZException::sourceLocation(c.file, 256), QString::fromLatin1(c.location)) << c.file;
    const ZException e(QStringLiteral("boom"), Z_LOCATION);
    EXPECT_EQ(e.message(), QStringLiteral("boom"));
    // Only the part before the number is compared, since the line changes with each edit above it.
    EXPECT_TRUE(e.location().startsWith(QStringLiteral("File: \"ExceptionTest\" Line: ")));
}

TEST(ZExceptionTest, CatchSiteHandlersInOrder)
{
    ZMessageConnector connector;
    QSignalSpy spy(&connector, &ZMessageConnector::errorMessage);
    const QString site = QStringLiteral("File: \"Cmd\" Line: 10");

    EXPECT_TRUE(zRunReporting([] {}, &connector, site));
    // A ZException brings its own location, which wins over the site passed in; the two foreign
    // exceptions below have none and are reported with the site.
    EXPECT_FALSE(zRunReporting([] { throw ZException(QStringLiteral("bad"), QStringLiteral("File: \"A\" Line: 1")); },
                               &connector, site));
    EXPECT_FALSE(zRunReporting([] { throw std::runtime_error("std error"); }, &connector, site));
    EXPECT_FALSE(zRunReporting([] { throw 42; }, &connector, site));

    // Four calls but three messages: the call that succeeded must not send one.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Exception bad in File: \"A\" Line: 1"));
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("Exception std error in File: \"Cmd\" Line: 10"));
    EXPECT_EQ(spy.at(2).at(0).toString(), QStringLiteral("Unknown exception in File: \"Cmd\" Line: 10"));
    EXPECT_EQ(connector.lastError(), spy.at(2).at(0).toString());
}

TEST(ZOmpTest, FirstErrorOfAParallelRegionIsRethrownOnce)
{
    ZOmpErrorCapture errors("Do");
    int finished = 0;
#pragma omp parallel for num_threads(8) schedule(static, 1) reduction(+ : finished)
    for (int i = 0; i < 8; ++i) {
        errors.run([&] {
            // Static scheduling with chunk 1 puts iterations 2 and 5 on different threads, or on
            // one thread in ascending order if the team is smaller. Either way 2 can fail without
            // 5, so the spin below ends and "failure 2" is the error that was stored first.
            if (i == 2 || i == 5) {
                // Make the order of the two failures deterministic: 5 waits until 2 has stored.
                if (i == 5)
                    while (!errors.failed()) {
                    }
                // The throw skips the increment below, so of 8 iterations 6 are counted.
                throw ZException(QStringLiteral("failure %1").arg(i), QStringLiteral("File: \"T\" Line: %1").arg(i));
            }
            ++finished;
        });
    }
    // An error in one thread does not cancel the loop: the remaining iterations still run to their
    // end.
    EXPECT_EQ(finished, 6); // the other threads were not stopped
    try {
        errors.rethrow();
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("failure 2"));
        EXPECT_EQ(e.location(), QStringLiteral("File: \"T\" Line: 2"));
    }
}

TEST(ZOmpTest, ForeignExceptionsCarryTheRegionName)
{
    struct Case { int kind; const char* message; };
    for (const Case c : {Case{0, "std failure"}, Case{1, "Unknown exception"}}) {
        ZOmpErrorCapture errors("remap");
#pragma omp parallel for num_threads(4)
        for (int i = 0; i < 4; ++i)
            errors.run([&] {
                // Only iteration 1 fails, so exactly one error is captured per case.
                if (i != 1)
                    return;
                if (c.kind == 0)
                    throw std::runtime_error("std failure");
                throw 3.5;
            });
        try {
            errors.rethrow();
            FAIL() << "no exception";
        } catch (const ZException& e) {
            // A standard exception keeps its what() text, and a thrown value of another type gets
            // a fixed text. Neither has a location, so the name given to the capture takes that
            // place.
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
            EXPECT_EQ(e.location(), QStringLiteral("remap"));
        }
    }
    ZOmpErrorCapture clean("run");
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 4; ++i)
        clean.run([] {});
    // With nothing captured, rethrow() simply returns, so callers can call it after every region
    // without asking first.
    EXPECT_NO_THROW(clean.rethrow());
}

// Every thread waits awake until the whole team has counted itself in, and then sees what the
// others wrote before arriving; a line that misses threads gives up at its limit.
TEST(ZOmpTest, FinishLineWaitsForTheWholeTeam)
{
    // Repeated with a fresh finish line each time, so that the threads get many chances to arrive
    // in a different order.
    for (int round = 0; round < 20; ++round) {
        ZOmpFinishLine finish;
        std::vector<long> items(6, 0);
        std::vector<int> sawAll(6, 0);
        int team = 0;
#pragma omp parallel num_threads(6)
        {
            const int me = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1) nowait
            // The nowait clause removes the barrier at the end of the loop, so only the finish
            // line holds the threads together. The inner loop takes 2000 to 14000 steps depending
            // on i % 7, which spreads the arrivals.
            for (int i = 0; i < 60; ++i) {
                long sum = 0;
                for (int k = 0; k < 2000 * (i % 7 + 1); ++k)
                    sum += k % (i + 3);
                // The sum is never negative, so each item adds exactly 1 and the 60 items make up
                // the total checked below.
                items[std::size_t(me)] += sum >= 0 ? 1 : 0;
            }
            // Must come after the thread's last write to items: the others read that element as
            // soon as the whole team has arrived.
            finish.arrive();
            // OpenMP may grant fewer threads than requested, so the wait and the checks use the
            // real team size.
            const int n = omp_get_num_threads();
            if (me == 0)
                team = n;
            // The limit keeps a missed arrival from hanging the test: the wait then gives false,
            // sawAll stays 0 and the assertion after the region fails.
            if (finish.awaitOthers(n, std::chrono::seconds(60))) {
                long total = 0;
                for (int t = 0; t < n; ++t)
                    total += items[std::size_t(t)];
                // Every item was counted by its thread before that thread arrived.
                sawAll[std::size_t(me)] = total == 60 && finish.arrived() == n ? 1 : 0;
            }
        }
        ASSERT_GE(team, 1);
        for (int t = 0; t < team; ++t)
            ASSERT_EQ(sawAll[std::size_t(t)], 1) << "round " << round << ", thread " << t;
    }
    ZOmpFinishLine short_;
    short_.arrive();
    // One arrival out of three with no time to wait fails at once; for a team of one the same
    // arrival is enough, even with a zero limit.
    EXPECT_FALSE(short_.awaitOthers(3, std::chrono::microseconds(0)));
    EXPECT_TRUE(short_.awaitOthers(1, std::chrono::microseconds(0)));
}

TEST(FileSystemTest, EnsureFileExists)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    try {
        ensureFileExists(missing, QStringLiteral("here"));
        FAIL();
    } catch (const ZException& e) {
        // The message begins with a line break and names the absolute path, whatever form the
        // caller passed.
        EXPECT_EQ(e.message(), QStringLiteral("\nFile \"%1\" is not found").arg(QFileInfo(missing).absoluteFilePath()));
        EXPECT_EQ(e.location(), QStringLiteral("here"));
    }
    EXPECT_NO_THROW(ensureFileExists(dir.path(), QStringLiteral("here"))); // a folder counts
}

TEST(FileSystemTest, EnsureWritableChecksSpaceThenOpens)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.tif"));
    const qint64 free = volumeFreeBytes(dir.path());
    ASSERT_GT(free, 0);

    // Enough room: passes, and the probe leaves no empty file behind.
    EXPECT_NO_THROW(ensureWritable(target, 1, QStringLiteral("loc")));
    EXPECT_FALSE(QFileInfo::exists(target));
    // Half of the earlier reading leaves a margin, as other programs may use up space between the
    // two calls.
    EXPECT_TRUE(hasFreeSpace(target, free / 2));

    // An existing file keeps its content.
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // The write test must open the file without truncating it, or the content read back below
    // would be gone.
    EXPECT_NO_THROW(ensureWritable(target, 1, QStringLiteral("loc")));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));

    // Far more than the volume holds: the message names the folder, not the file.
    const qint64 tooMuch = free + (qint64(1) << 40);
    // The request is 2^40 bytes above the earlier reading, so it stays too large even if some
    // space is freed in the meantime.
    EXPECT_FALSE(hasFreeSpace(target, tooMuch));
    try {
        ensureWritable(target, tooMuch, QStringLiteral("loc"));
        FAIL();
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Not enough free space on \"%1\" to finish operation")
                                   .arg(QFileInfo(target).absolutePath()));
    }
}

TEST(FileSystemTest, EnsureWritableSpaceTestAtTheBoundary)
{
    // procfs reports no free blocks at all and takes no new files, whoever runs the test.
    const QString target = QStringLiteral("/proc/zevra-probe.tif");
    // The table below relies on a reading of exactly 0 free bytes, so the test stops here if the
    // system reports anything else.
    ASSERT_EQ(volumeFreeBytes(QStringLiteral("/proc")), 0);
    const QString noSpace = QStringLiteral("Not enough free space on \"/proc\" to finish operation");
    const QString noWrite = QStringLiteral("Cannot write into file \"%1\"").arg(target);
    const struct
    {
        qint64 needed;
        bool hasSpace;
        // A reference to one of the two strings above, which must outlive the table.
        const QString& message;
    } cases[] = {{1, false, noSpace}, {0, true, noWrite}, {-1, true, noWrite}};
    // With 0 bytes free, a need of 1 fails the space test. Needs of 0 and -1 pass it, as 0 is not
    // less than either, and the call then fails at the open with the other message.
    for (const auto& c : cases) {
        EXPECT_EQ(hasFreeSpace(target, c.needed), c.hasSpace) << c.needed;
        try {
            ensureWritable(target, c.needed, QStringLiteral("loc"));
            ADD_FAILURE() << c.needed;
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), c.message) << c.needed;
            EXPECT_EQ(e.location(), QStringLiteral("loc"));
        }
    }
}

TEST(FileSystemTest, EnsureWritableWithoutVolumeAnswerGoesToOpenTest)
{
    // A folder that does not exist: statvfs fails (-1), so only the open decides.
    const QString target = QStringLiteral("/nonexistent-folder-for-test/x/out.png");
    EXPECT_EQ(volumeFreeBytes(QFileInfo(target).absolutePath()), -1);
    // An unknown amount of free space counts as enough, even for 2^60 bytes; otherwise volumes
    // that give no answer could never be written to.
    EXPECT_TRUE(hasFreeSpace(target, qint64(1) << 60));
    try {
        ensureWritable(target, qint64(1) << 60, QStringLiteral("loc"));
        FAIL();
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot write into file \"%1\"").arg(target));
    }
}

TEST(FileSystemTest, EnsureWritableLeavesSymbolicLinksAsTheyWere)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("existing.png"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // The first link points to a missing file in an existing folder, where a plain open for
    // writing would create the target. The second points into a missing folder, and the third to a
    // file with content.
    const struct
    {
        const char* link;
        QString target;
    } cases[] = {
        {"dangling.png", dir.filePath(QStringLiteral("missing.png"))},
        {"dangling-deep.png", dir.filePath(QStringLiteral("no-folder/missing.png"))},
        {"live.png", existing},
    };
    // With existing.png the three links make the four entries counted at the end. That count needs
    // QDir::System, because QDir lists dangling links only with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const QString link = dir.filePath(QString::fromLatin1(c.link));
        ASSERT_TRUE(QFile::link(c.target, link));
        EXPECT_NO_THROW(ensureWritable(link, 1, QStringLiteral("loc")));
        const QFileInfo after(link);
        EXPECT_TRUE(after.isSymLink());
        EXPECT_EQ(after.symLinkTarget(), QFileInfo(c.target).absoluteFilePath());
    }
    // The write test must not leave the target of a dangling link behind, although opening through
    // the link could create it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing.png"))));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
    // No probe file is left behind either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 4);
}

TEST(FileSystemTest, ListSearchPathFiles)
{
    QTemporaryDir a, b;
    // Opening a temporary QFile for writing creates an empty file, and its destructor closes it at
    // once.
    for (const char* name : {"m_de.qm", "m_en.qm", "notes.txt"})
        QFile(a.filePath(QLatin1String(name))).open(QIODevice::WriteOnly);
    QFile(b.filePath(QStringLiteral("m_fr.qm"))).open(QIODevice::WriteOnly);
    // Folder b is registered before a, and this order shows in the result: m_fr.qm from b comes
    // before m_de.qm and m_en.qm from a. Sorting by name applies only within one folder.
    QDir::setSearchPaths(QStringLiteral("ZtSearch"), {b.path(), a.path()});

    const QStringList qm = listSearchPathFiles(QStringLiteral("ZtSearch:"), {QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    const QStringList expected{QDir(b.path()).absoluteFilePath("m_fr.qm"), QDir(a.path()).absoluteFilePath("m_de.qm"),
                               QDir(a.path()).absoluteFilePath("m_en.qm")};
    EXPECT_EQ(qm, expected);
    // Without a name filter notes.txt counts too: one file from b and three from a.
    EXPECT_EQ(listSearchPathFiles(QStringLiteral("ZtSearch:"), QDir::Files, QDir::Name).size(), 4);
    // Nothing registered: the prefix text itself is the one folder (which does not exist).
    EXPECT_TRUE(listSearchPathFiles(QStringLiteral("ZtNothingRegistered:"), QDir::Files, QDir::Name).isEmpty());
}

TEST(FileSystemTest, RemoveFolderRecursivelyRemovesLinksNotTargets)
{
    QTemporaryDir root;
    QDir r(root.path());
    ASSERT_TRUE(r.mkpath(QStringLiteral("tree/sub/deeper")));
    ASSERT_TRUE(r.mkpath(QStringLiteral("outside")));
    QFile(r.filePath(QStringLiteral("outside/precious"))).open(QIODevice::WriteOnly);
    QFile(r.filePath(QStringLiteral("tree/sub/file"))).open(QIODevice::WriteOnly);
    QFile(r.filePath(QStringLiteral("tree/.hidden"))).open(QIODevice::WriteOnly);
    // The link inside the tree leads to a folder outside it. A removal that followed the link
    // would delete "precious".
    ASSERT_TRUE(QFile::link(r.filePath(QStringLiteral("outside")), r.filePath(QStringLiteral("tree/sub/link"))));

    // The hidden file has to go as well, since a folder that still holds an entry cannot be
    // removed.
    EXPECT_TRUE(removeFolderRecursively(r.filePath(QStringLiteral("tree"))));
    EXPECT_FALSE(r.exists(QStringLiteral("tree")));
    EXPECT_TRUE(QFileInfo::exists(r.filePath(QStringLiteral("outside/precious"))));
    // A folder that is not there counts as removed, so callers need not check for it first.
    EXPECT_TRUE(removeFolderRecursively(r.filePath(QStringLiteral("never-there"))));
}

TEST(ThreadBuffersTest, OneArrayPerThreadFreedOnEveryExit)
{
    // Only stores the sizes, 100 floats for each of 4 threads; the table stays null until
    // allocate().
    ThreadBuffers buffers(100, 4);
    EXPECT_EQ(buffers.buffers, nullptr);
    buffers.allocate();
    ASSERT_NE(buffers.buffers, nullptr);
    ZOmpErrorCapture errors("Accumulate");
    double sums[4] = {0, 0, 0, 0};
#pragma omp parallel for num_threads(4) schedule(static, 1)
    for (int i = 0; i < 4; ++i)
        errors.run([&] {
            float* mine = buffers.buffers[omp_get_thread_num()];
            for (int k = 0; k < 100; ++k)
                mine[k] = float(omp_get_thread_num() + 1);
            for (int k = 0; k < 100; ++k)
                sums[omp_get_thread_num()] += mine[k];
        });
    EXPECT_NO_THROW(errors.rethrow());
    // Thread t fills its 100 cells with t + 1, so thread 2 must sum to 300. Arrays that overlapped
    // could mix in another thread's values. A thread missing from the team would leave its sum at
    // 0.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sums[t], 100.0 * (t + 1));
    buffers.release();
    EXPECT_EQ(buffers.buffers, nullptr);
    buffers.release(); // twice is harmless

    // A negative length cannot be allocated and must surface as a ZException, not as an exception
    // of the standard library.
    ThreadBuffers impossible(-1, 2);
    try {
        impossible.allocate();
        FAIL();
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Not enough memory"));
        // The location is compared as a whole, line number included, so this text has to agree
        // with what allocate() reports.
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ZTools/ZOmp\" Line: 164"));
    }
}

TEST(ThreadBuffersTest, ThreadNumberOutsideTheTableThrows)
{
    ThreadBuffers buffers(8, 2);
    // Even index 0 is refused while there is no table, so a forgotten allocate() shows up as an
    // exception and not as a null pointer.
    EXPECT_THROW(buffers.buffer(0), ZException);   // not allocated yet
    buffers.allocate();
    EXPECT_EQ(buffers.buffer(1), buffers.buffers[1]);
    // A table for 2 threads has the indexes 0 and 1: -1 lies just below, 2 just past the end and
    // 64 far outside.
    for (int t : {-1, 2, 64}) {
        try {
            buffers.buffer(t);
            ADD_FAILURE() << "thread " << t << " got an array";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
        }
    }
    // A region wider than the table fails in its extra threads instead of writing past it.
    ZOmpErrorCapture errors("Accumulate");
#pragma omp parallel for num_threads(4) schedule(static, 1)
    for (int i = 0; i < 4; ++i)
        errors.run([&] { buffers.local()[0] = 1.0f; });
    // With a team of four, threads 0 and 1 write to their arrays while 2 and 3 throw inside run();
    // one of these errors comes out here.
    EXPECT_THROW(errors.rethrow(), ZException);
}
