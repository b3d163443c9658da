// Part files: their names within the folder's limit for any valid target name, their exclusive
// creation, the commit keeping the permissions and links of what it replaces, and the removal of
// the part files of writers that ended.

#include "ZPartFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::stat(local(path).c_str(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

ino_t inodeOf(const QString& path)
{
    struct stat info;
    return ::stat(local(path).c_str(), &info) == 0 ? info.st_ino : 0;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The pid of a process that ran and has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

// Every valid name gets a part name within the 255-byte limit, beside it and hidden, created
// empty and writable by its writer only; names that differ only past the kept beginning get
// different part names, and the commit over the long target works.
TEST(PartFile, EveryValidNameHasAPartNameWithinTheLimit)
{
    QTemporaryDir dir;
    const QString euro = QString::fromUtf8("\u20ac");   // three bytes in UTF-8
    const struct
    {
        QString name;
        bool plain;   // ".<name>.<pid>-<n>.part"
    } cases[] = {
        {QStringLiteral("pier.mp4"), true},
        {QString(215, QLatin1Char('p')) + QStringLiteral(".mp4"), true},    // 219 bytes
        {QString(216, QLatin1Char('p')) + QStringLiteral(".mp4"), false},
        {QString(246, QLatin1Char('p')) + QStringLiteral(".mp4"), false},   // 250 bytes, five short of the limit
        {QString(251, QLatin1Char('p')) + QStringLiteral(".mp4"), false},   // 255
        {euro.repeated(83) + QStringLiteral(".mp4"), false},                // 253 bytes, cut inside a character
        {QStringLiteral("a") + euro.repeated(83) + QStringLiteral(".mp4"), false},
    };
    QStringList parts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString target = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(target, "earlier"));
        const QString part = QFile::decodeName(zfiles::createPartFile(local(target)).c_str());
        ASSERT_FALSE(part.isEmpty()) << std::strerror(errno);
        const QFileInfo info(part);
        EXPECT_EQ(info.absolutePath(), QFileInfo(target).absolutePath());
        const QByteArray name = QFile::encodeName(info.fileName());
        // Room left for a rewrite through a temporary name of QSaveFile's.
        EXPECT_LE(name.size() + 7, 255);
        EXPECT_TRUE(name.startsWith('.'));
        EXPECT_TRUE(name.endsWith(".part"));
        // Whole UTF-8 characters only.
        EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name);
        EXPECT_EQ(name.startsWith("." + QFile::encodeName(c.name) + "."), c.plain);
        EXPECT_TRUE(name.startsWith("." + QFile::encodeName(c.name).left(100)));
        EXPECT_EQ(info.size(), 0);
        EXPECT_EQ(modeOf(part), mode_t(0600));
        EXPECT_FALSE(parts.contains(info.fileName()));
        parts << info.fileName();
        ASSERT_TRUE(writeFile(part, "new"));
        ASSERT_TRUE(zfiles::commitPartFile(local(part), local(target)));
        EXPECT_EQ(readFile(target), QByteArray("new"));
        EXPECT_FALSE(QFileInfo::exists(part));
    }
    // The same target always has the same stem; another name past the kept beginning another.
    const std::string a = local(dir.filePath(QString(240, QLatin1Char('q')) + QStringLiteral("-a.mp4")));
    const std::string b = local(dir.filePath(QString(240, QLatin1Char('q')) + QStringLiteral("-b.mp4")));
    EXPECT_EQ(zfiles::partFileStem(a), zfiles::partFileStem(a));
    EXPECT_NE(zfiles::partFileStem(a), zfiles::partFileStem(b));
}

// A name longer than the folder's names may be (256 bytes, or 86 three-byte characters) could
// never take the part file's place: it gets none, with the system's reason, before anything is
// written, and the folder stays as it was.
TEST(PartFile, ANameTheFolderCannotHoldGetsNoPartFile)
{
    QTemporaryDir dir;
    const QString euro = QString::fromUtf8("\u20ac");
    for (const QString& name : {QString(252, QLatin1Char('p')) + QStringLiteral(".mp4"),
                                euro.repeated(86) + QStringLiteral(".mp4")}) {
        SCOPED_TRACE(QFile::encodeName(name).size());
        const QStringList before = entries(dir.path());
        errno = 0;
        EXPECT_EQ(zfiles::createPartFile(local(dir.filePath(name))), std::string());
        EXPECT_EQ(errno, ENAMETOOLONG) << std::strerror(errno);
        EXPECT_EQ(entries(dir.path()), before);
    }
}

// The part file is made new with O_EXCL: links and files already at the names it tries stay as
// they were, and two part files of one target are two files.
TEST(PartFile, CreationTouchesNothingThatExists)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("out.mp4");
    const QString victim = dir.filePath("victim.txt");
    ASSERT_TRUE(writeFile(victim, "victim"));
    const QString stem = dir.filePath(QString::fromStdString(zfiles::partFileStem(local(target))))
                         + QStringLiteral(".%1-").arg(::getpid());
    // Links at the first names of this process's serials, a file at the next ones.
    for (int n = 0; n < 300; ++n) {
        const QString name = stem + QString::number(n) + QStringLiteral(".part");
        if (n % 2 == 0)
            ASSERT_EQ(::symlink(local(victim).c_str(), local(name).c_str()), 0);
        else
            ASSERT_TRUE(writeFile(name, "someone's"));
    }
    const QStringList before = entries(dir.path());
    const QString first = QFile::decodeName(zfiles::createPartFile(local(target)).c_str());
    const QString second = QFile::decodeName(zfiles::createPartFile(local(target)).c_str());
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_FALSE(before.contains(QFileInfo(first).fileName()));
    EXPECT_FALSE(before.contains(QFileInfo(second).fileName()));
    EXPECT_FALSE(QFileInfo(first).isSymLink());
    EXPECT_EQ(readFile(victim), QByteArray("victim"));
    EXPECT_EQ(readFile(stem + QStringLiteral("1.part")), QByteArray("someone's"));
    EXPECT_EQ(entries(dir.path()).size(), before.size() + 2);
    // A folder that takes no file: no name, the reason in errno.
    errno = 0;
    EXPECT_EQ(zfiles::createPartFile(local(dir.filePath("missing/out.mp4"))), std::string());
    EXPECT_EQ(errno, ENOENT);
}

// What the commit replaces keeps what the user made of it: the permissions of the earlier file,
// a symbolic link (followed to the file it leads to, which is replaced beside where it lies),
// and for a hard link the other names keep the earlier content.
TEST(PartFile, TheCommitKeepsPermissionsAndLinks)
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    QTemporaryDir dir;
    const QString folder = dir.filePath("out"), store = dir.filePath("store");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(store));
    const QString output = folder + QStringLiteral("/pier.mp4");
    const QString real = store + QStringLiteral("/real.mp4");
    const auto link = [](const QString& to, const QString& at) { return ::symlink(local(to).c_str(), local(at).c_str()) == 0; };
    const struct
    {
        const char* name;
        std::function<bool()> make;
        QString written;   // the file that gets the new content
        mode_t mode;
    } cases[] = {
        {"no earlier file", [] { return true; }, output, mode_t(0666 & ~mask)},
        {"earlier file 0600", [&] { return writeFile(output, "earlier") && ::chmod(local(output).c_str(), 0600) == 0; },
         output, 0600},
        {"earlier file 0640", [&] { return writeFile(output, "earlier") && ::chmod(local(output).c_str(), 0640) == 0; },
         output, 0640},
        {"relative link", [&] { return writeFile(real, "earlier") && ::chmod(local(real).c_str(), 0604) == 0
                                       && link(QStringLiteral("../store/real.mp4"), output); },
         real, 0604},
        {"chain of links", [&] { return writeFile(real, "earlier") && ::chmod(local(real).c_str(), 0640) == 0
                                        && link(real, store + "/middle.mp4")
                                        && link(QStringLiteral("../store/middle.mp4"), output); },
         real, 0640},
        {"link to nothing", [&] { return link(real, output); }, real, mode_t(0666 & ~mask)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(output);
        QFile::remove(real);
        QFile::remove(store + "/middle.mp4");
        ASSERT_TRUE(c.make());
        const QFileInfo before(output);
        const std::string target = zfiles::resolveSaveTarget(local(output));
        EXPECT_EQ(QFileInfo(QFile::decodeName(target.c_str())).absoluteFilePath(),
                  QFileInfo(c.written).absoluteFilePath());
        const std::string part = zfiles::createPartFile(target);
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(QFileInfo(QFile::decodeName(part.c_str())).absolutePath(), QFileInfo(c.written).absolutePath());
        ASSERT_TRUE(writeFile(QFile::decodeName(part.c_str()), "new"));
        ASSERT_TRUE(zfiles::commitPartFile(part, target));
        EXPECT_EQ(readFile(output), QByteArray("new"));
        EXPECT_EQ(readFile(c.written), QByteArray("new"));
        EXPECT_EQ(modeOf(c.written), c.mode);
        EXPECT_EQ(QFileInfo(output).isSymLink(), before.isSymLink());
        EXPECT_EQ(entries(folder), QStringList{"pier.mp4"});
    }

    // A hard link: the output's name takes the new file, the other name keeps the earlier one.
    QFile::remove(output);
    ASSERT_TRUE(writeFile(output, "earlier"));
    ASSERT_EQ(::chmod(local(output).c_str(), 0600), 0);
    const QString other = store + QStringLiteral("/other.mp4");
    ASSERT_EQ(::link(local(output).c_str(), local(other).c_str()), 0);
    const ino_t earlier = inodeOf(output);
    const std::string part = zfiles::createPartFile(local(output));
    ASSERT_TRUE(writeFile(QFile::decodeName(part.c_str()), "new"));
    ASSERT_TRUE(zfiles::commitPartFile(part, local(output)));
    EXPECT_EQ(readFile(output), QByteArray("new"));
    EXPECT_EQ(modeOf(output), mode_t(0600));
    EXPECT_EQ(readFile(other), QByteArray("earlier"));
    EXPECT_EQ(inodeOf(other), earlier);

    // A commit that cannot rename (a folder at the target) removes the part file.
    const QString taken = folder + QStringLiteral("/taken.mp4");
    ASSERT_TRUE(QDir().mkpath(taken + "/inside"));
    const std::string refused = zfiles::createPartFile(local(taken));
    ASSERT_FALSE(refused.empty());
    EXPECT_FALSE(zfiles::commitPartFile(refused, local(taken)));
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(refused.c_str())));
    EXPECT_TRUE(QFileInfo(taken + "/inside").isDir());
}

// Only the target's own part files of ended processes go; part files of running processes
// (this one's too), of other targets, links, folders and look-alike names stay.
TEST(PartFile, PartFilesOfEndedWritersAreRemoved)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("pier.mp4");
    const pid_t ended = endedProcess();
    const QString dead = QString::number(ended);
    const QString self = QString::number(::getpid());
    const QString longName = QString(240, QLatin1Char('p')) + QStringLiteral(".mp4");
    const QString longStem = QString::fromStdString(zfiles::partFileStem(local(dir.filePath(longName))));
    ASSERT_TRUE(writeFile(dir.filePath(longName), "earlier"));
    const struct
    {
        QString name;
        bool removed;
    } cases[] = {
        {".pier.mp4." + dead + "-0.part", true},
        {".pier.mp4." + dead + "-17.part", true},
        {".pier.mp4.1-0.part", false},             // the init process runs
        {".pier.mp4." + self + "-9999.part", false},   // this process
        {".pier.mp4." + dead + "-0.part.keep", false},
        {".pier.mp4." + dead + ".part", false},
        {".pier.mp4.x" + dead + "-0.part", false},
        {".pier.mp4.0-0.part", false},
        {".pier.mp4.99999999999-0.part", false},
        {".pier.mp4.5.mp4." + dead + "-0.part", false},   // "pier.mp4.5.mp4"'s
        {".other.mp4." + dead + "-0.part", false},
        {"pier.mp4." + dead + "-0.part", false},
        {longStem + "." + dead + "-0.part", false},         // the long name's, kept here
        {"pier.mp4", false},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(writeFile(dir.filePath(c.name), "x")) << c.name.toStdString();
    const QString linkName = ".pier.mp4." + dead + "-1.part";
    ASSERT_EQ(::symlink(local(dir.filePath("pier.mp4")).c_str(), local(dir.filePath(linkName)).c_str()), 0);
    const QString folderName = ".pier.mp4." + dead + "-2.part";
    ASSERT_TRUE(QDir().mkpath(dir.filePath(folderName)));

    EXPECT_EQ(zfiles::removeStalePartFiles(local(target)), 2);
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed) << c.name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(linkName)).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath(folderName)).isDir());
    EXPECT_EQ(readFile(target), QByteArray("x"));

    // The long name's own, through its hashed stem.
    EXPECT_EQ(zfiles::removeStalePartFiles(local(dir.filePath(longName))), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(longStem + "." + dead + "-0.part")));
}

// At an end that cannot wait for the writers, the part files this process created and has not
// committed go, however many part files it made before; committed ones, and files beside them
// named like part files, stay.
TEST(PartFile, OwnUncommittedPartFilesAreRemovedAtAnEnd)
{
    QTemporaryDir dir;
    const std::string video = local(dir.filePath("pier.mp4"));
    const std::string picture = local(dir.filePath("pier.jpg"));
    ASSERT_TRUE(writeFile(dir.filePath("pier.mp4"), "earlier"));
    // Many more part files than a process has at once, each removed by its writer or committed.
    for (int i = 0; i < 300; ++i) {
        const std::string part = zfiles::createPartFile(picture);
        ASSERT_FALSE(part.empty());
        if (i % 2)
            ASSERT_EQ(::unlink(part.c_str()), 0);
        else
            ASSERT_TRUE(zfiles::commitPartFile(part, picture));
    }
    const std::string unfinished[] = {zfiles::createPartFile(video), zfiles::createPartFile(picture)};
    const QString lookAlike = ".pier.mp4." + QString::number(::getpid()) + "-99999.part";
    ASSERT_TRUE(writeFile(dir.filePath(lookAlike), "x"));

    EXPECT_EQ(zfiles::removeOwnPartFiles(), 2);
    for (const std::string& part : unfinished)
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(part.c_str()))) << part;
    EXPECT_EQ(entries(dir.path()), QStringList({lookAlike, "pier.jpg", "pier.mp4"}));
    EXPECT_EQ(readFile(dir.filePath("pier.mp4")), QByteArray("earlier"));
    // Nothing is left to remove.
    EXPECT_EQ(zfiles::removeOwnPartFiles(), 0);
}
