// Pair validation of the panorama finder on generated match tables (neighbour selection,
// template bands, thresholds, the kept initial matches, the thread count) and on the bundled
// photographs; and the detector object itself.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "detection/RansacPairModel.h"
#include "KernelContext.h"
#include "KernelDatas.h"
#include "records/ImageDef.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZRotation.h"
#include "kernel/tests/detection/RingMatchSet.h"
#include "kernel/tests/detection/SamplePhotos.h"

#include <QMetaObject>
#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// Sets the global thread count for one scope. The destructor puts the old value back even when a
// failed ASSERT leaves the test early.
struct ThreadGuard
{
    explicit ThreadGuard(int n) : saved(parallelThreads) { parallelThreads = n; }
    ~ThreadGuard() { parallelThreads = saved; }
    int saved;
};

// The validation settings of the global kernel record, restored afterwards.
struct KernelGuard
{
    // The whole record is copied before the two fields change, and the destructor writes the whole
    // copy back. The guard has to outlive the call of pairsValidation() that it is meant to
    // influence. The default limit of 400 is the one quoted in the expected log lines.
    KernelGuard(int minPts, int limit = 400) : saved(globalKernelDatas())
    {
        globalKernelDatas().validation_minpts = minPts;
        globalKernelDatas().limit_to_keep_initialMatches = limit;
    }
    ~KernelGuard() { globalKernelDatas() = saved; }
    KernelDatas saved;
};

// A detector with n blank pictures, match tables filled by hand and a record of its log. The
// finder takes the address of group in its initializer, so group has to stay declared before it.
struct ValidationRun
{
    GroupDef group;
    FindPanorama finder{&group};
    std::vector<std::unique_ptr<ImageDef>> pictures;
    QStringList logs;
    // The log slot is connected without a receiver object and therefore runs in whichever thread
    // emits the message, so access to logs needs a lock.
    QMutex mutex;

    explicit ValidationRun(int n, int model = RansacNone, int w = 4000, int h = 3000)
    {
        // These are starting values; tests change the group's settings between construction and
        // pairsValidation().
        group.datas.ransac_model = model;
        group.datas.detection_quality = 1;
        group.datas.validation_keys = 50;
        for (int i = 0; i < n; ++i) {
            pictures.emplace_back(new ImageDef);
            pictures.back()->width = w;
            pictures.back()->height = h;
            // The finder gets plain pointers, while pictures keeps the ownership.
            finder.pictures.push_back(pictures.back().get());
        }
        // A new finder has no count table, so this has to come before the first set().
        finder.allocateMatchCounts(n);
        QObject::connect(finder.messageConnector(), &ZMessageConnector::logMessage, [this](const QString& t, const QVariant&) {
            QMutexLocker lock(&mutex);
            logs << t;
        });
    }
    // Link and count are written together, because the tests expect the two tables to agree.
    void set(int i, int j, const PanoLink& link)
    {
        finder.links.insert(i, j, link);
        finder.matchCounts[i][j] = link.pointCount();
    }
    int count(int i, int j) const { return finder.matchCounts[i][j]; }
    // Returns the first log line of the pair, or an empty string if it was never reported. The
    // indices are padded to three places: (0, 1) is looked up as "  Pair (  0,  1)".
    QString pairLine(int i, int j) const
    {
        const QString head = QStringLiteral("  Pair (%1,%2)").arg(i, 3).arg(j, 3);
        for (const QString& l : logs)
            if (l.startsWith(head))
                return l;
        return QString();
    }
    // Validated pairs stay only as (i, j) with i < j.
    void expectUpperTriangle() const
    {
        const int n = int(pictures.size());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                // The diagonal count must be zero too, but a link stored at (i, i) is tolerated.
                EXPECT_EQ(finder.matchCounts[i][j], 0) << i << "," << j;
                EXPECT_FALSE(finder.links.contains(i, j) && i != j) << i << "," << j;
            }
    }
};

// n matches on a grid (no two within 4 px), second point = first + (dx, dy); the first
// `outliers` of them (from the end) are moved away at random.
PanoLink gridMatches(int n, int outliers = 0, double dx = -2500, double dy = 30, unsigned seed = 5)
{
    // The seed is fixed and positions depend on k alone, so a smaller set without outliers repeats
    // the first points of a larger one. Several tests build on this.
    PanoLink link(n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jump(200, 900), sign(-1, 1);
    for (int k = 0; k < n; ++k) {
        // Fifty columns 23 px apart, rows 37 px apart, and a small shift in y that breaks the
        // regular pattern. For k = 53: x = 2600 + 23 * 3 = 2669 and y = 200 + 37 + 3 * 4 = 249.
        const double x = 2600 + 23 * (k % 50), y = 200 + 37 * (k / 50) + 3 * (k % 7);
        // Row 0 holds y and row 1 holds x, in both point tables.
        link.points1.at(0, k) = y;
        link.points1.at(1, k) = x;
        double qx = x + dx, qy = y + dy;
        // With n = 50 and 15 outliers, k = 35 to 49 are moved by 200 to 900 px on each axis. The
        // result is not clamped and may lie outside the picture.
        if (k >= n - outliers) {
            qx += (sign(rng) < 0 ? -1 : 1) * jump(rng);
            qy += (sign(rng) < 0 ? -1 : 1) * jump(rng);
        }
        link.points2.at(0, k) = qy;
        link.points2.at(1, k) = qx;
        // Scores differ from point to point, so a reordered table would be noticed.
        link.scores.item(k) = 0.3 + 0.001 * k;
    }
    return link;
}

} // namespace

TEST(FindPanoramaObject, NewDetectorErrorsAndAbort)
{
    GroupDef group;
    FindPanorama finder(&group);
    EXPECT_EQ(finder.statistics[4], -1);
    EXPECT_EQ(finder.matchCounts, nullptr);
    EXPECT_EQ(finder.initialMatches, nullptr);
    finder.stacks = {{0, 1}};
    finder.templateGroups.push_back({2, {0, 1}});
    // Releasing the work data must leave the stacks and template groups that were set from
    // outside.
    finder.releaseWorkData();
    EXPECT_EQ(finder.statistics[4], -1);
    EXPECT_EQ(finder.stacks.size(), 1u);
    EXPECT_EQ(finder.templateGroups.size(), 1u);
    EXPECT_TRUE(finder.pictures.empty() && finder.panoramas.empty());

    for (int status : {0, 4, 100, -1})
        EXPECT_NO_THROW(finder.errorText(status)) << status;
    const std::pair<int, const char*> texts[] = {
        {1, "Not enough images"}, {2, "Error reading file"}, {3, "Too few memory"}, {99, "Aborted by user"}};
    for (const auto& t : texts) {
        try {
            finder.errorText(t.first);
            // Reached only if errorText() returns for a status that has to throw.
            ADD_FAILURE() << t.first;
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QLatin1String(t.second));
            EXPECT_EQ(e.location(), QLatin1String("FindPanorama.cpp"));
        }
    }

    finder.Abort();
    EXPECT_TRUE(finder.aborted);
    finder.Abort(false);
    EXPECT_FALSE(finder.aborted);
    // Both slot forms are there for queued connections.
    EXPECT_TRUE(QMetaObject::invokeMethod(&finder, "Abort", Qt::DirectConnection));
    EXPECT_TRUE(finder.aborted);
    EXPECT_TRUE(QMetaObject::invokeMethod(&finder, "Abort", Qt::DirectConnection, Q_ARG(bool, false)));
    EXPECT_FALSE(finder.aborted);
}

TEST(PairValidationTest, NeighbourLimits)
{
    // Each row is quality, number of pictures, expected limit. The values fit the smaller of n - 1
    // and a cap, which is 15 for quality 2 and 10 for 1 and 3: (2, 8) gives 7, (2, 20) gives 15.
    const int cases[][3] = {{1, 2, 1}, {2, 2, 1}, {1, 20, 10}, {2, 20, 15}, {2, 8, 7}, {3, 30, 10}, {1, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FindPanorama::validationNeighbourLimit(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(PairValidationTest, TwoPicturesAreACandidateOnlyFromMinPts)
{
    KernelGuard settings(35);
    {
        ValidationRun run(2);
        // Exactly the minimum of 35 is enough to become a candidate.
        run.set(0, 1, gridMatches(35));
        run.finder.pairsValidation();
        EXPECT_EQ(run.count(0, 1), 35);
        EXPECT_TRUE(run.logs.contains(QStringLiteral("  Geom analysis: 1 image pairs (limit=400) and keepInitialMatches=1 => ")));
        run.expectUpperTriangle();
    }
    {
        ValidationRun run(2);
        // 20 and 14 make 34, one short of the minimum even with both directions added together.
        run.set(0, 1, gridMatches(20));
        run.set(1, 0, gridMatches(14));
        run.finder.pairsValidation();
        // The ranking of picture 1 finds (0, 1) again, empty.
        EXPECT_EQ(run.count(0, 1), 0);
        EXPECT_EQ(run.finder.links.valueCopy(0, 1).pointCount(), 0);
        EXPECT_TRUE(run.logs.contains(QStringLiteral("  Geom analysis: 0 image pairs (limit=400) and keepInitialMatches=1 => ")));
        EXPECT_TRUE(run.pairLine(0, 1).isEmpty());
    }
}

TEST(PairValidationTest, EachPictureKeepsItsBestNeighbours)
{
    KernelGuard settings(35);
    for (const auto& c : {std::make_pair(20, 15), std::make_pair(8, 7)}) {
        ValidationRun run(c.first);
        run.group.datas.detection_quality = 2;
        // Picture 0 matches every other, fewer the further away.
        for (int b = 1; b < c.first; ++b)
            run.set(0, b, gridMatches(100 - b));
        run.finder.pairsValidation();
        int kept = 0;
        for (int b = 1; b < c.first; ++b) {
            kept += run.count(0, b) > 0;
            // Pictures 16 to 19 match nothing but picture 0, and their pairs still have to go: the
            // cut made for picture 0 stands.
            EXPECT_EQ(run.count(0, b) > 0, b <= c.second) << b;
        }
        EXPECT_EQ(kept, c.second);
        run.expectUpperTriangle();
    }
}

TEST(PairValidationTest, TemplateBandsKeepTheExpectedOverlap)
{
    KernelGuard settings(5);
    // Mode 2 (second picture right of the first) at 30 % on 4000-px pictures: x >= 2800 in the
    // first, x < 1200 in the second.
    ValidationRun run(2);
    run.group.panoDatas.optimOptions.matLGOverlapping = 30.0f;
    run.finder.templateGroups.push_back({2, {0, 1}});
    // The values sit on both sides of each band limit: 4000 * 0.7 = 2800 belongs to the band, 4000
    // * 0.3 = 1200 does not.
    const double x1s[] = {2799, 2800, 3500, 3999}, x2s[] = {0, 500, 1199, 1200};
    PanoLink link(16);
    int expected = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const int k = 4 * a + b;
            // Steps of 150 px in y keep points with equal x well apart, and the last one, 100 +
            // 150 * 15 = 2350, is still inside the picture.
            link.points1.at(0, k) = 100 + 150 * k;
            link.points1.at(1, k) = x1s[a];
            link.points2.at(0, k) = 120 + 150 * k;
            link.points2.at(1, k) = x2s[b];
            // Three of four values pass on each side, so 9 of the 16 matches are expected, above
            // the minimum of 5.
            expected += x1s[a] >= 2800 && x2s[b] < 1200;
        }
    run.set(0, 1, link);
    run.finder.pairsValidation();
    ASSERT_EQ(run.count(0, 1), expected);
    const PanoLink kept = run.finder.links.valueCopy(0, 1);
    ASSERT_EQ(kept.pointCount(), expected);
    for (int k = 0; k < expected; ++k) {
        EXPECT_GE(kept.points1.at(1, k), 2800);
        EXPECT_LT(kept.points2.at(1, k), 1200);
    }
    run.expectUpperTriangle();

    // Matches only from the second picture into the first: nothing lies in the bands.
    ValidationRun reverse(2);
    reverse.group.panoDatas.optimOptions.matLGOverlapping = 30.0f;
    reverse.finder.templateGroups.push_back({2, {0, 1}});
    // Stored under (1, 0), the x2s values belong to picture 0. They reach 1200 at most, while its
    // band starts at 2800.
    reverse.set(1, 0, link);
    reverse.finder.pairsValidation();
    EXPECT_EQ(reverse.count(0, 1), 0);
    EXPECT_EQ(reverse.count(1, 0), 0);
    EXPECT_EQ(reverse.finder.links.valueCopy(0, 1).pointCount(), 0);
    EXPECT_FALSE(reverse.finder.links.contains(1, 0));
}

TEST(PairValidationTest, ExactlyTheThresholdOfInliersIsKept)
{
    KernelGuard settings(35);
    for (int inliers : {35, 34}) {
        ValidationRun run(2, RansacSimilarity);
        // 15 or 16 of the 50 matches are spoiled, which leaves one set exactly at the minimum and
        // one just below it.
        run.set(0, 1, gridMatches(50, 50 - inliers));
        run.finder.pairsValidation();
        const QString line = run.pairLine(0, 1);
        if (inliers == 35) {
            // The line gives the points before the fit, after it, and after thinning. Thinning
            // removes nothing here, since 35 is below the 50 validation keys.
            EXPECT_EQ(line, QStringLiteral("  Pair (  0,  1)   50 pts, Ransac 0 (1)   35, Iso   35\n"));
            EXPECT_EQ(run.count(0, 1), 35);
            EXPECT_EQ(run.finder.links.valueCopy(0, 1).initialNbPoints, 35);
        } else {
            EXPECT_EQ(line, QStringLiteral("  Pair (  0,  1)   50 pts, Ransac 0 (1)   34 REMOVED\n"));
            EXPECT_EQ(run.count(0, 1), 0);
            EXPECT_FALSE(run.finder.links.contains(0, 1));
        }
        run.expectUpperTriangle();
    }
}

TEST(PairValidationTest, AutomaticModelIsNamedInTheLog)
{
    KernelGuard settings(35);
    ValidationRun run(2, RansacAutomatic);
    run.set(0, 1, gridMatches(60, 10));
    PanoLink back;
    // The flag swaps the two sides, as a link stored under (1, 0) has its first points in picture
    // 1. After merging, these matches fall on the first 20 forward positions.
    back.append(gridMatches(20), true);
    run.set(1, 0, back);
    run.finder.pairsValidation();
    // Both directions are merged (80 points); the fit keeps the 50 + 20 consistent ones, and the
    // thinning drops the reverse ones, which repeat positions of the forward ones.
    EXPECT_EQ(run.pairLine(0, 1), QStringLiteral("  Pair (  0,  1)   80 pts, Ransac -1=0 (1)   70, Iso   50\n"));
    EXPECT_EQ(run.count(0, 1), 50);
    // initialNbPoints is the number after the fit and before thinning, 70, not the 80 merged
    // points.
    EXPECT_EQ(run.finder.links.valueCopy(0, 1).initialNbPoints, 70);
}

TEST(PairValidationTest, FisheyeTurnsOffTheBandsAndRaisesTheThreshold)
{
    KernelGuard settings(35);
    // Both values exceed the configured 35, so the loss of the pair with 45 shows a higher limit,
    // somewhere above 45 and not above 55.
    for (int points : {45, 55}) {
        ValidationRun run(2);
        // One fisheye picture in the pair is enough.
        run.pictures[1]->lensModel = LensModel_fisheye;
        run.finder.templateGroups.push_back({2, {0, 1}});
        // x in the first picture from 2600 up, in the second from 100 up: mostly outside the bands.
        run.set(0, 1, gridMatches(points));
        run.finder.pairsValidation();
        if (points == 45) {
            EXPECT_EQ(run.pairLine(0, 1), QStringLiteral("  Pair (  0,  1)   45 pts, Ransac 6 (1)   45 REMOVED\n"));
            EXPECT_EQ(run.count(0, 1), 0);
        } else {
            // All 55 survive although only 50 validation keys are set, because thinning does not
            // run without a model.
            EXPECT_EQ(run.count(0, 1), 55);
        }
    }
}

TEST(PairValidationTest, NoModelKeepsEveryMatchWithoutMergingOrThinning)
{
    KernelGuard settings(35);
    ValidationRun run(2, RansacNone);
    // Ten keys would cut the 40 points down if thinning ran, and merging would raise them to 70; a
    // count of 40 rules out both.
    run.group.datas.validation_keys = 10;
    run.set(0, 1, gridMatches(40));
    run.set(1, 0, gridMatches(30));
    run.finder.pairsValidation();
    EXPECT_EQ(run.pairLine(0, 1), QStringLiteral("  Pair (  0,  1)   40 pts, Ransac 6 (1)   40, Iso   40\n"));
    EXPECT_EQ(run.count(0, 1), 40);
    const PanoLink link = run.finder.links.valueCopy(0, 1);
    const PanoLink source = gridMatches(40);
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(link.points1.at(1, k), source.points1.at(1, k));
        EXPECT_EQ(link.points2.at(0, k), source.points2.at(0, k));
        EXPECT_EQ(link.scores.item(k), source.scores.item(k));
    }
    run.expectUpperTriangle();
    // Thinning otherwise: the keys bound the points.
    ValidationRun thinned(2, RansacSimilarity);
    thinned.group.datas.validation_keys = 10;
    thinned.set(0, 1, gridMatches(200));
    thinned.finder.pairsValidation();
    // Thinning aims at the number of keys without hitting it exactly, hence the margin of 2 around
    // 10.
    EXPECT_GE(thinned.count(0, 1), 8);
    EXPECT_LE(thinned.count(0, 1), 12);
}

TEST(PairValidationTest, InitialMatchesAreKeptUpToTheLimit)
{
    struct Case
    {
        int limit;
        bool keep;
        const char* text;
    };
    // There is one candidate pair: a limit of 1 still admits it, a limit of 0 does not, and with
    // the option off even 400 changes nothing.
    for (const Case& c : {Case{1, true, "keep initial matches\n"}, Case{0, true, "don't keep initial matches\n"},
                          Case{400, false, "don't keep initial matches\n"}}) {
        KernelGuard settings(35, c.limit);
        ValidationRun run(2);
        run.group.datas.keepInitialMatches = c.keep;
        run.set(0, 1, gridMatches(50));
        run.finder.pairsValidation();
        // contains() on the list compares whole messages, so "keep initial matches" is not found
        // inside "don't keep initial matches".
        EXPECT_TRUE(run.logs.contains(QLatin1String(c.text))) << c.limit << " " << c.keep;
        const bool kept = c.limit == 1;
        ASSERT_EQ(run.finder.initialMatches != nullptr, kept);
        if (kept) {
            // The copy holds the 50 matches as they were entered, by direction, so the reverse
            // entry exists but is empty.
            EXPECT_EQ((*run.finder.initialMatches)[0][1].pointCount(), 50);
            EXPECT_EQ((*run.finder.initialMatches)[1][0].pointCount(), 0);
        }
    }
}

TEST(PairValidationTest, TimingLinesAndStatistics)
{
    KernelGuard settings(35);
    ValidationRun run(3, RansacSimilarity);
    run.set(0, 1, gridMatches(60));
    run.set(1, 2, gridMatches(60));
    run.finder.pairsValidation();
    const char* heads[] = {"    Timing TOTAL       : ", "    Timing PVThread    : ", "    Timing RANSAC      : ",
                           "    Timing ISO         : ", "    Timing AUTRE       : "};
    // Each heading must come later in the log than the one before. A missing heading leaves found
    // at -1, which is never greater than at and fails as well.
    int at = -1;
    for (const char* h : heads) {
        int found = -1;
        for (int k = 0; k < run.logs.size(); ++k)
            if (run.logs[k].startsWith(QLatin1String(h)))
                found = k;
        EXPECT_GT(found, at) << h;
        at = found;
    }
    // Two pairs were filled, so the model fit is counted twice. value(0) gives an empty string if
    // the filter finds nothing, where an index would run out of range.
    EXPECT_TRUE(run.logs.filter(QStringLiteral("Timing RANSAC")).value(0).contains(QStringLiteral("( 2 calls )")));
    EXPECT_EQ(run.logs.last(), QStringLiteral("\n"));
    EXPECT_GE(run.finder.statistics[3], 0);
    // The timers read 0 again although two fits were just reported, so counts do not carry over
    // into a later run.
    for (const char* t : {"VALIDATIONALL", "PairValidationThread", "RANSAC", "ISOPOINT"})
        EXPECT_EQ(ZChronometer::count(QLatin1String(t), -1), 0) << t;
}

TEST(PairValidationTest, AbortStopsBeforeTheCandidates)
{
    KernelGuard settings(35);
    ValidationRun run(3, RansacSimilarity);
    run.set(0, 1, gridMatches(60));
    // The flag is set before the start and pairsValidation() must not clear it: the title is
    // logged, then the work stops with the tables untouched.
    run.finder.Abort();
    run.finder.pairsValidation();
    EXPECT_TRUE(run.logs.contains(QStringLiteral("PICTURE PAIRS VALIDATION\n")));
    EXPECT_TRUE(run.logs.filter(QStringLiteral("Geom analysis")).isEmpty());
    EXPECT_EQ(run.count(0, 1), 60);
}

TEST(PairValidationTest, FortyPicturesGiveTheSameTablesOnOneAndEightThreads)
{
    KernelGuard settings(35);
    const int W = 1200, H = 900;
    const std::vector<Camera> cameras = ringset::cameras(W, H);
    std::vector<std::vector<int>> counts;
    std::vector<std::vector<PanoLink>> links;
    std::vector<std::pair<int, int>> overlapping;
    // The same input runs with one thread and with eight; the result must not depend on which
    // thread takes which pair.
    for (int threads : {1, 8}) {
        ThreadGuard guard(threads);
        ValidationRun run(40, RansacAutomatic, W, H);
        run.group.datas.detection_quality = 2;
        // Cleared for each run, since its size sets the lower bound at the end and the pairs
        // should count once.
        overlapping.clear();
        ringset::fill(run.finder, cameras, W, H, overlapping);
        run.finder.pairsValidation();
        run.expectUpperTriangle();
        std::vector<int> c;
        std::vector<PanoLink> l;
        for (int a = 0; a < 40; ++a)
            for (int b = 0; b < 40; ++b) {
                // All 1600 entries are recorded, the empty lower triangle included; pair (a, b) is
                // found at a * 40 + b.
                c.push_back(run.count(a, b));
                l.push_back(run.finder.links.valueCopy(a, b));
            }
        counts.push_back(c);
        links.push_back(l);
    }
    ASSERT_EQ(counts[0], counts[1]);
    for (std::size_t e = 0; e < links[0].size(); ++e) {
        const PanoLink& x = links[0][e];
        const PanoLink& y = links[1][e];
        ASSERT_EQ(x.pointCount(), y.pointCount());
        ASSERT_EQ(x.initialNbPoints, y.initialNbPoints);
        for (int k = 0; k < x.pointCount(); ++k) {
            // Equality is exact, without a tolerance: the runs have to choose the same points in
            // the same order.
            ASSERT_EQ(x.points1.at(0, k), y.points1.at(0, k));
            ASSERT_EQ(x.points2.at(1, k), y.points2.at(1, k));
        }
    }
    // The overlapping pairs survive, the random ones do not.
    int validated = 0;
    for (int a = 0; a < 40; ++a)
        for (int b = a + 1; b < 40; ++b) {
            const bool real = std::find(overlapping.begin(), overlapping.end(), std::make_pair(a, b)) != overlapping.end();
            validated += counts[0][std::size_t(a * 40 + b)] > 0;
            if (!real)
                EXPECT_EQ(counts[0][std::size_t(a * 40 + b)], 0) << a << "-" << b;
        }
    // Up to about a quarter of the overlapping pairs may be lost, but not a single random pair may
    // stay.
    EXPECT_GE(validated, int(overlapping.size()) * 3 / 4) << overlapping.size();
}

TEST(PairValidationTest, SamplePhotographsKeepExactlyThePairsOfTheirScenes)
{
    // Unrelated photographs draw hundreds of candidate matches per pair; after validation no
    // pair between scenes is left.
    const QStringList photos = samplephotos::paths();
    if (photos.size() != 11)
        GTEST_SKIP() << "the eleven sample photographs are not there";
    KernelGuard settings(35);
    ThreadGuard threads(4);
    // Records from fromPath() are given back through ImageDef::Release instead of delete.
    struct Releaser
    {
        void operator()(ImageDef* p) const { ImageDef::Release(p); }
    };
    // Declared before the finder and so destroyed after it, which keeps the finder's plain
    // pointers valid for its whole life.
    std::vector<std::unique_ptr<ImageDef, Releaser>> records;
    GroupDef group;
    FindPanorama finder(&group);
    FindPanorama::TemplateGroup all;
    for (const QString& f : photos) {
        ImageDef* p = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(f, p, false) && p) << f.toStdString();
        records.emplace_back(p);
        finder.pictures.push_back(p);
        all.pictures << int(records.size()) - 1;
    }
    finder.templateGroups.push_back(all);
    ASSERT_EQ(finder.siftExtraction(), 0);
    int crossCandidates = 0;
    for (int a = 0; a < 11; ++a)
        for (int b = 0; b < 11; ++b)
            if (samplephotos::sceneOf(a) != samplephotos::sceneOf(b))
                crossCandidates += finder.matchCounts[a][b];
    // Makes sure there is something to reject; without false candidates the comparison below would
    // prove little.
    EXPECT_GT(crossCandidates, 100);
    finder.pairsValidation();
    std::vector<std::pair<int, int>> survived;
    for (int a = 0; a < 11; ++a)
        for (int b = 0; b < 11; ++b)
            if (finder.matchCounts[a][b] > 0)
                survived.push_back({a, b});
    // The vectors are compared in order, so linkedPairs() has to be sorted by first and then
    // second picture. A pair left in the lower triangle would fail here too.
    EXPECT_EQ(survived, samplephotos::linkedPairs());
    for (const auto& p : samplephotos::linkedPairs())
        EXPECT_GE(finder.matchCounts[p.first][p.second], 35) << p.first << "-" << p.second;
}
