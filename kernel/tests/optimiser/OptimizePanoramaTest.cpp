// The optimiser object (memory accounting, loading and storing the panorama's state, progress
// steps), the head grid (cell indices, connected blocks, placement), the temporary grid links
// with the overlap of two pictures, and the relaxation shake.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "document/PairOverlap.h"
#include "optimiser/OptimizePanorama.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

constexpr double kDeg = M_PI / 180.0;

Camera pinhole(double yawDeg, double pitchDeg, double focal = 1000.0)
{
    return rotscene::makeCamera(1200, 800, focal, rotationFromYawPitchRoll(yawDeg * kDeg, pitchDeg * kDeg, 0.0));
}

} // namespace

TEST(OptimizePanorama, MemoryUsageCountsIdsAndCameras)
{
    PanoDef pano(0);
    OptimizePanorama o(&pano);
    EXPECT_EQ(o.memoryUsage(), 32);
    o.optimisedIds = {1, 2, 3};
    o.cameras.resize(2);
    o.saveCameras();
    EXPECT_EQ(o.memoryUsage(), 32 + 12 + 8564 * 4);
}

TEST(OptimizePanorama, LoadAndStoreThePanoramaState)
{
    PanoFixture f;
    for (int i = 0; i < 3; ++i)
        f.addPicture({QStringLiteral("p%1.jpg").arg(i), 1200, 800, 0, 8});
    f.pano->linkPointCounts.insert(0, 1, 4);
    f.pano->links.insert(0, 1, PanoLink(4));
    f.pano->linkPointCounts.insert(1, 2, -3); // dropped earlier
    f.pano->links.insert(1, 2, PanoLink(3));
    f.pano->links.insert(2, 0, PanoLink(2)); // a link without count is not loaded
    auto initial = std::make_shared<OptimizePanorama::InitialMatchTable>(3, QVector<PanoLink>(3));
    (*initial)[2][1] = PanoLink(7);
    f.pano->initialMatches = initial;

    OptimizePanorama o(f.pano.get());
    o.loadPanoramaState();
    EXPECT_TRUE(o.cameras.isSharedWith(f.pano->cameras));
    EXPECT_EQ(o.linkPointCounts.value(0, 1), 4);
    EXPECT_EQ(o.linkPointCounts.value(1, 2), -3);
    EXPECT_FALSE(o.links.contains(2, 0));
    ASSERT_TRUE(o.initialMatches);
    EXPECT_EQ((*o.initialMatches)[2][1].pointCount(), 7);
    // A second load replaces the initial matches.
    o.loadPanoramaState();
    EXPECT_EQ((*o.initialMatches)[2][1].pointCount(), 7);

    // The run changes a camera, drops a pair and zeroes another.
    o.cameras[1].f = 1234.0;
    o.linkPointCounts.insert(0, 1, -4);
    o.linkPointCounts.insert(1, 2, 0);
    o.storePanoramaState();
    EXPECT_EQ(f.pano->cameras[1].f, 1234.0);
    EXPECT_EQ(f.pano->linkPointCounts.value(0, 1), -4);
    EXPECT_TRUE(f.pano->links.contains(0, 1));
    EXPECT_FALSE(f.pano->linkPointCounts.contains(1, 2));
    EXPECT_FALSE(f.pano->links.contains(1, 2));
    EXPECT_FALSE(f.pano->links.contains(2, 0));
    ASSERT_TRUE(f.pano->initialMatches);
    EXPECT_EQ((*f.pano->initialMatches)[2][1].pointCount(), 7);
    EXPECT_TRUE(o.linkPointCounts.table().isEmpty());
    EXPECT_TRUE(o.links.table().isEmpty());
    EXPECT_FALSE(o.initialMatches);

    // Without an initial-match table both sides end without one.
    f.pano->initialMatches.reset();
    o.loadPanoramaState();
    EXPECT_FALSE(o.initialMatches);
    o.storePanoramaState();
    EXPECT_FALSE(f.pano->initialMatches);
}

TEST(OptimizePanorama, StepProgressCountsPercentSteps)
{
    PanoDef pano(0);
    OptimizePanorama o(&pano);
    QSignalSpy steps(&o, &OptimizePanorama::ProgressStep);
    const struct
    {
        int i, n, total;
    } cases[] = {{0, 11, 0}, {1, 11, 10}, {10, 11, 100}, {0, 11, 100}, {5, 11, 150}, {3, 1, 150}, {7, 0, 150}};
    for (const auto& c : cases) {
        o.StepProgress(c.i, c.n);
        EXPECT_EQ(steps.count(), c.total) << c.i << " of " << c.n;
    }
    // The count never passes 100 per start.
    o.StepProgress(0, 3);
    o.StepProgress(250, 3);
    EXPECT_EQ(steps.count(), 250);
}

TEST(OptimizePanoramaGrid, IndicesAndPositions)
{
    EXPECT_EQ(OptimizePanorama::gridIndex(1, 3, 12, 2, 5, 3, 1), 88);
    EXPECT_EQ(OptimizePanorama::gridIndex(0, 3, 12, 2, 5, 3, 1), 52);
    int r = -1, c = -1;
    OptimizePanorama::gridPosition(88, 1, 3, 12, 3, r, c);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 5);
    OptimizePanorama::gridPosition(52, 0, 3, 12, 3, r, c);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 5);
    for (int order : {0, 1, 2, 3})
        for (int p = 0; p < 3 * 4 * 2; ++p) {
            OptimizePanorama::gridPosition(p, order, 3, 4, 2, r, c);
            EXPECT_EQ(OptimizePanorama::gridIndex(order, 3, 4, r, c, 2, p % 2), p);
        }
}

TEST(OptimizePanoramaGrid, WellConnectedBlocks)
{
    // 2 x 2 grid, one picture per cell, row-major: 0 1 / 2 3; every read pair linked.
    SpinLockedHash<int> counts;
    counts.insert(0, 2, 10); // down
    counts.insert(0, 1, 20); // right
    counts.insert(0, 3, 30); // diagonal
    counts.insert(1, 3, 40); // down of the top-right cell
    counts.insert(2, 3, 50); // right of the bottom-left cell
    counts.insert(1, 0, 999); // the other direction is not read
    auto groups = OptimizePanorama::findWellConnectedGroups(counts, 1, 2, 2, 1, 20, 2);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].score, 100 * 5 + 150);
    EXPECT_EQ(groups[0].pictures, (std::vector<int>{0, 1, 2, 3}));

    // 2 x 24 cells give 23 blocks of 2 x 2, each scored by the right link of its top row.
    SpinLockedHash<int> row;
    const int columns = 24;
    for (int c = 0; c + 1 < columns; ++c)
        row.insert(c, c + 1, 1 + (c * 7) % 23); // right links of the top row, distinct values
    groups = OptimizePanorama::findWellConnectedGroups(row, 1, 2, columns, 1, 20, 2);
    ASSERT_EQ(groups.size(), 20u);
    std::vector<int> all;
    for (int c = 0; c + 1 < columns; ++c)
        all.push_back(100 + 1 + (c * 7) % 23);
    std::sort(all.rbegin(), all.rend());
    for (size_t k = 0; k < 20; ++k)
        EXPECT_EQ(groups[k].score, all[k]) << k;

    // 2 x 8 cells: 7 blocks, all kept in scan order.
    groups = OptimizePanorama::findWellConnectedGroups(row, 1, 2, 8, 1, 20, 2);
    ASSERT_EQ(groups.size(), 7u);
    for (size_t k = 0; k < 7; ++k)
        EXPECT_EQ(groups[k].pictures[0], int(k));
    // No columns: no blocks.
    EXPECT_TRUE(OptimizePanorama::findWellConnectedGroups(row, 1, 2, 0, 1, 20, 2).empty());
}

TEST(OptimizePanoramaGrid, PlaceGridCentresTheColumns)
{
    QVector<Camera> cams(2 * 4 * 2 + 1);
    OptimizePanorama::placeGrid(cams, 1, 4, 2, 2, 90.0 * kDeg, 30.0 * kDeg, 10.0 * kDeg, 1500.0);
    const double yaws[4] = {-135, -45, 45, 135};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j)
            for (int s = 0; s < 2; ++s) {
                const Camera& c = cams[OptimizePanorama::gridIndex(1, 2, 4, i, j, 2, s)];
                double yaw, pitch, roll;
                yawPitchRollFromRotation(c.rotation, yaw, pitch, roll);
                EXPECT_NEAR(yaw / kDeg, yaws[j], 1e-9);
                EXPECT_NEAR(pitch / kDeg, i * 30.0 - 10.0, 1e-9);
                EXPECT_EQ(c.f, 1500.0);
            }
    EXPECT_NE(cams[16].f, 1500.0); // beyond the grid
}

TEST(OptimizePanoramaLinks, OverlapOfTwoPictures)
{
    QRectF a, b;
    const Camera left = pinhole(0, 0), same = pinhole(0, 0), right = pinhole(20, 0), away = pinhole(180, 0);
    ASSERT_TRUE(pairOverlapRect(1200, 800, left, 1200, 800, same, a, b));
    // The cell centres 18.75 .. 1181.25 and 12.5 .. 787.5, as near the right and lower border as
    // the left and upper one: stretched to the right and lower border.
    EXPECT_EQ(a, QRectF(18.75, 12.5, 1180.25, 786.5));
    EXPECT_NEAR(b.width(), 1180.25, 1e-3);
    ASSERT_TRUE(pairOverlapRect(1200, 800, left, 1200, 800, right, a, b));
    EXPECT_GT(a.width(), 100);
    EXPECT_LT(a.width(), 1100);
    EXPECT_GT(a.height(), 780);
    a = b = QRectF();
    EXPECT_FALSE(pairOverlapRect(1200, 800, left, 1200, 800, away, a, b));
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_FALSE(pairOverlapRect(0, 800, left, 1200, 800, same, a, b));

    float u, v;
    OptimizePanorama::overlapCentre(QRectF(100, 50, 200, 80), u, v);
    EXPECT_EQ(u, 200.0f);
    EXPECT_EQ(v, 90.0f);
}

TEST(OptimizePanoramaLinks, TemporaryLinksOfGridNeighbours)
{
    PanoFixture f;
    for (int i = 0; i < 4; ++i)
        f.addPicture({QStringLiteral("p%1.jpg").arg(i), 1200, 800, 0, 8});
    OptimizePanorama o(f.pano.get());
    o.cameras = {pinhole(0, 0), pinhole(20, 0), pinhole(40, 0), pinhole(180, 0)};
    // (1, 2) has control points one way only: it is left alone.
    o.linkPointCounts.insert(1, 2, 3);
    o.links.insert(1, 2, PanoLink(3));
    QStringList lines;
    QObject::connect(o.messageConnector(), &ZMessageConnector::logMessage,
                     [&lines](const QString& t, const QVariant&) { lines << t; });
    const QVector<QPair<int, QVector<int>>> entries = {
        {1, {0, 1}}, {0, {0, 2}}, {-1, {1, 0}}, {1, {1, 2}}, {1, {0, 3}}, {1, {2}}, {1, {0, 9}}};
    o.addTemporaryGridLinks(o.cameras, entries, 5);

    for (auto pair : {std::make_pair(0, 1), std::make_pair(1, 0)}) {
        const PanoLink& l = o.links.value(pair.first, pair.second);
        EXPECT_EQ(o.linkPointCounts.value(pair.first, pair.second), 5);
        ASSERT_EQ(l.pointCount(), 5);
        EXPECT_TRUE(l.provisional);
        EXPECT_EQ(l.initialNbPoints, 5);
        for (int k = 1; k < 5; ++k) {
            EXPECT_EQ(l.points1.at(0, k), l.points1.at(0, 0));
            EXPECT_EQ(l.points1.at(1, k), l.points1.at(1, 0));
            EXPECT_EQ(l.points2.at(1, k), l.points2.at(1, 0));
        }
    }
    // The two directions hold the same point, swapped; it lies where camera 0 sees its partner.
    const PanoLink& fwd = o.links.value(0, 1);
    const PanoLink& back = o.links.value(1, 0);
    EXPECT_EQ(fwd.points1.at(1, 0), back.points2.at(1, 0));
    EXPECT_EQ(fwd.points2.at(0, 0), back.points1.at(0, 0));
    EXPECT_GT(fwd.points1.at(1, 0), 600.0);
    EXPECT_LT(fwd.points2.at(1, 0), 600.0);

    EXPECT_EQ(o.linkPointCounts.value(0, 2), 0);   // value 0
    EXPECT_EQ(o.linkPointCounts.value(1, 2), 3);   // had points
    EXPECT_EQ(o.links.value(1, 2).pointCount(), 3);
    EXPECT_EQ(o.linkPointCounts.value(0, 3), 0);   // no overlap
    EXPECT_EQ(lines.size(), 2); // the one-picture entry and the picture out of range
}

TEST(OptimizePanoramaShake, PicturesMeetHalfway)
{
    PanoDef pano(0);
    OptimizePanorama o(&pano);
    // a and b 40 degrees apart in yaw; m is yaw 10; c lies on m, d opposite to m.
    o.cameras = {pinhole(-10, 0), pinhole(30, 0), pinhole(10, 0), pinhole(-170, 0), pinhole(100, 20)};
    const QVector<Camera> before = o.cameras;
    o.relaxationShake({0, 1, 2, 3, 4}, 0, 0, 1, false);
    auto dir = [](const Camera& c) {
        std::array<double, 3> d;
        c.directionFromRotation(d[0], d[1], d[2]);
        return d;
    };
    const auto da = dir(o.cameras[0]), db = dir(o.cameras[1]), dm = dir(before[2]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(da[k], db[k], 1e-9);
        EXPECT_NEAR(da[k], dm[k], 1e-9);
        EXPECT_NEAR(dir(o.cameras[2])[k], dm[k], 1e-12);
        EXPECT_NEAR(dir(o.cameras[3])[k], dir(before[3])[k], 1e-9);
    }
    // The focal lengths shrink by (pi - A) / pi with A = 20 degrees.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(o.cameras[i].f, before[i].f * (180.0 - 20.0) / 180.0, 1e-9);

    // Keeping the focal lengths, and a and b in one direction: nothing moves.
    o.cameras = before;
    o.relaxationShake({0, 1, 4}, 0, 2, 2, true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(o.cameras[i].f, before[i].f);
        EXPECT_LT(rotscene::angleDegrees(o.cameras[i].rotation, before[i].rotation), 1e-9);
    }
}
