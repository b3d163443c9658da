// Solver choice and the named steps, pair recovery by roll trials, global relaxation, and local
// optimising on generated pinhole panoramas.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "optimiser/OptimizePanorama.h"

#include "ZRotation.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Half-open: from is included and to is not, so range(0, 3) is 0, 1, 2 and from >= to gives an
// empty list.
std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Links of the scene with their match counts before validation.
rotscene::Scene sceneWith(rotscene::SceneOptions o)
{
    rotscene::Scene s = rotscene::makeScene(o);
    // The match count is stored on both orders of a pair because the choice of the reference and
    // of the next picture ranks pairs by initialNbPoints, not by the validated count.
    for (int i = 0; i < o.pictures; ++i)
        for (int j = 0; j < o.pictures; ++j)
            if (s.counts.valueCopy(i, j) > 0)
                s.links.findOrInsert(i, j).initialNbPoints = s.counts.valueCopy(i, j);
    return s;
}

// Drives single steps of the optimiser without a whole run. The panorama stays empty; cameras,
// counts and links are written straight into the optimiser's working tables. Its address goes into
// the optimiser and the log connection captures this, so a Steps object must not be moved, and
// pano has to be declared before optimiser.
struct Steps
{
    PanoDef pano{0};
    OptimizePanorama optimiser{&pano};
    OptimizationProblem problem;
    QStringList lines;

    explicit Steps(const rotscene::Scene& scene)
    {
        // These are the optimiser's own copies. A test that changes the scene after this point has
        // to write the change into the optimiser as well.
        optimiser.cameras = scene.start;
        optimiser.linkPointCounts = scene.counts;
        optimiser.links = scene.links;
        QObject::connect(optimiser.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
        problem.yprScope = 0;
        problem.focalScope = 0;
        problem.distoScope = 0;
        problem.offsetScope = 9;
        problem.hScope = 9;
    }
    int count(const QString& part) const { return lines.filter(part).size(); }
};

// Largest angle between the relative rotations R_i R_ref^T of two camera sets.
double worstRelativeAngle(const QVector<Camera>& a, const QVector<Camera>& b, int ref, const std::vector<int>& pictures)
{
    // The reference picture may itself be in the list, since it compares with itself and adds 0.
    // An empty list gives 0 too.
    double worst = 0.0;
    for (int i : pictures) {
        const ZMatrix ra = a[i].rotation * ZMatrix::transposed(a[ref].rotation);
        const ZMatrix rb = b[i].rotation * ZMatrix::transposed(b[ref].rotation);
        worst = std::max(worst, rotscene::angleDegrees(ra, rb));
    }
    return worst;
}

// Scenes without wrong matches and with light noise, so an error above the 5 px goal used below
// comes from the cameras or from points that a test has moved on purpose.
rotscene::SceneOptions cleanScene(int pictures, unsigned seed)
{
    rotscene::SceneOptions o;
    o.pictures = pictures;
    o.seed = seed;
    o.noise = 1.0;
    o.wrongShare = 0.0;
    return o;
}

} // namespace

// Each case runs one global step and reads the solver from its Init_RMS message. Six moving
// pictures take the sparse analytic solver and five the dense one. A distortion term that is not
// zero, NaN included, or a set not marked as standard goes to the numeric solver whatever the
// count.
TEST(OptimisationSteps, SolverChoice)
{
    const rotscene::Scene scene = sceneWith(cleanScene(8, 2));
    struct Case
    {
        int moving;
        double k2;
        bool standard;
        const char* solver;
    } cases[] = {
        {6, 0.0, true, "LM_Analytic_Sparse : Init_RMS"},
        {5, 0.0, true, "DenseBundleAdjustLM : Init_RMS"},
        {6, 1e-9, true, "LM_fisheye_diff_sparse : Init_RMS"},
        {5, NAN, true, "LM_fisheye_diff_sparse : Init_RMS"},
        {2, 0.0, false, "LM_fisheye_diff_sparse : Init_RMS"},
    };
    for (const Case& c : cases) {
        Steps s(scene);
        s.optimiser.cameras[1].k2 = c.k2;
        s.optimiser.cameras[2].doKX = true;
        // Pictures 1 and 2 are among the moving ones in each case, so both the k2 term and the
        // doKX flag set above reach the step.
        s.optimiser.OptimizeGlobal(c.standard, range(1, 1 + c.moving), {0}, s.problem, false, 0.01, 10, 1);
        EXPECT_EQ(s.count(QString::fromLatin1(c.solver)), 1) << c.moving << " " << c.k2;
        EXPECT_EQ(s.lines.first(), QStringLiteral("    OptimizeGlobal\n"));
        // Zero terms switch the distortion off; a non-zero (or NaN) term leaves it.
        EXPECT_FALSE(s.optimiser.cameras[2].doKX);
    }

    // Three distortion terms leave the flag alone; the viewpoint matrix needs its switch.
    Steps lens(scene);
    lens.optimiser.cameras[2].doKX = true;
    lens.problem.globalOptions = {0, false, 0};
    // The same flag as in the loop, now with the lens step: it raises the number of distortion
    // terms to 3, so doKX has to survive.
    lens.optimiser.OptimizeLensDistortion(true, {2}, {0, 1}, lens.problem, false, 0.01, 10, 1);
    EXPECT_EQ(lens.problem.maxDistortionTerms, 3);
    EXPECT_TRUE(lens.optimiser.cameras[2].doKX);
    Steps viewpoint(scene);
    viewpoint.optimiser.cameras[3].hasH = true;
    // The global step does not solve for the viewpoint matrix, so a picture that has one can still
    // use the dense solver.
    viewpoint.optimiser.OptimizeGlobal(true, {3}, {0}, viewpoint.problem, false, 0.01, 10, 1);
    EXPECT_EQ(viewpoint.count(QStringLiteral("DenseBundleAdjustLM : Init_RMS")), 1);
    // With its last argument true the final step frees the matrix, and the same picture needs the
    // numeric solver. The log is not cleared between the two calls, but the solver names differ,
    // so the counts do not mix.
    viewpoint.optimiser.OptimizeFinal(true, {3}, {0}, viewpoint.problem, false, 0.01, 10, 1, true);
    EXPECT_EQ(viewpoint.count(QStringLiteral("LM_fisheye_diff_sparse : Init_RMS")), 1);
}

TEST(OptimisationSteps, StepSwitchesAndGeometryAfterAnAnalyticSolve)
{
    const rotscene::Scene scene = sceneWith(cleanScene(8, 3));
    Steps s(scene);
    // The problem object is carried from call to call, so each step has to set its switches both
    // ways and not rely on defaults. An empty moving list is accepted and leaves the focal length
    // free.
    s.optimiser.OptimizeGlobal(true, {}, {0}, s.problem, false, 0.01, 10, 1);
    EXPECT_TRUE(s.problem.optimiseFocal);
    s.optimiser.cameras[4].model = LensModel_fisheye;
    // Picture 4 alone, as a fisheye, keeps its focal length free. Moved together with picture 5,
    // which has another model, it is held in the next call.
    s.optimiser.OptimizeGlobal(false, {4}, {0}, s.problem, false, 0.01, 10, 1);
    EXPECT_TRUE(s.problem.optimiseFocal);
    s.optimiser.OptimizeGlobal(false, {4, 5}, {0}, s.problem, false, 0.01, 10, 1);
    EXPECT_FALSE(s.problem.optimiseFocal);
    EXPECT_FALSE(s.problem.optimiseH);
    EXPECT_EQ(s.problem.maxDistortionTerms, 0);
    // The final step turns the focal length back on after the call before switched it off, and its
    // last argument frees the viewpoint matrix.
    s.optimiser.OptimizeFinal(true, {5}, {0}, s.problem, true, 0.01, 10, 1, true);
    EXPECT_TRUE(s.problem.optimiseFocal);
    EXPECT_TRUE(s.problem.optimiseH);

    // The analytic solvers change R and F; the step refreshes the derived geometry.
    Steps a(scene);
    // Two moving pictures stay below the limit of the sparse solver, so this goes through the
    // dense analytic one.
    a.optimiser.OptimizeGlobal(true, {5, 7}, {0, 1, 2, 3, 4, 6}, a.problem, false, 0.01, 10, 1);
    for (int p : {5, 7}) {
        // A copy with freshly computed matrices is the yardstick. The comparison is exact, because
        // the same R and F have to give the same numbers.
        Camera fresh = a.optimiser.cameras[p];
        fresh.updateGeometry(0);
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(a.optimiser.cameras[p].cP.item(k), fresh.cP.item(k)) << p;
            EXPECT_EQ(a.optimiser.cameras[p].cPInverse.item(k), fresh.cPInverse.item(k)) << p;
        }
        // Without a change of focal length the matrices from before the solve would also match,
        // and the loop above would prove nothing.
        EXPECT_NE(a.optimiser.cameras[p].f, scene.start[p].f);
    }
}

TEST(OptimisationSteps, PairWithRolls)
{
    rotscene::SceneOptions o = cleanScene(2, 5);
    // The two pictures lie 30 degrees apart and start with the right focal length, so the rotation
    // is what the pair step has to find.
    o.ringStepDeg = 30.0;
    o.startFocalShare = 0.0;
    const rotscene::Scene scene = sceneWith(o);
    ASSERT_GT(scene.counts.valueCopy(0, 1), 0);
    {
        // Below the goal at once: one solve, two lines.
        Steps s(scene);
        s.optimiser.cameras[0] = scene.truth[0];
        // Saved after picture 0 has been set, so that the saved state is this start and not the
        // one from the scene.
        s.optimiser.saveCameras();
        const double rms = s.optimiser.optimizePairWithRolls(true, 0, 1, s.problem, true, 0.01, 10, 5.0, 1.0);
        EXPECT_GE(rms, 0.0);
        EXPECT_LT(rms, 5.0);
        // The step's name, the message between, and the LO1 result: no LO2 trial may appear when
        // the first solve is good enough.
        ASSERT_EQ(s.lines.size(), 3);
        EXPECT_EQ(s.lines[0], QStringLiteral("    OptimizeLocal\n"));
        EXPECT_TRUE(s.lines[2].startsWith(QStringLiteral("    LO1 rms=")));
        EXPECT_EQ(s.lines[2].size(), QStringLiteral("    LO1 rms=").size() + 8);
    }
    {
        // Picture 0 held upside down: its points turned about its centre. Seeded from picture
        // 1, the first local step and the unrolled trial stay above the goal; a rolled trial
        // (the dense solver comes back from 90 degrees as well) recovers it.
        rotscene::Scene rolled = scene;
        const Camera& c0 = scene.truth[0];
        PanoLink forward = rolled.links.value(0, 1);
        for (int k = 0; k < forward.pointCount(); ++k) {
            // Row 0 of the points holds y and row 1 holds x, hence cy before cx. Negating both
            // offsets from the centre is a half turn: with cx = 600 an x of 500 becomes 700.
            forward.points1.at(0, k) = 2 * c0.cy - forward.points1.at(0, k);
            forward.points1.at(1, k) = 2 * c0.cx - forward.points1.at(1, k);
        }
        PanoLink mirror;
        // The reverse order has to describe the same points, so it is rebuilt from the changed
        // link instead of keeping the old one.
        mirror.append(forward, true);
        rolled.links.insert(0, 1, forward);
        rolled.links.insert(1, 0, mirror);
        // The roll is applied on the left, on the camera's side, so it turns the image about the
        // viewing axis and leaves the viewing direction alone.
        const ZMatrix truth0 = rotationFromYawPitchRoll(0, 0, M_PI) * c0.rotation;
        Steps s(rolled);
        s.optimiser.cameras[1] = scene.truth[1];
        s.optimiser.cameras[0].rotation = scene.truth[1].rotation;
        s.optimiser.cameras[0].f = scene.truth[1].f;
        s.optimiser.cameras[0].updateGeometry(0);
        s.optimiser.saveCameras();
        // The first index is the partner that is held and the second the picture to recover, so
        // the pair is given as 1, 0 here.
        const double rms = s.optimiser.optimizePairWithRolls(true, 1, 0, s.problem, false, 0.01, 10, 5.0, 1.0);
        EXPECT_LT(rms, 5.0);
        EXPECT_GE(rms, 0.0);
        const QStringList trials = s.lines.filter(QStringLiteral("    LO2 rms="));
        // Two trials are the least, as the unrolled one fails; a later one must then succeed, and
        // no more than three are made.
        ASSERT_GE(trials.size(), 2);
        EXPECT_LE(trials.size(), 3);
        // The prefix up to the equals sign has 12 characters, so the text from there on is the
        // RMS.
        EXPECT_GT(trials.first().mid(12).trimmed().toDouble(), 5.0);
        EXPECT_GT(s.lines.filter(QStringLiteral("    LO1 rms=")).first().mid(12).trimmed().toDouble(), 5.0);
        EXPECT_LT(rotscene::angleDegrees(s.optimiser.cameras[0].rotation, truth0), 0.5);
    }
    {
        // Points 6 to 9 px off in every direction: no trial and no cleaning at 10 px reaches a
        // goal of 5 px, so the pair is dropped.
        rotscene::Scene bad = scene;
        PanoLink link = bad.links.value(0, 1);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // The shifts point in random directions, so no rotation or focal length can explain them
        // all and at least about 6 px remain. Distances stay below 10 px, so cleaning at that
        // limit cannot remove the cause either.
        for (int k = 0; k < link.pointCount(); ++k) {
            const double angle = 2 * M_PI * u(rng), distance = 6.0 + 3.0 * u(rng);
            link.points2.at(0, k) += distance * std::sin(angle);
            link.points2.at(1, k) += distance * std::cos(angle);
        }
        PanoLink mirror;
        mirror.append(link, true);
        bad.links.insert(0, 1, link);
        bad.links.insert(1, 0, mirror);
        Steps s(bad);
        s.optimiser.cameras[0] = scene.truth[0];
        s.optimiser.saveCameras();
        const int count = bad.counts.valueCopy(0, 1);
        // Cleaning is switched on here, so it is tried before the pair is given up; -1 tells the
        // caller that the pair failed.
        EXPECT_EQ(s.optimiser.optimizePairWithRolls(true, 0, 1, s.problem, true, 0.01, 10, 5.0, 1.0), -1.0);
        EXPECT_TRUE(s.lines.contains(QStringLiteral(" Internal divergence, removing pair\n")));
        EXPECT_TRUE(s.lines.contains(QStringLiteral("  CleanKeypoints 0 1")));
        // A dropped pair keeps its count with the sign turned, so 40 becomes -40. Tests for a
        // count above 0 then skip it, while the size is still known. Both orders have to change
        // together.
        EXPECT_EQ(s.optimiser.linkPointCounts.valueCopy(0, 1), -count);
        EXPECT_EQ(s.optimiser.linkPointCounts.valueCopy(1, 0), -count);
    }
}

TEST(OptimisationSteps, WorstPairAndRelaxation)
{
    const rotscene::Scene scene = sceneWith(cleanScene(6, 4));
    Steps s(scene);
    // One linked pair (two ordered pairs) only: no worst pair, no solve.
    SpinLockedHash<int> one;
    // Falls back to 10 points if the scene did not link 0 and 1, so that one pair exists in either
    // case.
    one.insert(0, 1, scene.counts.valueCopy(0, 1) > 0 ? scene.counts.valueCopy(0, 1) : 10);
    one.insert(1, 0, one.valueCopy(0, 1));
    s.optimiser.linkPointCounts = one;
    // Start values other than -1 show that the search writes its result even when it finds no
    // pair.
    int a = 5, b = 5;
    s.optimiser.findWorstPair(true, {0, 1, 2}, a, b, 1.0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    s.optimiser.saveCameras();
    EXPECT_EQ(s.optimiser.relaxGlobal(true, {0, 1, 2}, {}, 0, s.problem, 0.01, 10, 1.0, 1.0), -1.0);
    EXPECT_EQ(s.count(QStringLiteral("Optimize")), 0);

    // With the whole scene: the worst ordered pair over both orders.
    Steps all(scene);
    // A turn of 0.2 rad, about 11 degrees, is far beyond the noise, so the worst pair has to
    // contain picture 3.
    all.optimiser.cameras[3].rotation = all.optimiser.cameras[3].rotation * rotationFromYawPitchRoll(0.2, 0, 0);
    all.optimiser.cameras[3].updateGeometry(0);
    const float worst = all.optimiser.findWorstPair(true, range(0, 6), a, b, 1.0);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(a == 3 || b == 3);
    for (int p = 0; p < 6; ++p)
        for (int q = 0; q < 6; ++q)
            if (all.optimiser.linkPointCounts.valueCopy(p, q) > 0)
                EXPECT_LE(float(all.optimiser.rmsOfPictures({p, q}, false, nullptr, 1.0)), worst);
}

// Prealigning should turn picture 1 so that its points fall near those of picture 0, without a
// solver. It is a coarse start: the error has to drop below a fifth and the rotation to come
// within 8 degrees, against the 0.5 degrees asked of the solved pairs.
TEST(OptimisationSteps, CentroidAlignmentMovesThePictureOntoItsPartner)
{
    rotscene::SceneOptions o = cleanScene(2, 8);
    o.ringStepDeg = 30.0;
    o.startFocalShare = 0.0;
    const rotscene::Scene scene = sceneWith(o);
    Steps s(scene);
    s.optimiser.cameras[0] = scene.truth[0];
    s.optimiser.cameras[1] = scene.truth[1];
    // Seeded with its partner's rotation, as the passes do.
    s.optimiser.cameras[1].rotation = scene.truth[0].rotation;
    s.optimiser.cameras[1].updateGeometry(0);
    const double before = s.optimiser.rmsOfPictures({0, 1}, false, nullptr, 1.0);
    s.optimiser.prealignPair(0, 1);
    EXPECT_LT(s.optimiser.rmsOfPictures({0, 1}, false, nullptr, 1.0), 0.2 * before);
    EXPECT_LT(rotscene::angleDegrees(s.optimiser.cameras[1].rotation, scene.truth[1].rotation), 8.0);
}

// Checks the choices made from the tables alone, without a solve: neighbours, group
// representatives, the reference and the next picture.
TEST(OptimisationSteps, SelectionOverTheLinkTables)
{
    PanoFixture f;
    for (int i = 0; i < 6; ++i)
        f.addPicture({QStringLiteral("/p%1.jpg").arg(i)});
    f.pano->linkPointCounts.insert(0, 1, 5);
    f.pano->linkPointCounts.insert(4, 0, 3);  // one way only
    f.pano->linkPointCounts.insert(0, 2, -4); // dropped
    f.pano->linkPointCounts.insert(3, 5, 7);  // outside the list
    // A link in one direction is enough, so 4 counts although only (4, 0) is stored. Picture 2 is
    // left out by its negative count. With all pictures in the list no neighbour remains outside
    // it.
    EXPECT_EQ(OptimizePanorama::linkedNeighbours(*f.pano, {0}), (std::vector<int>{1, 4}));
    EXPECT_EQ(OptimizePanorama::linkedNeighbours(*f.pano, range(0, 6)), std::vector<int>{});
    EXPECT_EQ(OptimizePanorama::linkedNeighbours(*f.pano, {}), std::vector<int>{});

    OptimizePanorama o(f.pano.get());
    o.cameras = f.pano->cameras;
    const int groups[] = {1, 0, 1, 2, 0, 1};
    for (int i = 0; i < 6; ++i)
        o.cameras[i].optimizationGroup = groups[i];
    // Pictures 5 and 2 share group 1 and only 2 stands for it; picture 4 stands for group 0. The
    // result holds one picture for each group that occurs in the list.
    EXPECT_EQ(o.groupRepresentatives({5, 4, 2}), (std::vector<int>{4, 2}));
    EXPECT_EQ(o.groupRepresentatives({3}), std::vector<int>{3});

    // The reference is the later list position of the best pair.
    auto link = [&](int a, int b, int count, int matches) {
        o.linkPointCounts.insert(a, b, count);
        o.links.findOrInsert(a, b).initialNbPoints = matches;
    };
    link(0, 1, 5, 10);
    link(2, 3, 5, 30);
    link(3, 2, 5, 30);
    link(4, 5, 0, 100); // not linked
    int a = -1, b = -1;
    o.findReferencePicture({0, 1, 2, 3, 4, 5}, a, b);
    // Pair 2, 3 wins with 30 matches over 10. Given the list as 3, 2 the reference changes to 2,
    // so the order of the list decides between the two.
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
    o.findReferencePicture({3, 2}, a, b);
    EXPECT_EQ(a, 2);
    o.findReferencePicture({4, 5}, a, b);
    // The 100 matches of 4 and 5 do not help, as their count is 0. Without a linked pair the
    // result is picture 0, which need not be in the list.
    EXPECT_EQ(a, 0);

    // Two positioned partners outrank one with many more matches; the partner is the one
    // with the most matches.
    o.linkPointCounts.clear();
    o.links.clear();
    // Picture 4 has two positioned partners with 2 and 3 matches, picture 5 just one with 500. The
    // number of partners decides first, so 4 is next, and 1 becomes its partner with 3 matches
    // against 2.
    link(0, 4, 5, 2);
    link(1, 4, 5, 3);
    link(0, 5, 5, 500);
    int partner = -9, next = -9;
    o.findNextPicture({0, 1, 4, 5}, {0, 1}, partner, next);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(partner, 1);
    // With every picture positioned there is nothing left to choose, and both results are set to
    // -1.
    o.findNextPicture({0, 1, 4, 5}, {0, 1, 4, 5}, partner, next);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(partner, -1);
}

namespace {

// A generated scene, the optimiser set up on it and the picture order that a local run returns.
// Steps lives on the heap because it can only be built once the scene exists and must then keep
// its address.
struct LocalRun
{
    rotscene::Scene scene;
    std::unique_ptr<Steps> steps;
    std::vector<int> result;

    LocalRun(int pictures, double ringStepDeg, unsigned seed)
    {
        rotscene::SceneOptions o = cleanScene(pictures, seed);
        o.ringStepDeg = ringStepDeg;
        o.sphereShare = 0.6;
        scene = sceneWith(o);
        steps = std::make_unique<Steps>(scene);
        // Switches on the global passes between the local steps, which log the GO lines counted
        // below.
        steps->optimiser.runOptions.useGO = true;
    }

    void run(double goal = 5.0, bool cleanLinks = false)
    {
        // No picture is held fixed from outside, so the run has to choose its own reference.
        result = steps->optimiser.localOptimizing(range(0, scene.truth.size()), {}, steps->problem, cleanLinks, 0.01,
                                                  10.0, goal, 1.0);
    }
};

} // namespace

TEST(OptimisationSteps, LocalOptimisingPositionsChainsAndGrids)
{
    struct Case
    {
        int pictures;
        double ringStep;
        // With 30 pictures each of the 29 additions is followed by a global pass. With 60 there
        // are 59 additions but only 9 passes, so larger sets relax less often.
        int globalPasses;
    } cases[] = {{30, 25.0, 29}, {30, 0.0, 29}, {60, 0.0, 9}};
    for (const Case& c : cases) {
        LocalRun r(c.pictures, c.ringStep, unsigned(c.pictures + 1));
        QSignalSpy steps(&r.steps->optimiser, &OptimizePanorama::ProgressStep);
        r.run();
        std::vector<int> sorted = r.result;
        std::sort(sorted.begin(), sorted.end());
        // Sorting removes the order of positioning and leaves a check that each picture appears
        // exactly once.
        EXPECT_EQ(sorted, range(0, c.pictures));
        EXPECT_EQ(r.steps->count(QStringLiteral("    GO rms=")), c.globalPasses) << c.pictures;
        EXPECT_EQ(r.steps->count(QStringLiteral(" - reference image\n")), 1);
        // The reference needs no step, so the progress advances once for each of the other
        // pictures.
        EXPECT_EQ(steps.count(), c.pictures - 1);
        const double rms = r.steps->optimiser.rmsOfPictures(range(0, c.pictures), false, nullptr, 1.0);
        EXPECT_LT(rms, 5.0) << c.pictures;
        // Angles are taken against the first picture of the result, as only relative rotations can
        // be recovered from the links.
        EXPECT_LT(worstRelativeAngle(r.steps->optimiser.cameras, r.scene.truth, r.result.front(), r.result), 0.5)
            << c.pictures;
        // The final dumps: one parameter line per picture, one RMS line per linked order.
        EXPECT_GE(r.steps->count(QStringLiteral("      Image ")), c.pictures);
    }
}

// Spoils the links of one pair after the optimiser has been set up and makes that pair the first
// choice. The run has to give it up, reach its pictures through other partners and still arrive at
// the right cameras.
TEST(OptimisationSteps, LocalOptimisingDropsABadPairAndUsesAnotherPartner)
{
    LocalRun r(30, 0.0, 12);
    // The pair of the most matches gets points 6 to 9 px off: its refinement fails.
    int worstA = -1, worstB = -1, most = 0;
    for (int i = 0; i < 30; ++i)
        for (int j = i + 1; j < 30; ++j)
            if (r.scene.counts.valueCopy(i, j) > most) {
                most = r.scene.counts.valueCopy(i, j);
                worstA = i;
                worstB = j;
            }
    ASSERT_GE(worstA, 0);
    PanoLink link = r.scene.links.value(worstA, worstB);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < link.pointCount(); ++k) {
        const double angle = 2 * M_PI * u(rng), distance = 6.0 + 3.0 * u(rng);
        link.points2.at(0, k) += distance * std::sin(angle);
        link.points2.at(1, k) += distance * std::cos(angle);
    }
    link.initialNbPoints = 10000; // taken first
    PanoLink mirror;
    mirror.append(link, true);
    // Written into the optimiser's own tables, since it copied the links when it was built. The
    // scene keeps the unspoiled points.
    r.steps->optimiser.links.insert(worstA, worstB, link);
    r.steps->optimiser.links.insert(worstB, worstA, mirror);
    r.steps->optimiser.saveCameras();
    r.run(5.0, true);
    EXPECT_GE(r.steps->count(QStringLiteral(" Internal divergence, removing pair\n")), 1);
    // Purged at the end: both counts gone, both links empty.
    EXPECT_EQ(r.steps->optimiser.linkPointCounts.valueCopy(worstA, worstB), 0);
    EXPECT_EQ(r.steps->optimiser.links.value(worstB, worstA).pointCount(), 0);
    std::vector<int> sorted = r.result;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, range(0, 30));
    EXPECT_LT(worstRelativeAngle(r.steps->optimiser.cameras, r.scene.truth, r.result.front(), r.result), 0.5);
}

// The abort is set before the run starts. The solves are left out, but the eleven pictures besides
// the reference are still attached to a partner, so each gets a usable start camera.
TEST(OptimisationSteps, LocalOptimisingAbortedSeedsOnly)
{
    LocalRun r(12, 25.0, 3);
    r.steps->optimiser.Abort();
    r.run();
    EXPECT_EQ(r.steps->count(QStringLiteral("    LO rms=")), 0);
    EXPECT_EQ(r.steps->count(QStringLiteral("    GO rms=")), 0);
    EXPECT_EQ(r.steps->count(QStringLiteral(" - linked to ")), 11);
    EXPECT_GE(r.steps->count(QStringLiteral("      DumpRMS (")), 1);
    // Seeded pictures take their partner's rotation, focal length and K1.
    const QString line = r.steps->lines.filter(QStringLiteral(" - linked to ")).first();
    // The first number is the picture just attached and the second its partner. Both are used as
    // indices directly, so these messages count from 0.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Image +(\\d+) - linked to (\\d+)")).match(line);
    ASSERT_TRUE(m.hasMatch());
    const Camera& seeded = r.steps->optimiser.cameras[m.captured(1).toInt()];
    // Equality is exact because nothing is solved after the copy.
    EXPECT_EQ(seeded.f, r.steps->optimiser.cameras[m.captured(2).toInt()].f);
}

// Without links no partner can be found, yet all pictures have to come back, here in the order
// given.
TEST(OptimisationSteps, LocalOptimisingWithoutLinksReturnsEveryPicture)
{
    rotscene::Scene empty;
    for (int i = 0; i < 3; ++i)
        empty.start.append(rotscene::makeCamera(100, 100, 100, rotationFromYawPitchRoll(i, 0, 0)));
    Steps s(empty);
    const std::vector<int> result = s.optimiser.localOptimizing({2, 0, 1}, {}, s.problem, false, 0.01, 10, 5, 1);
    EXPECT_EQ(result, (std::vector<int>{2, 0, 1}));
    // Picture 0 becomes the reference although the list starts with 2, the same fallback as in the
    // choice of a reference without a linked pair.
    EXPECT_TRUE(s.lines.contains(QStringLiteral("  Image   0 - reference image\n")));
    EXPECT_EQ(s.count(QStringLiteral(" - linked to ")), 0);
}
