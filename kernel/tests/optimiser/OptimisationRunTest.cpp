// The optimisation run: which pictures move, the error goal, the order of the stages each
// option set runs, aborts and exceptions, pictures without links, hard links, the panorama's RMS
// and the timing table.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "optimiser/OptimizePanorama.h"

#include "ZRotation.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// One correspondence in the order x1, y1 in the first picture of the link, then x2, y2 in the
// second.
std::array<double, 4> point(double x1, double y1, double x2, double y2)
{
    return {x1, y1, x2, y2};
}

// Owns a panorama, the optimiser working on it and the messages of its latest run. The log
// connection made in start() captures this, so a Runner has to stay at its address once it has
// been started.
struct Runner
{
    PanoFixture f;
    std::unique_ptr<OptimizePanorama> o;
    QStringList lines;

    // Call this before run(), which dereferences o. The optimiser keeps working on f.pano, so a
    // test may still change cameras, links or counts of the panorama between start() and run(),
    // and several tests do.
    void start()
    {
        o = std::make_unique<OptimizePanorama>(f.pano.get());
        QObject::connect(o->messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
    }
    double run(const OptimOptions& options)
    {
        // Clearing first makes indexOf() and count() speak of the latest run alone, even when one
        // Runner runs several times.
        lines.clear();
        o->setOptions(options);
        return o->OptimiseFinal();
    }
    // Gives the position of the first message at or after from that contains part, or -1. A caller
    // that passes an earlier hit as from can check the order of messages.
    int indexOf(const QString& part, int from = 0) const
    {
        for (int k = from; k < lines.size(); ++k)
            if (lines[k].contains(part))
                return k;
        return -1;
    }
    // Counts messages that contain part, not occurrences: a message holding it twice adds one.
    int count(const QString& part) const { return lines.filter(part).size(); }
};

// A chain of pictures 0-1-...-(n-1) with identity cameras and agreeing points.
void chain(Runner& r, int n, int width = 1000, int height = 750)
{
    for (int i = 0; i < n; ++i)
        r.f.addPicture({QStringLiteral("/p%1.jpg").arg(i), width, height});
    // The cameras have to match the pictures before a test indexes pano->cameras, so this follows
    // the loop that adds them.
    r.f.pano->SyncCameraArray();
    // A chain of n pictures gets n - 1 links, and none for n = 1. Both ends of a point have the
    // same coordinates, so equal cameras leave no error and the tests can look at the bookkeeping
    // alone.
    for (int i = 0; i + 1 < n; ++i)
        r.f.link(i, i + 1, {point(100, 100, 100, 100), point(300, 200, 300, 200), point(500, 400, 500, 400)});
    r.start();
}

// The scene's pictures (1200 x 800), start cameras and links in the panorama.
void fromScene(Runner& r, const rotscene::Scene& scene)
{
    for (int i = 0; i < scene.start.size(); ++i)
        r.f.addPicture({QStringLiteral("/s%1.jpg").arg(i), 1200, 800});
    // The scene brings its own cameras, so they replace the panorama's list as a whole. They have
    // to be as many as the pictures added above.
    r.f.pano->cameras = scene.start;
    r.f.pano->linkPointCounts = scene.counts;
    r.f.pano->links = scene.links;
    // Each ordered pair is visited, so (i, j) and (j, i) both get their match count. Pairs without
    // a positive count are skipped, which keeps findOrInsert from creating empty links for them.
    for (int i = 0; i < scene.start.size(); ++i)
        for (int j = 0; j < scene.start.size(); ++j)
            if (scene.counts.valueCopy(i, j) > 0)
                r.f.pano->links.findOrInsert(i, j).initialNbPoints = scene.counts.valueCopy(i, j);
    r.start();
}

// The fixed seed gives each test the same twelve pictures, numbered 0 to 11. Tests below rely on
// that count, for instance when they use 40 as a picture number that does not exist.
rotscene::Scene scene12()
{
    rotscene::SceneOptions o;
    o.pictures = 12;
    o.seed = 5;
    o.noise = 0.5;
    o.wrongShare = 0.0;
    o.sphereShare = 0.5;
    return rotscene::makeScene(o);
}

// Compares the rotations relative to picture 0, so a turn T common to a whole set cancels: (R_i
// T)(R_0 T)^T = R_i R_0^T. Two sets that differ by their overall orientation alone give 0, and so
// do sets with fewer than two pictures.
double worstRelativeDeg(const QVector<Camera>& a, const QVector<Camera>& b)
{
    double worst = 0.0;
    for (int i = 1; i < a.size(); ++i)
        worst = std::max(worst, rotscene::angleDegrees(a[i].rotation * ZMatrix::transposed(a[0].rotation),
                                                       b[i].rotation * ZMatrix::transposed(b[0].rotation)));
    return worst;
}

} // namespace

// Checks the error goal through the log, since the run prints it as MaxError. The two cases differ
// in picture count, size and lens models, and rmsOnly keeps the stages out of the way: the goal is
// printed even when nothing is solved.
TEST(OptimisationRun, ErrorGoalOfThePositioning)
{
    struct Case
    {
        int pictures, width, height;
        bool mixed;
        const char* line;
    } cases[] = {
        {10, 6000, 4000, false, "  MaxError   : 160\n"},
        {2, 1000, 1000, true, "  MaxError   :  12\n"},
    };
    for (const Case& c : cases) {
        Runner r;
        chain(r, c.pictures, c.width, c.height);
        // One fisheye camera among the others makes the set mixed, and the logged optimizer number
        // then has to be 0 instead of 1. The change comes after chain() because the cameras do not
        // exist before it.
        if (c.mixed)
            r.f.pano->cameras[1].model = LensModel_fisheye;
        OptimOptions options;
        options.rmsOnly = true;
        r.run(options);
        EXPECT_EQ(r.count(QString::fromLatin1(c.line)), 1) << c.line << r.lines.join(QString()).toStdString();
        EXPECT_EQ(r.count(QStringLiteral(" - optimizer used %1 \n").arg(c.mixed ? 0 : 1)), 1);
    }
}

// In a chain the neighbour rings around picture 2 are easy to list: 1 and 3, then 0 and 4. With n
// rounds the outermost ring reached is held fixed and those inside it move. Two rounds move 1, 2
// and 3 and hold 0 and 4; the third finds no further ring, so all five move and none is fixed. The
// log numbers pictures from 1, so index 2 appears as 3.
TEST(OptimisationRun, SelectionAndNeighbourRings)
{
    struct Case
    {
        int rounds;
        const char* movable;
        const char* fixed;
    } cases[] = {
        {0, "3 ", ""},
        {1, "3 ", "2 4 "},
        {2, "3 2 4 ", "1 5 "},
        {3, "3 2 4 1 5 ", ""},
    };
    for (const Case& c : cases) {
        Runner r;
        chain(r, 5);
        OptimOptions options;
        options.rmsOnly = true;
        // Index 2 is valid, while 7 and -1 lie outside the five pictures, one beyond each end.
        options.selectedPictures = {2, 7, -1};
        options.neighbourRounds = c.rounds;
        r.run(options);
        EXPECT_EQ(r.count(QStringLiteral("  ID_movable : %1\n").arg(QLatin1String(c.movable))), 1) << c.rounds;
        EXPECT_EQ(r.count(QStringLiteral("  ID_fixed   : %1\n").arg(QLatin1String(c.fixed))), 1) << c.rounds;
        // Entries outside the picture list are dropped with a line each.
        EXPECT_EQ(r.count(QStringLiteral("out of range dropped")), 2);
    }
}

// The ten points of the first pair are 1 px off and the thirty of the second 2 px. Weighted by
// points this gives sqrt((10 * 1 + 30 * 4) / 40) = sqrt(3.25) = 1.80278, whereas a plain mean of
// the two pair values would be 1.5.
TEST(OptimisationRun, PanoramaRmsWeightsPairsByTheirPoints)
{
    Runner r;
    for (int i = 0; i < 3; ++i)
        r.f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1000, 750});
    r.f.pano->SyncCameraArray();
    std::vector<std::array<double, 4>> one, two;
    for (int k = 0; k < 10; ++k)
        one.push_back(point(100 + 10 * k, 100, 101 + 10 * k, 100));
    for (int k = 0; k < 30; ++k)
        two.push_back(point(100 + 10 * k, 200, 100 + 10 * k, 202));
    r.f.link(0, 1, one);
    r.f.link(1, 2, two);
    r.start();
    OptimOptions options;
    options.rmsOnly = true;
    // The threshold lies above both errors of 1 and 2 px, so each point counts with its plain
    // square and the expected value can be worked out by hand.
    options.huberThreshold = 10.0;
    EXPECT_NEAR(r.run(options), std::sqrt((10.0 + 120.0) / 40.0), 1e-9);
    // The links were given as (0, 1) and (1, 2); reading the reverse orders checks that the pair's
    // RMS is stored there too.
    EXPECT_NEAR(r.f.pano->links.value(1, 0).rms, 1.0, 1e-9);
    EXPECT_NEAR(r.f.pano->links.value(2, 1).rms, 2.0, 1e-9);
    EXPECT_EQ(r.count(QStringLiteral("  RMS Total : 1.80278\n")), 1);

    // No linked pair among the pictures that move: the RMS stays (never NaN).
    Runner lone;
    chain(lone, 2);
    // Counts and links are cleared together, so neither table still names a pair.
    lone.f.pano->linkPointCounts.clear();
    lone.f.pano->links.clear();
    lone.f.pano->rms = 0.7;
    options.selectedPictures = {0};
    EXPECT_EQ(lone.run(options), 0.7);
    // Nothing to move at all: -1.
    options.selectedPictures.clear();
    // The selection is empty in the three-picture run above as well, and there the linked pictures
    // were scored. Here no picture has a link, so nothing is left to move and the result is -1
    // instead of the kept RMS.
    EXPECT_EQ(lone.run(options), -1.0);
    // No stage enabled: the panorama is not touched.
    lone.f.pano->rms = 0.5;
    // Default options switch on no stage, so the stored 0.5 comes back. The OPTIMIZATION heading
    // is missing, but the timing table is still logged.
    EXPECT_EQ(lone.run(OptimOptions()), 0.5);
    EXPECT_EQ(lone.count(QStringLiteral("OPTIMIZATION")), 0);
    EXPECT_EQ(lone.count(QStringLiteral("TIMING OptimizePanorama\n")), 1);
}

// Two pictures at focal lengths of 800 and 1600 px: a point transferred from one to the other
// misses by other amounts in the two directions, and the pair's RMS (stored in both links and
// making the panorama's) is that of both directions together.
TEST(OptimisationRun, PairRmsScoresBothDirections)
{
    Runner r;
    for (int i = 0; i < 2; ++i)
        r.f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1000, 750});
    r.f.pano->SyncCameraArray();
    r.f.pano->cameras[0].f = 800.0;
    r.f.pano->cameras[1].f = 1600.0;
    // The focal lengths were written directly, so the matrices derived from them have to be
    // rebuilt before anything is projected.
    for (Camera& c : r.f.pano->cameras)
        c.updateGeometry(0);
    std::vector<std::array<double, 4>> points;
    for (int k = 0; k < 12; ++k)
        points.push_back(point(300 + 40 * k, 250 + 20 * (k % 3), 420 + 15 * k, 330 + 10 * (k % 4)));
    r.f.link(0, 1, points);
    r.start();
    OptimOptions options;
    options.rmsOnly = true;
    // A threshold this large leaves every error in its squared range. Only then does the combined
    // value follow from the two one-way values by the plain formula checked below.
    options.huberThreshold = 1e9;
    const double result = r.run(options);
    r.o->loadPanoramaState(); // the panorama's cameras and links, as the run scored them
    const double both = r.o->rmsOfPictures({0, 1}, true, nullptr, 1e9);
    // A list entry names an ordered pair and its point count, so this scores 0 to 1 only, and the
    // next line the reverse.
    const double oneWay = r.o->pairListRms({{0, 1, 12}}, true, nullptr, 1e9);
    const double otherWay = r.o->pairListRms({{1, 0, 12}}, true, nullptr, 1e9);
    // This guards the test itself: if both directions gave about the same value, the checks below
    // would also pass for a run that scored just one of them.
    ASSERT_GT(std::abs(oneWay - otherWay), 0.1 * both) << oneWay << " " << otherWay;
    // Each direction has the same twelve points, so the squares are averaged with equal weight.
    // One-way values of 3 and 4 px would give sqrt((9 + 16) / 2) = 3.54 px.
    EXPECT_NEAR(both, std::sqrt(0.5 * (oneWay * oneWay + otherWay * otherWay)), 1e-9 * both);
    EXPECT_DOUBLE_EQ(r.f.pano->links.value(0, 1).rms, both);
    EXPECT_DOUBLE_EQ(r.f.pano->links.value(1, 0).rms, both);
    EXPECT_DOUBLE_EQ(r.f.pano->rms, both);
    EXPECT_DOUBLE_EQ(result, both);
    // The error column holds the twelve errors of each direction, (0, 1) first.
    std::vector<double> each(24, -1.0);
    r.o->rmsOfPictures({0, 1}, true, each.data(), 1e9);
    const ZMatrix& errors = r.f.pano->links.value(0, 1).errors;
    // At least 24, as the matrix may hold more places than are in use. The assertion stops the
    // test before the loop could read beyond the end.
    ASSERT_GE(errors.rows * errors.cols, 24);
    for (int k = 0; k < 24; ++k)
        EXPECT_DOUBLE_EQ(errors.item(k), each[std::size_t(k)]) << k;
}

// Runs one scene under several option sets and reads the stages from the log. For each set the
// listed messages must appear in the given order, the absent ones not at all, and the progress
// signals as stated. An RMS-only run opens no progress, and a run stopped after the first stage
// opens it without closing it.
TEST(OptimisationRun, StageSequences)
{
    const rotscene::Scene scene = scene12();
    struct Case
    {
        const char* name;
        std::function<void(OptimOptions&)> set;
        std::vector<const char*> sequence;
        std::vector<const char*> absent;
        bool progressOpened, progressClosed;
    } cases[] = {
        {"rmsOnly", [](OptimOptions& o) { o.rmsOnly = true; },
         {"OPTIMIZATION", "  RMS Total", "TIMING"}, {"Optimizing system", "Orphans"}, false, false},
        {"stopAfterLG", [](OptimOptions& o) { o.optLG = true; o.optFinal1 = true; o.stopAfterLG = true; },
         {"OPTIMIZATION", "  Optimizing system\n", "  RMS Total", "TIMING"}, {"OptimiseFinal - Robust", "Orphans"}, true, false},
        {"optLG optFinal1 optLens1", [](OptimOptions& o) { o.optLG = true; o.optFinal1 = true; o.optLens1 = true; },
         {"OPTIMIZATION", "  Optimizing system\n", "  OptimiseFinal - Robust\n", "  OptimiseLensDistortion\n",
          "  Orphans handling (0 orphans found)\n", "  RMS Total", "TIMING"}, {"CleanLinks\n"}, true, true},
        {"cleanLinks cleanPoints", [](OptimOptions& o) { o.optFinal1 = true; o.cleanLinks = true; o.cleanPoints = true; },
         {"  OptimiseFinal - Robust\n", "  CleanLinks\n", "  PostCleanPairsAndPoints\n", "  Orphans handling", "TIMING"}, {}, true, true},
        {"optFinal2 optLens2", [](OptimOptions& o) { o.optFinal2 = true; o.optLens2 = true; },
         {"  OptimiseFinal - Robust\n", "  OptimiseLensDistortion\n", "  RMS Total"}, {"Optimizing system"}, true, true},
        {"matrixLG", [](OptimOptions& o) { o.matrixLG = true; o.optFinal1 = true; o.matLGRow = 2; },
         {"    found ", "    Finding motorized head pitch...\n", "  OptimiseFinal - Robust\n", "  Orphans handling",
          "  RMS Total"}, {"  Optimizing system\n"}, true, true},
        {"hardlink", [](OptimOptions& o) { o.optFinal1 = true; o.hardlink = true; o.hardlinks = {{0, 3}, {5}, {1, 40}}; },
         {"  OptimiseFinal - Robust\n", "  Hard link handling\n", "    transfer of cameras\n", "      0 -> 3\n",
          "out of range dropped", "  RMS Total"}, {}, true, true},
    };
    for (const Case& c : cases) {
        Runner r;
        fromScene(r, scene);
        OptimOptions options;
        // Keeps the start cameras of the scene; each case then adds its own switches on top.
        options.resetPositions = false;
        c.set(options);
        QSignalSpy opened(r.o.get(), &OptimizePanorama::ProgressOpen);
        QSignalSpy closed(r.o.get(), &OptimizePanorama::ProgressClose);
        r.run(options);
        int at = 0;
        for (const char* part : c.sequence) {
            const int next = r.indexOf(QString::fromLatin1(part), at);
            EXPECT_GE(next, at) << c.name << ": " << part;
            // The search goes on from the message just found, not the one after it, so two parts
            // may match in the same message. After a miss next is -1, and the maximum keeps the
            // old position so that the remaining parts are still checked.
            at = std::max(at, next);
        }
        for (const char* part : c.absent)
            EXPECT_EQ(r.count(QString::fromLatin1(part)), 0) << c.name << ": " << part;
        EXPECT_EQ(opened.size(), c.progressOpened ? 1 : 0) << c.name;
        EXPECT_EQ(closed.size(), c.progressClosed ? 1 : 0) << c.name;
        // A hard link copies the camera, so the nine rotation entries have to be equal exactly,
        // not just close. Of the other groups in this case, one holds a single picture and one
        // names picture 40, which does not exist.
        if (std::string(c.name) == "hardlink")
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(r.f.pano->cameras[3].rotation.item(k), r.f.pano->cameras[0].rotation.item(k));
    }
}

TEST(OptimisationRun, PositionsAndKeptOrientationOfAGeneratedPanorama)
{
    const rotscene::Scene scene = scene12();
    Runner r;
    fromScene(r, scene);
    // Every start camera turned by one rotation: the run keeps that orientation.
    const ZMatrix turn = rotationFromYawPitchRoll(0.3, -0.2, 0.1);
    QVector<Camera> start = scene.truth;
    for (Camera& c : start) {
        // Multiplying on the right turns the world, not each camera, so the relative rotations
        // stay those of the truth.
        c.rotation = c.rotation * turn;
        c.updateGeometry(0);
    }
    r.f.pano->cameras = start;
    OptimOptions options;
    options.resetPositions = false;
    options.optLG = true;
    options.optFinal1 = true;
    options.optFinal2 = true;
    options.keepOrientation = true;
    options.Fscope = 0; // the scene's focal lengths differ by up to 10 %
    const double rms = r.run(options);
    EXPECT_LT(rms, 1.0);
    EXPECT_LT(worstRelativeDeg(r.f.pano->cameras, scene.truth), 0.1);
    // The check against the truth ignores a common turn. This one compares absolute rotations with
    // the start, so a run that solved the panorama well but lost its orientation would fail here.
    double worst = 0.0;
    for (int i = 0; i < start.size(); ++i)
        worst = std::max(worst, rotscene::angleDegrees(r.f.pano->cameras[i].rotation, start[i].rotation));
    EXPECT_LT(worst, 0.1);
    // The stage durations land in the panorama's record.
    EXPECT_GE(r.f.pano->benchmark[PanoDef::OptimTotal], r.f.pano->benchmark[PanoDef::OptimLocal]);
    EXPECT_GE(r.f.pano->benchmark[PanoDef::OptimLocal], 0);
}

// Only pictures 0 and 1 are linked, so 2 and 3 are the orphans and no solve can reach them. Their
// focal length has to come from a linked picture.
TEST(OptimisationRun, OrphansTakeSharedParametersFromALinkedPicture)
{
    Runner r;
    for (int i = 0; i < 4; ++i)
        r.f.addPicture({QStringLiteral("/p%1.jpg").arg(i), 1000, 750});
    r.f.pano->SyncCameraArray();
    r.f.link(0, 1, {point(100, 100, 100, 100), point(300, 200, 300, 200), point(500, 400, 500, 400),
                    point(700, 100, 700, 100), point(200, 600, 200, 600)});
    // The focal lengths start as 700, 750, 800 and 850, all different, so equality afterwards can
    // only come from the run.
    for (int i = 0; i < 4; ++i)
        r.f.pano->cameras[i].f = 700.0 + 50 * i;
    r.start();
    OptimOptions options;
    options.resetPositions = false;
    options.optFinal1 = true;
    options.Fscope = 2;
    r.run(options);
    EXPECT_EQ(r.count(QStringLiteral("  Orphans handling (2 orphans found)\n")), 1);
    EXPECT_EQ(r.f.pano->cameras[2].f, r.f.pano->cameras[1].f);
    EXPECT_EQ(r.f.pano->cameras[3].f, r.f.pano->cameras[1].f);
}

TEST(OptimisationRun, TimingTableListsEveryLine)
{
    Runner r;
    chain(r, 3);
    OptimOptions options;
    options.rmsOnly = true;
    r.run(options);
    const QStringList expected = {"TOTAL", "Prepare", "LG", "Final1", "Lens1", "geoAnalyse", "geoDetectPair",
                                  "CleanBadPoint", "Final2", "Lens2", "hardLinking", "RMS", "LM_Analytic_Dense",
                                  "LM_Analytic_Sparse", "LM_Diff_Sparse", "Autres"};
    // Skipping empty parts drops what the newlines at the end would add, which leaves the heading
    // and one row for each timing.
    const QStringList table = r.o->timingReport.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(table.size(), expected.size() + 1);
    EXPECT_EQ(table[0], QStringLiteral("TIMING OptimizePanorama"));
    for (int k = 0; k < expected.size(); ++k)
        EXPECT_EQ(table[k + 1].trimmed().section(QLatin1Char(' '), 0, 0), expected[k]);
    // Row 0 is the heading, so row 14 is expected[13], the LM_Analytic_Sparse line. Solver rows
    // also report how often they were called.
    EXPECT_TRUE(table[14].endsWith(QStringLiteral(" calls )")));
    // The report goes out as one message with a newline added, so the whole text has to match
    // within a single entry of lines.
    EXPECT_EQ(r.count(r.o->timingReport + QLatin1Char('\n')), 1);
}

// Final1 and Final2 log the same robust line, so finding it once shows that the second was
// skipped. Cleaning, lens and hard link stages are skipped too, while orphans, the total RMS and
// the closing of the progress still happen.
TEST(OptimisationRun, AbortSkipsTheListedStages)
{
    const rotscene::Scene scene = scene12();
    Runner r;
    fromScene(r, scene);
    OptimOptions options;
    options.resetPositions = false;
    options.optFinal1 = true;
    options.cleanLinks = true;
    options.optLens1 = true;
    options.optFinal2 = true;
    options.hardlink = true;
    options.hardlinks = {{0, 1}};
    // The abort arrives as the first full optimisation starts.
    QObject::connect(r.o.get(), &OptimizePanorama::ProgressNextStage, [&r](int, int, const QString& text) {
        if (text == QStringLiteral("Full optimize stage 1"))
            r.o->Abort();
    });
    QSignalSpy closed(r.o.get(), &OptimizePanorama::ProgressClose);
    r.run(options);
    EXPECT_EQ(r.count(QStringLiteral("  OptimiseFinal - Robust\n")), 1);
    EXPECT_EQ(r.count(QStringLiteral("  CleanLinks\n")), 0);
    EXPECT_EQ(r.count(QStringLiteral("  OptimiseLensDistortion\n")), 0);
    EXPECT_EQ(r.count(QStringLiteral("  Hard link handling\n")), 0);
    EXPECT_EQ(r.count(QStringLiteral("  Orphans handling")), 1);
    EXPECT_EQ(r.count(QStringLiteral("  RMS Total")), 1);
    EXPECT_EQ(closed.size(), 1);
}

TEST(OptimisationRun, AnExceptionLeavesTheNextRunClean)
{
    const rotscene::Scene scene = scene12();
    Runner r;
    fromScene(r, scene);
    const SpinLockedHash<int> before = r.f.pano->linkPointCounts;
    OptimOptions options;
    options.resetPositions = false;
    options.optFinal1 = true;
    options.cleanLinks = true;
    // The slot holds a reference to this flag, so clearing it later lets the second run pass
    // through the same connection without a throw.
    bool fail = true;
    QObject::connect(r.o.get(), &OptimizePanorama::ProgressStep, [&fail]() {
        if (fail)
            throw std::runtime_error("injected");
    });
    QSignalSpy closed(r.o.get(), &OptimizePanorama::ProgressClose);
    EXPECT_THROW(r.run(options), std::runtime_error);
    // The progress has to be closed exactly once even though the run ends by an exception;
    // otherwise a display opened for it would stay open.
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(r.o->linkPointCounts.table().isEmpty());
    EXPECT_TRUE(r.o->links.table().isEmpty());

    // The next run starts from the panorama's own tables: every pair it writes back is one of
    // the panorama's.
    fail = false;
    // Changes the panorama's own table between the runs, so that it need not agree with whatever
    // the failed run was working on.
    r.f.pano->linkPointCounts.insert(0, 11, 0);
    r.run(options);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            if (r.f.pano->linkPointCounts.valueCopy(i, j) != 0)
                EXPECT_NE(before.valueCopy(i, j), 0) << i << " " << j;
}

// Positions take three values for each picture, focal lengths one. Three pictures would need nine
// and three values, but three and two are given, so each list is refused as a whole with one
// message, and the normal position reset still runs.
TEST(OptimisationRun, ShortProvidedListsAreNotApplied)
{
    Runner r;
    chain(r, 3);
    r.f.pano->cameras[1].rotation = rotationFromYawPitchRoll(0.2, 0, 0);
    OptimOptions options;
    options.optFinal1 = true;
    options.cam_positionProvided = true;
    options.cam_positions = {0.1f, 0.0f, 0.0f}; // one picture of three
    options.cam_focalProvided = true;
    options.cam_focal = {20.0f, 30.0f};
    r.run(options);
    EXPECT_EQ(r.count(QStringLiteral("  Reset Positions Enhanced\n")), 1);
    EXPECT_EQ(r.count(QStringLiteral("do not cover the 3 pictures: not applied")), 2);
    EXPECT_EQ(r.f.pano->cameras.size(), 3);
}
