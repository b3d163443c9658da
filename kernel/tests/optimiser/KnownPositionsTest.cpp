// Alignment on known camera positions: linked groups, the mean rotation onto the positions, the
// per-group rotation fit, yaw recentring, shooting-grid placement and link cleaning.

#include "optimiser/GridRotation.h"
#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"
#include "ZRotation.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Each test builds cameras from chosen rotations, runs one optimiser step on them and judges the
// result by the angle between rotations, not by matrix entries. Helpers take degrees, while known
// positions travel as a flat list of radians: yaw, pitch, roll for camera 0, then camera 1 and so
// on. The fixture ties an optimiser to its panorama and collects its log, so the tests can also
// tell from the logged lines which branch ran. Link counts are set by hand, with no control points
// behind them.
constexpr double kDeg = M_PI / 180.0;

Camera cameraAt(const ZMatrix& rotation, int model = LensModel_standard, double f = 500.0)
{
    Camera c;
    c.model = model;
    c.cx = 500;
    c.cy = 400;
    c.radius = 640;
    c.f = f;
    c.doKX = false;
    c.rotation = rotation;
    c.updateGeometry(0);
    return c;
}

ZMatrix ypr(double yawDeg, double pitchDeg, double rollDeg)
{
    return rotationFromYawPitchRoll(yawDeg * kDeg, pitchDeg * kDeg, rollDeg * kDeg);
}

// The trace of a rotation by t is 1 + 2 cos t, which gives the angle. Rounding can push the cosine
// just past 1, where acos returns NaN, hence the clamp. The smallest step below 1 already gives
// about 8.5e-7 degrees, so a bound such as 1e-12 passes only when the cosine rounds to 1 or more.
double angleDeg(const ZMatrix& A, const ZMatrix& B)
{
    const ZMatrix D = ZMatrix::transposed(A) * B;
    const double c = std::max(-1.0, std::min(1.0, (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1.0) / 2.0));
    return std::acos(c) / kDeg;
}

// Narrowing to float costs up to about 1e-7 rad, or 7e-6 degrees, near a half turn, so comparisons
// through such a list need a looser bound such as 1e-4.
void pushAngles(std::vector<float>& list, const ZMatrix& R)
{
    double y, p, r;
    yawPitchRollFromRotation(R, y, p, r);
    list.push_back(float(y));
    list.push_back(float(p));
    list.push_back(float(r));
}

// The optimiser receives a pointer to pano, so pano must stay declared before it: it is then built
// first and destroyed last.
struct Optimiser
{
    PanoDef pano{0};
    OptimizePanorama o{&pano};
    QStringList lines;

    Optimiser()
    {
        // A connection to a lambda without a context object runs directly inside the emitting
        // call, so lines is complete when an optimiser method returns. The lambda holds this, so
        // the fixture must not be copied or moved.
        QObject::connect(o.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
    }
    // Stores the count under both orders of the pair and leaves the links table alone. Tests that
    // need a one-sided count insert it themselves.
    void link(int a, int b, int count)
    {
        o.linkPointCounts.insert(a, b, count);
        o.linkPointCounts.insert(b, a, count);
    }
};

} // namespace

TEST(KnownPositions, LinkedGroupsLargestFirst)
{
    SpinLockedHash<int> counts;
    counts.insert(0, 1, 5);
    counts.insert(2, 3, 5);
    counts.insert(4, 3, 2); // one order only still joins
    // The call must replace this old content, not append to it.
    std::vector<std::vector<int>> groups = {{9, 9, 9}};
    // Picture 5 has no link and belongs to no group, so two groups come back, not three.
    OptimizePanorama::linkedGroups(counts, 6, groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(groups[1], (std::vector<int>{0, 1}));

    // Without its only link, picture 4 drops out. The two remaining pairs tie in size, so only the
    // sizes are checked, not which pair comes first.
    counts.remove(4, 3);
    OptimizePanorama::linkedGroups(counts, 6, groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[1].size(), 2u);
}

TEST(KnownPositions, MeanRotationOntoPositions)
{
    Optimiser t;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-170.0, 170.0);
    const ZMatrix M = ypr(20, -10, 35);
    QVector<Camera> cams, onPositions, turned;
    for (int k = 0; k < 6; ++k) {
        // Yaw spans 170 degrees either way, pitch 68 and roll 42.5. The order in which the three
        // draws are evaluated is up to the compiler, so the expectations must hold for any draw.
        const ZMatrix R = ypr(angle(rng), angle(rng) / 2.5, angle(rng) / 4);
        cams.append(cameraAt(R));
        onPositions.append(cameraAt(R));
        // With M on the right, transposed(R) * (R * M) is M for each camera whatever R is, so the
        // mean has one exact answer.
        turned.append(cameraAt(R * M));
    }
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &onPositions, nullptr), ypr(0, 0, 0)), 1e-4);
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &turned, nullptr), M), 1e-4);

    // Masked cameras and index lists choose which cameras are averaged.
    turned[0].rotation = cams[0].rotation * ypr(90, 0, 0);
    // True leaves a camera out. Camera 0 now disagrees with the rest, and the other five still
    // give exactly M.
    const std::vector<bool> mask = {true, false, false, false, false, false};
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &turned, &mask), M), 1e-4);
    std::vector<float> positions;
    for (const Camera& c : turned)
        pushAngles(positions, c.rotation);
    // An index list works the other way round from the mask: it names the cameras to use, here
    // only the one turned by 90 degrees.
    const std::vector<int> first = {0};
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &positions, nullptr, &first), ypr(90, 0, 0)),
              1e-4);
    // With every camera masked there is nothing to average, and the result is the identity.
    const std::vector<bool> all(6, true);
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &turned, &all), ypr(0, 0, 0)), 1e-12);

    // Stale positions (a picture added since) and out-of-range indices: identity, logged.
    positions.resize(positions.size() - 3);
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &positions, nullptr, nullptr), ypr(0, 0, 0)),
              1e-12);
    EXPECT_EQ(t.lines.filter(QStringLiteral("Grid rotation skipped: 15 known position values for 6 cameras")).size(), 1);
    QVector<Camera> shorter = turned;
    shorter.removeLast();
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &shorter, nullptr), ypr(0, 0, 0)), 1e-12);
    const std::vector<int> outside = {7, -1};
    // Brings the list back to 18 values, so the size check passes and only the indices 7 and -1
    // can cause the identity.
    pushAngles(positions, turned[5].rotation);
    EXPECT_LT(angleDeg(t.o.computeRotationBetweenTwoCameraGrid(&cams, &positions, nullptr, &outside), ypr(0, 0, 0)),
              1e-12);
}

TEST(KnownPositions, MeanRotationNearAHalfTurn)
{
    // About (1, -1, 0) the largest diagonal entry moves between x and y from camera to camera,
    // so the quaternions come out with both signs.
    Optimiser t;
    // The vector (s, -s, 0) has length pi, so scaling it by 179/180 makes M a turn of 179 degrees.
    const double s = std::sqrt(0.5) * M_PI;
    const ZMatrix M = rotationFromRotationVector(s * (179.0 / 180.0), -s * (179.0 / 180.0), 0.0);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.4 * kDeg);
    QVector<Camera> cams;
    std::vector<float> positions;
    for (int k = 0; k < 12; ++k) {
        const ZMatrix R = ypr(30.0 * k - 165, 10.0 * (k % 3) - 10, 0);
        cams.append(cameraAt(R));
        // The noise follows M, so each camera's own estimate is M times a small turn. At 0.4
        // degrees per axis some estimates can pass 180 degrees. Quaternions q and -q are the same
        // rotation, and summing them without aligning signs would cancel them out.
        pushAngles(positions, R * M * rotationFromRotationVector(noise(rng), noise(rng), noise(rng)));
    }
    const ZMatrix mean = t.o.computeRotationBetweenTwoCameraGrid(&cams, &positions, nullptr, nullptr);
    // Averaging 12 cameras cuts the noise to about 0.4 / sqrt(12) = 0.12 degrees per axis, well
    // inside the bound.
    EXPECT_LT(angleDeg(mean, M), 0.5);
}

TEST(KnownPositions, ResidualAnglesWrapByWholeTurns)
{
    // 3.5 lies beyond pi and becomes about -2.78; -7.0 becomes about -0.72; 1.0 is already in
    // range and stays as it is.
    EXPECT_DOUBLE_EQ(CostFunctor::wrap(3.5), 3.5 - 2 * M_PI);
    EXPECT_DOUBLE_EQ(CostFunctor::wrap(-7.0), -7.0 + 2 * M_PI);
    EXPECT_DOUBLE_EQ(CostFunctor::wrap(1.0), 1.0);

    // Zero at the camera's known position; the global rotation shows in the residual.
    const ZMatrix K = ypr(40, 10, 5);
    const CostFunctor f(K, K);
    const double zero[3] = {0, 0, 0}, ones[2] = {1, 1}, turn[3] = {0.1, 0, 0};
    double r[3];
    ASSERT_TRUE(f(zero, ones, zero, r));
    EXPECT_NEAR(std::fabs(r[0]) + std::fabs(r[1]) + std::fabs(r[2]), 0.0, 1e-12);
    // Only the first argument differs from the call before, so the 0.1 in r[0] comes from it
    // alone.
    ASSERT_TRUE(f(turn, ones, zero, r));
    EXPECT_NEAR(r[0], 0.1, 1e-9);
}

TEST(KnownPositions, RecentreYawRange)
{
    // The yaws 1.0, 1.5 and 2.0 move down by 1.5, which puts the middle of their range at zero,
    // while pitch and roll stay put. The first case is centred on 0.2 yet stays unchanged, so
    // being off centre does not by itself cause a shift. An empty list must be accepted.
    struct Case
    {
        std::vector<float> in, out;
    } cases[] = {
        {{0.1f, 0, 0, 0.2f, 0, 0, 0.3f, 0, 0}, {0.1f, 0, 0, 0.2f, 0, 0, 0.3f, 0, 0}},
        {{1.0f, 0.3f, 0.1f, 1.5f, 0, 0, 2.0f, 0, 0}, {-0.5f, 0.3f, 0.1f, 0, 0, 0, 0.5f, 0, 0}},
        {{}, {}},
    };
    for (Case& c : cases) {
        recentreYawRange(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(KnownPositions, GroupRotationsRecovered)
{
    Optimiser t;
    // Two groups of a 3 x 6 grid, each turned away from its known positions.
    const ZMatrix T[2] = {ypr(5, 0, 0), ypr(-8, 0, 0) * ypr(0, 3, 0)};
    QVector<Camera> cams;
    std::vector<float> known;
    std::vector<std::vector<int>> groups(2);
    for (int k = 0; k < 18; ++k) {
        // Column k / 3 sets the yaw from -150 to 150 in steps of 60, and k % 3 sets the pitch to
        // -35, 0 or 35. Group 0 therefore holds the first three columns and group 1 the last
        // three.
        const ZMatrix K = ypr(60.0 * (k / 3) - 150, 35.0 * (k % 3) - 35, 0);
        pushAngles(known, K);
        const int g = k < 9 ? 0 : 1;
        groups[size_t(g)].push_back(k);
        double y, p, r;
        yawPitchRollFromRotation(K, y, p, r);
        cams.append(cameraAt(rotationFromYawPitchRoll(y, p, r) * T[g]));
    }
    ZMatrix global;
    std::vector<ZMatrix> rotations;
    // Neither value is near 1, so the expected scales cannot be these inputs left untouched.
    double scales[2] = {0.3, 2.0};
    t.o.refineGridRotation(&cams, &known, groups, global, rotations, scales);
    ASSERT_EQ(rotations.size(), 2u);
    EXPECT_NEAR(scales[0], 1.0, 1e-6);
    EXPECT_NEAR(scales[1], 1.0, 1e-6);
    // A turn shared by all groups could sit in the global rotation or in the group rotations. Here
    // the group rotations must carry it all.
    EXPECT_LT(angleDeg(global, ypr(0, 0, 0)), 0.01);
    // Cameras stand at K * T, so the rotation that brings a group back to K is the inverse of T,
    // which for a rotation is its transpose.
    for (int g = 0; g < 2; ++g)
        EXPECT_LT(angleDeg(rotations[size_t(g)], ZMatrix::transposed(T[g])), 0.01) << g;

    // Positions not three per camera: identity everywhere, nothing read past the list.
    known.resize(known.size() - 3);
    // rotations still holds the fit from the first call, so the skipped call has to overwrite it
    // with one identity per group.
    t.o.refineGridRotation(&cams, &known, groups, global, rotations, scales);
    EXPECT_EQ(t.lines.filter(QStringLiteral("Grid refinement skipped: 51 known position values for 18 cameras")).size(), 1);
    ASSERT_EQ(rotations.size(), 2u);
    EXPECT_LT(angleDeg(rotations[1], ypr(0, 0, 0)), 1e-12);
}

TEST(KnownPositions, GridDetectionNeedsPairsBeyondNeighbours)
{
    Optimiser t;
    for (int k = 0; k < 6; ++k)
        t.o.cameras.append(cameraAt(ypr(30.0 * k, 0, 0)));
    for (int k = 0; k + 1 < 6; ++k)
        t.link(k, k + 1, 20);
    t.o.mlgGrid({0, 1, 2}, {0, 1, 2, 3, 4, 5});
    // Comparing the whole list shows that nothing follows the count of 3 references among 6
    // pictures. A detected grid would add a structure line, as in the next test.
    EXPECT_EQ(t.lines, QStringList{QStringLiteral("  MLG 3/6\n")});
}

TEST(KnownPositions, GridPlacesAnOrphanAcrossTheHalfTurn)
{
    // Two rows (both at pitch 0) of eight columns 45 degrees apart, column by column; picture
    // 15 (yaw 180) has no points, its nearest references 13 and 14 place it just either side
    // of the half turn.
    Optimiser t;
    const int N = 16;
    for (int k = 0; k < N; ++k) {
        double yaw = 45.0 * (k / 2 + 1) - 180.0;
        // Camera 13 at 134.7 plus one 45 degree step predicts 179.7 for picture 15, while camera
        // 14 in the same column sits at 180.2, which is -179.8. A plain average of 179.7 and
        // -179.8 would land near 0 instead of 180.
        if (k == 12 || k == 13)
            yaw -= 0.3;
        if (k == 14)
            yaw += 0.2;
        t.o.cameras.append(cameraAt(ypr(yaw, 0, 0)));
    }
    for (int k = 0; k < N; ++k) {
        // Step 1 joins the two pictures of a column and step 2 joins neighbouring columns within a
        // row. Picture 0 links to 1 and 2, picture 1 only to 3, and picture 14 wraps round to 0.
        for (int d : {1, 2}) {
            const int g = (k + d) % N;
            if (k == 15 || g == 15 || (d == 1 && k % 2 == 1 && g != 0))
                continue;
            t.link(k, g, 30);
        }
    }
    std::vector<int> references, all;
    for (int k = 0; k < N; ++k) {
        all.push_back(k);
        if (k != 15)
            references.push_back(k);
    }
    // This start is far from the expected place in both yaw and pitch, so the checks below pass
    // only if the picture is really moved.
    t.o.cameras[15].rotation = ypr(0, 40, 0);
    t.o.mlgGrid(references, all);
    ASSERT_GE(t.lines.size(), 4);
    EXPECT_EQ(t.lines[1], QStringLiteral("    Structure : 2 row x 8 col\n"));
    EXPECT_TRUE(t.lines[2].startsWith(QStringLiteral("    d(Yaw)   = 0.785")));
    double y, p, r;
    yawPitchRollFromRotation(t.o.cameras[15].rotation, y, p, r);
    // The yaw may come back near pi or near -pi. The remainder folds the difference into half a
    // turn either way, so both count as the same direction.
    EXPECT_LT(std::fabs(std::remainder(y - M_PI, 2 * M_PI)), 0.5 * kDeg) << y;
    EXPECT_LT(std::fabs(p), 0.5 * kDeg);
    // Linked pictures stay where they are.
    EXPECT_LT(angleDeg(t.o.cameras[12].rotation, ypr(134.7, 0, 0)), 1e-9);
}

TEST(KnownPositions, CleaningAgainstKnownPositions)
{
    // Standard pictures of half width 500 at focal 500: a field of view of 90 degrees.
    const double fov = M_PI / 2;
    struct Case
    {
        const char* name;
        double turnDeg; // picture 2 turned away from its known position about the yaw
        // countAB is stored under (0, 1) and countBA under (1, 0). In the one-way case only the
        // second exists, the logged count is 0 and the link goes.
        int countAB, countBA;
        double refFov;
        bool kept;
    } cases[] = {
        {"agreeing", 0.0, 10, 10, -1, true},
        {"four points", 0.0, 4, 4, -1, false},
        {"one way", 0.0, 0, 10, -1, false},
        {"far off", 50.0, 10, 10, -1, false},
        {"within", 40.0, 10, 10, -1, true},
    };
    for (const Case& c : cases) {
        Optimiser t;
        QVector<Camera> cams = {cameraAt(ypr(0, 0, 0)), cameraAt(ypr(c.turnDeg, 0, 0))};
        // All zeros put both pictures at the same known rotation, so turnDeg is the whole
        // discrepancy: 40 of 90 degrees is 44 percent and is kept, 50 is 56 percent and is
        // dropped.
        const std::vector<float> known(6, 0.0f);
        if (c.countAB)
            t.o.linkPointCounts.insert(0, 1, c.countAB);
        t.o.linkPointCounts.insert(1, 0, c.countBA);
        t.o.links.findOrInsert(1, 0) = PanoLink(c.countBA);
        t.o.cleanLinksWithKnownPositions(cams, known, t.o.links, t.o.linkPointCounts, {0, 1}, c.refFov);
        ASSERT_EQ(t.lines.size(), 2) << c.name;
        EXPECT_EQ(t.lines[0], QStringLiteral("  CleanLinks with respect to known positions\n"));
        const QString percent = QString::number(c.turnDeg * kDeg * 100 / fov, 'g', QLocale::FloatingPointShortest);
        EXPECT_TRUE(t.lines[1].startsWith(c.kept ? QStringLiteral("    Keep      ( 1, 2 ) : distance_to_grid=")
                                                 : QStringLiteral("    CleanLink ( 1, 2 ) : distance_to_grid=")))
            << c.name;
        // QString::arg does not collapse a doubled percent sign, so the logged line really
        // contains two.
        EXPECT_TRUE(t.lines[1].endsWith(QStringLiteral("%% fov  nb_ctrl_points=%1\n").arg(c.countAB))) << c.name;
        EXPECT_EQ(t.o.linkPointCounts.contains(0, 1) || t.o.linkPointCounts.contains(1, 0), c.kept) << c.name;
        // Dropping a link treats the tables differently: the counts disappear in both orders,
        // while links keeps an entry without points, even under (0, 1), which this test did not
        // fill.
        if (!c.kept) {
            EXPECT_EQ(t.o.links.value(0, 1).pointCount(), 0);
            EXPECT_EQ(t.o.links.value(1, 0).pointCount(), 0);
            EXPECT_TRUE(t.o.links.contains(0, 1));
        }
        if (c.turnDeg == 0.0)
            EXPECT_EQ(t.lines[1], QStringLiteral("    %1 ( 1, 2 ) : distance_to_grid=0%% fov  nb_ctrl_points=%2\n")
                                      .arg(QLatin1String(c.kept ? "Keep     " : "CleanLink"))
                                      .arg(c.countAB));
        else
            EXPECT_NE(t.lines[1].indexOf(percent.left(6)), -1) << t.lines[1].toStdString();
    }
}

TEST(KnownPositions, CleaningToleranceBoundaryAndScaledPositions)
{
    // A fisheye whose field of view is its f: the tolerance sits exactly on the discrepancy.
    const ZMatrix B = ypr(30, 0, 0);
    const double d = pairRotationDiscrepancy(ypr(0, 0, 0), B, ypr(0, 0, 0), ypr(0, 0, 0), 1.0, -1);
    // Division may round either way. The first loop steps down until the product falls below d,
    // the second steps up until it reaches d again, leaving f as the smallest double whose
    // tolerance covers d.
    double f = d / 0.49;
    while (0.49 * f >= d)
        f = std::nextafter(f, 0.0);
    while (0.49 * f < d)
        f = std::nextafter(f, 10.0);
    for (bool above : {false, true}) {
        Optimiser t;
        // One representable step below f, 0.49 * fov drops under d and the link must go. At f
        // itself it must stay.
        const double fov = above ? std::nextafter(f, 0.0) : f;
        QVector<Camera> cams = {cameraAt(ypr(0, 0, 0), LensModel_fisheye, fov), cameraAt(B, LensModel_fisheye, fov)};
        t.link(0, 1, 9);
        t.o.cleanLinksWithKnownPositions(cams, std::vector<float>(6, 0.0f), t.o.links, t.o.linkPointCounts, {0, 1}, -1);
        EXPECT_EQ(t.o.linkPointCounts.contains(0, 1), !above);
    }

    // Known yaws twice the optimised ones: only the comparison scaled by fov / refFov keeps it.
    for (double refFov : {-1.0, M_PI}) {
        Optimiser t;
        QVector<Camera> cams = {cameraAt(ypr(-30, 0, 0)), cameraAt(ypr(30, 0, 0))};
        // Unscaled, the known turn of 120 degrees differs from the optimised 60 by 60, above 0.49
        // * 90 = 44.1, so the link goes. With refFov pi the factor is 90 / 180, the known turn
        // becomes 60 and the two agree.
        const std::vector<float> known = {float(-60 * kDeg), 0, 0, float(60 * kDeg), 0, 0};
        t.link(0, 1, 9);
        t.o.cleanLinksWithKnownPositions(cams, known, t.o.links, t.o.linkPointCounts, {0, 1}, refFov);
        EXPECT_EQ(t.o.linkPointCounts.contains(0, 1), refFov > 0) << refFov;
    }

    // One picture, or positions missing for a picture: only the first line and a note.
    Optimiser one;
    one.link(0, 1, 9);
    QVector<Camera> cams = {cameraAt(ypr(0, 0, 0)), cameraAt(ypr(0, 0, 0))};
    // With only picture 0 listed there is no pair to compare, so nothing follows the heading line.
    one.o.cleanLinksWithKnownPositions(cams, std::vector<float>(6, 0.0f), one.o.links, one.o.linkPointCounts, {0}, -1);
    EXPECT_EQ(one.lines.size(), 1);
    // Three values cannot cover two cameras, and the link must survive rather than be judged on
    // incomplete positions.
    one.o.cleanLinksWithKnownPositions(cams, std::vector<float>(3, 0.0f), one.o.links, one.o.linkPointCounts, {0, 1}, -1);
    EXPECT_TRUE(one.o.linkPointCounts.contains(0, 1));
}
