// The rotation scorer and the rotation estimators: polar forms, plausibility, the Newton solve,
// abandonment, the budgets, pools and candidate lists, and the recovery of generated
// pure-rotation pairs (standard, fisheye and equirectangular first pictures; calibrated ray pairs
// with a prior), with determinism under concurrent calls.

#include "kernel/tests/detection/TwoViewScene.h"

#include "detection/RansacEstimators.h"
#include "detection/RotationRansac.h"
#include "detection/RotationScorer.h"

#include "KernelContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

using namespace twoview;

namespace {

// Checks the rotation scorer and both rotation estimators against generated scenes whose true
// rotation is known. The helpers build a two-camera scene with a shared centre, give its matches
// noisy scores, and measure an answer by its angle to the truth and by the share of true matches
// found. The first tests exercise the scorer and the search rules in isolation, and the later ones
// run the estimators end to end. The tests that set the global parallelThreads save it first and
// put it back at the end, because it is shared by the whole process.
constexpr double kDeg = M_PI / 180;

// The antisymmetric part of D has length 2 sin(angle) and its trace is 1 + 2 cos(angle), so atan2
// gets the sine and cosine of the angle between A and B. Unlike an acos of the trace, this stays
// accurate for the tiny angles compared here. The result lies in 0 to 180.
double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    const ZMatrix D = A * ZMatrix::transposed(B);
    const double s0 = D.at(2, 1) - D.at(1, 2), s1 = D.at(0, 2) - D.at(2, 0),
                 s2 = D.at(1, 0) - D.at(0, 1);
    return std::atan2(0.5 * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2),
                      (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2)
           / kDeg;
}

// True matches score in [0, 1) and wrong ones in [0.5, 1.5). In ascending order the true ones come
// forward, but the overlap from 0.5 to 1 keeps wrong matches mixed in. The draw depends only on
// the seed, so scenes repeat.
void scoreByTruth(Scene& s, unsigned seed)
{
    const int n = s.link.pointCount();
    s.link.scores = ZMatrix(n, 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0, 1);
    for (int k = 0; k < n; ++k)
        s.link.scores.at(k, 0) = u01(rng) + (s.inlier[std::size_t(k)] ? 0.0 : 0.5);
}

// Counts only the true matches that were found. Wrong matches in the list do not lower the value,
// so this is no check of precision. At least one true match is required, since otherwise the
// division is 0 / 0.
double recall(const std::vector<int>& found, const std::vector<bool>& truth)
{
    int tp = 0;
    for (int k : found)
        tp += truth[std::size_t(k)];
    return double(tp) / double(std::count(truth.begin(), truth.end(), true));
}

Scene rotationScene(const Camera& c1, const Camera& c2, double yaw, double pitch, double roll,
                    double outliers, unsigned seed)
{
    SceneOptions o;
    // The default baseline is not zero. With it cleared both cameras share one centre, so a
    // point's depth cancels out and a rotation alone maps the first picture's rays onto the
    // second's.
    std::fill(o.baseline, o.baseline + 3, 0.0);
    o.yaw = yaw;
    o.pitch = pitch;
    o.roll = roll;
    o.outlierShare = outliers;
    o.seed = seed;
    Scene s = makeScene(c1, c2, o);
    scoreByTruth(s, seed);
    return s;
}

} // namespace

TEST(RotationScorerTest, PolarFormsAndRays)
{
    // With cx = 1000 and a focal length of 1000 the full field of view is 2 * atan(1) = 90
    // degrees, the same value that is passed to offAxisAngle below.
    const Camera standard = pinholeCamera(2000, 1500, 1000);
    struct Case
    {
        double x, y, theta;
    };
    // Image y grows downwards, so a point 350 pixels below the centre (750) has the angle +pi/2.
    // The point to the left must give -pi and not +pi, which fixes the side of the branch cut.
    const Case cases[] = {
        {1000, 1100, M_PI / 2},  // straight below the centre
        {1000, 400, -M_PI / 2},  // straight above
        {600, 750, -M_PI},       // on the horizontal axis to the left
        {2000, 750, 0},
    };
    for (const Case& c : cases) {
        double theta, h;
        scorerPolarPoint(standard, c.x, c.y, theta, h);
        EXPECT_DOUBLE_EQ(theta, c.theta);
    }
    // F = 90 degrees, r = cx on the axis: h = 0.5, phi = 45 degrees.
    double theta, h, s, co;
    scorerPolarPoint(standard, 2000, 750, theta, h);
    EXPECT_EQ(h, 0.5);
    offAxisAngle(LensModel_standard, h, M_PI / 2, s, co);
    EXPECT_NEAR(std::atan2(s, co), M_PI / 4, 1e-15);

    // Equirectangular at F = 2 pi: the bottom row on the axis, the top row opposite.
    const Camera sphere = equirectCamera(4000);
    // The polar axis points down the picture: with cy = 1000, row 2000 is at angle 0 and row 0 at
    // pi.
    scorerPolarPoint(sphere, 2000, 2 * sphere.cy, theta, h);
    offAxisAngle(LensModel_equirectangular, h, 2 * M_PI, s, co);
    EXPECT_NEAR(std::atan2(s, co), 0, 1e-15);
    scorerPolarPoint(sphere, 2000, 0, theta, h);
    offAxisAngle(LensModel_equirectangular, h, 2 * M_PI, s, co);
    // A slightly negative sine would make atan2 return about -pi, so this also checks the sine's
    // sign.
    EXPECT_NEAR(std::atan2(s, co), M_PI, 1e-12);
    double eqTheta = 0, eqH = 0;
    equirectPolar(&eqTheta, &eqH, 0.5, 0);
    EXPECT_DOUBLE_EQ(eqTheta, M_PI / 2);
    EXPECT_DOUBLE_EQ(eqH, 0.5);
}

TEST(RotationScorerTest, PlausibilityBounds)
{
    struct Case
    {
        int l1, l2;
        // In radians; the table multiplies by kDeg, except in the last row, whose values are
        // arbitrary.
        double F1, F2;
        bool plausible;
    };
    // The limits apply between equal lenses of type 0 or 1. For example 70 / 50 = 1.4 is refused
    // while 65 / 50 = 1.3 passes. A NaN must be refused, although every ordered comparison with it
    // is false. Different lenses, or two of type 2, pass even with values far apart.
    const Case cases[] = {
        {0, 0, 110 * kDeg, 125 * kDeg, false}, // above 120 degrees
        {0, 0, 100 * kDeg, 120 * kDeg, true},  // bounds inclusive
        {0, 0, 50 * kDeg, 70 * kDeg, false},   // ratio 1.4
        {0, 0, 50 * kDeg, 65 * kDeg, true},    // ratio 1.3
        {1, 1, 190 * kDeg, 235 * kDeg, false}, // ratio fine, above 230
        {1, 1, 190 * kDeg, 200 * kDeg, true},
        {1, 1, 120 * kDeg, 95 * kDeg, false},
        {0, 0, 50 * kDeg, std::nan(""), false},
        {0, 1, 50 * kDeg, 300 * kDeg, true}, // different lenses
        {2, 2, 1, 100, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPlausibleFieldOfViewPair(c.l1, c.l2, c.F1, c.F2), c.plausible)
            << c.l1 << " " << c.F1 / kDeg << " " << c.F2 / kDeg;
}

TEST(RotationScorerTest, NewtonAbandonmentAndIdentity)
{
    // Two identical pictures and cameras: with equal fields of view and the identity, every
    // match is an inlier; the Newton solve from the true second field of view takes one step.
    const Camera camera = fisheyeCamera(2000, 180);
    Scene s = rotationScene(camera, camera, 0, 0, 0, 0, 3);
    // The generator adds separate noise to each picture, so the points have to be copied for the
    // identity to fit exactly.
    s.link.points2 = s.link.points1;
    const int n = s.link.pointCount();
    std::vector<int> ranking(static_cast<std::size_t>(n));
    // Position k in the ranking is match k, which lets the inlier list be compared with the
    // ranking itself and lets the tests below choose which matches are tried first.
    std::iota(ranking.begin(), ranking.end(), 0);
    RotationScorer scorer(s.link, n, camera, camera, ranking, {M_PI});
    Camera c2 = camera;
    c2.f = M_PI;
    ZMatrix I(3, 3);
    I.setIdentity();
    std::vector<int> out;
    EXPECT_EQ(scorer.countInliers(I, camera, c2, &out, false, 0.01, ranking, 0, 0), n);
    EXPECT_EQ(out, ranking);
    const PairRecord& pair = scorer.samplePair(3, 70);
    double F2 = M_PI;
    EXPECT_EQ(scorer.solveSecondFieldOfView(pair, F2, M_PI), 1);
    EXPECT_NEAR(F2, M_PI, 1e-6);
    // F2 is both the start value and the result, so it is set anew. From 2.6 (about 149 degrees)
    // the number of steps is not checked, and the tolerance is wider than for the start at the
    // solution.
    F2 = 2.6;
    scorer.solveSecondFieldOfView(pair, F2, M_PI);
    EXPECT_NEAR(F2, M_PI, 1e-3);

    // Positions 0 .. n/10 - 1 disagree with the identity, n/10 and beyond agree. With a best
    // count of 50 the count gives up right after position n/10 (n/10 + 1 tests, one inlier);
    // with a best count below 10 it never gives up.
    PanoLink mixed = s.link;
    // The scene has the default 300 matches, so this is 30: positions 0 to 29 are spoiled and
    // giving up after position 30 leaves exactly one inlier, match 30.
    const int checkpoint = n / 10;
    // Row 1 holds x and row 0 holds y. The column is mirrored about the centre and shifted by 50,
    // so x = 600 becomes 1450.
    for (int k = 0; k < checkpoint; ++k)
        mixed.points2.at(1, k) = 2 * camera.cx - mixed.points1.at(1, k) + 50;
    RotationScorer mixedScorer(mixed, n, camera, camera, ranking, {M_PI});
    std::vector<int> tested;
    EXPECT_EQ(mixedScorer.countInliers(I, camera, c2, &tested, true, 0.01, ranking, 0, 50), 1);
    EXPECT_EQ(tested, std::vector<int>({checkpoint}));
    EXPECT_EQ(mixedScorer.countInliers(I, camera, c2, &tested, true, 0.01, ranking, 0, 9),
              n - checkpoint);
    // The same best count of 50 as in the first call, but with abandonment switched off, so all
    // 300 matches are tested and 270 agree.
    EXPECT_EQ(mixedScorer.countInliers(I, camera, c2, &tested, false, 0.01, ranking, 0, 50),
              n - checkpoint);
}

TEST(RotationRansacTest, BudgetsPoolsAndCandidates)
{
    // For 3000 matches the expected stopAbove is a tenth for lens 0 (300), a quarter for lens 1
    // (750) and a fifth for lens 2 (600). For 100 matches a tenth would be only 10, yet 200 is
    // expected, so small inputs get a floor.
    const RotationBudget b = rotationBudget(0, 100);
    EXPECT_EQ(b.iterations, 800);
    EXPECT_EQ(b.stopAbove, 200);
    // Samples come from a tenth of the matches in the first quarter of the iterations (0 to 199),
    // from a quarter of them up to the half (200 to 399), and from all of them afterwards.
    const RotationPools p(100, 800);
    EXPECT_EQ(p.poolSize(0), 10);
    EXPECT_EQ(p.poolSize(199), 10);
    EXPECT_EQ(p.poolSize(200), 25);
    EXPECT_EQ(p.poolSize(399), 25);
    EXPECT_EQ(p.poolSize(400), 100);
    EXPECT_EQ(p.poolSize(799), 100);
    // A tenth and a quarter of 6 would round down to 0 and 1, too few to draw two different
    // matches, so the pools have minimum sizes.
    const RotationPools six(6, 800);
    EXPECT_EQ(six.first, 2);
    EXPECT_EQ(six.second, 4);
    EXPECT_EQ(rotationBudget(1, 3000).stopAbove, 750);
    EXPECT_EQ(rotationBudget(2, 3000).iterations, 4000);
    EXPECT_EQ(rotationBudget(2, 3000).stopAbove, 600);
    EXPECT_EQ(rotationBudget(0, 3000).stopAbove, 300);

    struct Case
    {
        int lens;
        double fieldOfView;
        std::vector<double> degrees;
        double step;
    };
    // A field of view of -1 means unknown and yields the lens type's list; a known one is the only
    // candidate. The candidates are in radians, but the step is in degrees: 20 is the spacing of
    // 30, 50, 70 and 90.
    const Case cases[] = {
        {0, -1, {30, 50, 70, 90}, 20},
        {1, -1, {140, 170, 200}, 30},
        {2, -1, {360}, 1},
        {0, 60 * kDeg, {60}, 1},
    };
    for (const Case& c : cases) {
        double step = 0;
        const std::vector<double> list = fieldOfViewCandidates(c.lens, c.fieldOfView, step);
        ASSERT_EQ(list.size(), c.degrees.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_NEAR(list[i], c.degrees[i] * kDeg, 1e-12);
        EXPECT_EQ(step, c.step);
    }
}

TEST(RotationRansacTest, RefinementSampleListRules)
{
    using L = std::vector<FieldOfViewSample>;
    // The samples are ordered by F and the search climbs towards the highest count. If an end is
    // best it steps outwards, and if the middle is best it halves the gap to the better neighbour:
    // counts 4, 6, 3 give 1.05 and 4, 6, 5 give 1.15. Comparison is exact, so expected values are
    // formed with the same arithmetic.
    EXPECT_EQ(nextFieldOfView(L{{1.0, 5}}, 0.1), 1.1);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 5}, {1.2, 5}}, 0.1), 1.1);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 6}, {1.2, 5}}, 0.1), 0.9);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 4}, {1.2, 5}}, 0.1), 1.2 + 0.1);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 6}, {1.1, 5}, {1.2, 4}}, 0.1), 0.9);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 6}, {1.1, 5}, {1.2, 7}}, 0.1), 1.2 + 0.1);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 4}, {1.1, 5}, {1.2, 6}}, 0.1), 1.2 + 0.1);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 5}, {1.1, 5}, {1.2, 4}}, 0.1), 0.9);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 4}, {1.1, 6}, {1.2, 3}}, 0.1), (1.0 + 1.1) / 2);
    EXPECT_EQ(nextFieldOfView(L{{1.0, 4}, {1.1, 6}, {1.2, 5}}, 0.1), (1.1 + 1.2) / 2);

    // The list stays sorted by F and holds three samples at most. Once full, a new sample replaces
    // the one with the lowest count, here leaving 1.0, 1.1 and 1.2, or is refused with false if
    // its own count is lower still.
    L list{{1.0, 5}};
    EXPECT_TRUE(updateSamples(list, 0.9, 3));
    EXPECT_EQ(list.front().F, 0.9);
    EXPECT_TRUE(updateSamples(list, 1.1, 4));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(updateSamples(list, 1.2, 2)); // smaller than every count: no change
    EXPECT_TRUE(updateSamples(list, 1.2, 6));  // replaces (0.9, 3)
    EXPECT_EQ(list[0].F, 1.0);
    EXPECT_EQ(list[2].F, 1.2);
}

TEST(RotationRansacTest, RecoversGeneratedRotations)
{
    // With an unknown field of view the rotation is the one fitted under the best candidate of
    // the lens type's list (the refinement improves the count, not the rotation), so it is close
    // only where the truth is near a candidate: 71 degrees (70) for the standard lens, 170 for
    // the fisheye. With the field of view known (the motion analysis's settings, with the refit)
    // every lens comes within 0.3 degrees.
    struct Case
    {
        const char* name;
        Camera camera1, camera2;
        double yaw, pitch, roll, outliers;
        bool sameFieldOfView;
        // 150 and 190 degrees are each 10 away from the nearest fisheye candidate (140 and 200),
        // hence their wide limit of 5.
        double unknownFieldMaxDegrees;
    };
    const Case cases[] = {
        {"standard", pinholeCamera(2000, 1500, 1400), pinholeCamera(2000, 1500, 1400), 0.25, 0.05,
         0.03, 0.3, true, 0.5},
        {"standard, two fields", pinholeCamera(2000, 1500, 1400), pinholeCamera(2000, 1500, 1400),
         0.2, -0.05, 0.0, 0.4, false, 0.5},
        {"fisheye 150", fisheyeCamera(2000, 150), fisheyeCamera(2000, 150), 0.5, 0.1, 0.05, 0.3, true, 5},
        {"fisheye 170", fisheyeCamera(2000, 170), fisheyeCamera(2000, 170), 0.6, 0.1, 0.0, 0.4, true, 0.5},
        {"fisheye 190", fisheyeCamera(2000, 190), fisheyeCamera(2000, 190), 0.7, -0.1, 0.1, 0.5, true, 5},
        {"equirectangular", equirectCamera(), equirectCamera(), 0.8, 0.3, -0.2, 0.4, false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene s = rotationScene(c.camera1, c.camera2, c.yaw, c.pitch, c.roll, c.outliers, 12);
        std::vector<int> inliers;
        ZMatrix rotation;
        int count = -1;
        estimateRotationRansac(inliers, nullptr, s.link, s.link.pointCount(), rotation, 0, -1,
                               c.camera1, c.camera2, 0, &count, true, 0, false, c.sameFieldOfView,
                               false, false);
        EXPECT_LT(angleDegrees(rotation, s.rotation), c.unknownFieldMaxDegrees);
        EXPECT_GE(recall(inliers, s.inlier), 0.95);
        EXPECT_EQ(count, static_cast<int>(inliers.size()));

        // The motion analysis's settings: a known field of view, abandonment, the final refit.
        Camera known = c.camera1;
        // The estimator is given the full field of view in radians in f. A standard camera stores
        // its focal length in pixels there, so it is converted: 2 * atan(1000 / 1400) is about
        // 1.24. A fisheye's f is already the angle.
        known.f = c.camera1.model == LensModel_standard ? 2 * std::atan(c.camera1.cx / c.camera1.f)
                                                        : c.camera1.model == LensModel_fisheye ? c.camera1.f
                                                                                               : 2 * M_PI;
        std::vector<int> refitSet;
        ZMatrix refit;
        estimateRotationRansac(refitSet, nullptr, s.link, s.link.pointCount(), refit, 0, known.f,
                               known, known, -1, &count, false, 0, false, true, true, true);
        EXPECT_EQ(static_cast<int>(refitSet.size()), count); // collected for the refit
        EXPECT_LT(angleDegrees(refit, s.rotation), 0.3);

        // Neither collecting nor refitting: no list.
        std::vector<int> none{1, 2};
        estimateRotationRansac(none, nullptr, s.link, s.link.pointCount(), refit, 0, known.f,
                               known, known, -1, &count, false, 0, false, true, true, false);
        EXPECT_TRUE(none.empty());
    }
}

TEST(RotationRansacTest, FewerThanTwoMatchesGiveNothing)
{
    const Camera camera = pinholeCamera();
    const Scene s = rotationScene(camera, camera, 0.1, 0, 0, 0, 1);
    for (int n : {0, 1}) {
        // All outputs start with values that differ from the expected ones, so an early return
        // that leaves them untouched fails. Failure is reported as an all-zero matrix, which no
        // rotation can equal.
        std::vector<int> inliers{5};
        ZMatrix rotation(3, 3);
        rotation.setIdentity();
        int count = -1;
        estimateRotationRansac(inliers, nullptr, s.link, n, rotation, 0, -1, camera, camera, 0,
                               &count, true, 0, false, true, false, true);
        EXPECT_TRUE(inliers.empty());
        EXPECT_EQ(count, 0);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(rotation.item(k), 0.0);
        std::vector<RayPair> pairs(static_cast<std::size_t>(n));
        std::vector<int> indices(static_cast<std::size_t>(n));
        // The estimator above has just zeroed the matrix, and here it also serves as the prior, so
        // it is set again before the call.
        rotation.setIdentity();
        ZOSAC_Rot3D2(inliers, nullptr, pairs, indices, rotation, 0);
        EXPECT_TRUE(inliers.empty());
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(rotation.item(k), 0.0);
    }
}

TEST(RotationRansacTest, CalibratedRayPairsWithAPrior)
{
    // Only EXPECT checks follow, and they do not leave the test, so the restoring line at the end
    // is reached. A failing ASSERT would return before it.
    const int savedThreads = parallelThreads;
    parallelThreads = 4;
    struct Case
    {
        const char* name;
        Camera camera;
        double yaw, pitch, roll;
    };
    const Case cases[] = {
        {"standard", pinholeCamera(2000, 1500, 1400), 0.3, 0.05, 0.02},
        {"identity", pinholeCamera(2000, 1500, 1400), 0, 0, 0},
        {"fisheye", fisheyeCamera(2000, 180), 0.8, 0.2, -0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene s = rotationScene(c.camera, c.camera, c.yaw, c.pitch, c.roll, 0.4, 17);
        std::vector<RayPair> pairs;
        std::vector<int> indices;
        buildRayPairs(nullptr, pairs, indices, s.link, s.link.pointCount(), c.camera, c.camera);
        std::vector<int> inliers;
        // The matrix goes in as the prior and comes out as the estimate, so a copy is passed and
        // the truth stays intact for the comparison.
        ZMatrix rotation = s.rotation;
        ZOSAC_Rot3D2(inliers, nullptr, pairs, indices, rotation, 0);
        EXPECT_LT(angleDegrees(rotation, s.rotation), 0.5);
        EXPECT_GE(recall(inliers, s.inlier), 0.95);
        EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));

        // A prior far from the truth admits no candidate.
        ZMatrix wrong = rotationFromYawPitchRoll(c.yaw + 0.6, c.pitch, c.roll);
        std::vector<int> none;
        ZOSAC_Rot3D2(none, nullptr, pairs, indices, wrong, 0);
        EXPECT_TRUE(none.empty());
    }
    parallelThreads = savedThreads;
}

TEST(RotationRansacTest, EqualInputsGiveEqualResultsAlsoFromManyThreads)
{
    const int savedThreads = parallelThreads;
    parallelThreads = 2;
    std::vector<Scene> scenes;
    for (int i = 0; i < 8; ++i) {
        const Camera c = i % 2 ? fisheyeCamera(2000, 170) : pinholeCamera(2000, 1500, 1400);
        // Each scene has its own yaw (0.10 to 0.31) and seed, so results mixed up between threads
        // would show as differences.
        scenes.push_back(rotationScene(c, c, 0.1 + 0.03 * i, 0.02, 0, 0.4, 40 + unsigned(i)));
    }
    struct Result
    {
        std::vector<int> a, b;
        std::vector<double> ra, rb;
        int count = 0;
        // The doubles are compared exactly, with no tolerance: equal input must give the same
        // result to the last digit.
        bool operator==(const Result& o) const
        {
            return a == o.a && b == o.b && ra == o.ra && rb == o.rb && count == o.count;
        }
    };
    const auto run = [](const Scene& s) {
        Result r;
        ZMatrix rotation;
        estimateRotationRansac(r.a, nullptr, s.link, s.link.pointCount(), rotation, 0, -1,
                               s.camera1, s.camera2, 0, &r.count, true, 0, false, false, true,
                               false);
        r.ra.assign(rotation.data, rotation.data + 9);
        std::vector<RayPair> pairs;
        std::vector<int> indices;
        buildRayPairs(nullptr, pairs, indices, s.link, s.link.pointCount(), s.camera1, s.camera2);
        // Overwritten by the call, so every run starts from a fresh copy of the true rotation.
        ZMatrix prior = s.rotation;
        ZOSAC_Rot3D2(r.b, nullptr, pairs, indices, prior, 0);
        r.rb.assign(prior.data, prior.data + 9);
        return r;
    };
    std::vector<Result> single;
    for (const Scene& s : scenes)
        single.push_back(run(s));
    // A second run on the same thread comes first; it would reveal state that one call leaves
    // behind for the next.
    EXPECT_TRUE(run(scenes[0]) == single[0]);
    // Sized in advance, so each thread writes only its own element and nothing is reallocated,
    // which makes a lock unnecessary.
    std::vector<Result> parallel(scenes.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run; the
    // vectors are captured by reference and outlive the joins.
    for (std::size_t i = 0; i < scenes.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = run(scenes[i]); });
    // All threads must have finished before their results are read, and destroying a thread that
    // is still joinable would terminate the program.
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < scenes.size(); ++i)
        EXPECT_TRUE(parallel[i] == single[i]) << i;
    parallelThreads = savedThreads;
}
