// Positioning of a motorised-head grid: focal length and steps measured on linked blocks, the
// pitch sweep, the placement and the temporary links of pairs without points.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/LensRigScene.h"

#include "optimiser/OptimizePanorama.h"

#include "document/PanoDef.h"
#include "ZRotation.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

constexpr double kDeg = M_PI / 180.0;

struct Grid
{
    PanoDef pano{0};
    OptimizePanorama o{&pano};
    QStringList lines;

    Grid()
    {
        QObject::connect(o.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
    }
    // The number logged after "name = ".
    double logged(const QString& name) const
    {
        for (const QString& l : lines)
            if (l.startsWith(QStringLiteral("    ") + name))
                return l.section(QLatin1Char('='), 1).section(QLatin1Char(','), 0, 0).toDouble();
        return NAN;
    }
};

std::vector<int> range(int n)
{
    std::vector<int> v(size_t(std::max(n, 0)));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

} // namespace

TEST(MatrixPositioning, MotorisedGridFromItsBestBlocks)
{
    // Three rows (pitch -30, 0, 30) of twelve columns 30 degrees apart, row by row, three
    // exposures per position (index (row x 12 + column) x 3 + exposure); 1200 x 800 pictures of
    // 60 degrees across.
    constexpr int kStack = 3;
    constexpr int kCount = 36 * kStack;
    const double focal = 600.0 / std::tan(30.0 * kDeg);
    std::vector<lensrig::CameraSpec> specs;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 12; ++column) {
            for (int exposure = 0; exposure < kStack; ++exposure) {
                lensrig::CameraSpec s;
                s.width = 1200;
                s.height = 800;
                s.f = focal;
                s.yawDeg = 30.0 * (column - 5.5);
                s.pitchDeg = 30.0 * row - 30.0;
                specs.push_back(s);
            }
        }
    }
    lensrig::RigOptions options;
    options.noise = 0.3;
    options.pointsPerPair = 12;
    lensrig::Rig rig = lensrig::makeRig(specs, options);
    // Two sky positions pairs of the top row without points, to be given temporary links
    // between their first exposures.
    const int skyPairs[2][2] = {{26 * kStack, 27 * kStack}, {30 * kStack, 31 * kStack}};
    for (const auto& p : skyPairs) {
        for (int s = 0; s < kStack; ++s) {
            for (int t = 0; t < kStack; ++t) {
                rig.counts.remove(p[0] + s, p[1] + t);
                rig.counts.remove(p[1] + t, p[0] + s);
                rig.links.remove(p[0] + s, p[1] + t);
                rig.links.remove(p[1] + t, p[0] + s);
            }
        }
    }
    Grid g;
    std::vector<std::unique_ptr<ImageDef>> records;
    for (int i = 0; i < kCount; ++i) {
        records.push_back(makePicture(QStringLiteral("/g%1.jpg").arg(i), 1200, 800));
        g.pano.pictures.append(records.back().get());
    }
    g.o.cameras = rig.start;
    for (Camera& c : g.o.cameras)
        c.f = 0.8 * focal;
    g.o.linkPointCounts = rig.counts;
    g.o.links = rig.links;
    QSignalSpy stages(&g.o, &OptimizePanorama::ProgressNextStage);
    QSignalSpy steps(&g.o, &OptimizePanorama::ProgressStep);
    const QVector<QPair<int, QVector<int>>> sky = {
        {1, {skyPairs[0][0], skyPairs[0][1]}}, {1, {skyPairs[1][0], skyPairs[1][1]}}, {1, {3, kCount}}};
    const std::vector<int> result = g.o.matrixLocalOptimizing(true, range(kCount), range(kCount), 1, 0.01, 10.0, 16.0,
                                                              3, kStack, false, sky, false, 5);
    EXPECT_EQ(result, range(kCount));

    EXPECT_EQ(g.lines.first(), QStringLiteral("    found 10 well connected groups of 3 x 3 images\n"));
    ASSERT_EQ(stages.size(), 1);
    EXPECT_EQ(stages[0][1].toInt(), 2 * 10 + 90);
    EXPECT_EQ(g.lines.filter(QStringLiteral("      pitch = ")).size(), 90);
    EXPECT_EQ(steps.size(), 2 * 10 + 90);
    EXPECT_NEAR(g.logged(QStringLiteral("focal")), focal, 0.02 * focal);
    EXPECT_NEAR(g.logged(QStringLiteral("dYaw")), 30.0 * kDeg, 0.2 * kDeg);
    EXPECT_NEAR(g.logged(QStringLiteral("dPitch")), 30.0 * kDeg, 0.2 * kDeg);
    const double yawStep = g.logged(QStringLiteral("dYaw"));
    double yaw0, pitch0, roll0;
    yawPitchRollFromRotation(g.o.cameras[0].rotation, yaw0, pitch0, roll0);
    for (int i = 0; i < kCount; ++i) {
        double yaw, pitch, roll;
        yawPitchRollFromRotation(g.o.cameras[i].rotation, yaw, pitch, roll);
        const int position = i / kStack;
        // The right pitch offset of each row; every exposure of a column at its yaw step.
        EXPECT_NEAR(pitch, (30.0 * (position / 12) - 30.0) * kDeg, 0.6 * kDeg) << i;
        EXPECT_NEAR(std::remainder(yaw - yaw0 - yawStep * (position % 12), 2 * M_PI), 0.0, 1e-5) << i;
        EXPECT_NEAR(g.o.cameras[i].f, g.o.cameras[0].f, 1e-9);
    }
    // Five provisional points for each sky pair; the entry naming a picture past the set is
    // dropped.
    for (const auto& p : skyPairs) {
        EXPECT_EQ(g.o.linkPointCounts.valueCopy(p[0], p[1]), 5);
        EXPECT_TRUE(g.o.links.valueCopy(p[1], p[0]).provisional);
    }
    EXPECT_EQ(g.lines.filter(QStringLiteral("out of range")).size(), 1);
}

TEST(MatrixPositioning, DegenerateGrids)
{
    {
        // Rows of one picture: every block is one picture, accepted with RMS 0 in both passes; equal focal
        // samples give that focal length.
        Grid g;
        for (int i = 0; i < 6; ++i) {
            g.pano.pictures.append(nullptr);
            g.o.cameras.append(lensrig::makeCamera(lensrig::CameraSpec{LensModel_standard, 1000, 750, 900.0}));
        }
        g.o.matrixLocalOptimizing(true, range(6), range(6), 1, 0.01, 10.0, 16.0, 1, 1, true, {}, false, 1);
        EXPECT_EQ(g.lines.filter(QRegularExpression(QStringLiteral("^    RMS for connected group #\\d = 0\n$"))).size(), 2 * 6);
        for (const Camera& c : g.o.cameras)
            EXPECT_EQ(c.f, 900.0);
        // A full circle: six columns 60 degrees apart.
        double yaw0, yaw1, p, r;
        yawPitchRollFromRotation(g.o.cameras[0].rotation, yaw0, p, r);
        yawPitchRollFromRotation(g.o.cameras[1].rotation, yaw1, p, r);
        EXPECT_NEAR(yaw1 - yaw0, 60.0 * kDeg, 1e-9);
    }
    {
        // Fewer pictures than one column needs, or other lenses: no camera changes.
        Grid g;
        for (int i = 0; i < 4; ++i)
            g.o.cameras.append(lensrig::makeCamera(lensrig::CameraSpec{LensModel_standard, 1000, 750, 900.0, 10.0 * i}));
        const QVector<Camera> before = g.o.cameras;
        QSignalSpy stages(&g.o, &OptimizePanorama::ProgressNextStage);
        g.o.matrixLocalOptimizing(true, range(4), range(4), 1, 0.01, 10.0, 16.0, 3, 2, false, {}, false, 1);
        g.o.matrixLocalOptimizing(false, range(4), range(4), 1, 0.01, 10.0, 16.0, 1, 1, false, {}, false, 1);
        EXPECT_EQ(stages.size(), 0);
        EXPECT_EQ(g.lines.first(), QStringLiteral("    found 0 well connected groups of 0 x 0 images\n"));
        EXPECT_EQ(g.lines.size(), 2) << g.lines.join(QString()).toStdString();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(g.o.cameras[i].f, before[i].f);
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(g.o.cameras[i].rotation.item(k), before[i].rotation.item(k));
        }
    }
}
