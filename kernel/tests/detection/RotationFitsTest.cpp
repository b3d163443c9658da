// Rotation fits from matched points and ray pairs (Procrustes with the reflection guard, their
// residuals) and the geometry unit's auxiliary operations.

#include "kernel/tests/detection/TwoViewScene.h"

#include "detection/RotationFits.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>

using namespace twoview;

namespace {

// An equirectangular record of 3600 x 1800 pixels: the equator is row 900, longitude = 0.1 deg
// per pixel from the centre column.
Camera sphere()
{
    Camera c = equirectCamera(3600);
    c.f = 2 * M_PI;
    return c;
}

double equatorX(const Camera& c, double degrees)
{
    return c.cx + degrees / 180.0 * c.cx;
}

Eigen::Matrix3d toEigen(const ZMatrix& M)
{
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = M.at(r, c);
    return m;
}

} // namespace

TEST(RotationFitsTest, TwoPointResidualsFollowTheAngleMismatch)
{
    const Camera c = sphere();
    struct Case
    {
        double second; // degrees between the two matches in the second picture (30 in the first)
        double residual;
        double tolerance;
    };
    const Case cases[] = {
        {30, 0, 1e-9},
        {40, 0.0076, 0.0001}, // above the estimators' 0.005: not scored
        {38, 0.0049, 0.0001}, // below it: scored
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.second);
        const double x1[2] = {equatorX(c, 10), equatorX(c, 40)};
        const double y1[2] = {c.cy, c.cy};
        const double x2[2] = {equatorX(c, -20), equatorX(c, -20 + k.second)};
        const double y2[2] = {c.cy, c.cy};
        ZMatrix R;
        const float residual = fitRotationTwoPoints(x1, y1, x2, y2, c, c, R);
        EXPECT_NEAR(residual, k.residual, k.tolerance);
        EXPECT_NEAR(toEigen(R).determinant(), 1, 1e-12);
    }
}

TEST(RotationFitsTest, ExactRotationsAreRecovered)
{
    const ZMatrix truth = rotationFromRotationVector(0.1, -0.3, 0.2);
    const Eigen::Matrix3d T = toEigen(truth);
    const Camera c = pinholeCamera(2000, 1500, 1400);
    Camera wide = c;
    wide.f = 1.5; // the field of view that idealImageToRay reads
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> px(200, 1800), py(200, 1300);

    // Two matches in both fits; then many.
    std::vector<RayPair> pairs;
    std::vector<double> x1, y1;
    for (int i = 0; i < 20; ++i) {
        x1.push_back(px(rng));
        y1.push_back(py(rng));
        RayPair p;
        wide.idealImageToRay(x1.back(), y1.back(), p.u1[0], p.u1[1], p.u1[2]);
        const Eigen::Vector3d v = T * Eigen::Vector3d(p.u1[0], p.u1[1], p.u1[2]);
        for (int k = 0; k < 3; ++k)
            p.u2[k] = v(k);
        pairs.push_back(p);
    }
    Eigen::Matrix3d R;
    EXPECT_LT(fitRotationTwoRayPairs(pairs[0], pairs[1], R), 1e-6f);
    EXPECT_LT((R - T).norm(), 1e-9);

    // Image points of the second picture: the rotated rays seen by an equirectangular record.
    const Camera s = sphere();
    std::vector<double> x2, y2;
    for (const RayPair& p : pairs) {
        // Inverse of the equirectangular ideal ray: phi from z, longitude from x and y.
        const double phi = std::acos(p.u2[2]);
        const double lon = std::atan2(p.u2[1], p.u2[0]);
        x2.push_back(s.cx + s.offset_x + lon * s.cx / M_PI);
        y2.push_back(s.cy + s.offset_y + (M_PI / 2 - phi) * s.cy / (M_PI / 2));
    }
    ZMatrix fitted;
    EXPECT_LT(fitRotationTwoPoints(x1.data(), y1.data(), x2.data(), y2.data(), wide, s, fitted),
              1e-6f);
    EXPECT_LT((toEigen(fitted) - T).norm(), 1e-9);
    fitRotationPoints(x1.data(), y1.data(), x2.data(), y2.data(), wide, s, fitted, 20);
    EXPECT_LT((toEigen(fitted) - T).norm(), 1e-9);

    // The refit gathers the listed matches of a link.
    PanoLink link(20);
    for (int i = 0; i < 20; ++i) {
        link.points1.at(0, i) = y1[std::size_t(i)];
        link.points1.at(1, i) = x1[std::size_t(i)];
        link.points2.at(0, i) = y2[std::size_t(i)];
        link.points2.at(1, i) = x2[std::size_t(i)];
    }
    ZMatrix refit;
    refitRotationFromInliers(nullptr, link, {19, 3, 7, 11}, wide, s, refit, 4);
    EXPECT_LT((toEigen(refit) - T).norm(), 1e-9);
    rotationFromMatches(x1.data(), y1.data(), x2.data(), y2.data(), wide, s, refit, 20);
    EXPECT_LT((toEigen(refit) - T).norm(), 1e-6);
    rotationFromTwoMatches(wide, s, refit, x1[0], x1[1], y1[0], y1[1], x2[0], x2[1], y2[0], y2[1]);
    EXPECT_LT((toEigen(refit) - T).norm(), 1e-6);
}

TEST(RotationFitsTest, ReflectionsAndEmptySetsStayProperRotations)
{
    // Mirror images: the second picture's points are the first's mirrored left to right.
    const Camera c = pinholeCamera(2000, 1500, 1400);
    Camera w = c;
    w.f = 1.2;
    const double x1[4] = {300, 1700, 900, 1200}, y1[4] = {200, 400, 1300, 700};
    double x2[4], y2[4];
    for (int i = 0; i < 4; ++i) {
        x2[i] = 2 * c.cx - x1[i];
        y2[i] = y1[i];
    }
    ZMatrix R;
    fitRotationPoints(x1, y1, x2, y2, w, w, R, 4);
    EXPECT_NEAR(toEigen(R).determinant(), 1, 1e-12);

    fitRotationPoints(nullptr, nullptr, nullptr, nullptr, w, w, R, 0);
    EXPECT_EQ(toEigen(R), Eigen::Matrix3d::Identity());
    EXPECT_EQ(procrustesRotation(Eigen::Matrix3d::Zero()), Eigen::Matrix3d::Identity());
}

TEST(RotationFitsTest, AuxiliaryOperations)
{
    // A bilinear relation p1^T M0 p2 = 0 recovered up to scale and sign.
    Eigen::Matrix3d M0;
    M0 << 0.2, -1.0, 0.3, 0.8, 0.1, -0.5, -0.4, 0.6, 0.05;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-50, 50);
    std::vector<double> x1, y1, x2, y2;
    for (int i = 0; i < 12; ++i) {
        const Eigen::Vector3d p1(u(rng), u(rng), 1);
        const Eigen::Vector3d l = M0.transpose() * p1; // p2 lies on l
        const double x = u(rng);
        x1.push_back(p1(0));
        y1.push_back(p1(1));
        x2.push_back(x);
        y2.push_back(-(l(0) * x + l(2)) / l(1));
    }
    ZMatrix M;
    bilinearConstraintFit(x1.data(), y1.data(), x2.data(), y2.data(), M, 12);
    Eigen::Matrix3d found = toEigen(M).normalized();
    const Eigen::Matrix3d truth = M0.normalized();
    EXPECT_LT(std::min((found - truth).norm(), (found + truth).norm()), 1e-9);

    Camera c = pinholeCamera(2000, 1500, 1400);
    c.offset_x = 12;
    c.offset_y = -7;
    c.f = 1.0;
    ZMatrix I(3, 3);
    I.setIdentity();
    double x = 0, y = 0;
    projectToStandardLens(c, I, x, y, 0, 0, 1);
    EXPECT_EQ(x, 1012);
    EXPECT_EQ(y, 743);
    projectToStandardLens(c, I, x, y, std::tan(0.5), 0, 1);
    EXPECT_NEAR(x, 1012 + 1000, 1e-9);

    const double a[3] = {1, 2, 3}, b[3] = {-1, -1, -1};
    double ma, mb, va, vb;
    meanAndVariance(a, b, 3, ma, mb, va, vb);
    EXPECT_EQ(ma, 2);
    EXPECT_EQ(mb, -1);
    EXPECT_NEAR(va, 2.0 / 3.0, 1e-15);
    EXPECT_EQ(vb, 0);
}

// A pure turn of a few degrees or less seen through 400 matched rays: most turn with the world
// (with a little noise and some mismatches), a quarter stay where they are (a lens's rim, a
// fixed overlay). The robust fit recovers the world's turn and leaves the still rays out; a
// plain least-squares fit over all of them is pulled towards no turn.
TEST(RotationFitsTest, RobustRotationOfRaysSetsStillPointsAside)
{
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 2e-4);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const double degrees : {0.5, 1.2, 2.5, 10.0}) {
        SCOPED_TRACE(degrees);
        const Eigen::Vector3d axis = Eigen::Vector3d(0.2, 1.0, -0.3).normalized();
        const Eigen::Matrix3d truth = Eigen::AngleAxisd(degrees * M_PI / 180.0, axis).toRotationMatrix();
        const int n = 400;
        ZMatrix X1(n, 3), X2(n, 3);
        for (int k = 0; k < n; ++k) {
            Eigen::Vector3d u(unit(generator), unit(generator), 0.3 + std::fabs(unit(generator)));
            u.normalize();
            Eigen::Vector3d v;
            if (k % 4 == 0)
                v = u;   // still
            else if (k % 25 == 1)
                v = Eigen::Vector3d(unit(generator), unit(generator), 1.0).normalized();   // mismatch
            else
                v = (truth * u + Eigen::Vector3d(noise(generator), noise(generator), noise(generator))).normalized();
            for (int c = 0; c < 3; ++c) {
                X1.at(k, c) = u(c);
                X2.at(k, c) = v(c);
            }
        }
        std::vector<int> inliers;
        const ZMatrix R = robustRotationOfRays(X1, X2, 0.0175, inliers);
        Eigen::Matrix3d E;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                E(r, c) = R.at(r, c);
        const Eigen::AngleAxisd found(E);
        EXPECT_NEAR(found.angle() * 180.0 / M_PI, degrees, 0.005 * degrees);
        EXPECT_GT(std::fabs(found.axis().dot(axis)), std::cos(0.2 * M_PI / 180.0));
        // Still rays next to the axis hardly move under the turn and may stay; any other is out.
        int still = 0;
        for (int k : inliers) {
            const Eigen::Vector3d u(X1.at(k, 0), X1.at(k, 1), X1.at(k, 2));
            still += k % 4 == 0 && (truth * u - u).norm() > 2e-3 ? 1 : 0;
        }
        EXPECT_EQ(still, 0);
        EXPECT_GE(inliers.size(), std::size_t(n * 0.7));
    }
    // Fewer than two pairs: no rotation.
    std::vector<int> inliers{3};
    const ZMatrix R = robustRotationOfRays(ZMatrix(1, 3), ZMatrix(1, 3), 0.0175, inliers);
    EXPECT_TRUE(inliers.empty());
    EXPECT_EQ(R.at(0, 0), 0.0);
}
