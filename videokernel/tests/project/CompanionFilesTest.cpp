/*
 * Checks the two-way link between a video and its frame picture: the name a picture gets, the
 * videos a picture name may stand for, and the project files reported as missing. The tests swap
 * process-wide state, namely the writability test and the temporary-folder manager, so that a
 * folder can play read-only and redirected pictures land under the test's own folder. Scoped
 * helpers install that state and take it away again. A redirected path is then followed back to
 * the picture and the video it was made for, on one thread and on eight.
 */
#include "testing/TestSupport.h"
#include "project/CompanionFiles.h"
#include "ZTempFolderManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Creates an empty file, which is enough where only existence counts. The parent folder must exist
// already. A failed ASSERT here leaves only this helper, and the calling test goes on.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Every folder and file is writable unless it lies under the given folder (tests run as root,
// so the file system itself would say yes to everything).
struct ReadOnlyFolder
{
    explicit ReadOnlyFolder(const QString& folder)
    {
        // The slash added to the prefix keeps a neighbour out: with "/d/card" read-only,
        // "/d/card/x" is refused but "/d/card2/x" is not. The folder is captured by value because
        // the function outlives the constructor call.
        setFrameImageWritableTest([folder](const QString& path) {
            return !(path == folder || path.startsWith(folder + QLatin1Char('/')));
        });
    }
    // The installed test is shared by the whole process, so it is replaced by an empty function
    // before the next test runs.
    ~ReadOnlyFolder() { setFrameImageWritableTest({}); }
};

// A process-wide temporary-folder manager under a folder of the test, with room everywhere
// unless told otherwise.
struct TempFolders
{
    // The cast comes before the shift because 1 << 40 would overflow a 32-bit int; the default is
    // 2^40.
    explicit TempFolders(const QString& root, quint64 free = quint64(1) << 40)
    {
        // An earlier manager goes first, so the numbering of the paths handed out does not carry
        // over from another test. The new one is fully set up before it becomes the process-wide
        // instance.
        ZTempFolderManager::destroyInstance();
        QDir().mkpath(root);
        auto* manager = new ZTempFolderManager();
        manager->setBaseName(QStringLiteral("FRAMES"));
        manager->setRoots({root});
        manager->setDiskQuery([free](const QString&, quint64& available, quint64& total) {
            available = free;
            total = free;
        });
        ZTempFolderManager::instance(manager);
    }
    ~TempFolders() { ZTempFolderManager::destroyInstance(); }
};

// Works on a copy because companionFileCandidates rewrites its argument. Joining with a bar
// compares the order of the candidates as well as their names; no candidates give an empty text.
QString candidatesText(const QString& picture)
{
    QString p = picture;
    return companionFileCandidates(p).join(QLatin1Char('|'));
}

} // namespace

// Number 0 adds nothing to the name, while any other number used here goes before ".jpg". The path
// comes out cleaned, and a "%1" that belongs to the file's own name must survive the building of
// the new name.
TEST(CompanionFiles, FrameImageNames)
{
    setFrameImageWritableTest([](const QString&) { return true; });
    EXPECT_EQ(frameImageName("/d/clip.MP4", 0), "/d/clip.MP4.jpg");
    EXPECT_EQ(frameImageName("/d/clip.MP4", 3), "/d/clip.MP4.3.jpg");
    EXPECT_EQ(frameImageName("/d//x/../clip.mp4", 0), "/d/clip.mp4.jpg");
    EXPECT_EQ(frameImageName("/d/take%1.mp4", 2), "/d/take%1.mp4.2.jpg");
    setFrameImageWritableTest({});
}

// For a picture extension the first candidate is the name without it, and the second also drops
// the first seven characters of the file name: "clip.MP4" leaves "4", "GOPR0001clip.mp4" leaves
// "1clip.mp4". A THM name leads to LRV before MP4, each in upper case first. The extension is
// matched in any case, and "jpg" without a dot has none.
TEST(CompanionFiles, CandidatesFollowTheExtension)
{
    struct Case {
        const char* picture;
        const char* candidates;
    };
    const Case cases[] = {
        {"/d/clip.MP4.jpg", "/d/clip.MP4|/d/4"},
        {"/d/clip.MP4.3.jpg", "/d/clip.MP4.3|/d/4.3"},
        {"/d/clip.MP4.JPG", "/d/clip.MP4|/d/4"},
        {"/d/GOPR0001clip.mp4.Tif", "/d/GOPR0001clip.mp4|/d/1clip.mp4"},
        {"/d/CLIP0001.THM", "/d/CLIP0001.LRV|/d/CLIP0001.lrv|/d/CLIP0001.MP4|/d/CLIP0001.mp4"},
        {"/d/CLIP0001.thm", "/d/CLIP0001.LRV|/d/CLIP0001.lrv|/d/CLIP0001.MP4|/d/CLIP0001.mp4"},
        {"/d/./photo.png", ""},
        {"/d/jpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(candidatesText(QString::fromLatin1(c.picture)), QString::fromLatin1(c.candidates));
    }
    // The argument is also an output: it comes back as the cleaned picture path.
    QString cleaned = "/d//a/../clip.mp4.jpg";
    companionFileCandidates(cleaned);
    EXPECT_EQ(cleaned, "/d/clip.mp4.jpg");
}

TEST(CompanionFiles, FindCompanionFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    touch(d + "/clip.MP4");
    touch(d + "/CLIP0001.MP4");
    touch(d + "/CLIP0001.LRV");
    QDir(d).mkdir("folder.mp4");

    // "clip.MP4.3.jpg" finds nothing because its candidates are "clip.MP4.3" and "4.3", and
    // neither exists. For the THM picture both videos exist, and the LRV wins by coming earlier in
    // the candidate list.
    EXPECT_EQ(findCompanionFile(d + "/clip.MP4.jpg"), d + "/clip.MP4");
    EXPECT_EQ(findCompanionFile(d + "/clip.MP4.JPG"), d + "/clip.MP4");
    EXPECT_EQ(findCompanionFile(d + "/clip.MP4.3.jpg"), QString());
    EXPECT_EQ(findCompanionFile(d + "/CLIP0001.THM"), d + "/CLIP0001.LRV");
    // A folder is not a video.
    EXPECT_EQ(findCompanionFile(d + "/folder.mp4.jpg"), QString());
    EXPECT_EQ(findCompanionFile(d + "/missing.mp4.jpg"), QString());
}

TEST(CompanionFiles, ChapteredVideoNeedsEveryChapter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    touch(d + "/a.mp4");
    const QString chaptered = QStringLiteral("<chaptered>%1/a.mp4;%1/b.mp4</chaptered>").arg(d);

    // With only a.mp4 on disk the whole video counts as absent; once b.mp4 is there too, the
    // chaptered text itself is the answer. A text without chapters is not found either, although
    // no chapter of it is missing.
    EXPECT_EQ(findCompanionFile(chaptered + ".jpg"), QString());
    touch(d + "/b.mp4");
    EXPECT_EQ(findCompanionFile(chaptered + ".jpg"), chaptered);
    EXPECT_EQ(findCompanionFile("<chaptered></chaptered>.jpg"), QString());
}

TEST(CompanionFiles, ImageSequenceDescriptionGivesWayToALaterMatch)
{
    // The first candidate is an inline sequence description (left open, which the reader
    // accepts) whose "frames" element lies in its last path part; that part without its first
    // seven characters leaves no "frames", so the second candidate is no description, only a
    // file in a folder named after the description's first part.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    // Both candidates are relative paths, so the current folder decides where the second one is
    // looked for.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString description = QStringLiteral("<r a='x/'><frames>");
    const QString second = QStringLiteral("<r a='x/es>");
    QString picture = description + ".jpg";
    // The last path part of the description is "'><frames>". Its first seven characters are
    // "'><fram", which leaves "es>" behind the unchanged folder part.
    ASSERT_EQ(companionFileCandidates(picture), (QStringList{description, second}));

    // The description is the answer only while no later candidate matches. Once the file of the
    // second name exists, that file is returned instead.
    EXPECT_EQ(findCompanionFile(picture), description);
    ASSERT_TRUE(QDir().mkpath("<r a='x"));
    touch(second);
    EXPECT_EQ(findCompanionFile(picture), second);
    // The current folder belongs to the process, so it is put back before the temporary folder is
    // deleted at the end of the scope.
    QDir::setCurrent(previous);
}

TEST(CompanionFiles, ReadOnlyFolderRedirectsOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString card = dir.path() + "/card";
    ASSERT_TRUE(QDir().mkpath(card));
    touch(card + "/clip.MP4");
    ReadOnlyFolder readOnly(card);
    TempFolders temp(dir.path() + "/tmp");

    const QString wanted = card + "/clip.MP4.jpg";
    // The first request creates the redirection; the call below with a doubled slash must find the
    // same entry, which works only if the path is cleaned before the lookup.
    const QString redirected = frameImageName(card + "/clip.MP4", 0);
    EXPECT_NE(redirected, wanted);
    EXPECT_TRUE(redirected.startsWith(dir.path() + "/tmp/"));
    EXPECT_TRUE(redirected.endsWith("/clip.MP4.jpg"));
    EXPECT_EQ(writableFrameImagePath(card + "//clip.MP4.jpg"), redirected);
    // The second request took no new path: the next one the manager gives is its second.
    EXPECT_TRUE(ZTempFolderManager::instance()->newFilePath(1024).endsWith("/1"));

    // Going back, the redirected path is first turned into the picture path it replaced, and the
    // candidates are derived from that. Without this step the video would be looked for in the
    // temporary folder.
    QString picture = redirected;
    EXPECT_EQ(companionFileCandidates(picture).value(0), card + "/clip.MP4");
    EXPECT_EQ(picture, wanted);
    EXPECT_EQ(findCompanionFile(redirected), card + "/clip.MP4");
}

TEST(CompanionFiles, WritabilityOfAnExistingPictureIsThatOfTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.path() + "/old.mp4.jpg";
    touch(existing);
    QStringList asked;
    // Says yes to names ending in ".jpg" and records each question, so the test sees which path
    // was asked about. An existing picture is asked about itself; for a new one its folder is
    // asked, and the refusal redirects it.
    setFrameImageWritableTest([&asked](const QString& path) {
        asked << path;
        return path.endsWith(".jpg");
    });
    TempFolders temp(dir.path() + "/tmp");

    EXPECT_EQ(writableFrameImagePath(existing), existing);
    EXPECT_EQ(asked, QStringList{existing});
    asked.clear();
    EXPECT_NE(writableFrameImagePath(dir.path() + "/new.mp4.jpg"), dir.path() + "/new.mp4.jpg");
    EXPECT_EQ(asked, QStringList{dir.path()});
    // The installed function holds a reference to the local list, so it must be removed before
    // that list goes out of scope.
    setFrameImageWritableTest({});
}

// With no free space there is nowhere to redirect to, and the caller gets the wanted path back
// even though its folder is refused. The card folder need not exist, since the installed test
// looks only at the path text.
TEST(CompanionFiles, NoTemporaryRoomKeepsTheWantedPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ReadOnlyFolder readOnly(dir.path() + "/card");
    TempFolders temp(dir.path() + "/tmp", 0);
    const QString wanted = dir.path() + "/card/full.mp4.jpg";
    EXPECT_EQ(writableFrameImagePath(wanted), wanted);
}

TEST(CompanionFilesParallel, EightThreadsRedirectSharedAndOwnPaths)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString card = dir.path() + "/card";
    ReadOnlyFolder readOnly(card);
    TempFolders temp(dir.path() + "/tmp");

    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    const QString shared = card + "/shared.mp4.jpg";
    // Sized before the threads start, so each thread appends to its own element and no lock is
    // needed for the results.
    std::vector<QStringList> sharedResults(kThreads);
    std::vector<QStringList> ownResults(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // captures are references, valid until the joins below.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all eight threads have arrived, so that their first requests for the
            // shared path fall together as closely as possible.
            while (ready.load() < kThreads) {
            }
            const QString own = QStringLiteral("%1/own%2.mp4.jpg").arg(card).arg(t);
            for (int r = 0; r < kRounds; ++r) {
                sharedResults[t] << writableFrameImagePath(shared);
                ownResults[t] << writableFrameImagePath(own);
                QString back = sharedResults[t].last();
                companionFileCandidates(back);
                EXPECT_EQ(back, shared);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    // Asked again after the joins, when nothing else runs, this gives the entry that won. A
    // thread's first answer may differ from it, so the first answers are only required to contain
    // it at least once.
    const QString kept = writableFrameImagePath(shared);
    bool keptSeen = false;
    for (int t = 0; t < kThreads; ++t) {
        // After a thread's first request every answer is the path the map kept.
        for (int r = 1; r < kRounds; ++r)
            EXPECT_EQ(sharedResults[t][r], kept);
        keptSeen = keptSeen || sharedResults[t][0] == kept;
        const QString own = QStringLiteral("%1/own%2.mp4.jpg").arg(card).arg(t);
        // A thread's own path has no rival, so all 50 answers must be equal, the first included.
        EXPECT_EQ(ownResults[t].count(ownResults[t][0]), kRounds);
        EXPECT_EQ(writableFrameImagePath(own), ownResults[t][0]);
        QString back = ownResults[t][0];
        companionFileCandidates(back);
        EXPECT_EQ(back, own);
    }
    EXPECT_TRUE(keptSeen);
}

TEST(CompanionFiles, MissingProjectFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    touch(d + "/b.mp4");
    touch(d + "/there.png");
    // File names inside the project are relative, and the expected results show them resolved
    // against the project's folder.
    const QString project = d + "/shot.vvpj";
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<project><videos><video file=\"a.mp4\"/><video file=\"b.mp4\"/></videos>"
                "<pano><images>"
                "<image><def filename=\"a.mp4.jpg\"/></image>"
                "<image><def filename=\"b.mp4.jpg\"/></image>"
                "<image><def filename=\"photo.png\"/></image>"
                "<image><def filename=\"there.png\"/></image>"
                "<image><def filename=\"c.mp4.jpg\"/></image>"
                "</images></pano></project>");
    }

    // The two single lists are outputs that lose their old content, while missingProjectFiles
    // appends to what the caller passes.
    QStringList videos = {"stale"};
    missingProjectVideos(project, videos);
    EXPECT_EQ(videos, QStringList{d + "/a.mp4"});

    // The frame pictures of a missing but listed video and of an existing one can be rebuilt.
    QStringList pictures = {"stale"};
    missingProjectPictures(project, videos, pictures);
    EXPECT_EQ(pictures, (QStringList{d + "/photo.png", d + "/c.mp4.jpg"}));

    QStringList all = {"kept"};
    missingProjectFiles(project, all);
    EXPECT_EQ(all, (QStringList{"kept", d + "/a.mp4", d + "/photo.png", d + "/c.mp4.jpg"}));

    // Without the missing-video list the picture of a.mp4 cannot be rebuilt.
    missingProjectPictures(project, {}, pictures);
    EXPECT_EQ(pictures.value(0), d + "/a.mp4.jpg");
}

// A chaptered entry is reported whole as soon as one chapter is absent, here c3.mp4, and so is an
// entry without chapters.
TEST(CompanionFiles, ChapteredProjectVideoIsThereWhenEveryChapterIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    touch(d + "/c1.mp4");
    touch(d + "/c2.mp4");
    const QString whole = QStringLiteral("<chaptered>%1/c1.mp4;%1/c2.mp4</chaptered>").arg(d);
    const QString cut = QStringLiteral("<chaptered>%1/c1.mp4;%1/c3.mp4</chaptered>").arg(d);
    const QString project = d + "/shot.vvpj";
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The chaptered text holds angle brackets, so it is escaped to stand in an XML attribute.
        // Both texts go into one arg call, which does not search the inserted text for further
        // markers.
        f.write(QStringLiteral("<project><videos><video file=\"%1\"/><video file=\"%2\"/>"
                               "<video file=\"&lt;chaptered&gt;&lt;/chaptered&gt;\"/></videos></project>")
                    .arg(whole.toHtmlEscaped(), cut.toHtmlEscaped())
                    .toUtf8());
    }
    QStringList videos;
    missingProjectVideos(project, videos);
    EXPECT_EQ(videos, (QStringList{cut, QStringLiteral("<chaptered></chaptered>")}));
}

TEST(CompanionFiles, UnreadableProjectGivesEmptyLists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString broken = dir.path() + "/broken.vvpj";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The elements are left open, so the XML is not well formed. The second project of the
        // loop does not exist at all, and both must give the same results.
        f.write("<project><videos><video file=\"a.mp4\"/>");
    }
    for (const QString& project : {broken, dir.path() + "/none.vvpj"}) {
        SCOPED_TRACE(project.toStdString());
        QStringList videos = {"stale"};
        QStringList pictures = {"stale"};
        missingProjectVideos(project, videos);
        missingProjectPictures(project, {}, pictures);
        EXPECT_TRUE(videos.isEmpty());
        EXPECT_TRUE(pictures.isEmpty());
        QStringList all = {"kept"};
        missingProjectFiles(project, all);
        EXPECT_EQ(all, QStringList{"kept"});
    }
}
