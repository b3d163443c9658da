// The camera cards' name rules, orderings and groupings on hand-made records, the card
// discovery on a fake mount table over temporary cards holding real one-second clips, and on the
// kernel's own table: every mount point of it, and a card mounted in a private mount namespace.

#include "import/CameraMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <mntent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

VideoFileInfo someInfo()
{
    VideoFileInfo info;
    info.duration = 1000;
    info.frameCount = 30;
    info.width = 160;
    info.height = 90;
    info.frameRate = 30.0;
    return info;
}

QStringList paths(const QList<CameraMediaFile*>& files)
{
    QStringList list;
    for (const CameraMediaFile* f : files)
        list << QFileInfo(f->path()).fileName();
    return list;
}

// Group shapes as "name name | name ; name" (middle groups apart by " | ", outer by " ; ").
QString shape(const CameraMediaGroups& groups)
{
    QStringList outer;
    for (const auto& o : groups) {
        QStringList middle;
        for (const auto& m : o)
            middle << paths(m).join(QLatin1Char(' '));
        outer << middle.join(QStringLiteral(" | "));
    }
    return outer.join(QStringLiteral(" ; "));
}

} // namespace

TEST(CameraMediaNames, KeysAndChapters)
{
    struct Case
    {
        const char* path;
        const char* key;
        int chapter;
    };
    for (const Case& c : {
             Case{"/m/DCIM/100VEXAN/VEXN0012.MP4", "100_0012", 0},
             Case{"/m/DCIM/100VEXAN/VX030012.MP4", "100_0012", 3},
             Case{"/m/DCIM/101VEXAN/VX120345.MP4", "101_0345", 12},
             Case{"/m/DCIM/099VEXAN/VEXN0001.MP4", "", 0},
             // Letter case aside, as the card scan lists them.
             Case{"/m/DCIM/100vexan/VEXN0001.MP4", "100_0001", 0},
             Case{"/m/DCIM/100VEXAN/vexn0001.mp4", "100_0001", 0},
             Case{"/m/DCIM/102Vexan/vx020003.mp4", "102_0003", 2},
             Case{"/m/DCIM/100VEXAN_OLD/VEXN0001.MP4", "", 0},
             Case{"/m/DCIM/100VEXAN/VEXN001.MP4", "", -1},
             Case{"/m/DCIM/100VEXAN/GOPR0001.MP4", "", -1},
             Case{"VEXN0001.MP4", "", 0},
         })
        {
            EXPECT_EQ(recordingKeyOfPath(QString::fromLatin1(c.path)), QString::fromLatin1(c.key)) << c.path;
            EXPECT_EQ(chapterOfPath(QString::fromLatin1(c.path)), c.chapter) << c.path;
        }
    const CameraMediaFile f(QStringLiteral("/m/DCIM/100VEXAN/VX020007.MP4"), 3, 1, someInfo());
    EXPECT_EQ(f.sequence(), 3);
    EXPECT_EQ(f.camera(), 1);
    EXPECT_EQ(f.duration(), 1000.0);
    EXPECT_EQ(f.frameRate(), 30.0);
    EXPECT_EQ(f.size(), QSize(160, 90));
    EXPECT_EQ(f.recordingKey(), QStringLiteral("100_0007"));
    EXPECT_EQ(f.chapter(), 2);
    const CameraMediaFile empty;
    EXPECT_EQ(empty.sequence(), -1);
    EXPECT_EQ(empty.camera(), -1);
    EXPECT_EQ(empty.duration(), -1.0);
    EXPECT_EQ(empty.frameRate(), -1.0);
    EXPECT_EQ(empty.size(), QSize(-1, -1));
}

TEST(CameraMediaNames, OrderingsAndGroupings)
{
    CameraMediaList list;
    auto add = [&](const char* path, int sequence, int camera) {
        list.append(new CameraMediaFile(QString::fromLatin1(path), sequence, camera, someInfo()));
    };
    EXPECT_TRUE(list.groupByCamera().isEmpty());
    EXPECT_TRUE(list.groupBySequence().isEmpty());

    // Camera 0: recordings 10, 9 (two chapters), one in 101VEXAN with a low number, a
    // recording whose first chapter is missing, and a file without a key. Camera 1: one
    // recording.
    add("/a/DCIM/101VEXAN/VEXN0001.MP4", 3, 0);
    add("/a/DCIM/100VEXAN/VX010009.MP4", 0, 0);
    add("/a/DCIM/100VEXAN/VEXN0010.MP4", 1, 0);
    add("/a/DCIM/099VEXAN/VEXN0002.MP4", 0, 0);
    add("/a/DCIM/100VEXAN/VEXN0009.MP4", 0, 0);
    add("/a/DCIM/100VEXAN/VX020020.MP4", 2, 0);
    add("/a/DCIM/100VEXAN/VX010020.MP4", 2, 0);
    add("/b/DCIM/100VEXAN/VEXN0004.MP4", 0, 1);
    add("/a/DCIM/099VEXAN/VEXN0001.MP4", 0, 0);

    EXPECT_EQ(shape(list.groupByCamera()),
              QStringLiteral("VEXN0009.MP4 VX010009.MP4 | VEXN0010.MP4 | VX010020.MP4 VX020020.MP4 | VEXN0001.MP4 | "
                             "VEXN0001.MP4 | VEXN0002.MP4 ; VEXN0004.MP4"));
    // 101VEXAN after every recording of 100VEXAN; keyless files last, by path.
    EXPECT_EQ(list.at(5)->path(), QStringLiteral("/a/DCIM/101VEXAN/VEXN0001.MP4"));
    EXPECT_EQ(list.at(6)->path(), QStringLiteral("/a/DCIM/099VEXAN/VEXN0001.MP4"));

    // Per shot: camera 1 has one recording only, so it is absent from the later shots; the
    // keyless files (sequence 0) each stand alone.
    EXPECT_EQ(shape(list.groupBySequence()),
              QStringLiteral("VEXN0009.MP4 VX010009.MP4 | VEXN0001.MP4 | VEXN0002.MP4 | VEXN0004.MP4 ; "
                             "VEXN0010.MP4 ; VX010020.MP4 VX020020.MP4 ; VEXN0001.MP4"));
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

// ---- discovery ------------------------------------------------------------------------------

namespace {

class CardDiscovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) << "ffmpeg is needed";
        clip = dir.filePath(QStringLiteral("clip.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x90:rate=30"), QStringLiteral("-t"),
                      QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
        ASSERT_TRUE(ffmpeg.waitForFinished(-1));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }
    void TearDown() override { setMountTablePath(QString()); }

    // A clip (copy of the test clip) at the relative path.
    void put(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::copy(clip, path)) << path.toStdString();
    }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(dir.filePath(relative))); }
    void table(const QByteArray& text)
    {
        QFile f(dir.filePath(QStringLiteral("mtab")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        setMountTablePath(f.fileName());
    }
    QByteArray point(const QString& relative) const { return QFile::encodeName(dir.filePath(relative)); }

    QTemporaryDir dir;
    QString clip;
};

} // namespace

TEST_F(CardDiscovery, MountTableEscapesAndItsEnd)
{
    EXPECT_EQ(decodeMountField(QStringLiteral("/media/u/My\\040Card")), QStringLiteral("/media/u/My Card"));
    EXPECT_EQ(decodeMountField(QStringLiteral("a\\011b\\012c\\134d\\134040")), QStringLiteral("a\tb\nc\\d\\040"));
    EXPECT_EQ(decodeMountField(QStringLiteral("x\\041\\04")), QStringLiteral("x\\041\\04"));

    mkdir(QStringLiteral("My Card/DCIM"));
    mkdir(QStringLiteral("Tab\tCard/DCIM"));
    mkdir(QStringLiteral("Late/DCIM"));
    QByteArray text;
    text += "/dev/sdb1 " + point(QStringLiteral("My Card")).replace(" ", "\\040") + " vfat rw 0 0\n";
    text += "/dev/sdc1 " + point(QStringLiteral("Tab\tCard")).replace("\t", "\\011") + " vfat rw 0 0\n";
    text += "proc\n";
    text += "/dev/sdd1 " + point(QStringLiteral("Late")) + " vfat rw 0 0\n";
    table(text);
    EXPECT_EQ(mountedDcimFolders(), (QStringList{dir.filePath(QStringLiteral("My Card/DCIM")),
                                                  dir.filePath(QStringLiteral("Tab\tCard/DCIM"))}));
    setMountTablePath(dir.filePath(QStringLiteral("missing")));
    EXPECT_TRUE(mountedDcimFolders().isEmpty());
}

TEST_F(CardDiscovery, DcimAtTheRootAndOneLevelDownNotTwo)
{
    mkdir(QStringLiteral("card/DCIM"));
    mkdir(QStringLiteral("card/photos/DCIM"));
    mkdir(QStringLiteral("card/deep/deeper/DCIM"));
    const QString card = dir.filePath(QStringLiteral("card"));
    EXPECT_EQ(findDcimFolders({card}, 1),
              (QStringList{card + QStringLiteral("/DCIM"), card + QStringLiteral("/photos/DCIM")}));
    EXPECT_EQ(findDcimFolders({card}, 0), QStringList{card + QStringLiteral("/DCIM")});
    EXPECT_EQ(findDcimFolders({card}, -1).size(), 3);
    EXPECT_TRUE(findDcimFolders({}, 1).isEmpty());
}

TEST_F(CardDiscovery, ScanNumbersRecordingsByFirstSightAndDropsBadClips)
{
    // A phone's DCIM first: the card's clips are camera 1.
    mkdir(QStringLiteral("phone/DCIM/Camera"));
    put(QStringLiteral("card/DCIM/100VEXAN/VEXN0001.MP4"));
    put(QStringLiteral("card/DCIM/100VEXAN/VEXN0003.MP4"));
    put(QStringLiteral("card/DCIM/100VEXAN/VX010001.MP4"));
    put(QStringLiteral("card/DCIM/100VEXAN/VX010002.MP4"));
    put(QStringLiteral("card/DCIM/100VEXAN_OLD/VEXN0005.MP4"));
    put(QStringLiteral("card/DCIM/100vexan/vexn0004.mp4"));
    mkdir(QStringLiteral("card/DCIM/101VEXAN"));
    // Zero-byte and truncated clips are dropped.
    {
        QFile empty(dir.filePath(QStringLiteral("card/DCIM/100VEXAN/VEXN0007.MP4")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        QFile whole(clip);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile cut(dir.filePath(QStringLiteral("card/DCIM/100VEXAN/VEXN0008.MP4")));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(whole.size() / 3));
    }
    table("/dev/sda1 " + point(QStringLiteral("phone")) + " ext4 rw 0 0\n/dev/sdb1 " + point(QStringLiteral("card")) +
          " vfat rw 0 0\n");

    CameraMediaList list;
    list.scan({});
    QStringList found;
    for (const CameraMediaFile* f : list.files())
        found << QStringLiteral("%1:%2:%3").arg(QFileInfo(f->path()).fileName()).arg(f->camera()).arg(f->sequence());
    EXPECT_EQ(found, (QStringList{"VEXN0001.MP4:1:0", "VEXN0003.MP4:1:1", "VX010001.MP4:1:0", "VX010002.MP4:1:2",
                                  "vexn0004.mp4:1:3"}));
    ASSERT_EQ(list.count(), 5);
    EXPECT_EQ(list.at(0)->size(), QSize(160, 90));
    EXPECT_NEAR(list.at(0)->frameRate(), 30.0, 1e-9);
    EXPECT_NEAR(list.at(0)->duration(), 1000.0, 40.0);

    // The lower-case folder's clip is recording 100_0004, a recording and a shot of its own.
    const CameraMediaGroups groups = list.groupByCamera();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(shape(groups), QStringLiteral("VEXN0001.MP4 VX010001.MP4 | VX010002.MP4 | VEXN0003.MP4 | vexn0004.mp4"));

    // Extra folders come after the mounted cards; a rescan starts afresh.
    put(QStringLiteral("extra/DCIM/100VEXAN/VEXN0001.MP4"));
    list.scan({dir.filePath(QStringLiteral("extra"))});
    EXPECT_EQ(list.count(), 6);
    EXPECT_EQ(list.at(5)->camera(), 2);

    setMountTablePath(dir.filePath(QStringLiteral("missing")));
    list.scan({});
    EXPECT_EQ(list.count(), 0);
}

// On a card whose file system tells letter cases apart, clips whose names differ in case only
// share a recording key: each later one counts as a namesake, and the clips of one key and one
// namesake count form a recording and a shot of their own, named apart.
TEST_F(CardDiscovery, NamesakesFormRecordingsOfTheirOwn)
{
    for (const char* name : {"100VEXAN/VEXN0001.MP4", "100VEXAN/VX010001.MP4", "100VEXAN/VEXN0002.MP4",
                             "100vexan/vexn0001.mp4", "100vexan/vx010001.mp4"})
        put(QStringLiteral("card/DCIM/") + QLatin1String(name));
    table("/dev/sdb1 " + point(QStringLiteral("card")) + " vfat rw 0 0\n");

    CameraMediaList list;
    list.scan({});
    QStringList found;
    for (const CameraMediaFile* f : list.files())
        found << QStringLiteral("%1:%2:%3").arg(QFileInfo(f->path()).fileName()).arg(f->sequence()).arg(f->recordingName());
    EXPECT_EQ(found, (QStringList{"VEXN0001.MP4:0:100_0001", "VEXN0002.MP4:1:100_0002", "VX010001.MP4:0:100_0001",
                                  "vexn0001.mp4:2:100_0001-2", "vx010001.mp4:2:100_0001-2"}));
    EXPECT_EQ(shape(list.groupByCamera()),
              QStringLiteral("VEXN0001.MP4 VX010001.MP4 | vexn0001.mp4 vx010001.mp4 | VEXN0002.MP4"));
    EXPECT_EQ(shape(list.groupBySequence()),
              QStringLiteral("VEXN0001.MP4 VX010001.MP4 ; VEXN0002.MP4 ; vexn0001.mp4 vx010001.mp4"));
}

// The kernel's table has no size (stat and seek report 0): what a loop bounded by the size would
// take is nothing. Every mount point must come out, as the C library's own reader gives them.
TEST(KernelMountTable, EveryMountPointIsRead)
{
    setMountTablePath(QString());
    ASSERT_EQ(mountTablePath(), QStringLiteral("/etc/mtab"));
    QStringList expected;
    FILE* f = setmntent("/proc/self/mounts", "r");
    ASSERT_NE(f, nullptr);
    while (const mntent* m = getmntent(f))
        expected << QString::fromLocal8Bit(m->mnt_dir);
    endmntent(f);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(mountPoints().join('\n').toStdString(), expected.join('\n').toStdString());
}

// A child process in a mount namespace of its own mounts a tmpfs, lays a card out on it and runs
// the discovery over the real table: the card is found with its clip. Where mounting is not
// permitted (not root, no namespaces), the test is skipped.
TEST_F(CardDiscovery, ACardMountedInAPrivateNamespaceIsFound)
{
    setMountTablePath(QString());
    const QByteArray point = QFile::encodeName(dir.filePath(QStringLiteral("mnt")));
    mkdir(QStringLiteral("mnt"));
    QFile source(clip);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray clipBytes = source.readAll();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    constexpr int kNotPermitted = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(errno == EPERM || errno == EINVAL || errno == ENOSYS ? kNotPermitted : 2);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(errno == EPERM || errno == EACCES ? kNotPermitted : 3);
        if (::mount("zevra-card", point.constData(), "tmpfs", 0, "size=8m") != 0)
            ::_exit(errno == EPERM || errno == EACCES ? kNotPermitted : 4);
        const QByteArray folder = point + "/DCIM/100VEXAN";
        if (::mkdir(point + "/DCIM", 0755) != 0 || ::mkdir(folder, 0755) != 0)
            ::_exit(5);
        const int out = ::open(folder + "/VEXN0001.MP4", O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (out < 0 || ::write(out, clipBytes.constData(), size_t(clipBytes.size())) != clipBytes.size()
            || ::close(out) != 0)
            ::_exit(6);
        CameraMediaList list;
        list.scan({});
        QByteArray found;
        for (const CameraMediaFile* file : list.files())
            found += QFile::encodeName(file->path()) + ':' + file->recordingName().toUtf8() + '\n';
        const bool told = ::write(fds[1], found.constData(), size_t(found.size())) == found.size();
        ::_exit(told ? 0 : 7);
    }
    ::close(fds[1]);
    QByteArray found;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        found.append(chunk, int(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kNotPermitted)
        GTEST_SKIP() << "mounting in a private namespace is not permitted here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed at step " << WEXITSTATUS(status);
    // Other cards the machine may hold are left aside: on the tmpfs there is the one clip.
    QStringList ours;
    for (const QByteArray& line : found.split('\n'))
        if (line.startsWith(point + '/'))
            ours << QString::fromUtf8(line.mid(point.size() + 1));
    EXPECT_EQ(ours.join('\n').toStdString(), "DCIM/100VEXAN/VEXN0001.MP4:100_0001") << found.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("mnt/DCIM"))))
        << "the card stays in the child's namespace";
}
