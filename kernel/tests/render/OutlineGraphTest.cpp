/*
 * Checks a graph of vertices and directed edges that is filled either point by point or by tracing
 * a rectangle or a circle. Indices are handed out in order of insertion from 0, so the expected
 * numbers depend on the order in which an outline is walked. The outline tests follow the ring of
 * edges back to vertex 0. The last two tests deal with how points are recognised again, after
 * clamping and for repeated or nearly equal input.
 */
#include "render/OutlineGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

namespace {

std::pair<double, double> vertex(const OutlineGraph& g, int i)
{
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failed lookup the test goes on with whatever x and y hold.
    double x = -1.0, y = -1.0;
    EXPECT_TRUE(g.GetVertex(i, x, y)) << i;
    return {x, y};
}

} // namespace

TEST(OutlineGraphTest, RectangleWalksTheSidesWithAccumulatedSteps)
{
    OutlineGraph g;
    // Ten steps a side: 99 / 10 = 9.9 across and 49 / 10 = 4.9 down. Each side leaves its end
    // corner to the next one, which makes 4 x 10 vertices.
    g.BuildRectangle(10, 0.0, 0.0, 99.0, 49.0);
    ASSERT_EQ(g.VertexCount(), 40);
    EXPECT_EQ(vertex(g, 0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(vertex(g, 1), std::make_pair(9.9, 0.0));
    EXPECT_EQ(vertex(g, 2), std::make_pair(19.8, 0.0));
    // Repeated addition, not k times the step: 6 x 9.9 is one unit in the last place above.
    EXPECT_EQ(vertex(g, 6).first, 59.4);
    EXPECT_NE(vertex(g, 6).first, 6 * 9.9);
    EXPECT_EQ(vertex(g, 10), std::make_pair(99.0, 0.0));
    EXPECT_EQ(vertex(g, 11), std::make_pair(99.0, 4.9));
    EXPECT_EQ(vertex(g, 20), std::make_pair(99.0, 49.0));
    EXPECT_EQ(vertex(g, 21).second, 49.0);
    EXPECT_NEAR(vertex(g, 21).first, 89.1, 1e-12);
    EXPECT_EQ(vertex(g, 30), std::make_pair(0.0, 49.0));
    // The left side runs upwards from y = 49 and stops short of the first corner.
    EXPECT_EQ(vertex(g, 39).first, 0.0);
    EXPECT_NEAR(vertex(g, 39).second, 4.9, 1e-12);
    // Nine subtractions of 4.9 from 49 come close to 4.9 but miss it by rounding.
    EXPECT_NE(vertex(g, 39).second, 4.9);

    // One closed ring in walking order.
    ASSERT_EQ(g.EdgeCount(), 40);
    for (int j = 0; j < 40; ++j) {
        int from = -1, to = -1;
        ASSERT_TRUE(g.GetEdge(j, from, to));
        EXPECT_EQ(from, j);
        EXPECT_EQ(to, (j + 1) % 40);
    }
}

TEST(OutlineGraphTest, RectangleWithoutInnerPointsHasItsCorners)
{
    // Counts below 1 act like 1: one step per side, so only the corners remain.
    for (int n : {1, 0, -3}) {
        OutlineGraph g;
        g.BuildRectangle(n, 2.0, 3.0, 12.0, 8.0);
        ASSERT_EQ(g.VertexCount(), 4) << n;
        EXPECT_EQ(vertex(g, 0), std::make_pair(2.0, 3.0));
        EXPECT_EQ(vertex(g, 1), std::make_pair(12.0, 3.0));
        EXPECT_EQ(vertex(g, 2), std::make_pair(12.0, 8.0));
        EXPECT_EQ(vertex(g, 3), std::make_pair(2.0, 8.0));
    }
}

TEST(OutlineGraphTest, RectangleOfZeroWidthMergesCoincidentPoints)
{
    OutlineGraph g;
    g.BuildRectangle(10, 5.0, 0.0, 5.0, 49.0);
    // Only a bound is checked. The left side retraces the right one, and its points merge only
    // where the added and the subtracted steps give the very same double.
    EXPECT_LT(g.VertexCount(), 40);
    // The first side collapses onto its corner; vertex 1 is already the right side's first point.
    EXPECT_EQ(vertex(g, 0), std::make_pair(5.0, 0.0));
    EXPECT_EQ(vertex(g, 1), std::make_pair(5.0, 4.9));
    // Merged points leave no edge from a vertex to itself.
    for (int j = 0; j < g.EdgeCount(); ++j) {
        int from = -1, to = -1;
        ASSERT_TRUE(g.GetEdge(j, from, to));
        EXPECT_NE(from, to);
    }
}

TEST(OutlineGraphTest, CircleSamplesAtLeastFourPointsInARing)
{
    // n is the number of points asked for, m the number expected: anything below 4 is raised to 4.
    struct Case { int n; int m; };
    for (const Case c : {Case{3, 4}, Case{-1, 4}, Case{4, 4}, Case{5, 5}, Case{100, 100}}) {
        OutlineGraph g;
        g.BuildCircle(c.n, 10.0, 20.0, 5.0);
        ASSERT_EQ(g.VertexCount(), c.m) << c.n;
        ASSERT_EQ(g.EdgeCount(), c.m) << c.n;
        for (int j = 0; j < c.m; ++j) {
            int from = -1, to = -1;
            ASSERT_TRUE(g.GetEdge(j, from, to));
            EXPECT_EQ(from, j);
            EXPECT_EQ(to, (j + 1) % c.m);
        }
    }
    // n = 3: 0, 90, 180 and 270 degrees, towards increasing y first.
    OutlineGraph g;
    g.BuildCircle(3, 10.0, 20.0, 5.0);
    const double expected[4][2] = {{15.0, 20.0}, {10.0, 25.0}, {5.0, 20.0}, {10.0, 15.0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(vertex(g, i).first, expected[i][0], 1e-12) << i;
        EXPECT_NEAR(vertex(g, i).second, expected[i][1], 1e-12) << i;
    }
    EXPECT_EQ(vertex(g, 0), std::make_pair(15.0, 20.0));
}

TEST(OutlineGraphTest, ClampMovesVerticesButKeepsTheirKeys)
{
    OutlineGraph g;
    // The circle spans -30 to 130 in both directions, so it crosses all four limits of the clamp.
    g.BuildCircle(100, 50.0, 50.0, 80.0);
    g.ClampVertices(0.0, 0.0, 99.0, 99.0);
    ASSERT_EQ(g.VertexCount(), 100);
    std::set<std::pair<double, double>> distinct;
    for (int i = 0; i < 100; ++i) {
        const auto p = vertex(g, i);
        EXPECT_GE(p.first, 0.0);
        EXPECT_LE(p.first, 99.0);
        EXPECT_GE(p.second, 0.0);
        EXPECT_LE(p.second, 99.0);
        distinct.insert(p);
    }
    EXPECT_LT(distinct.size(), 100u);   // clamped samples share coordinates, still separate vertices
    // Vertex 0 was added at (130, 50) and now sits on the right limit.
    EXPECT_EQ(vertex(g, 0), std::make_pair(99.0, 50.0));
    // The index still knows vertex 0 by the point it was added as.
    EXPECT_EQ(g.AddVertex(130.0, 50.0), 0);
    // No vertex was added with this point, so it gets the new index 100 although vertex 0 now has
    // the same coordinates.
    EXPECT_EQ(g.AddVertex(99.0, 50.0), 100);

    OutlineGraph n;
    // The clamp leaves a NaN coordinate as it is, and still moves the other one from -5 to 0.
    n.AddVertex(std::nan(""), -5.0);
    n.ClampVertices(0.0, 0.0, 10.0, 10.0);
    const auto p = vertex(n, 0);
    EXPECT_TRUE(std::isnan(p.first));
    EXPECT_EQ(p.second, 0.0);
}

TEST(OutlineGraphTest, VerticesAndEdgesAreKeyedExactly)
{
    OutlineGraph g;
    EXPECT_EQ(g.AddVertex(1.5, 2.0), 0);
    EXPECT_EQ(g.AddVertex(1.5, 2.0), 0);
    EXPECT_EQ(g.AddVertex(0.0, 0.0), 1);
    // -0.0 == 0.0 holds in C++, yet the point gets its own vertex, so the lookup tells the signs
    // of zero apart.
    EXPECT_EQ(g.AddVertex(-0.0, 0.0), 2);
    EXPECT_EQ(g.VertexCount(), 3);

    EXPECT_EQ(g.AddEdge(0, 1), 0);
    // Edges have a direction: (1, 0) is new beside (0, 1), whereas repeating (0, 1) returns its
    // first index.
    EXPECT_EQ(g.AddEdge(1, 0), 1);
    EXPECT_EQ(g.AddEdge(0, 1), 0);
    EXPECT_EQ(g.AddEdge(7, 9), 2);   // indices are not checked
    EXPECT_EQ(g.EdgeCount(), 3);

    double x = 42.0, y = 43.0;
    EXPECT_FALSE(g.GetVertex(-1, x, y));
    EXPECT_FALSE(g.GetVertex(3, x, y));
    // A failed lookup leaves the caller's variables untouched.
    EXPECT_EQ(x, 42.0);
    EXPECT_EQ(y, 43.0);
    EXPECT_TRUE(g.GetVertex(2, x, y));
    EXPECT_TRUE(std::signbit(x));

    g.Clear();
    EXPECT_EQ(g.VertexCount(), 0);
    EXPECT_EQ(g.EdgeCount(), 0);
    // Index 0 again: clearing also forgets the known points and restarts the numbering.
    EXPECT_EQ(g.AddVertex(1.5, 2.0), 0);
}
