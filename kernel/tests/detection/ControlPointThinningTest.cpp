/*
 * Checks how a link's point matches are thinned, and how matches found in both directions of a
 * picture pair are merged. The thinning tests build a small link with linkOf, pass a list of point
 * indices that thinControlPoints shortens in place, and look at which indices survive and in what
 * order. The pair tests fill a hash of links and a square table of counts, run the collecting
 * function, then read both back. Positions are stored with y in row 0 and x in row 1 throughout.
 */
#include "detection/ControlPointThinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// y comes before x, so {0, 50, 2} is a point at x = 50 on the top row with value 2.
struct Pt
{
    double y, x, value;
};

// Point k of the list becomes column k of the link, so indices in the tests refer to list
// positions. The fixed offset of (1000, 2000) keeps the two pictures' coordinates apart, so a
// mix-up of points1 and points2 shows.
PanoLink linkOf(const std::vector<Pt>& pts)
{
    PanoLink link(int(pts.size()));
    for (size_t k = 0; k < pts.size(); ++k) {
        link.points1.at(0, int(k)) = pts[k].y;
        link.points1.at(1, int(k)) = pts[k].x;
        link.points2.at(0, int(k)) = pts[k].y + 1000;
        link.points2.at(1, int(k)) = pts[k].x + 2000;
        link.scores.item(int(k)) = pts[k].value;
    }
    return link;
}

std::vector<int> all(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// A 40 x 30 lattice at 10-pixel steps, values from a fixed formula.
PanoLink lattice()
{
    // Points are added row by row, so row r, column c has index r * 40 + c. The values take at
    // most 17 levels over 1200 points, so many are equal.
    std::vector<Pt> pts;
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c)
            pts.push_back({double(r * 10), double(c * 10), double((r * 7 + c * 13) % 17)});
    return linkOf(pts);
}

} // namespace

// The distance is |dx| + |dy|: (2, 2) gives 4 and both points stay, (1.9, 2) gives 3.9 and one
// goes. The survivor is index 0 although index 1 has the higher value, so here list order decides,
// not value.
TEST(ThinControlPointsTest, SpacingKeepsL1OfFourAndDropsCloserOnes)
{
    struct Case
    {
        double dx, dy;
        size_t expected;
    } cases[] = {{4.0, 0.0, 2}, {3.9, 0.0, 1}, {2.0, 2.0, 2}, {1.9, 2.0, 1}, {0.0, 0.0, 1}};
    for (const Case& c : cases) {
        PanoLink link = linkOf({{10, 10, 1}, {10 + c.dy, 10 + c.dx, 5}});
        // The second picture says the points are far apart: only the first picture counts.
        link.points2.at(1, 1) = 9999;
        std::vector<int> indices = all(2);
        thinControlPoints(link, indices, 100);
        EXPECT_EQ(indices.size(), c.expected) << c.dx << "," << c.dy;
        EXPECT_EQ(indices[0], 0);
    }
}

// A list no longer than the limit keeps its order, as with four indices and limit 4. A single
// index survives even limit 0.
TEST(ThinControlPointsTest, ShortListsStayInInputOrder)
{
    PanoLink link = linkOf({{0, 0, 1}, {0, 50, 2}, {50, 0, 3}, {50, 50, 4}});
    std::vector<int> empty;
    thinControlPoints(link, empty, 10);
    EXPECT_TRUE(empty.empty());
    std::vector<int> one{2};
    thinControlPoints(link, one, 0);
    EXPECT_EQ(one, std::vector<int>{2});
    std::vector<int> order{3, 1, 0, 2};
    thinControlPoints(link, order, 4);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 0, 2}));
}

// Zero and negative limits act like 1: index 1 wins with value 7.
TEST(ThinControlPointsTest, LimitOfOneOrLessGivesTheBestValuedPoint)
{
    PanoLink link = linkOf({{0, 0, 1}, {0, 50, 7}, {50, 0, 3}, {50, 50, 4}});
    for (int limit : {1, 0, -5}) {
        std::vector<int> indices = all(4);
        thinControlPoints(link, indices, limit);
        EXPECT_EQ(indices, std::vector<int>{1}) << limit;
    }
}

TEST(ThinControlPointsTest, GridSpreadsPointsAndRepeatsItself)
{
    const PanoLink link = lattice();
    std::vector<int> a = all(1200), b = all(1200);
    thinControlPoints(link, a, 50);
    thinControlPoints(link, b, 50);
    EXPECT_EQ(a, b);
    // The limit of 50 is a target rather than an exact size; the test accepts more than half and
    // less than double.
    EXPECT_GT(a.size(), 25u);
    EXPECT_LT(a.size(), 100u);
    // Every quarter of the lattice keeps points.
    int quarters[4] = {0, 0, 0, 0};
    // Adds 2 for the lower half and 1 for the right half: y = 160, x = 50 counts in quarter 2.
    // Each quarter starts with 15 x 20 = 300 points.
    for (int t : a)
        ++quarters[(link.points1.at(0, t) >= 150 ? 2 : 0) + (link.points1.at(1, t) >= 200 ? 1 : 0)];
    for (int q : quarters)
        EXPECT_GT(q, 3);
    // No index twice.
    std::vector<int> sorted = a;
    // std::unique finds only neighbouring repeats, hence the sort, done on a copy.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST(ThinControlPointsTest, OneRowOfPointsGivesOneGridRow)
{
    // spanY = 1: ny stays 0 until nx reaches spanX, so the grid is one row of at least spanX
    // columns; every column keeps its share.
    std::vector<Pt> pts;
    // Neighbours are 5 pixels apart, above the minimum spacing of 4, so spacing alone removes none
    // of them.
    for (int c = 0; c < 60; ++c)
        pts.push_back({5.0, double(c * 5), double(c % 3)});
    const PanoLink link = linkOf(pts);
    std::vector<int> indices = all(60);
    thinControlPoints(link, indices, 10);
    EXPECT_FALSE(indices.empty());
    EXPECT_LE(indices.size(), 60u);
    std::vector<int> again = all(60);
    thinControlPoints(link, again, 10);
    EXPECT_EQ(indices, again);
    // Cells come in ascending order: x grows along the result.
    for (size_t k = 1; k < indices.size(); ++k)
        EXPECT_LT(link.points1.at(1, indices[k - 1]), link.points1.at(1, indices[k]));
}

namespace {

// A zeroed n x n table reachable as int**, the form the collecting functions take. The row
// pointers point into storage, with n = 3 row 2 starting at element 6, so storage must not be
// resized after construction.
struct Counts
{
    explicit Counts(int n) : n(n), storage(size_t(n * n), 0), rows(size_t(n))
    {
        for (int i = 0; i < n; ++i)
            rows[size_t(i)] = storage.data() + i * n;
    }
    int n;
    std::vector<int> storage;
    std::vector<int*> rows;
    int** get() { return rows.data(); }
};

} // namespace

// Two forward and three backward points with one duplicate leave 4. Both directions end up with
// the same points in the same order, with the pictures' roles swapped.
TEST(CollectPairMatchesTest, MergesBothDirectionsAndStoresTheLinkTwice)
{
    SpinLockedHash<PanoLink> links;
    Counts counts(3);
    // (0, 2): two points; (2, 0): the first point again (within 2 px in both pictures), a copy
    // of the second moved by 2 px in picture 2, and a new point.
    PanoLink forward = linkOf({{10, 10, 0.1}, {50, 50, 0.2}});
    forward.initialNbPoints = 4;
    PanoLink backward(3);
    // Takes the position in picture 0 first, then the one in picture 2. The link is keyed (2, 0),
    // so picture 2's position goes into points1 and picture 0's into points2.
    auto setPoint = [&](int k, double yi, double xi, double yj, double xj, double v) {
        backward.points1.at(0, k) = yj;
        backward.points1.at(1, k) = xj;
        backward.points2.at(0, k) = yi;
        backward.points2.at(1, k) = xi;
        backward.scores.item(k) = v;
    };
    setPoint(0, 10.5, 10.5, 1010.5, 2010.5, 0.3);
    // Equal in picture 0 but 2052 against 2050 in picture 2: a difference of exactly 2 already
    // makes a separate point.
    setPoint(1, 50.0, 50.0, 1050.0, 2052.0, 0.4);
    setPoint(2, 80.0, 90.0, 1080.0, 2090.0, 0.5);
    backward.initialNbPoints = 5;
    links.insert(0, 2, forward);
    links.insert(2, 0, backward);
    counts.get()[0][2] = 2;
    counts.get()[2][0] = 3;
    counts.get()[0][1] = 0;

    collectPairMatches(3, links, counts.get());

    EXPECT_EQ(counts.get()[0][2], 4);
    EXPECT_EQ(counts.get()[2][0], 4);
    const PanoLink L = links.valueCopy(0, 2);
    const PanoLink M = links.valueCopy(2, 0);
    // Asserted, not just expected, because the loop below reads four columns of each link.
    ASSERT_EQ(L.pointCount(), 4);
    ASSERT_EQ(M.pointCount(), 4);
    // The initial counts are summed, 4 + 5, without subtracting the dropped duplicate.
    EXPECT_EQ(L.initialNbPoints, 9);
    EXPECT_EQ(M.initialNbPoints, 9);
    const double expectI[4][2] = {{10, 10}, {50, 50}, {50, 50}, {80, 90}};
    const double expectJ[4][2] = {{1010, 2010}, {1050, 2050}, {1050, 2052}, {1080, 2090}};
    // Floats on purpose: 0.1f widened to double differs from 0.1, and the comparison below is
    // exact. The duplicate's 0.3 is absent because the forward point's 0.1 is kept.
    const float values[4] = {0.1f, 0.2f, 0.4f, 0.5f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(L.points1.at(0, k), expectI[k][0]);
        EXPECT_EQ(L.points1.at(1, k), expectI[k][1]);
        EXPECT_EQ(L.points2.at(0, k), expectJ[k][0]);
        EXPECT_EQ(L.points2.at(1, k), expectJ[k][1]);
        EXPECT_EQ(M.points1.at(0, k), L.points2.at(0, k));
        EXPECT_EQ(M.points2.at(1, k), L.points1.at(1, k));
        EXPECT_EQ(L.scores.item(k), double(values[k]));
        EXPECT_EQ(M.scores.item(k), double(values[k]));
    }
    // Pairs without counts get no entries.
    EXPECT_FALSE(links.contains(0, 1));
    EXPECT_FALSE(links.contains(1, 2));
}

// Direction matters: a count at [2][1] creates (2, 1) but not (1, 2). A new entry starts without
// points, even where the count is 4.
TEST(CollectLinkedPairsTest, CreatesEntriesOfCountedPairsOnly)
{
    SpinLockedHash<PanoLink> links;
    Counts counts(3);
    counts.get()[0][1] = 4;
    counts.get()[2][1] = 1;
    collectLinkedPairs(links, counts.get(), {0, 1, 2});
    EXPECT_TRUE(links.contains(0, 1));
    EXPECT_TRUE(links.contains(2, 1));
    EXPECT_FALSE(links.contains(1, 0));
    EXPECT_FALSE(links.contains(1, 2));
    EXPECT_EQ(links.valueCopy(0, 1).pointCount(), 0);
}
