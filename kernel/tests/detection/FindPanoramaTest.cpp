/*
 * Drives FindPanorama from picture list to finished links and checks what comes out. FinderRun
 * builds a group, loads the records and collects log and error text; siftExtraction then fills
 * matchCounts and links, which the tests read back by picture index. The helper functions for
 * image reduction and neighbour counts are checked as plain tables, and the matching settings by a
 * write and read round trip. Tests that work on photographs skip themselves when the pictures are
 * absent. The thread count is a global, so tests that change it do so through a guard object.
 */
#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "records/ImageDef.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/detection/SamplePhotos.h"

#include <QDir>
#include <QMutex>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// Swaps the global parallelThreads for the lifetime of the object. The destructor puts the old
// value back even when a failed ASSERT returns early, so one test's thread count does not leak
// into the next. It has to be a named local: a temporary would restore the value at the end of its
// own statement.
struct ThreadGuard
{
    explicit ThreadGuard(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadGuard() { parallelThreads = saved; }
    int saved;
};

struct RecordReleaser
{
    // Records go back through ImageDef::Release instead of the plain delete that unique_ptr would
    // otherwise use.
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};
using Record = std::unique_ptr<ImageDef, RecordReleaser>;

QStringList samplePhotos()
{
    return samplephotos::paths();
}

int setOf(int index)
{
    return samplephotos::sceneOf(index);
}

// The finder is built from the address of group, so group has to be declared first. The logging
// lambdas capture this, so the object must stay where it was constructed; the QMutex member
// already rules out copying.
struct FinderRun
{
    GroupDef group;
    FindPanorama finder{&group};
    std::vector<Record> records;
    QStringList logLines;
    QStringList errors;
    QMutex mutex;

    explicit FinderRun(const QStringList& files, int quality = 1)
    {
        group.datas.detection_quality = quality;
        // A file that fails to load is left out without a message, and later pictures then move
        // down one index. Tests that depend on fixed indices check records.size() first.
        for (const QString& f : files) {
            ImageDef* p = nullptr;
            if (ImageDef::fromPath(f, p, false) && p)
                records.emplace_back(p);
        }
        // The finder gets raw pointers while records keeps ownership. Both lists have the same
        // order, so an index means the same picture in either.
        for (const Record& r : records)
            finder.pictures.push_back(r.get());
        // Groups name pictures by their position in finder.pictures. A picture added after
        // construction also has to be added to a group by the test.
        FindPanorama::TemplateGroup all;
        for (int i = 0; i < int(records.size()); ++i)
            all.pictures << i;
        finder.templateGroups.push_back(all);
        // Workers report from their own threads.
        QObject::connect(finder.messageConnector(), &ZMessageConnector::logMessage, [this](const QString& t, const QVariant&) {
            // A connection to a lambda without a receiver object runs in the emitting thread, so
            // two workers can arrive here together and QStringList does not lock itself.
            QMutexLocker lock(&mutex);
            logLines << t;
        });
        QObject::connect(finder.messageConnector(), &ZMessageConnector::errorMessage, [this](const QString& t) {
            QMutexLocker lock(&mutex);
            errors << t;
        });
    }
};

} // namespace

// Each row gives a start size and the expected halvings. 12000x8000 with two levels ends at 12000
// / 4 = 3000 by 2000, and the text lists the size before each halving, not the final one. The two
// 2000x1500 rows with radius 700 differ only in the circular flag, which decides between one level
// and two.
TEST(FindPanoramaTest, ReductionTable)
{
    struct Case
    {
        int w, h, quality;
        bool circular;
        double radius;
        int levels, rw, rh;
        const char* line;
    } cases[] = {
        {12000, 8000, 3, false, 0, 2, 3000, 2000, "( 12000x8000 )( 6000x4000 )"},
        {1600, 1200, 1, false, 0, 1, 800, 600, "( 1600x1200 )"},
        {2000, 1500, 1, true, 700, 1, 1000, 750, "( 2000x1500 )"},
        {2000, 1500, 1, false, 700, 2, 500, 375, "( 2000x1500 )( 1000x750 )"},
        {6000, 4000, 1, false, 0, 2, 1500, 1000, "( 6000x4000 )( 3000x2000 )"},
        {700, 500, 1, false, 0, 0, 700, 500, ""},
        {4000, 3000, 2, false, 0, 1, 2000, 1500, "( 4000x3000 )"},
    };
    for (const Case& c : cases) {
        // reductionFor changes the size and the text in place, so every row needs its own copies.
        int w = c.w, h = c.h;
        // The field width of 3 pads the index, which is why the expected text has three spaces
        // before the 0.
        QString line = QStringLiteral("  Image %1").arg(0, 3);
        const int levels = FindPanorama::reductionFor(w, h, FindPanorama::siftOrderFor(c.quality), c.circular,
                                                      c.radius, line);
        EXPECT_EQ(levels, c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.rw);
        EXPECT_EQ(h, c.rh);
        EXPECT_EQ(line, QStringLiteral("  Image   0") + QLatin1String(c.line));
    }
    // A higher quality gives a lower order: 2 gives 1 and 3 gives 0. The unlisted value 7 gets the
    // same order as 0.
    EXPECT_EQ(FindPanorama::siftOrderFor(0), 2);
    EXPECT_EQ(FindPanorama::siftOrderFor(2), 1);
    EXPECT_EQ(FindPanorama::siftOrderFor(3), 0);
    EXPECT_EQ(FindPanorama::siftOrderFor(7), 2);
}

// Both results come back through reference arguments. In the first two calls K is one less than
// the second argument (2 gives 1, 10 gives 9); with 20 it stays at 7.
TEST(FindPanoramaTest, NeighbourCounts)
{
    int K = 0, L = 0;
    FindPanorama::neighbourCounts(3, 2, K, L);
    EXPECT_EQ(K, 1);
    EXPECT_EQ(L, 9);
    FindPanorama::neighbourCounts(2, 10, K, L);
    EXPECT_EQ(K, 9);
    EXPECT_EQ(L, 10);
    FindPanorama::neighbourCounts(1, 20, K, L);
    EXPECT_EQ(K, 7);
    EXPECT_EQ(L, 9);
}

// Covers the ways extraction ends early, each with its own return code: 1 for a single picture, 2
// for an unreadable file and 99 after an abort. Success is 0 in the other tests.
TEST(FindPanoramaTest, OnePictureMissingFileAndAbort)
{
    const QStringList photos = samplePhotos();
    if (photos.size() < 2)
        GTEST_SKIP() << "no sample photographs";
    {
        FinderRun run({photos[0]});
        EXPECT_EQ(run.finder.siftExtraction(), 1);
        EXPECT_TRUE(run.logLines.isEmpty());
        EXPECT_EQ(run.finder.matchCounts, nullptr);
    }
    {
        FinderRun run({photos[0]});
        ImageDef missing;
        // The record gets a plausible size and pixel format by hand, so it looks like an ordinary
        // 800x600 picture until its file has to be read.
        missing.filePath = QDir::temp().filePath(QStringLiteral("no-such-picture-67.jpg"));
        missing.width = 800;
        missing.height = 600;
        missing.componentsPerPixel = 3;
        missing.bitsPerComponent = 8;
        run.finder.pictures.push_back(&missing);
        // The constructor's group lists only the picture it loaded, so index 1 is added here to
        // bring the missing one into the run.
        run.finder.templateGroups[0].pictures << 1;
        EXPECT_EQ(run.finder.siftExtraction(), 2);
        ASSERT_EQ(run.errors.size(), 1);
        EXPECT_TRUE(run.errors[0].startsWith(QStringLiteral("Error reading ") + missing.filePath + QStringLiteral("\n")));
        // The message has a line break after the path but must not end in one.
        EXPECT_FALSE(run.errors[0].endsWith(QStringLiteral("\n")));
        // No matching line may appear: a read error has to stop the run before the matching stage.
        for (const QString& l : run.logLines)
            EXPECT_FALSE(l.startsWith(QStringLiteral("KDTREE")));
    }
    {
        FinderRun run({photos[0], photos[1]});
        // The abort comes before the start, so siftExtraction must honour a request that is
        // already set and not clear it on entry.
        run.finder.Abort();
        EXPECT_EQ(run.finder.siftExtraction(), 99);
    }
}

TEST(FindPanoramaTest, SamplePhotographsMatchWithinTheirSets)
{
    const QStringList photos = samplePhotos();
    if (photos.size() != 11)
        GTEST_SKIP() << "the eleven sample photographs are not there";
    ThreadGuard threads(4);
    FinderRun run(photos);
    ASSERT_EQ(run.records.size(), 11u);
    // The spy counts only signals emitted after it is created, so it has to exist before
    // siftExtraction runs.
    QSignalSpy stages(&run.finder, &FindPanorama::ProgressNextStage);
    ASSERT_EQ(run.finder.siftExtraction(), 0);
    EXPECT_EQ(stages.size(), 2);
    EXPECT_EQ(run.finder.statistics[0], 11);
    int** counts = run.finder.matchCounts;
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(run.finder.fillCounts, nullptr);
    // Counts are directional: [a][b] and [b][a] are filled separately, so the strength of a pair
    // is their sum.
    auto both = [&](int a, int b) { return counts[a][b] + counts[b][a]; };
    // The pairs a panorama tool links: every pair of hill and ledge, pier 1-2 and 2-3, uttower.
    const int linked[][2] = {{0, 1}, {1, 2}, {3, 4}, {3, 5}, {4, 5}, {6, 7}, {6, 8}, {7, 8}, {9, 10}};
    int within = 0;
    for (const auto& p : linked) {
        EXPECT_GE(both(p[0], p[1]), 20) << p[0] << "-" << p[1];
        within += both(p[0], p[1]);
    }
    // Pictures of other sets draw candidates too (pair validation removes them), but each
    // picture's best partner is in its own set.
    for (int a = 0; a < 11; ++a) {
        // Starting at -1 makes the first other picture the initial best, and the test on best < 0
        // short-circuits before -1 could be used as an index. On a tie the lower index stays.
        int best = -1;
        for (int b = 0; b < 11; ++b)
            if (b != a && (best < 0 || both(a, b) > both(a, best)))
                best = b;
        EXPECT_EQ(setOf(best), setOf(a)) << a;
    }
    // Links hold full-size positions inside both pictures, as many as counted.
    for (int a = 0; a < 11; ++a) {
        // The diagonal entry exists but is empty when the pictures share one group.
        EXPECT_TRUE(run.finder.links.contains(a, a));
        EXPECT_EQ(run.finder.links.valueCopy(a, a).pointCount(), 0);
        for (int b = 0; b < 11; ++b) {
            if (a == b)
                continue;
            const PanoLink link = run.finder.links.valueCopy(a, b);
            EXPECT_EQ(link.pointCount(), counts[a][b]);
            for (int k = 0; k < link.pointCount(); ++k) {
                // Row 0 of a point matrix holds y and row 1 holds x, so row 1 is compared with the
                // width and row 0 with the height.
                ASSERT_GE(link.points1.at(1, k), 0.0);
                ASSERT_LT(link.points1.at(1, k), run.records[size_t(a)]->width);
                ASSERT_LT(link.points1.at(0, k), run.records[size_t(a)]->height);
                ASSERT_LT(link.points2.at(1, k), run.records[size_t(b)]->width);
                ASSERT_LT(link.points2.at(0, k), run.records[size_t(b)]->height);
                ASSERT_GT(link.scores.item(k), 0.0);
                // The default kdtree_outlierDist is 0.8f, which is slightly more than 0.8 as a
                // double; the margin absorbs that.
                ASSERT_LT(link.scores.item(k), 0.8 + 1e-6);
            }
        }
    }
    bool sawImageLine = false;
    // Workers may log in any order, so the whole list is searched instead of one position.
    for (const QString& l : run.logLines)
        sawImageLine |= l.startsWith(QStringLiteral("  Image   0")) && l.contains(QStringLiteral(" Keys (d="));
    EXPECT_TRUE(sawImageLine);
    EXPECT_TRUE(run.logLines.contains(QStringLiteral("KDTREE MATCHING\n")));
}

// Runs the same three pictures with one thread and with eight, and demands bit-equal results. Any
// dependence on scheduling, such as the order in which matches are stored, would show up here.
TEST(FindPanoramaTest, OneAndEightThreadsGiveTheSameLinks)
{
    const QStringList all = samplePhotos();
    if (all.size() != 11)
        GTEST_SKIP() << "the eleven sample photographs are not there";
    // Both matching paths: one group of three (shared tree) and pair groups (one per thread).
    const QStringList hill = all.mid(3, 3);
    for (bool pairs : {false, true}) {
        std::vector<std::vector<int>> countsByRun;
        std::vector<std::vector<PanoLink>> linksByRun;
        for (int threads : {1, 8}) {
            ThreadGuard guard(threads);
            FinderRun run(hill);
            // Replaces the single group made by the constructor, and so must happen before
            // extraction.
            if (pairs)
                run.finder.templateGroups = {{0, {0, 1}}, {0, {1, 2}}, {0, {2, 0}}};
            ASSERT_EQ(run.finder.siftExtraction(), 0);
            std::vector<int> counts;
            std::vector<PanoLink> links;
            // Results are copied out because run is destroyed at the end of each pass. Entry e is
            // 3 * a + b, so entry 5 is the pair 1 to 2.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    counts.push_back(run.finder.matchCounts[a][b]);
                    links.push_back(run.finder.links.valueCopy(a, b));
                }
            countsByRun.push_back(counts);
            linksByRun.push_back(links);
            // A self link appears only with the group of three; pair groups leave the diagonal
            // out.
            EXPECT_EQ(run.finder.links.contains(0, 0), !pairs);
        }
        EXPECT_EQ(countsByRun[0], countsByRun[1]) << pairs;
        int total = 0;
        for (size_t e = 0; e < linksByRun[0].size(); ++e) {
            const PanoLink& x = linksByRun[0][e];
            const PanoLink& y = linksByRun[1][e];
            ASSERT_EQ(x.pointCount(), y.pointCount());
            total += x.pointCount();
            for (int k = 0; k < x.pointCount(); ++k) {
                EXPECT_EQ(x.points1.at(0, k), y.points1.at(0, k));
                EXPECT_EQ(x.points2.at(1, k), y.points2.at(1, k));
                EXPECT_EQ(x.scores.item(k), y.scores.item(k));
            }
        }
        // Two runs that found nothing would also agree, so a minimum total keeps the comparison
        // meaningful.
        EXPECT_GT(total, 30);
    }
}

// Checks the matches against cameras read from the script, an independent source: a point of one
// picture is turned into a direction and projected into the other, where it should land on its
// partner.
TEST(FindPanoramaTest, PierMatchesFitTheScriptCameras)
{
    pier::RecordList records;
    PanoDef pano{0};
    QString error;
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (!QFileInfo::exists(script))
        GTEST_SKIP() << "no pier photographs";
    ASSERT_TRUE(pier::load(script, 2000, 1000, pano, records, error)) << error.toStdString();
    ThreadGuard threads(3);
    GroupDef group;
    group.datas.detection_quality = 1;
    FindPanorama finder(&group);
    for (int i = 0; i < 3; ++i)
        finder.pictures.push_back(pano.pictures[i].data());
    finder.templateGroups.push_back({0, {0, 1, 2}});
    ASSERT_EQ(finder.siftExtraction(), 0);
    for (int i = 0; i < 3; ++i)
        pano.cameras[i].updateFullResolution();
    // Each neighbouring pair is tested in both directions because the links are stored separately.
    // The pair 0 and 2 is not tested.
    for (const auto& pair : {std::make_pair(0, 1), std::make_pair(1, 0), std::make_pair(1, 2), std::make_pair(2, 1)}) {
        const PanoLink link = finder.links.valueCopy(pair.first, pair.second);
        const Camera& ca = pano.cameras[pair.first];
        const Camera& cb = pano.cameras[pair.second];
        int fit = 0;
        for (int k = 0; k < link.pointCount(); ++k) {
            double lon, lat, x, y;
            ca.imageToSphere(link.points1.at(1, k), link.points1.at(0, k), lon, lat);
            cb.sphereToImage(lon, lat, x, y, false);
            if (std::hypot(x - link.points2.at(1, k), y - link.points2.at(0, k)) < 3.0)
                ++fit;
        }
        EXPECT_GE(fit, 30) << pair.first << "->" << pair.second;
        // The candidates are unvalidated: wrong matches fit nowhere near 3 px, so even a tenth
        // of them fitting means the true correspondences are among them in numbers.
        EXPECT_GT(10 * fit, link.pointCount()) << fit << " of " << link.pointCount();
    }
    pano.pictures.clear();
}

TEST(FindPanoramaTest, MatchingSettingsDefaultsAndKeys)
{
    const KernelDatas fresh;
    EXPECT_EQ(fresh.kdtree_nMatchesPerFeature, 5);
    EXPECT_EQ(fresh.kdtree_nOverlap, 9);
    // The default comes from a float, so comparing it with the double 0.8 would fail.
    EXPECT_EQ(fresh.kdtree_outlierDist, double(0.8f));
    EXPECT_EQ(fresh.kdtree_max_scale_diff, std::numeric_limits<double>::max());
    EXPECT_EQ(fresh.kdtree_max_ori_diff, std::numeric_limits<double>::max());

    struct Recorder : KernelSettingsWriter
    {
        QHash<QString, QVariant> values;
        void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    };
    // The values all differ from the defaults, so a key that is not written or not read back
    // cannot pass unnoticed.
    KernelDatas written;
    written.kdtree_nMatchesPerFeature = 3;
    written.kdtree_nOverlap = 12;
    written.kdtree_outlierDist = 0.6;
    written.kdtree_max_scale_diff = 2.5;
    written.kdtree_max_ori_diff = 0.25;
    Recorder recorder;
    written.Write(recorder);
    ZSRFromQHash reader(recorder.values);
    KernelDatas back;
    back.Read(reader);
    EXPECT_EQ(back.kdtree_nMatchesPerFeature, 3);
    EXPECT_EQ(back.kdtree_nOverlap, 12);
    EXPECT_EQ(back.kdtree_outlierDist, 0.6);
    // The two limits are read, never written: they come back from the global record.
    EXPECT_EQ(back.kdtree_max_scale_diff, globalKernelDatas().kdtree_max_scale_diff);
    EXPECT_EQ(back.kdtree_max_ori_diff, globalKernelDatas().kdtree_max_ori_diff);

    // The group record carries the detection-view settings and compares them.
    GroupDatas a, b;
    b.warpForDetection = true;
    EXPECT_NE(a, b);
    b = a;
    // Cameras are compared by value: one extra entry makes the records differ, and an equal
    // default camera on the other side makes them match again.
    b.knownCameras.append(Camera());
    EXPECT_NE(a, b);
    a.knownCameras.append(Camera());
    EXPECT_EQ(a, b);
}
