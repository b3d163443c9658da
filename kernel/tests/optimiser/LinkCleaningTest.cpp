// Control-point and link cleaning, the removal of dropped and provisional pairs, and the
// parameter and RMS dumps.

#include "optimiser/OptimizePanorama.h"

#include "document/OptimOptions.h"
#include "document/PanoDef.h"
#include "ZRotation.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Feeds links with known pixel offsets to the cleaning calls of OptimizePanorama and checks which
// points, table entries and log lines are left. All cameras come from one identity pinhole, so an
// offset written into a link is the residual the cleaner measures, and expected counts can be
// worked out by hand. Pair holds the optimiser and its captured log; its link() fills both orders
// of a pair in the link and count tables, which the cleaning calls are expected to keep in step.
// Most cases build a fresh Pair, while the link test runs cleaning, dropping and purging in
// sequence on one.
Camera pinhole()
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 500;
    c.cy = 400;
    c.radius = 640;
    c.f = 800;
    c.doKX = false;
    c.rotation.setIdentity();
    c.updateGeometry(0);
    return c;
}

// Two identity cameras: the residual of a point is the distance between its two positions.
struct Pair
{
    // Declared before the optimiser, which takes its address, because members are constructed in
    // declaration order.
    PanoDef pano{0};
    OptimizePanorama o{&pano};
    QStringList lines;

    explicit Pair(int pictures = 2)
    {
        for (int i = 0; i < pictures; ++i)
            o.cameras.append(pinhole());
        // The lambda captures this, so a Pair has to stay where it was built. With no receiver
        // object given, it runs directly when the signal is emitted, and the text is in lines when
        // the call under test returns.
        QObject::connect(o.messageConnector(), &ZMessageConnector::logMessage,
                         [this](const QString& text, const QVariant&) { lines << text; });
    }

    // Point k at (100 + 7k, 100 + 3k) in a, offset by offsets[k] in x in b.
    void link(int a, int b, const std::vector<double>& offsets, bool provisional = false)
    {
        const int n = int(offsets.size());
        PanoLink l(n);
        for (int k = 0; k < n; ++k) {
            // Row 0 holds y and row 1 holds x. The modulo keeps long links inside the 1000 x 800
            // picture: k = 99 gives y = 397 and x = 793.
            l.points1.at(0, k) = 100 + 3 * (k % 100);
            l.points1.at(1, k) = 100 + 7 * (k % 100);
            l.points2.at(0, k) = l.points1.at(0, k);
            l.points2.at(1, k) = l.points1.at(1, k) + offsets[size_t(k)];
            // The score is the point's original index, so a test can tell which points survived
            // and in what order.
            l.scores.item(k) = k;
        }
        // Differs from the real count on purpose: 80 points give 85, which shows whether cleaning
        // preserves this field or recomputes it.
        l.initialNbPoints = n + 5;
        l.provisional = provisional;
        // Cleared here and on the mirror, so a set flag later comes from the call under test.
        l.modified = false;
        PanoLink mirror;
        mirror.append(l, true);
        mirror.modified = false;
        o.links.insert(a, b, l);
        o.links.insert(b, a, mirror);
        o.linkPointCounts.insert(a, b, n);
        o.linkPointCounts.insert(b, a, n);
    }
};

// Evenly spaced offsets, and step may be negative: offsetsOf(80, 80, -1) runs from 80 down to 1.
std::vector<double> offsetsOf(int n, double start, double step)
{
    std::vector<double> v;
    for (int k = 0; k < n; ++k)
        v.push_back(start + step * k);
    return v;
}

} // namespace

TEST(LinkCleaning, CleanKeypointsByRank)
{
    {
        Pair p;
        p.link(0, 1, offsetsOf(40, 0.5, 0.5));
        // Mode 1 with a limit of 50: the link has 40 points, so there is nothing to remove.
        p.o.CleanKeypoints(true, 0, 1, 1, 50, 0.0, 1000.0);
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(0, 1), 40);
        EXPECT_FALSE(p.o.links.value(0, 1).modified); // the link was not rewritten
    }
    {
        // 80 points: the 50 best stay (ties within 1e-4 of the 50th stay too), in their order.
        Pair p;
        // The 50 smallest offsets are 50 down to 1, which belong to points 30 to 79.
        std::vector<double> offsets = offsetsOf(80, 80.0, -1.0); // point k is 80 - k px off
        offsets[10] = 50.00005;                                   // ties with the 50th best (50)
        // Linked as (1, 0), so the entry read below as (0, 1) is the mirror made by link().
        p.link(1, 0, offsets);
        p.o.CleanKeypoints(true, 1, 0, 1, 50, 0.0, 1000.0);
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(0, 1), 51);
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(1, 0), 51);
        const PanoLink& kept = p.o.links.value(0, 1); // the (min, max) order is rewritten first
        ASSERT_EQ(kept.pointCount(), 51);
        // Point 10 survives through the tie and stays ahead of point 30, so the survivors are not
        // sorted by residual.
        EXPECT_EQ(kept.scores.item(0), 10.0);
        EXPECT_EQ(kept.scores.item(1), 30.0);
        EXPECT_EQ(kept.initialNbPoints, 85);
        EXPECT_TRUE(kept.modified);
        EXPECT_EQ(kept.rms, 0.0);
        const PanoLink& mirror = p.o.links.value(1, 0);
        ASSERT_EQ(mirror.pointCount(), 51);
        // The mirror has to hold the same points with the two sides swapped.
        EXPECT_EQ(mirror.points1.at(1, 0), kept.points2.at(1, 0));
        EXPECT_TRUE(mirror.modified);
    }
    {
        // A limit below 1 keeps every point.
        Pair p;
        p.link(0, 1, offsetsOf(10, 1.0, 1.0));
        p.o.CleanKeypoints(true, 0, 1, 1, 0, 0.0, 1000.0);
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(0, 1), 10);
        EXPECT_FALSE(p.o.links.value(0, 1).modified);
    }
}

TEST(LinkCleaning, CleanKeypointsByTolerance)
{
    {
        Pair p;
        // Offsets 11 to 22 all exceed the tolerance of 10. A pair left with no points loses its
        // count entries in both orders, not just their values.
        p.link(0, 1, offsetsOf(12, 11.0, 1.0));
        p.o.CleanKeypoints(true, 0, 1, 0, 0, 10.0, 1000.0);
        EXPECT_FALSE(p.o.linkPointCounts.contains(0, 1));
        EXPECT_FALSE(p.o.linkPointCounts.contains(1, 0));
        EXPECT_EQ(p.o.links.value(0, 1).pointCount(), 0);
        EXPECT_EQ(p.o.links.value(1, 0).pointCount(), 0);
    }
    {
        // Only the points below the tolerance stay.
        Pair p;
        p.link(0, 1, {2.0, 12.0, 3.0});
        p.o.CleanKeypoints(true, 0, 1, 0, 0, 10.0, 1000.0);
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(0, 1), 2);
    }
    {
        // Nothing removed: both links rewritten, neither marked modified.
        Pair p;
        p.link(0, 1, {1.0, 2.0});
        p.o.CleanKeypoints(true, 0, 1, 0, 0, 10.0, 1000.0);
        EXPECT_FALSE(p.o.links.value(0, 1).modified);
        EXPECT_FALSE(p.o.links.value(1, 0).modified);
        EXPECT_EQ(p.o.links.value(0, 1).rms, 0.0);
    }
    {
        // A provisional link keeps its points; its mirror loses the flag.
        Pair p;
        // Both offsets are far above the tolerance of 10, so without the flag both points would
        // go.
        p.link(0, 1, {50.0, 60.0}, true);
        p.o.CleanKeypoints(true, 0, 1, 0, 0, 10.0, 1000.0);
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(0, 1), 2);
        EXPECT_TRUE(p.o.links.value(0, 1).provisional);
        EXPECT_FALSE(p.o.links.value(1, 0).provisional);
    }
}

TEST(LinkCleaning, BadPointStageModes)
{
    OptimOptions options;
    const struct
    {
        // Mode 0 drops the points at 60 and 90, and mode 1 keeps the best two. Mode 2 judges the
        // whole link: its RMS is sqrt(11714 / 5), about 48.4, above 40, so all five go. Mode 3
        // leaves this ordinary link alone.
        int mode;
        const char* line;
        int remaining;
    } cases[] = {
        {0, "    Mode 0, Tolerance 5\n", 3},
        {1, "    Mode 1, Goal 2\n", 2},
        {2, "    Mode 2, Link Tolerance 40\n", 0},
        {3, "    Mode 3, Tolerance 5\n", 5},
    };
    for (const auto& c : cases) {
        Pair p;
        p.link(0, 1, {1.0, 2.0, 3.0, 60.0, 90.0});
        // The tolerances 5 and 40 in the expected lines are the defaults of OptimOptions; just the
        // mode, the limit and the threshold are set here.
        options.cbpMode = c.mode;
        options.cbpLimit = 2;
        options.huberThreshold = 1000.0;
        p.o.cleanBadPoints(true, {0, 1}, options);
        ASSERT_FALSE(p.lines.isEmpty());
        EXPECT_EQ(p.lines.first(), QString::fromLatin1(c.line));
        EXPECT_EQ(p.o.linkPointCounts.valueCopy(0, 1), c.remaining) << c.mode;
    }
}

TEST(LinkCleaning, LinksAboveTheTolerance)
{
    Pair p(3);
    p.link(0, 1, {50.0, 50.0});
    p.link(1, 2, {1.0, 1.0});
    p.o.cleanLink(true, {0, 1, 2}, 40.0, 1000.0);
    // The log numbers pictures from 1, so pair (0, 1) appears as ( 1, 2 ). Pair (1, 2), with RMS
    // 1, is neither logged nor changed.
    EXPECT_EQ(p.lines, QStringList{QStringLiteral("    CleanLink ( 1, 2 ) = 50\n")});
    EXPECT_EQ(p.o.linkPointCounts.valueCopy(1, 0), 0);
    EXPECT_EQ(p.o.linkPointCounts.valueCopy(1, 2), 2);
    EXPECT_EQ(p.o.links.value(1, 0).pointCount(), 0);

    // Dropped pairs are purged after a camera snapshot; provisional ones on request.
    p.link(0, 1, {1.0});
    p.o.dropPair(0, 1);
    // A value found nowhere else, so finding it in savedCameras proves the snapshot was taken
    // during the purge.
    p.o.cameras[2].f = 123;
    p.o.purgeDroppedLinks(true, {0, 1, 2}, 0.0);
    EXPECT_EQ(p.o.savedCameras[2].f, 123.0);
    EXPECT_FALSE(p.o.linkPointCounts.contains(0, 1));
    EXPECT_FALSE(p.o.linkPointCounts.contains(1, 0));
    p.link(2, 0, {1.0}, true);
    // The picture list is in descending order and the link was stored as (2, 0); the removal must
    // not depend on either order.
    p.o.removeProvisionalLinks(0, {2, 1, 0});
    EXPECT_FALSE(p.o.linkPointCounts.contains(2, 0));
    EXPECT_EQ(p.o.linkPointCounts.valueCopy(1, 2), 2);
}

TEST(LinkCleaning, Dumps)
{
    Pair p;
    p.link(0, 1, {3.0, 3.0});
    p.o.DumpRMS(true, {0, 1}, 1000.0);
    EXPECT_EQ(p.lines, (QStringList{QStringLiteral("      DumpRMS (   1,   2 ) = 3\n"),
                                    QStringLiteral("      DumpRMS (   2,   1 ) = 3\n")}));
    // The log accumulates, so it is emptied before the single parameter line is counted.
    p.lines.clear();
    Camera& c = p.o.cameras[0];
    // The angles are in radians. The camera stores just the matrix, so the dump has to recover
    // these three values from it.
    c.rotation = rotationFromYawPitchRoll(0.5, -0.25, 0.125);
    c.f = 812.345678;
    c.k1 = 0.0123;
    c.k2 = -1e-6;
    c.k3 = 0;
    c.offset_x = 2.5;
    c.offset_y = -3.25;
    c.H.setIdentity();
    p.o.dumpParameters({0}, 0);
    ASSERT_EQ(p.lines.size(), 1);
    EXPECT_EQ(p.lines[0].toStdString(),
              "      Image   1 - Y=  0.5000 P= -0.2500 R=  0.1250 F= 812.34568 K1= 1.23000e-02 K2=-1.00000e-06 "
              "K3= 0.00000e+00 OFFX= 2.50000e+00 OFFY=-3.25000e+00 H= 1.00000e+00  0.00000e+00  0.00000e+00  "
              "0.00000e+00  1.00000e+00  0.00000e+00  0.00000e+00  0.00000e+00  1.00000e+00\n");
}
