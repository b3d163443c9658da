// The epipolar model: estimation of the rotation and inliers of generated two-camera scenes, the
// linear solve, projection and decomposition of essential matrices, the inlier rules, the
// least-squares refinement, and determinism under concurrent calls.

#include "kernel/tests/detection/TwoViewScene.h"

#include "detection/EpipolarModel.h"
#include "detection/TwoViewRefinement.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace twoview;

namespace {

Eigen::Matrix3d toEigen(const ZMatrix& M)
{
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = M.at(r, c);
    return m;
}

ZMatrix skew(const double t[3])
{
    ZMatrix S(3, 3);
    S.at(0, 1) = -t[2];
    S.at(0, 2) = t[1];
    S.at(1, 0) = t[2];
    S.at(1, 2) = -t[0];
    S.at(2, 0) = -t[1];
    S.at(2, 1) = t[0];
    return S;
}

// The essential matrix of a scene without noise: [t]x R with t = -R * centre2.
ZMatrix trueEssential(const ZMatrix& R, const double centre[3])
{
    double t[3];
    for (int r = 0; r < 3; ++r)
        t[r] = -(R.at(r, 0) * centre[0] + R.at(r, 1) * centre[1] + R.at(r, 2) * centre[2]);
    return skew(t) * R;
}

// Rotation angle in degrees of A * B^T (from both its sine and cosine, accurate near 0 and 180).
double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    const Eigen::Matrix3d D = toEigen(A) * toEigen(B).transpose();
    const Eigen::Vector3d axis(D(2, 1) - D(1, 2), D(0, 2) - D(2, 0), D(1, 0) - D(0, 1));
    return std::atan2(0.5 * axis.norm(), (D.trace() - 1) / 2) * 180 / M_PI;
}

struct Quality
{
    double precision, recall;
};

Quality quality(const std::vector<int>& found, const std::vector<bool>& truth)
{
    int truePositives = 0;
    for (int k : found)
        truePositives += truth[std::size_t(k)];
    const int relevant = static_cast<int>(std::count(truth.begin(), truth.end(), true));
    return {found.empty() ? 0.0 : double(truePositives) / double(found.size()),
            double(truePositives) / double(relevant)};
}

} // namespace

TEST(EpipolarModelTest, RecoversRotationAndInliersOfGeneratedScenes)
{
    // 300 matches, 0.5 px noise, 30 % of the second points replaced by random pixels.
    //
    // The inlier band (2e-4 on the error, about 1.1 degrees off the epipolar plane) is wide for a
    // pinhole picture (some 28 px at this focal), so a few random matches fall into it; the
    // refinement fits the squares of the errors without a robust loss, and those few pull a
    // pinhole's rotation by up to a degree. Without outliers the same scenes come within 0.05
    // degrees. The wide lenses spread the same band over a larger view and keep within 0.5.
    struct Case
    {
        const char* name;
        Camera camera1, camera2;
        double baseline[3];
        double outlierShare;
        double maxDegrees;
        double minPrecision;
    };
    const Case cases[] = {
        {"pinhole", pinholeCamera(), pinholeCamera(), {0.1, 1.0, 0.2}, 0.3, 1.0, 0.95},
        {"pinhole, no outliers", pinholeCamera(), pinholeCamera(), {0.1, 1.0, 0.2}, 0, 0.1, 1},
        {"fisheye", fisheyeCamera(), fisheyeCamera(), {0.1, 1.0, 0.2}, 0.3, 0.5, 0.95},
        {"equirectangular", equirectCamera(), equirectCamera(), {0.3, 1.0, -0.2}, 0.3, 0.5, 0.95},
        {"pinhole to fisheye", pinholeCamera(), fisheyeCamera(2000, 150), {0.0, 0.6, 0.3}, 0.3,
         0.5, 0.95},
        {"pure rotation", pinholeCamera(), pinholeCamera(), {0, 0, 0}, 0.3, 1.0, 0.9},
        {"pure rotation, no outliers", pinholeCamera(), pinholeCamera(), {0, 0, 0}, 0, 0.1, 1},
        {"pure rotation, fisheye", fisheyeCamera(), fisheyeCamera(), {0, 0, 0}, 0.3, 0.5, 0.95},
        {"pure rotation, equirectangular", equirectCamera(), equirectCamera(), {0, 0, 0}, 0.3, 0.5,
         0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions o;
        std::copy(c.baseline, c.baseline + 3, o.baseline);
        o.outlierShare = c.outlierShare;
        const Scene s = makeScene(c.camera1, c.camera2, o);
        ZMatrix rotation;
        int count = -1;
        const std::vector<int> inliers =
            estimateEpipolarModel(s.link, o.matches, s.camera1, s.camera2, rotation, count);
        ASSERT_EQ(rotation.rows, 3);
        ASSERT_EQ(rotation.cols, 3);
        EXPECT_LT(angleDegrees(rotation, s.rotation), c.maxDegrees);
        const Quality q = quality(inliers, s.inlier);
        EXPECT_GE(q.precision, c.minPrecision);
        EXPECT_GE(q.recall, 0.95);
        EXPECT_GT(count, 0);
        EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));
    }
}

TEST(EpipolarModelTest, BothCamerasMayBeOneRecord)
{
    const Camera camera = pinholeCamera();
    SceneOptions o;
    o.seed = 11;
    const Scene s = makeScene(camera, camera, o);
    ZMatrix separate, shared;
    int countSeparate = 0, countShared = 0;
    const std::vector<int> a =
        estimateEpipolarModel(s.link, o.matches, s.camera1, s.camera2, separate, countSeparate);
    const std::vector<int> b =
        estimateEpipolarModel(s.link, o.matches, camera, camera, shared, countShared);
    EXPECT_EQ(a, b);
    EXPECT_EQ(countSeparate, countShared);
    EXPECT_LT(angleDegrees(shared, s.rotation), 1.0);
}

TEST(EpipolarModelTest, NineExactCorrespondencesGiveAnExactEssentialMatrix)
{
    SceneOptions o;
    o.matches = 9;
    o.outlierShare = 0;
    o.noise = 0;
    const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
    ZMatrix X1, X2;
    epipolarRays(s.link, 9, s.camera1, s.camera2, X1, X2);
    const ZMatrix linear = essentialMatrixFromPoints(X1, X2);
    const ZMatrix E = projectToEssential(linear);

    const Eigen::Vector3d sv = Eigen::JacobiSVD<Eigen::Matrix3d>(toEigen(E)).singularValues();
    EXPECT_NEAR(sv(0), sv(1), 1e-12);
    EXPECT_NEAR(sv(2), 0, 1e-12);
    // The linear solve has unit norm; the projection keeps its scale.
    EXPECT_NEAR(toEigen(linear).norm(), 1, 1e-12);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(epipolarError(E, X1.at(k, 0), X1.at(k, 1), X1.at(k, 2), X2.at(k, 0),
                                  X2.at(k, 1), X2.at(k, 2)),
                    0, 1e-20);
    // It is the scene's own matrix, up to scale and sign.
    Eigen::Matrix3d truth = toEigen(trueEssential(s.rotation, o.baseline));
    truth /= truth.norm();
    Eigen::Matrix3d found = toEigen(E) / toEigen(E).norm();
    EXPECT_LT(std::min((found - truth).norm(), (found + truth).norm()), 1e-6);
}

TEST(EpipolarModelTest, LinearSolveBelowNineRowsIsTheZeroMatrix)
{
    ZMatrix X1(8, 3), X2(8, 3);
    for (int k = 0; k < 8; ++k) {
        X1.at(k, 2) = 1;
        X2.at(k, 2) = 1;
    }
    testing::internal::CaptureStdout();
    const ZMatrix E = essentialMatrixFromPoints(X1, X2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Not enough points to compute essential matrix");
    ASSERT_EQ(E.rows, 3);
    ASSERT_EQ(E.cols, 3);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(E.item(k), 0.0);
}

TEST(EpipolarModelTest, DecompositionGivesTheFourPosesInOrder)
{
    const ZMatrix R = rotationFromYawPitchRoll(0.4, -0.2, 0.1);
    const double centre[3] = {0.3, -1.0, 0.5};
    const ZMatrix E = trueEssential(R, centre) * 2.5;
    std::vector<ZMatrix> rotations(7), translations(1);
    decomposeEssential(E, rotations, translations);
    ASSERT_EQ(rotations.size(), 4u);
    ASSERT_EQ(translations.size(), 4u);
    for (int j = 0; j < 4; ++j) {
        const Eigen::Matrix3d Rj = toEigen(rotations[std::size_t(j)]);
        EXPECT_NEAR(Rj.determinant(), 1, 1e-12);
        EXPECT_LT((Rj * Rj.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rotations[1].item(i), rotations[0].item(i));
        EXPECT_EQ(rotations[3].item(i), rotations[2].item(i));
    }
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(translations[1].at(r, 0), -translations[0].at(r, 0));
        EXPECT_EQ(translations[2].at(r, 0), translations[0].at(r, 0));
        EXPECT_EQ(translations[3].at(r, 0), -translations[0].at(r, 0));
    }
    // One of the two rotations is the truth, the other its twist by a half turn about t.
    const double a1 = angleDegrees(rotations[0], R);
    const double a2 = angleDegrees(rotations[2], R);
    EXPECT_LT(std::min(a1, a2), 1e-6);
    EXPECT_NEAR(angleDegrees(rotations[0], rotations[2]), 180, 1e-6);
    // t is the baseline direction, up to sign.
    Eigen::Vector3d t(translations[0].at(0, 0), translations[0].at(1, 0), translations[0].at(2, 0));
    Eigen::Vector3d truth = -toEigen(R) * Eigen::Vector3d(centre[0], centre[1], centre[2]);
    EXPECT_NEAR(std::abs(t.dot(truth.normalized())), 1, 1e-12);
}

TEST(EpipolarModelTest, PoseChoiceTiesGoToTheLowerIndex)
{
    struct Case
    {
        double sums[4];
        int expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0},     // nothing explained: R1
        {{2, 2, 2, 2}, 0},     // equal sums of R1 and R2: R1
        {{3, 2, 2, 3}, 1},
        {{3, 3, 2, 1}, 3},
        {{1, 2, 0.5, 0.5}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseEssentialPose(c.sums), c.expected);
}

TEST(EpipolarModelTest, ErrorAtTheThresholdIsCountedButNotRefined)
{
    SceneOptions o;
    o.matches = 40;
    o.outlierShare = 0;
    o.noise = 2;
    const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
    ZMatrix X1, X2;
    epipolarRays(s.link, o.matches, s.camera1, s.camera2, X1, X2);
    const ZMatrix E = trueEssential(s.rotation, o.baseline);
    std::vector<double> errors;
    for (int k = 0; k < o.matches; ++k)
        errors.push_back(epipolarError(E, X1.at(k, 0), X1.at(k, 1), X1.at(k, 2), X2.at(k, 0),
                                       X2.at(k, 1), X2.at(k, 2)));
    const double smallest = *std::min_element(errors.begin(), errors.end());
    ASSERT_GT(smallest, 0);

    EXPECT_EQ(countEpipolarInliers(X1, X2, E, smallest), 1);
    ZMatrix in1, in2;
    testing::internal::CaptureStdout();
    selectEpipolarInliers(X1, X2, E, smallest, in1, in2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "inliers: 1/40\n");
    ASSERT_EQ(in1.rows, 1);
    const int k = int(std::min_element(errors.begin(), errors.end()) - errors.begin());
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(in1.at(0, c), X1.at(k, c));
        EXPECT_EQ(in2.at(0, c), X2.at(k, c));
    }

    // The refinement takes only errors strictly below its threshold: none here.
    ZMatrix refined = E;
    refineTwoViewCeres(refined, X1, X2, smallest);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(refined.item(i), E.item(i));
}

TEST(EpipolarModelTest, RefinementLeavesAlonePerfectFitsAndMatricesThatExplainNothing)
{
    SceneOptions o;
    o.matches = 50;
    o.outlierShare = 0;
    o.noise = 0;
    const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
    ZMatrix X1, X2;
    epipolarRays(s.link, o.matches, s.camera1, s.camera2, X1, X2);
    const ZMatrix E = trueEssential(s.rotation, o.baseline);

    // All residuals 0: the solver has nothing to improve.
    ZMatrix exact = E;
    refineTwoViewCeres(exact, X1, X2, kEpipolarThreshold);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(exact.item(i), E.item(i), 1e-12);

    // A matrix that explains no match, and the zero matrix (every error undefined).
    const ZMatrix wrong = trueEssential(rotationFromYawPitchRoll(2.0, 1.0, -1.2), o.baseline);
    ASSERT_EQ(countEpipolarInliers(X1, X2, wrong, 1e-9), 0);
    ZMatrix untouched = wrong;
    refineTwoViewCeres(untouched, X1, X2, 1e-9);
    ZMatrix zero(3, 3);
    refineTwoViewCeres(zero, X1, X2, kEpipolarThreshold);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(untouched.item(i), wrong.item(i));
        EXPECT_EQ(zero.item(i), 0.0);
    }
}

TEST(EpipolarModelTest, RefinementImprovesANoisyFitAndIgnoresTheScale)
{
    SceneOptions o;
    o.matches = 200;
    o.outlierShare = 0.3;
    o.noise = 0.5;
    const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
    ZMatrix X1, X2;
    epipolarRays(s.link, o.matches, s.camera1, s.camera2, X1, X2);
    // A start a little off the truth.
    const ZMatrix start = trueEssential(rotationFromYawPitchRoll(0.004, 0.002, 0) * s.rotation,
                                        o.baseline);
    const ZMatrix scaled = start * -7.5;
    EXPECT_EQ(countEpipolarInliers(X1, X2, start, kEpipolarThreshold),
              countEpipolarInliers(X1, X2, scaled, kEpipolarThreshold));

    const auto inlierCost = [&](const ZMatrix& E) {
        double sum = 0;
        for (int k = 0; k < o.matches; ++k)
            if (s.inlier[std::size_t(k)]) {
                const double e = epipolarError(E, X1.at(k, 0), X1.at(k, 1), X1.at(k, 2),
                                               X2.at(k, 0), X2.at(k, 1), X2.at(k, 2));
                sum += e * e;
            }
        return sum;
    };
    ZMatrix a = start, b = scaled;
    a = projectToEssential(refineTwoViewCeres(a, X1, X2, kEpipolarThreshold));
    b = projectToEssential(refineTwoViewCeres(b, X1, X2, kEpipolarThreshold));
    EXPECT_LT(inlierCost(a), 0.5 * inlierCost(start));
    EXPECT_LT(inlierCost(b), 0.5 * inlierCost(start));
    // The same matches were selected, so both reach nearly the same model up to scale (the
    // solver's path, and so where it stops, follows the scale).
    Eigen::Matrix3d ea = toEigen(a) / toEigen(a).norm();
    Eigen::Matrix3d eb = toEigen(b) / toEigen(b).norm();
    EXPECT_LT(std::min((ea - eb).norm(), (ea + eb).norm()), 1e-2);
}

TEST(EpipolarModelTest, DegenerateInputsComplete)
{
    // One match: every draw takes it.
    SceneOptions o;
    o.matches = 1;
    o.outlierShare = 0;
    const Scene s = makeScene(pinholeCamera(), pinholeCamera(), o);
    ZMatrix rotation;
    int count = -1;
    const std::vector<int> inliers =
        estimateEpipolarModel(s.link, 1, s.camera1, s.camera2, rotation, count);
    EXPECT_EQ(rotation.rows, 3);
    EXPECT_EQ(rotation.cols, 3);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 1);
    EXPECT_LE(inliers.size(), 1u);

    // No match at all (or more asked than the link holds).
    ZMatrix none;
    count = -1;
    EXPECT_TRUE(estimateEpipolarModel(PanoLink(), 0, s.camera1, s.camera2, none, count).empty());
    EXPECT_EQ(count, 0);
    ASSERT_EQ(none.rows, 3);
    EXPECT_EQ(none.item(0), 0.0);
    EXPECT_EQ(estimateEpipolarModel(s.link, 50, s.camera1, s.camera2, none, count).size(),
              inliers.size());

    // Only the first n columns are read.
    SceneOptions big;
    const Scene t = makeScene(pinholeCamera(), pinholeCamera(), big);
    const std::vector<int> few = estimateEpipolarModel(t.link, 5, t.camera1, t.camera2, rotation, count);
    EXPECT_LE(count, 5);
    for (int k : few)
        EXPECT_LT(k, 5);
}

TEST(EpipolarModelTest, EqualInputsGiveEqualResultsAlsoFromManyThreads)
{
    struct Result
    {
        std::vector<int> inliers;
        std::vector<double> rotation;
        int count = 0;
        bool operator==(const Result& o) const
        {
            return inliers == o.inliers && rotation == o.rotation && count == o.count;
        }
    };
    std::vector<Scene> scenes;
    for (int i = 0; i < 8; ++i) {
        SceneOptions o;
        o.matches = 120;
        o.seed = 100 + unsigned(i);
        o.yaw = 0.05 * i;
        scenes.push_back(makeScene(i % 2 ? fisheyeCamera() : pinholeCamera(),
                                   i % 2 ? fisheyeCamera() : pinholeCamera(), o));
    }
    const auto run = [](const Scene& s) {
        Result r;
        ZMatrix rotation;
        r.inliers = estimateEpipolarModel(s.link, s.link.pointCount(), s.camera1, s.camera2,
                                          rotation, r.count);
        r.rotation.assign(rotation.data, rotation.data + 9);
        return r;
    };
    std::vector<Result> single;
    for (const Scene& s : scenes)
        single.push_back(run(s));
    EXPECT_TRUE(run(scenes[0]) == single[0]);

    std::vector<Result> parallel(scenes.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = run(scenes[i]); });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < scenes.size(); ++i)
        EXPECT_TRUE(parallel[i] == single[i]) << "scene " << i;
}

TEST(EpipolarModelTest, RefinementPassesThatLoseTheFitAreDropped)
{
    // A camera turning about its centre, pictures with a little barrel distortion that the
    // cameras given to the estimator do not model. The free nine-entry fit drifts to a matrix far
    // from the essential ones, whose projection would explain almost no match; such passes are
    // dropped and the hypothesis stands.
    for (unsigned seed = 2; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        SceneOptions o;
        o.seed = seed;
        o.outlierShare = 0;
        std::fill(o.baseline, o.baseline + 3, 0.0);
        Camera distorted = pinholeCamera(1024, 683, 1170);
        distorted.k1 = -0.05;
        distorted.updateGeometry(0);
        Scene s = makeScene(distorted, distorted, o);
        s.camera1 = pinholeCamera(1024, 683, 1170);
        s.camera2 = s.camera1;

        ZMatrix X1, X2;
        epipolarRays(s.link, o.matches, s.camera1, s.camera2, X1, X2);
        ZMatrix rotation;
        int count = 0;
        const std::vector<int> inliers =
            estimateEpipolarModel(s.link, o.matches, s.camera1, s.camera2, rotation, count);
        EXPECT_EQ(count, o.matches);
        EXPECT_GE(inliers.size(), 0.95 * o.matches);
        // The unmodelled distortion bends the rays by up to a degree or two.
        EXPECT_LT(angleDegrees(rotation, s.rotation), 2.5);
    }
}
