// Rotation and field of view from two matches: the root search of the field of view, and the
// estimator on generated pure-rotation pairs whose focal length it does not know.

#include "kernel/tests/detection/TwoViewScene.h"

#include "detection/RotationFocalRansac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace twoview;

namespace {

double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    const ZMatrix D = A * ZMatrix::transposed(B);
    const double s0 = D.at(2, 1) - D.at(1, 2), s1 = D.at(0, 2) - D.at(2, 0),
                 s2 = D.at(1, 0) - D.at(0, 1);
    return std::atan2(0.5 * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2),
                      (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2)
           * 180 / M_PI;
}

// Scores follow correctness.
void scoreByTruth(Scene& s, unsigned seed)
{
    const int n = s.link.pointCount();
    s.link.scores = ZMatrix(n, 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0, 1);
    for (int k = 0; k < n; ++k)
        s.link.scores.at(k, 0) = u01(rng) + (s.inlier[std::size_t(k)] ? 0.0 : 0.5);
}

double recall(const std::vector<int>& found, const std::vector<bool>& truth)
{
    int tp = 0;
    for (int k : found)
        tp += truth[std::size_t(k)];
    return double(tp) / double(std::count(truth.begin(), truth.end(), true));
}

} // namespace

TEST(RotationFocalRansacTest, RootSearchFindsTheSharedFieldOfView)
{
    // Two matches whose rays subtend 30 degrees in both pictures when theta = 60 degrees: the
    // first picture's points at rho 0.5 and 0.5 in opposite directions (angle rho * theta), the
    // second's at 0.2 and 0.8 in one direction (angle (0.8 - 0.2) * theta / 2).
    FocalPolarRecord r{};
    r.rho[0][0] = 0.25;
    r.rho[0][1] = 0.25;
    r.dir[0][0][0] = 1;
    r.dir[0][1][0] = -1;
    r.rho[1][0] = 0.2;
    r.rho[1][1] = 0.7;
    r.dir[1][0][0] = 1;
    r.dir[1][1][0] = 1;
    // Equal angles for every theta: 0.25 + 0.25 = 0.7 - 0.2.
    EXPECT_NEAR(fieldOfViewResidual(r, 1.0), 0, 1e-15);

    r.rho[1][1] = 0.8; // now the second picture's angle is larger for every theta
    std::vector<double> roots;
    findFieldOfViewRoots(r, roots, 0.17453292519943295, 1.3962634015954636, 0.08726646259971647,
                         0.0017453292519943296);
    EXPECT_TRUE(roots.empty());

    // A sample of one match twice: g is 0 everywhere and every interval reports a root.
    FocalPolarRecord same{};
    same.rho[0][0] = same.rho[0][1] = 0.4;
    same.rho[1][0] = same.rho[1][1] = 0.6;
    for (int p = 0; p < 2; ++p)
        for (int m = 0; m < 2; ++m)
            same.dir[p][m][0] = 1;
    roots.clear();
    findFieldOfViewRoots(same, roots, 0.17453292519943295, 1.3962634015954636, 0.08726646259971647,
                         0.0017453292519943296);
    EXPECT_EQ(roots.size(), 14u);

    // A single crossing: the bisection stops within the tolerance of it.
    FocalPolarRecord cross{};
    cross.rho[0][0] = 0.3;
    cross.rho[0][1] = 0.6;
    cross.dir[0][0][0] = 1;
    cross.dir[0][1][1] = 1; // 90 degrees apart around the centre
    cross.rho[1][0] = 0.1;
    cross.rho[1][1] = 0.6;
    cross.dir[1][0][0] = 1;
    cross.dir[1][1][0] = -1; // opposite
    roots.clear();
    findFieldOfViewRoots(cross, roots, 0.17453292519943295, 1.3962634015954636, 0.08726646259971647,
                         0.0017453292519943296);
    for (double theta : roots)
        EXPECT_NEAR(fieldOfViewResidual(cross, theta), 0, 1e-3);
}

TEST(RotationFocalRansacTest, BudgetsByQualityAndLens)
{
    EXPECT_EQ(rotationFocalBudget(1, 0), 2000);
    EXPECT_EQ(rotationFocalBudget(2, 1), 4000);
    EXPECT_EQ(rotationFocalBudget(0, 1), 1000);
    EXPECT_EQ(rotationFocalBudget(0, 0), 500);
    EXPECT_EQ(rotationFocalBudget(5, 2), 500);
}

TEST(RotationFocalRansacTest, RecoversTheRotationOfUnknownFocalPairs)
{
    // Standard lenses of 28 to 70 mm (35 mm equivalent) on a 2000 x 1500 picture, whose half
    // diagonal is 1250 px: f = mm * 2500 / 43.27; a fisheye of 180 degrees.
    struct Case
    {
        const char* name;
        Camera truth;
        int lensKind;
        double yaw, pitch;
        double outliers;
    };
    const double mm = 2500 / 43.2666;
    const Case cases[] = {
        {"28 mm", pinholeCamera(2000, 1500, 28 * mm), 0, 0.3, 0.1, 0.3},
        {"50 mm", pinholeCamera(2000, 1500, 50 * mm), 0, 0.2, -0.05, 0.5},
        {"70 mm", pinholeCamera(2000, 1500, 70 * mm), 0, 0.12, 0.05, 0.3},
        {"fisheye", fisheyeCamera(2000, 180), 1, 0.6, 0.2, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions o;
        std::fill(o.baseline, o.baseline + 3, 0.0);
        o.yaw = c.yaw;
        o.pitch = c.pitch;
        o.outlierShare = c.outliers;
        Scene s = makeScene(c.truth, c.truth, o);
        scoreByTruth(s, 9);
        // The working cameras do not know the focal.
        Camera working = c.truth;
        working.f = c.lensKind == 1 ? 3.0 : 1000;
        working.updateGeometry(0);
        ZMatrix rotation;
        const std::vector<int> inliers = estimateRotationFocalRansac(
            nullptr, s.link, o.matches, rotation, 0, c.lensKind, working, working);
        ASSERT_EQ(rotation.rows, 3);
        // The rotation is the best two-match hypothesis's, not refitted, under a tolerance of
        // some 10 px: over seeds it lies 0.1 to 1.5 degrees (rarely 2) from the truth.
        EXPECT_LT(angleDegrees(rotation, s.rotation), 2.5);
        EXPECT_GE(recall(inliers, s.inlier), 0.9);
        EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));
        EXPECT_EQ(working.f, c.lensKind == 1 ? 3.0 : 1000); // the cameras are not changed
    }
}

TEST(RotationFocalRansacTest, NoMatchesLeaveTheRotationAlone)
{
    const Camera camera = pinholeCamera();
    ZMatrix rotation(3, 3);
    rotation.at(0, 0) = 7;
    EXPECT_TRUE(estimateRotationFocalRansac(nullptr, PanoLink(), 0, rotation, 0, 0, camera, camera)
                    .empty());
    EXPECT_EQ(rotation.at(0, 0), 7);
}

TEST(RotationFocalRansacTest, EqualInputsGiveEqualResultsAlsoFromManyThreads)
{
    std::vector<Scene> scenes;
    for (int i = 0; i < 8; ++i) {
        SceneOptions o;
        std::fill(o.baseline, o.baseline + 3, 0.0);
        o.matches = 150;
        o.seed = 30 + unsigned(i);
        o.yaw = 0.1 + 0.02 * i;
        scenes.push_back(makeScene(pinholeCamera(2000, 1500, 1600), pinholeCamera(2000, 1500, 1600), o));
        scoreByTruth(scenes.back(), unsigned(i));
    }
    const Camera working = pinholeCamera(2000, 1500, 1000);
    const auto run = [&](const Scene& s) {
        ZMatrix rotation(3, 3);
        std::vector<int> inliers =
            estimateRotationFocalRansac(nullptr, s.link, 150, rotation, 0, 0, working, working);
        std::vector<double> values(rotation.data, rotation.data + 9);
        return std::make_pair(inliers, values);
    };
    std::vector<std::pair<std::vector<int>, std::vector<double>>> single, parallel(scenes.size());
    for (const Scene& s : scenes)
        single.push_back(run(s));
    EXPECT_EQ(run(scenes[0]), single[0]);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = run(scenes[i]); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(parallel, single);
}
