/*
 * These tests run real copies inside a temporary folder and compare what the copier signals,
 * reports and leaves on disk. CopyRun attaches recorders to a FileCopier, starts its thread and
 * waits for it. The recorded order is then compared as one string with the output of
 * expectedSequence, and the error texts with those built by failure. The copier must be declared
 * before its CopyRun, and the recordings may be read only after run() has returned. Two tests
 * mount small volumes to provoke errors from the system, and go without those checks where
 * mounting is not possible.
 */
#include "FileCopier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testing/PlainFileAccess.h"
#include "testing/SmallVolume.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

// Byte i is (i * 31 + seed) cut to 8 bits, so seed 1 gives 1, 32, 63 and so on. Seeds that differ
// by less than 256 give a different byte at every position, so one test file can't pass for
// another.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return bytes;
}

// An ASSERT in here leaves only this helper, not the calling test. The file is closed, and so
// flushed, when the helper returns, before a copier opens it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The marker text keeps a file that can't be opened apart from one that exists but is empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Comparing one string checks order and count together, and gtest prints both sides readably when
// they differ.
std::string joined(const QStringList& texts)
{
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// Builds the part of an error text that is the same with and without a system reason. Callers
// expecting a reason append ": " and the strerror text themselves.
QString failure(const QString& message, const QString& path)
{
    return message + path + QStringLiteral(" (FileCopier )");
}

// Runs a copier on its thread and keeps the order of its signals (recorded on the worker
// thread, read after the thread has finished).
struct CopyRun
{
    explicit CopyRun(FileCopier& copier) : copier(copier), context(), started(&copier, &FileTransfer::transferStarted),
        progress(&copier, &FileTransfer::transferProgress), errors(copier.messageConnector(), &ZMessageConnector::errorMessage)
    {
        // The direct connection runs the lambda inside the emit, on the copier's thread, so
        // entries land in the order of emission. A queued one would need an event loop on the
        // test's thread, which is blocked in wait(). The list has no lock, which is why it is read
        // only after the run.
        QObject::connect(&copier, &FileTransfer::transferStarted, &context, [this](int n) { sequence << QStringLiteral("started %1").arg(n); }, Qt::DirectConnection);
        QObject::connect(&copier, &FileTransfer::transferProgressMessage, &context, [this](const QString& t) { sequence << t; }, Qt::DirectConnection);
        // expectedSequence never produces this entry, so a status signal during a run makes the
        // comparison fail.
        QObject::connect(&copier, &FileTransfer::transferStatus, &context, [this](int) { sequence << QStringLiteral("status"); }, Qt::DirectConnection);
        QObject::connect(&copier, &FileTransfer::transferProgress, &context, [this](int n) { sequence << QStringLiteral("progress %1").arg(n); }, Qt::DirectConnection);
        QObject::connect(&copier, &FileTransfer::transferCompleted, &context, [this] { sequence << QStringLiteral("completed"); }, Qt::DirectConnection);
        QObject::connect(&copier, &FileTransfer::transferAborted, &context, [this] { sequence << QStringLiteral("aborted"); }, Qt::DirectConnection);
    }
    void run()
    {
        copier.start();
        // The bound of 60 seconds turns a hanging copy into a failure. The ASSERT returns from
        // run() only; the test body goes on to its own checks.
        ASSERT_TRUE(copier.wait(60000));
    }
    QStringList errorTexts() const
    {
        QStringList texts;
        // Each spy entry is the argument list of one emission; its first argument is the message
        // text.
        for (const auto& args : errors)
            texts << args.at(0).toString();
        return texts;
    }

    // Only a reference is held, so the copier has to outlive this object.
    FileCopier& copier;
    QObject context; // ends the recording connections with the run
    QSignalSpy started;
    QSignalSpy progress;
    QSignalSpy errors;
    QStringList sequence;
};

// The two counts differ on purpose. The announced one is the byte total of the list divided by
// 8192 and rounded down, while steps counts the chunks really copied, where the short last chunk
// of each file counts as well.
QStringList expectedSequence(int announced, int steps, const char* last)
{
    QStringList s{QStringLiteral("started %1").arg(announced), QStringLiteral("Copying videos on disk")};
    for (int i = 0; i < steps; ++i)
        s << QStringLiteral("progress 1");
    s << QString::fromLatin1(last);
    return s;
}

class FileCopierTest : public ::testing::Test
{
protected:
    // Only builds a path and creates nothing. gtest makes a new fixture for each test, so each one
    // starts with an empty folder, which is removed with the fixture.
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(FileCopierTest, CopiesInChunksIntoOneNewFolder)
{
    // 10000 bytes are 8192 + 1808, two chunks; 20000 are 8192 + 8192 + 3616, three chunks.
    const QByteArray a = pattern(10000, 1);
    const QByteArray b = pattern(20000, 2);
    writeFile(path("a.mov"), a);
    writeFile(path("b.mov"), b);
    FileCopier copier;
    // Neither out nor out/day exists yet: the first pair needs both made, the second finds them
    // there.
    copier.setFileList({{path("a.mov"), path("out/day/a.mov")}, {path("b.mov"), path("out/day/b.mov")}});
    EXPECT_EQ(copier.totalSize(), 30000);

    CopyRun run(copier);
    run.run();
    // 30000 / 8192 announced; 2 + 3 chunks done.
    EXPECT_EQ(joined(run.sequence), joined(expectedSequence(3, 5, "completed")));
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_EQ(readFile(path("out/day/a.mov")), a);
    EXPECT_EQ(readFile(path("out/day/b.mov")), b);
    // Listing the whole folder also shows that no temporary file stayed beside the two copies.
    EXPECT_EQ(QDir(path("out/day")).entryList(QDir::Files), QStringList({"a.mov", "b.mov"}));
    EXPECT_EQ(copier.totalSize(), 0); // a run empties the list
}

TEST_F(FileCopierTest, EmptyListAndEarlyAbortComplete)
{
    FileCopier copier;
    {
        // The inner scope ends this recorder before the same copier is run again, so the second
        // run is recorded by its own CopyRun alone.
        CopyRun run(copier);
        run.run();
        EXPECT_EQ(joined(run.sequence), joined(expectedSequence(0, 0, "completed")));
    }
    writeFile(path("a.mov"), pattern(100, 3));
    copier.setFileList({{path("a.mov"), path("copy.mov")}});
    copier.requestAbort(); // before the run: forgotten
    CopyRun run(copier);
    run.run();
    // 100 / 8192 announces 0 steps, yet the one short chunk still reports progress once.
    EXPECT_EQ(joined(run.sequence), joined(expectedSequence(0, 1, "completed")));
    EXPECT_EQ(readFile(path("copy.mov")), pattern(100, 3));
}

TEST_F(FileCopierTest, ExistingDestinationIsKeptAndStopsTheJob)
{
    writeFile(path("a.mov"), pattern(5000, 4));
    writeFile(path("b.mov"), pattern(5000, 5));
    writeFile(path("taken.mov"), "user data");
    FileCopier copier;
    copier.setFileList({{path("a.mov"), path("taken.mov")}, {path("b.mov"), path("b-copy.mov")}});
    CopyRun run(copier);
    run.run();
    // Both sources count for the announcement although neither is copied: 10000 / 8192 gives 1. No
    // progress entry means the taken name is noticed before the first chunk.
    EXPECT_EQ(joined(run.sequence), joined(expectedSequence(1, 0, "aborted")));
    EXPECT_EQ(joined(run.errorTexts()), joined(QStringList{failure("Cannot overwrite file : ", path("taken.mov"))}));
    EXPECT_EQ(readFile(path("taken.mov")), QByteArray("user data"));
    EXPECT_FALSE(QFileInfo::exists(path("b-copy.mov")));
    EXPECT_FALSE(QFileInfo::exists(path("taken.mov.part")));
}

TEST_F(FileCopierTest, AbortDuringCopyLeavesNoPartialFile)
{
    const QByteArray a = pattern(9000, 6);
    writeFile(path("a.mov"), a);
    writeFile(path("b.mov"), pattern(20000, 7));
    FileCopier copier;
    copier.setFileList({{path("a.mov"), path("out/a.mov")}, {path("b.mov"), path("out/b.mov")}});
    CopyRun run(copier);
    // The third chunk (the first of b) raises the abort: b stops at that chunk boundary.
    int chunks = 0;
    // Without a context object the lambda runs directly on the copier's thread, inside the emit.
    // The abort is therefore requested before the copier can go on to its next chunk, which makes
    // the stopping point exact.
    QObject::connect(&copier, &FileTransfer::transferProgress, [&copier, &chunks](int) {
        if (++chunks == 3)
            copier.requestAbort();
    });
    run.run();
    // 29000 / 8192 announces 3. The three steps done are two for a (8192 + 808) and the first of
    // b.
    EXPECT_EQ(joined(run.sequence), joined(expectedSequence(3, 3, "aborted")));
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_EQ(readFile(path("out/a.mov")), a); // completed before the abort: kept
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), QStringList{"a.mov"});
}

// A card file that cannot be read: the failure is told once, by the card's file, with the
// system's reason, and nothing of the pair is created.
TEST_F(FileCopierTest, SourceFailuresCreateNoDestination)
{
    // Mode 0000 refuses the reading for real: root's power to read past it is set aside while
    // the copier's thread is started.
    writeFile(path("locked.mov"), pattern(100, 1));
    ASSERT_TRUE(QFile::setPermissions(path("locked.mov"), QFileDevice::Permissions()));
    // The third source opens without trouble, but address 0 of the process isn't mapped, so its
    // first read fails with EIO. That is why this message speaks of copying and names the
    // destination, while the other two name the source.
    const struct { const char* label; QString source; QStringList messages; } cases[] = {
        {"missing", path("gone.mov"),
         {failure("Cannot open file : ", path("gone.mov")) + ": " + QString::fromLocal8Bit(std::strerror(ENOENT))}},
        {"unreadable", path("locked.mov"),
         {failure("Cannot open file : ", path("locked.mov")) + ": " + QString::fromLocal8Bit(std::strerror(EACCES))}},
        {"read error", QStringLiteral("/proc/self/mem"),
         {failure("Cannot copy file : ", path("out/x.mov")) + ": " + QString::fromLocal8Bit(std::strerror(EIO))}},
    };
    for (const auto& c : cases) {
        // Declared first in the loop body, so it is destroyed last, after the copier and its
        // finished thread.
        ztest::PlainFileAccess plain;
        ASSERT_TRUE(plain.active()) << plain.error();
        FileCopier copier;
        // The same failing source is listed twice: a second attempt would add a second message, so
        // the single expected text also proves that the job stopped.
        copier.setFileList({{c.source, path("out/x.mov")}, {c.source, path("out/y.mov")}});
        CopyRun run(copier);
        run.run();
        EXPECT_EQ(joined(run.sequence), joined(expectedSequence(0, 0, "aborted"))) << c.label;
        EXPECT_EQ(joined(run.errorTexts()), joined(c.messages)) << c.label;
        // The list is empty both when the folder is missing and when it holds no files, so either
        // outcome passes.
        EXPECT_TRUE(QDir(path("out")).entryList(QDir::Files).isEmpty()) << c.label;
    }
}

// A destination on a full volume: the copy fails with the system's reason and leaves no file.
TEST_F(FileCopierTest, AFullVolumeIsNamedAsTheReason)
{
    ztest::SmallVolume volume;
    // Mounting may not be possible where the tests run; the test is then skipped rather than
    // failed.
    if (!volume.mounted())
        GTEST_SKIP() << "no small volume: " << volume.error();
    volume.fill();
    writeFile(path("a.mov"), pattern(20000, 3));
    const QString destination = volume.path() + QStringLiteral("/a.mov");
    FileCopier copier;
    copier.setFileList({{path("a.mov"), destination}});
    CopyRun run(copier);
    run.run();
    EXPECT_EQ(joined(run.errorTexts()),
              joined(QStringList{failure("Cannot copy file : ", destination) + ": "
                                 + QString::fromLocal8Bit(std::strerror(ENOSPC))}));
    // Only the last entry is checked, since the number of chunks accepted before the volume
    // reports ENOSPC is left open.
    EXPECT_EQ(run.sequence.last(), QStringLiteral("aborted"));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".part")));
}

// Destinations the system refuses, to root too: a file where the folder should be, and a
// read-only volume, with a folder to make on it or the file to write at its root. The failure
// is told once with the system's reason; later pairs are not started.
TEST_F(FileCopierTest, DestinationsTheSystemRefusesAreToldWithItsReason)
{
    writeFile(path("a.mov"), pattern(10, 8));
    writeFile(path("plain"), "not a folder");
    ztest::SmallVolume readOnly("64k", ztest::SmallVolume::Access::ReadOnly);
    const QString roRoot = readOnly.path();
    // needsVolume marks the cases that make sense only on the mounted read-only volume. The first
    // case needs none: making a folder below the plain file gives ENOTDIR.
    const struct { const char* label; QString destination; QString message; bool needsVolume; } cases[] = {
        {"a file in the way", path("plain/sub/a.mov"),
         failure("Cannot create folder: ", path("plain/sub")) + ": " + QString::fromLocal8Bit(std::strerror(ENOTDIR)),
         false},
        {"a folder on a read-only volume", roRoot + "/sub/a.mov",
         failure("Cannot create folder: ", roRoot + "/sub") + ": " + QString::fromLocal8Bit(std::strerror(EROFS)), true},
        {"a file on a read-only volume", roRoot + "/a.mov",
         failure("Cannot open file : ", roRoot + "/a.mov") + ": " + QString::fromLocal8Bit(std::strerror(EROFS)), true},
    };
    for (const auto& c : cases) {
        // GTEST_SKIP would end the whole test, including the case that needs no volume, so a
        // single case is passed over by hand with a printed note.
        if (c.needsVolume && !readOnly.mounted()) {
            std::cout << "[ SKIPPED  ] " << c.label << ": no read-only volume: " << readOnly.error() << std::endl;
            continue;
        }
        FileCopier copier;
        // The second pair could succeed by itself. That its folder is absent afterwards shows the
        // job ended at the first failure.
        copier.setFileList({{path("a.mov"), c.destination}, {path("a.mov"), path("later/a.mov")}});
        CopyRun run(copier);
        run.run();
        EXPECT_EQ(joined(run.sequence), joined(expectedSequence(0, 0, "aborted"))) << c.label;
        EXPECT_EQ(joined(run.errorTexts()), joined(QStringList{c.message})) << c.label;
        EXPECT_FALSE(QFileInfo::exists(path("later"))) << c.label;
    }
}

TEST_F(FileCopierTest, ThingsAtThePartPathAreLeftAlone)
{
    writeFile(path("a.mov"), pattern(3000, 9));
    writeFile(path("keep.txt"), "linked");
    writeFile(path("a-copy.mov.part"), "user part file");
    // A link at the part path would lead a careless open into keep.txt. encodeName gives the bytes
    // the system call expects, and the temporaries live until the call has returned.
    ASSERT_EQ(symlink(QFile::encodeName(path("keep.txt")).constData(), QFile::encodeName(path("b-copy.mov.part")).constData()), 0);
    for (const char* destination : {"a-copy.mov", "b-copy.mov"}) {
        FileCopier copier;
        copier.setFileList({{path("a.mov"), path(destination)}});
        CopyRun run(copier);
        run.run();
        EXPECT_EQ(joined(run.sequence), joined(expectedSequence(0, 0, "aborted"))) << destination;
        // EEXIST comes from the part path, but the message names the destination, which itself
        // doesn't exist.
        EXPECT_EQ(joined(run.errorTexts()), joined(QStringList{failure("Cannot open file : ", path(destination)) + ": "
                                                             + QString::fromLocal8Bit(std::strerror(EEXIST))}));
        EXPECT_FALSE(QFileInfo::exists(path(destination)));
    }
    EXPECT_EQ(readFile(path("a-copy.mov.part")), QByteArray("user part file"));
    EXPECT_EQ(readFile(path("keep.txt")), QByteArray("linked"));
    // Together with the unchanged keep.txt this shows that the link was neither followed nor
    // replaced.
    EXPECT_TRUE(QFileInfo(path("b-copy.mov.part")).isSymLink());
}
