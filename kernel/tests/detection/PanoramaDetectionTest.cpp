// Panorama detection: templating, the independent panoramas, the assembled definitions, the
// driver (ordering, automatic setting, report, errors, abort), the RAW decoding stage and the
// PanoTools project import.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "detection/RansacPairModel.h"
#include "document/PanoDef.h"
#include "document/PanoToolsCamera.h"
#include "document/PanoToolsReader.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "document/ImageCamera.h"
#include "ZRotation.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZImage.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/RenderedGroup.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/SamplePhotos.h"
#include "kernel/tests/detection/TexturedSphere.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Sets the thread count that the detection reads from a global, for the duration of one test.
// Objects of this type should be nested strictly, since each restores the value it found.
struct ThreadGuard
{
    explicit ThreadGuard(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadGuard() { parallelThreads = saved; }
    int saved;
};

using renderedgroup::Record;
using renderedgroup::RenderedGroup;

// A finder over a group whose stacks hold the given numbers of blank pictures.
struct StackedGroup
{
    // The order of the members matters: finder refers to group and both refer to the pictures, so
    // owned has to be destroyed last and therefore stands first.
    std::vector<std::unique_ptr<ImageDef>> owned;
    GroupDef group;
    // Takes the address of group, which is already constructed because it is declared above.
    FindPanorama finder{&group};

    // Fills the group's stacks and also the finder's own picture and stack tables, so that single
    // stages such as templating can be called without a complete detection. Pictures are numbered
    // through all stacks: the sizes {3, 3, 2} give {0, 1, 2}, {3, 4, 5} and {6, 7}.
    explicit StackedGroup(const std::vector<int>& sizes)
    {
        int index = 0;
        for (int size : sizes) {
            QList<QPointer<ImageDef>> list;
            std::vector<int> indices;
            for (int k = 0; k < size; ++k) {
                owned.emplace_back(new ImageDef);
                owned.back()->width = 400;
                owned.back()->height = 300;
                list << owned.back().get();
                finder.pictures.push_back(owned.back().get());
                indices.push_back(index++);
            }
            group.stacks << new StackDef(list);
            finder.stacks.push_back(indices);
        }
    }
};

// Turns the finder's template groups into plain nested vectors, which compare and print directly
// in EXPECT_EQ. The order of groups and of pictures is kept, so it is part of what the tests
// check.
std::vector<std::pair<int, std::vector<int>>> groupsOf(const FindPanorama& finder)
{
    std::vector<std::pair<int, std::vector<int>>> out;
    for (const FindPanorama::TemplateGroup& g : finder.templateGroups)
        out.push_back({g.mode, std::vector<int>(g.pictures.begin(), g.pictures.end())});
    return out;
}

using Groups = std::vector<std::pair<int, std::vector<int>>>;

// Collects the finder's log lines and error messages (from any thread).
struct Messages
{
    QStringList logs, errors;
    // Serialises the appends from several detection threads. The tests read the lists without it,
    // after the call on the finder has returned.
    QMutex mutex;
    explicit Messages(FindPanorama& finder)
    {
        QObject::connect(finder.messageConnector(), &ZMessageConnector::logMessage, [this](const QString& t, const QVariant&) {
            QMutexLocker lock(&mutex);
            logs << t;
        });
        QObject::connect(finder.messageConnector(), &ZMessageConnector::errorMessage, [this](const QString& t) {
            QMutexLocker lock(&mutex);
            errors << t;
        });
    }
};

// Reads the report as raw bytes and checks its form as well: no UTF-8 byte order mark, CR LF after
// the last line and no single LF inside a line. An absent file gives an empty list, which the
// callers notice by the number of lines.
QStringList reportLines(const QString& folder)
{
    QFile f(QDir(folder).filePath(QStringLiteral("outputs.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    EXPECT_FALSE(all.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(all.endsWith("\r\n"));
    QStringList lines = QString::fromUtf8(all).split(QStringLiteral("\r\n"));
    // The text ends with a line break, so the split leaves an empty last piece that is not a line
    // of the report.
    lines.removeLast();
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains(QLatin1Char('\n')));
    return lines;
}

} // namespace

// Runs the templating stage alone over small stack layouts. Mode 0 puts the first pictures of the
// stacks into one group, mode 1 pairs neighbouring stacks and mode 3 takes an explicit list.
TEST(TemplatingTest, ModesDepthAndStackLinks)
{
    struct Case
    {
        std::vector<int> stacks;
        int templateMode, levelMode, stackMode;
        Groups expected;
    };
    // In mode 1 three stacks form a ring, 0-1, 1-2 and 2-0, whereas two stacks give a single pair,
    // since closing the ring would repeat it. The unknown mode 7 gives no group.
    const Case cases[] = {
        {{1, 1, 1}, 1, 0, 0, {{0, {0, 1}}, {0, {1, 2}}, {0, {2, 0}}}},
        {{1, 1}, 1, 0, 0, {{0, {0, 1}}}},
        {{1, 1, 1}, 0, 0, 0, {{0, {0, 1, 2}}}},
        // Stacks of 3, 3 and 2: depth 3; level 2 links the third pictures of the first two.
        {{3, 3, 2}, 0, 1, 0, {{0, {0, 3, 6}}, {0, {1, 4, 7}}, {0, {2, 5}}}},
        {{3, 3, 2}, 0, 0, 0, {{0, {0, 3, 6}}}},
        // Stack link mode 1 adds the multi-picture stacks.
        {{3, 1, 2}, 0, 0, 1, {{0, {0, 3, 4}}, {0, {0, 1, 2}}, {0, {4, 5}}}},
        {{1, 1, 1}, 7, 0, 0, {}},
    };
    for (const Case& c : cases) {
        StackedGroup g(c.stacks);
        g.group.datas.detection_templateMode = c.templateMode;
        g.group.datas.level_linkMode = c.levelMode;
        g.group.datas.stack_linkMode = c.stackMode;
        Messages messages(g.finder);
        g.finder.templating();
        EXPECT_EQ(groupsOf(g.finder), c.expected) << c.templateMode << " " << c.levelMode << " " << c.stackMode;
        // The log holds the title and then one line per group, so the title stands alone when no
        // group results.
        EXPECT_EQ(messages.logs.value(0), QStringLiteral("TEMPLATING\n"));
        EXPECT_EQ(messages.logs.size(), int(c.expected.size()) + 1);
    }
    // The explicit list (mode 3) skips stacks the group does not have, and says so.
    StackedGroup g({1, 1, 1});
    g.group.datas.detection_templateMode = 3;
    g.group.datas.stack_linkMode = 0;
    // Stacks 9 and -1 do not exist. The second entry is left with stack 2 alone and disappears
    // completely; the third loses its -1 and stays as the pair {1, 2}.
    g.group.datas.links = {{2, {0, 1}}, {0, {2, 9}}, {4, {1, -1, 2}}};
    Messages messages(g.finder);
    g.finder.templating();
    EXPECT_EQ(groupsOf(g.finder), (Groups{{2, {0, 1}}, {4, {1, 2}}}));
    EXPECT_EQ(messages.logs.filter(QStringLiteral("skipped")).size(), 2);
    // The number in the log is the position among the groups that were kept: 1, although the entry
    // stands at index 2 of the links.
    EXPECT_EQ(messages.logs.last(), QStringLiteral("   group[1] : 1 2 Mode 4\n"));
}

// Checks how the match table is split into connected components, larger ones first and equal sizes
// in the order in which they are found.
TEST(IndependentPanoramasTest, ComponentsBySizeThenDiscovery)
{
    StackedGroup g({1, 1, 1, 1, 1, 1, 1, 1});
    g.group.datas.stack_linkMode = 1;
    g.finder.allocateMatchCounts(8);
    int** m = g.finder.matchCounts;
    m[0][1] = 40;  // 0-1
    // Entered only as 4 to 3 and 4 to 5, so 3 and 5 are connected through 4 and a search starting
    // at 3 has to read the table in both directions.
    m[4][3] = 12;  // 3-4-5 (one direction is enough)
    m[4][5] = 50;
    m[6][7] = 30;  // 6-7, the size of 0-1
    Messages messages(g.finder);
    g.finder.findIndependentPanoramas();
    // The match numbers do not affect the order: 0-1 comes before 6-7 by discovery. Picture 2 has
    // no match and forms no panorama.
    EXPECT_EQ(g.finder.panoramas, (std::vector<std::vector<int>>{{3, 4, 5}, {0, 1}, {6, 7}}));
    EXPECT_EQ(messages.logs.value(1), QStringLiteral("  Found 3 panoramas\n"));
    EXPECT_EQ(messages.logs.value(2), QStringLiteral("    Panorama 0: 3 pictures : \n"));
    EXPECT_EQ(messages.logs.value(3), QStringLiteral("3 "));

    // With this setting the table no longer decides: the eight pictures form one panorama, the
    // unmatched picture 2 included.
    g.group.datas.isolate_allinone = 1;
    g.finder.findIndependentPanoramas();
    EXPECT_EQ(g.finder.panoramas, (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5, 6, 7}}));

    // Stack link mode 0 forces every stack into one panorama.
    StackedGroup s({2, 1, 3});
    // The stacks are {0, 1}, {2} and {3, 4, 5}, and the table has no matches at all. The panoramas
    // come from the stacks alone, and the single picture 2 is left out.
    s.group.datas.stack_linkMode = 0;
    s.finder.allocateMatchCounts(6);
    s.finder.findIndependentPanoramas();
    EXPECT_EQ(s.finder.panoramas, (std::vector<std::vector<int>>{{3, 4, 5}, {0, 1}}));
    // A forced link is marked with -1 in both directions, which keeps it apart from a count of
    // real matches. It runs here from picture 3, the first of its stack; 4 and 5 get no entry
    // between them.
    EXPECT_EQ(s.finder.matchCounts[3][5], -1);
    EXPECT_EQ(s.finder.matchCounts[5][3], -1);
    EXPECT_EQ(s.finder.matchCounts[4][5], 0);
}

// Builds one definition from the pictures 1, 3 and 4 of five. They become the local indices 0, 1
// and 2, and links, stacks and templates have to be translated accordingly.
TEST(PanoramaAssemblyTest, LocalIndicesStacksLayerSettingsAndTemplates)
{
    StackedGroup g({2, 1, 2});
    g.group.groupNumber = 7;
    g.group.destinationFolder = QStringLiteral("/some/folder");
    g.group.datas.detection_quality = 2;
    g.group.datas.validation_keys = 40;
    g.group.datas.ransac_model = 3;
    g.group.datas.stack_linkMode = 0;
    g.group.panoDatas.optimOptions.automaticSettings = false;
    g.finder.allocateMatchCounts(5);
    g.finder.statistics[0] = 5;
    g.finder.statistics[4] = 1234;
    // Three points, with a 42 in the last one as a marker that shows whether the content of the
    // link was copied and not just its count.
    PanoLink link(3);
    link.points1.at(1, 2) = 42;
    g.finder.matchCounts[1][3] = 3;
    g.finder.links.insert(1, 3, link);
    g.finder.matchCounts[3][1] = 3;
    g.finder.links.insert(3, 1, link);
    // The local pair (0, 2) below: its count has to come out as 0 and not as -1, and no link may
    // be stored for it.
    g.finder.matchCounts[1][4] = -1;  // a forced stack link: no link
    g.finder.templateGroups = {{0, {0, 1, 2, 3, 4}}, {2, {3, 4}}, {1, {0, 2}}};
    // The number of a new panorama is the value of the process-wide counter before it was built,
    // so the test compares with that and not with a fixed number.
    const int before = detectedPanoramaCount();
    std::unique_ptr<PanoDef> p(g.finder.buildPanoDef({1, 3, 4}));
    EXPECT_EQ(p->groupNumber, 7);
    EXPECT_TRUE(p->detected);
    EXPECT_EQ(p->detectionNumber, before);
    EXPECT_EQ(p->benchmark[PanoDef::DetectionImages], 5);
    EXPECT_EQ(p->benchmark[PanoDef::DetectionTotal], 1234);
    ASSERT_EQ(p->pictures.size(), 3);
    EXPECT_EQ(p->pictures[1].data(), g.finder.pictures[3]);
    EXPECT_EQ(p->linkPointCounts.valueCopy(0, 1), 3);
    EXPECT_EQ(p->linkPointCounts.valueCopy(1, 0), 3);
    EXPECT_EQ(p->links.valueCopy(0, 1).points1.at(1, 2), 42);
    EXPECT_FALSE(p->links.contains(0, 2));
    EXPECT_EQ(p->linkPointCounts.valueCopy(0, 2), 0);
    // The global stacks are {0, 1}, {2} and {3, 4}. The first keeps picture 1 alone, the second
    // vanishes and the third becomes {1, 2}.
    EXPECT_EQ(p->stacks, (QVector<QVector<int>>{{0}, {1, 2}}));
    ASSERT_EQ(p->layers.size(), 1);
    ASSERT_EQ(p->layers[0].images.size(), 3);
    EXPECT_EQ(p->layers[0].images[2], LayerImageEntry(2));
    EXPECT_EQ(p->projectFolderTpl, QStringLiteral("/some/folder"));
    EXPECT_EQ(p->renderFolderTpl, QStringLiteral("/some/folder"));
    EXPECT_EQ(p->siftQuality, 2);
    EXPECT_EQ(p->siftCpNumber, 40);
    EXPECT_EQ(p->ransacModel, 3);
    // Follows from stack_linkMode 0: the stacks of the panorama are repeated as fixed links for
    // the optimisation.
    EXPECT_TRUE(p->optimOptions.hardlink);
    EXPECT_EQ(p->optimOptions.hardlinks, (QVector<QVector<int>>{{0}, {1, 2}}));
    // The first template is cut down to the three chosen pictures, and the second, {3, 4}, becomes
    // {1, 2}. The third, {0, 2}, has no picture in this panorama and is dropped; the modes 0 and 2
    // are kept.
    EXPECT_EQ(p->optimOptions.matLGLink, (QVector<QPair<int, QVector<int>>>{{0, {0, 1, 2}}, {2, {1, 2}}}));
    EXPECT_EQ(p->initialMatches, nullptr);
}

// Runs the complete detection on rendered views whose true cameras are known, then checks the
// panoramas, the points, the report and what is left in the cache.
TEST(PanoramaDetectionTest, RenderedGroupGivesTwoPanoramasAndTheReport)
{
    // Panorama A of three views, B of two, and one view of none; stacks out of path order.
    RenderedGroup r(renderedgroup::twoPanoramaViews());
    ASSERT_EQ(r.records.size(), 6u);
    QTemporaryDir out;
    r.group->destinationFolder = out.path();
    r.group->groupNumber = 3;
    ThreadGuard threads(4);
    FindPanorama finder(r.group.get());
    Messages messages(finder);
    int announced = 0;
    QObject::connect(&finder, &FindPanorama::PanoramaDetected, [&](PanoDef*) { ++announced; });
    // The counter is shared by the whole process and may already stand above 0, so the checks
    // below use differences.
    const int before = detectedPanoramaCount();
    std::vector<PanoDef*> result = finder.detectPanoramas();
    // Takes ownership of the definitions; result keeps the same pointers and stays usable while
    // owned exists.
    std::vector<std::unique_ptr<PanoDef>> owned(result.begin(), result.end());
    ASSERT_EQ(result.size(), 2u) << messages.logs.join(QString()).toStdString();
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(detectedPanoramaCount(), before + 2);
    EXPECT_EQ(result[0]->detectionNumber, before);
    EXPECT_EQ(result[1]->detectionNumber, before + 1);
    EXPECT_EQ(r.group->detectionState, 2);
    // The expected pictures in file name order, although the stacks were given in another one;
    // nullptr fills the shorter row and is not read, because m is 2 there.
    const char* names[2][3] = {{"a0.png", "a1.png", "a2.png"}, {"b0.png", "b1.png", nullptr}};
    for (int k = 0; k < 2; ++k) {
        const PanoDef& p = *result[std::size_t(k)];
        const int m = k == 0 ? 3 : 2;
        ASSERT_EQ(p.pictures.size(), m);
        for (int a = 0; a < m; ++a)
            EXPECT_EQ(p.pictures[a].data(), r.byName(QLatin1String(names[k][a])));
        EXPECT_EQ(p.cameras.size(), m);
        EXPECT_EQ(p.stacks.size(), m);
        EXPECT_EQ(p.layers.size(), 1);
        // The common template of the group is cut down to the pictures of each panorama.
        ASSERT_EQ(p.optimOptions.matLGLink.size(), 1);
        EXPECT_EQ(p.optimOptions.matLGLink[0].second.size(), m);
        // Consecutive views are linked both ways, mirrored, with points at the true places.
        for (int a = 0; a + 1 < m; ++a) {
            const int c = p.linkPointCounts.valueCopy(a, a + 1);
            EXPECT_GE(c, 20) << k << ":" << a;
            EXPECT_EQ(p.linkPointCounts.valueCopy(a + 1, a), c);
            const PanoLink link = p.links.valueCopy(a, a + 1);
            const PanoLink back = p.links.valueCopy(a + 1, a);
            ASSERT_EQ(link.pointCount(), c);
            ASSERT_EQ(back.pointCount(), c);
            int fit = 0;
            // The picture's place among the records leads to the camera it was rendered with. The
            // index inside the panorama would not do, since the detection sorted the pictures.
            const int ga = int(std::find_if(r.records.begin(), r.records.end(), [&](const Record& x) { return x.get() == p.pictures[a].data(); }) - r.records.begin());
            const int gb = int(std::find_if(r.records.begin(), r.records.end(), [&](const Record& x) { return x.get() == p.pictures[a + 1].data(); }) - r.records.begin());
            for (int q = 0; q < c; ++q) {
                double lon, lat, x, y;
                // Row 1 of the point matrix is x and row 0 is y. The point goes through the true
                // cameras from the first picture to the sphere and into the second, where it
                // should meet the detected partner within 3 px.
                r.cameras[std::size_t(ga)].imageToSphere(link.points1.at(1, q), link.points1.at(0, q), lon, lat);
                r.cameras[std::size_t(gb)].sphereToImage(lon, lat, x, y, false);
                fit += std::hypot(x - link.points2.at(1, q), y - link.points2.at(0, q)) < 3.0;
            }
            // The similarity model keeps matches up to about 10 px off.
            EXPECT_GE(fit, 20);
        }
    }
    QStringList lines = reportLines(out.path());
    // The group line, each panorama's line with its OK lines, the UNUSED line.
    ASSERT_EQ(lines.size(), 9) << lines.join(QStringLiteral("|")).toStdString();
    const QString q = QStringLiteral("\"");
    // The nine lines are the group (0), the first panorama (1) with three OK lines (2 to 4), the
    // second (5) with two (6 and 7) and the unused picture (8).
    EXPECT_EQ(lines[0], QStringLiteral("Group 3"));
    EXPECT_EQ(lines[1], QStringLiteral("  Detected panorama 1"));
    EXPECT_EQ(lines[2], QStringLiteral("    OK - ") + q + r.byName(QStringLiteral("a0.png"))->filePath + q);
    EXPECT_EQ(lines[5], QStringLiteral("  Detected panorama 2"));
    EXPECT_EQ(lines[8], QStringLiteral("  UNUSED - ") + q + r.byName(QStringLiteral("u.png"))->filePath + q);
    // The unused picture left the picture cache; the others are still there.
    EXPECT_FALSE(r.byName(QStringLiteral("u.png"))->IsCached(800, 600, false));
    EXPECT_TRUE(r.byName(QStringLiteral("a0.png"))->IsCached(800, 600, false));
    EXPECT_TRUE(messages.logs.contains(QStringLiteral("DETECTION TOTAL\n")));
    EXPECT_TRUE(messages.logs.contains(QStringLiteral("  Nb pictures     : 6\n")));
    // The working tables are emptied at the end of a detection, which lets the same finder run
    // again below.
    EXPECT_TRUE(finder.pictures.empty());
    EXPECT_EQ(finder.matchCounts, nullptr);

    // A second detection appends a second report.
    std::vector<PanoDef*> again = finder.detectPanoramas();
    // The definitions of the second run belong to the caller as well. Deleting them leaves the
    // pointers in the vector, of which just the size is read afterwards.
    for (PanoDef* p : again)
        delete p;
    EXPECT_EQ(again.size(), 2u);
    lines = reportLines(out.path());
    // Two reports of nine lines; the second starts at index 9.
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(lines[9], QStringLiteral("Group 3"));
}

// Checks the rule for ordering the stacks through the OK lines of the report. Capture times count
// if they are known for every picture and all different; otherwise the file path decides, and
// given camera positions leave the order of the stacks alone.
TEST(PanoramaDetectionTest, OrderByCaptureTimeOnlyWhenAllAreKnownAndDistinct)
{
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    struct Case
    {
        const char* times[3]; // for a.jpg, b.jpg, c.jpg; nullptr: no time
        bool positions;
        const char* order;    // of the report's OK lines
    };
    // In the first case b, c and a were taken at seconds 1, 2 and 3, hence "bca". A tie or a
    // missing time gives the path order "abc". With positions provided, the original order c, a, b
    // stays although the times are distinct.
    const Case cases[] = {
        {{"2020:01:01 10:00:03", "2020:01:01 10:00:01", "2020:01:01 10:00:02"}, false, "bca"},
        {{"2020:01:01 10:00:03", "2020:01:01 10:00:01", "2020:01:01 10:00:01"}, false, "abc"},
        {{"2020:01:01 10:00:03", nullptr, "2020:01:01 10:00:02"}, false, "abc"},
        {{"2020:01:01 10:00:03", "2020:01:01 10:00:01", "2020:01:01 10:00:02"}, true, "cab"},
    };
    ThreadGuard threads(4);
    for (const Case& c : cases) {
        // Stacks in the order c, a, b; three overlapping views (one panorama of all three).
        QTemporaryDir dir;
        // Declared before group, so the records are released after the stacks that refer to them
        // are gone.
        std::vector<Record> records;
        GroupDef group;
        group.destinationFolder = dir.path();
        group.panoDatas.optimOptions.cam_positionProvided = c.positions;
        const char* files[3] = {"c.jpg", "a.jpg", "b.jpg"};
        const int yaw[3] = {40, 0, 20};
        // Translates the order of the stacks (c, a, b) into the order in which times are listed
        // (a, b, c): stack 0 is c.jpg and reads entry 2.
        const int slot[3] = {2, 0, 1};
        for (int k = 0; k < 3; ++k) {
            const QString path = dir.filePath(QLatin1String(files[k]));
            ASSERT_TRUE(texsphere::view(scenetest::rectilinear(640, 480, 50, yaw[k], 0), 640, 480).save(path, "JPEG", 95));
            if (const char* t = c.times[slot[k]]) {
                QProcess exif;
                // A focal length makes the EXIF values count as present.
                exif.start(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                      QStringLiteral("-DateTimeOriginal=") + QLatin1String(t),
                                      QStringLiteral("-FocalLength=50"), QStringLiteral("-FocalLengthIn35mmFormat=50"), path});
                // The -1 waits without a time limit, so the file is complete before fromPath reads
                // it.
                ASSERT_TRUE(exif.waitForFinished(-1) && exif.exitCode() == 0);
            }
            ImageDef* p = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(path, p, false) && p);
            records.emplace_back(p);
            group.stacks << new StackDef(p);
        }
        FindPanorama finder(&group);
        Messages messages(finder);
        std::vector<PanoDef*> result = finder.detectPanoramas();
        std::vector<std::unique_ptr<PanoDef>> owned(result.begin(), result.end());
        ASSERT_EQ(result.size(), 1u) << c.order;
        const QStringList lines = reportLines(dir.path());
        // The group line, one panorama line and three OK lines.
        ASSERT_EQ(lines.size(), 5);
        QString order;
        // An OK line ends in a.jpg followed by a quotation mark, so the letter of the file name is
        // the sixth character from the end.
        for (int k = 2; k < 5; ++k)
            order += lines[k].at(lines[k].size() - 6);
        EXPECT_EQ(order, QLatin1String(c.order));
        // 0.9 megapixels: the per-core figure is 0.
        const QStringList total = messages.logs.filter(QStringLiteral("  Timing TOTAL   : "));
        ASSERT_FALSE(total.isEmpty());
        EXPECT_TRUE(total.last().endsWith(QStringLiteral(", ") + ZChronometer::durationText(0) + QStringLiteral("*core/megapixels\n")));
    }
}

// Checks the automatic setting for 4 and 5 stacks, with fisheye lenses alone and with one standard
// lens among them, and then a group of a single picture.
TEST(PanoramaDetectionTest, AutomaticSettingAndShortGroups)
{
    for (int stacks : {4, 5}) {
        for (bool oneStandard : {false, true}) {
            std::vector<std::unique_ptr<ImageDef>> owned;
            GroupDef group;
            // Deliberately different from the values the automatic setting can give (1 or 2, and
            // 50), so the checks below show that both were overwritten.
            group.datas.detection_quality = 3;
            group.datas.validation_keys = 7;
            for (int k = 0; k < stacks; ++k) {
                owned.emplace_back(new ImageDef);
                ImageDef& p = *owned.back();
                // The files do not exist. The detection gets as far as the settings and then fails
                // while reading, which spares the test real pictures.
                p.filePath = QStringLiteral("/no/such/folder/p%1.jpg").arg(k);
                p.width = 64;
                p.height = 64;
                p.lensModel = oneStandard && k == 0 ? LensModel_standard : LensModel_fisheye;
                p.fisheyeRadius = 32;
                group.stacks << new StackDef(&p);
            }
            FindPanorama finder(&group);
            Messages messages(finder);
            const std::vector<PanoDef*> result = finder.detectPanoramas();
            EXPECT_TRUE(result.empty());
            // Quality 2 needs both conditions, four stacks and no standard lens; five fisheye
            // pictures, or four with one standard lens, get 1.
            const int quality = stacks == 4 && !oneStandard ? 2 : 1;
            EXPECT_EQ(group.datas.detection_quality, quality) << stacks << oneStandard;
            EXPECT_EQ(group.datas.validation_keys, 50);
            EXPECT_EQ(messages.logs.value(0), QStringLiteral("AUTOMATIC SETTING\n"));
            EXPECT_EQ(messages.logs.value(1), QStringLiteral("  detection_quality: %1\n").arg(quality));
            EXPECT_EQ(messages.logs.value(2), QStringLiteral("  validation_keys:   50\n"));
            // The pictures cannot be read: status 2 becomes the detection error.
            ASSERT_EQ(messages.errors.size(), stacks + 1) << messages.errors.join(QStringLiteral("|")).toStdString();
            // One error for each unreadable picture comes first, and the closing one for the whole
            // detection is last, hence stacks + 1 messages.
            EXPECT_EQ(messages.errors.last(), QStringLiteral("Error during detection\nError reading file\nFindPanorama.cpp"));
        }
    }
    // One picture: nothing at all.
    ImageDef single;
    // One picture cannot form a panorama: the call returns before the first log line and before a
    // progress display is opened.
    single.width = 100;
    single.height = 100;
    GroupDef group;
    group.stacks << new StackDef(&single);
    FindPanorama finder(&group);
    Messages messages(finder);
    QSignalSpy opened(&finder, &FindPanorama::ProgressOpen);
    EXPECT_TRUE(finder.detectPanoramas().empty());
    EXPECT_TRUE(messages.logs.isEmpty());
    EXPECT_EQ(opened.size(), 0);
}

namespace {

// A picture record that records the sizes locked and released instead of reading its file;
// the third lock of a failing record raises a read error. Each lock hands out an empty image of
// its own, by which it is given back.
class LockRecorder : public ImageDef
{
public:
    // The call is noted before a failing record throws, so the failed attempt appears in calls as
    // well. A failing record throws at every lock, whatever the size.
    ZImage* Lock(int w, int h, bool fullDepth) override
    {
        const QString size = QStringLiteral("%1x%2%3").arg(w).arg(h).arg(fullDepth ? "f" : "");
        calls << QStringLiteral("L") + size;
        if (failing)
            throw ZException(QStringLiteral("cannot be loaded"), QStringLiteral("ImageDef.cpp"));
        // The images are held by pointer, so their addresses stay the same when the vector grows;
        // Unlock identifies a lock by that address.
        handedOut.push_back({std::make_unique<ZImage>(), size});
        return handedOut.back().first.get();
    }
    void Unlock(int w, int h, bool fullDepth) override { calls << QStringLiteral("U%1x%2%3").arg(w).arg(h).arg(fullDepth ? "f" : ""); }
    // Looks the image up to find the size it was locked with, so both ways of unlocking leave the
    // same kind of entry. An image that was not handed out here leaves no entry.
    void Unlock(const ZImage* image) override
    {
        for (const auto& lock : handedOut)
            if (lock.first.get() == image)
                calls << QStringLiteral("U") + lock.second;
    }
    QStringList calls;
    bool failing = false;
    std::vector<std::pair<std::unique_ptr<ZImage>, QString>> handedOut;
};

} // namespace

// Runs the RAW stage on recording pictures, first directly and then inside a detection, and reads
// from the recorded calls which sizes were held at the same time.
TEST(RawDecodingTest, ThreeSizesOnePictureAtATimeAndReadErrors)
{
    std::vector<std::unique_ptr<LockRecorder>> owned;
    GroupDef group;
    FindPanorama finder(&group);
    const int sizes[5][2] = {{6000, 4000}, {4001, 3001}, {100, 100}, {200, 100}, {300, 100}};
    for (const auto& s : sizes) {
        owned.emplace_back(new LockRecorder);
        owned.back()->width = s[0];
        owned.back()->height = s[1];
        owned.back()->filePath = QStringLiteral("/pictures/p%1.nef").arg(s[0]);
        finder.pictures.push_back(owned.back().get());
    }
    owned[2]->failing = true;
    Messages messages(finder);
    QSignalSpy steps(&finder, &FindPanorama::ProgressStep);
    EXPECT_FALSE(finder.rawDecoding());
    // The picture is locked at full, half and quarter size and released in the opposite order, so
    // the larger image is still held while the smaller ones are requested.
    EXPECT_EQ(owned[0]->calls, (QStringList{"L6000x4000", "L3000x2000", "L1500x1000", "U1500x1000", "U3000x2000", "U6000x4000"}));
    // Halving drops the fraction at odd sizes: 4001 x 3001 becomes 2000 x 1500 and then 1000 x
    // 750.
    EXPECT_EQ(owned[1]->calls, (QStringList{"L4001x3001", "L2000x1500", "L1000x750", "U1000x750", "U2000x1500", "U4001x3001"}));
    // The first lock fails, so nothing was obtained and nothing may be released.
    EXPECT_EQ(owned[2]->calls, (QStringList{"L100x100"}));
    // The failure of one picture does not end the stage: the two after it still go through three
    // locks and three releases.
    EXPECT_EQ(owned[3]->calls.size(), 6);
    EXPECT_EQ(owned[4]->calls.size(), 6);
    // Five pictures, of which the failed one does not count as a step.
    EXPECT_EQ(steps.size(), 4);
    ASSERT_EQ(messages.errors.size(), 1);
    EXPECT_EQ(messages.errors[0], QStringLiteral("Error reading /pictures/p100.nef\ncannot be loaded"));
    EXPECT_EQ(messages.logs.value(0), QStringLiteral("RAW DECODING\n"));
    // Pictures are numbered from 0 in the log; the missing number 2 is the one that failed.
    EXPECT_TRUE(messages.logs.contains(QStringLiteral("  Image   4\n")));
    EXPECT_FALSE(messages.logs.contains(QStringLiteral("  Image   2\n")));
    // One thread is used whatever the machine offers, as the pictures are decoded one after the
    // other.
    EXPECT_TRUE(messages.logs.filter(QStringLiteral("    Timing TOTAL   : ")).value(0).contains(QStringLiteral("( 1 used / ")));

    // In a detection: weights for four stages, and no panorama after the failure.
    GroupDef rawGroup;
    for (auto& p : owned) {
        // The records are used again, so the calls of the first part have to be removed before the
        // new ones can be counted.
        p->calls.clear();
        p->isRaw = true;
        rawGroup.stacks << new StackDef(p.get());
    }
    FindPanorama detector(&rawGroup);
    QSignalSpy opened(&detector, &FindPanorama::ProgressOpen);
    QSignalSpy closed(&detector, &FindPanorama::ProgressClose);
    EXPECT_TRUE(detector.detectPanoramas().empty());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("100 100 100 100"));
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(owned[4]->calls.size(), 6);
}

// Five separate pairs of views would give five panoramas. The run is stopped from inside the
// signal for the second one and has to return those two.
TEST(PanoramaDetectionTest, AbortAfterTwoOfFivePanoramas)
{
    std::vector<std::tuple<QString, double, double>> views;
    // Pairs that are neighbours in yaw, 72 degrees apart, mostly also differ in pitch, which helps
    // to keep them from being joined.
    const double pitch[5] = {40, -40, 40, -40, 0};
    for (int k = 0; k < 5; ++k)
        for (int v = 0; v < 2; ++v)
            views.emplace_back(QStringLiteral("p%1_%2.png").arg(k).arg(v), 72.0 * k + 25.0 * v, pitch[k]);
    RenderedGroup r(views, 640, 480);
    ASSERT_EQ(r.records.size(), 10u);
    QTemporaryDir out;
    r.group->destinationFolder = out.path();
    ThreadGuard threads(4);
    FindPanorama finder(r.group.get());
    int seen = 0;
    QObject::connect(&finder, &FindPanorama::PanoramaDetected, [&](PanoDef*) {
        // The abort is requested while the second panorama is being announced. That panorama still
        // belongs to the result, and the third is not announced.
        if (++seen == 2)
            finder.Abort();
    });
    std::vector<PanoDef*> result = finder.detectPanoramas();
    std::vector<std::unique_ptr<PanoDef>> owned(result.begin(), result.end());
    EXPECT_EQ(result.size(), 2u);
    // State 5 stands for the aborted run, in contrast to the 2 after a complete one, and no report
    // is written.
    EXPECT_EQ(r.group->detectionState, 5);
    EXPECT_FALSE(QFile::exists(QDir(out.path()).filePath(QStringLiteral("outputs.log"))));
}

// Runs the detection on real photographs and compares the linked pairs with a reference list;
// without the full set of eleven files the test is skipped.
TEST(PanoramaDetectionTest, SamplePhotographsGiveOnePanoramaPerScene)
{
    const QStringList photos = samplephotos::paths();
    if (photos.size() != 11)
        GTEST_SKIP() << "the eleven sample photographs are not there";
    std::vector<Record> records;
    GroupDef group;
    for (const QString& f : photos) {
        ImageDef* p = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(f, p, false) && p);
        records.emplace_back(p);
        // Path order is the list's order (no capture times in every photograph).
        group.stacks << new StackDef(p);
    }
    ThreadGuard threads(4);
    FindPanorama finder(&group);
    std::vector<PanoDef*> result = finder.detectPanoramas();
    std::vector<std::unique_ptr<PanoDef>> owned(result.begin(), result.end());
    ASSERT_EQ(result.size(), 4u);
    // Sizes 3, 3, 3, 2; each panorama holds one scene, its linked pairs are cpfind's.
    std::vector<std::pair<int, int>> pairs;
    for (const auto& p : owned) {
        std::vector<int> global;
        for (const QPointer<ImageDef>& picture : p->pictures)
            global.push_back(int(std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.get() == picture.data(); }) - records.begin()));
        for (int g : global)
            EXPECT_EQ(samplephotos::sceneOf(g), samplephotos::sceneOf(global[0]));
        for (int a = 0; a < int(global.size()); ++a)
            for (int b = a + 1; b < int(global.size()); ++b)
                if (p->linkPointCounts.valueCopy(a, b) > 0) {
                    EXPECT_EQ(p->linkPointCounts.valueCopy(b, a), p->linkPointCounts.valueCopy(a, b));
                    // Stored with the smaller index first, because the order inside a panorama
                    // need not follow the list.
                    pairs.push_back({std::min(global[a], global[b]), std::max(global[a], global[b])});
                }
    }
    // The panoramas arrive by size, so the collected pairs have to be sorted before they can be
    // compared with the reference as a whole.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, samplephotos::linkedPairs());
    EXPECT_EQ(owned.back()->pictures.size(), 2);
}

TEST(PanoramaDetectionTest, DetectedPanoramaCounterAndValidationKeys)
{
    const KernelDatas fresh;
    EXPECT_EQ(fresh.validation_minpts, 35);
    EXPECT_EQ(fresh.limit_to_keep_initialMatches, 400);
    EXPECT_EQ(fresh.nbPanoDetected, 0);
    // Keeps the written settings in a hash under their full keys. ZSRFromQHash then reads from the
    // same hash, which makes a round trip without a settings file.
    struct Recorder : KernelSettingsWriter
    {
        QHash<QString, QVariant> values;
        void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    };
    KernelDatas written;
    // These values differ from the defaults checked above; a key that was not written or not read
    // would leave the default in back.
    written.validation_minpts = 20;
    written.limit_to_keep_initialMatches = 9;
    written.nbPanoDetected = 77;
    Recorder recorder;
    written.Write(recorder);
    EXPECT_EQ(recorder.values.value(QStringLiteral("group/validation_minpts")).toInt(), 20);
    EXPECT_EQ(recorder.values.value(QStringLiteral("group/limit_to_keep_initialMatches")).toInt(), 9);
    EXPECT_EQ(recorder.values.value(QStringLiteral("kernel/nbPanoDetected")).toInt(), 77);
    ZSRFromQHash reader(recorder.values);
    KernelDatas back;
    back.Read(reader);
    EXPECT_EQ(back.validation_minpts, 20);
    EXPECT_EQ(back.limit_to_keep_initialMatches, 9);
    EXPECT_EQ(back.nbPanoDetected, 77);

    // Detections of several groups count through one mutex.
    const int before = detectedPanoramaCount();
    // Eight threads add 1 a thousand times each. An unprotected increment could lose updates and
    // end below before + 8000.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int k = 0; k < 1000; ++k)
                addDetectedPanoramaCount(1);
        });
    // The counter is read, and afterwards reset, once no thread can change it any more.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(detectedPanoramaCount(), before + 8000);
    // Takes the 8000 artificial panoramas out of the process-wide counter again.
    globalKernelDatas().nbPanoDetected = before;
}

// The camera array starts too short and with stale values. SyncCameraArray has to add the missing
// camera and also set the existing one up again from its picture.
TEST(PanoramaDetectionTest, CameraArraySetsEveryCameraUpFromItsPicture)
{
    ImageDef a, b;
    a.width = 3000;
    a.height = 2000;
    b.width = 1000;
    b.height = 1000;
    b.lensModel = LensModel_fisheye;
    PanoDef pano(0);
    pano.pictures = {&a, &b};
    pano.cameras.resize(1);
    // A focal length and a rotation that the picture does not give; if the first camera were kept
    // as it is, the comparisons below would fail.
    pano.cameras[0].f = 123;
    pano.cameras[0].rotation = rotationFromYawPitchRoll(0.3, 0.2, 0.1);
    pano.SyncCameraArray();
    ASSERT_EQ(pano.cameras.size(), 2);
    for (int k = 0; k < 2; ++k) {
        Camera expected;
        ImageCamera::InitFromPicture(expected, k == 0 ? a : b);
        EXPECT_EQ(pano.cameras[k].f, expected.f) << k;
        EXPECT_EQ(pano.cameras[k].model, expected.model) << k;
        EXPECT_EQ(pano.cameras[k].cx, expected.cx) << k;
        for (int e = 0; e < 9; ++e)
            EXPECT_EQ(pano.cameras[k].rotation.item(e), expected.rotation.item(e)) << k;
    }
    // The pictures are local objects owned by this test, so they are taken out of the list before
    // the definition is destroyed.
    pano.pictures.clear();
}
