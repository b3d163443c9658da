#include "seams/MaxFlowGraph.h"
#include "kernel/tests/seams/BoostMaxFlow.h"

#include "ZException.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Cap
{
    int i;
    int j;
    float cap;
    float rev;
};

// Cost of a cut: terminal differences paid by the side each node takes, plus the cut edges.
double cutCost(const std::vector<float>& terminal, const std::vector<Cap>& edges, const MaxFlowGraph& g)
{
    double cost = 0.0;
    for (int i = 0; i < int(terminal.size()); ++i) {
        const bool sink = g.segment(i) == MaxFlowGraph::Sink;
        const float t = terminal[std::size_t(i)];
        if (sink && t > 0.0f)
            cost += t;
        if (!sink && t < 0.0f)
            cost -= t;
    }
    for (const Cap& e : edges) {
        const bool si = g.segment(e.i) == MaxFlowGraph::Sink;
        const bool sj = g.segment(e.j) == MaxFlowGraph::Sink;
        if (!si && sj)
            cost += e.cap;
        if (si && !sj)
            cost += e.rev;
    }
    return cost;
}

} // namespace

TEST(MaxFlowGraphTest, SmallGraphsOfKnownMinimumCut)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<float, float>> terminals; // source, sink
        std::vector<Cap> edges;
        double flow;
        std::vector<int> sides; // 1 = sink
    };
    const std::vector<Case> cases = {
        {"chain cut in the middle", {{5, 1}, {1, 5}}, {{0, 1, 2, 2}}, 2.0, {0, 1}},
        {"strong edge joins the sides", {{5, 0}, {0, 3}}, {{0, 1, 10, 10}}, 3.0, {0, 0}},
        {"negative sink acts as source", {{0, -4}, {0, 2}}, {{0, 1, 1, 0}}, 1.0, {0, 1}},
        {"negative source acts as sink", {{-4, 0}, {2, 0}}, {{1, 0, 1, 0}}, 1.0, {1, 0}},
        {"accumulated capacities cancel", {{3, 3}, {2, 0}}, {}, 0.0, {0, 0}},
        {"directed edges count one way", {{4, 0}, {0, 4}}, {{1, 0, 7, 0.5f}}, 0.5, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaxFlowGraph g(1, 1);
        for (std::size_t i = 0; i < c.terminals.size(); ++i)
            EXPECT_EQ(g.addNode(), int(i));
        for (std::size_t i = 0; i < c.terminals.size(); ++i)
            g.addTerminalCapacities(int(i), c.terminals[i].first, c.terminals[i].second);
        for (const Cap& e : c.edges)
            g.addEdge(e.i, e.j, e.cap, e.rev);
        EXPECT_NEAR(g.maxFlow(), c.flow, 1e-6);
        for (std::size_t i = 0; i < c.sides.size(); ++i)
            EXPECT_EQ(int(g.segment(int(i))), c.sides[i]) << i;
    }
}

TEST(MaxFlowGraphTest, FreeNodesTakeTheDefaultSideAndBadNodesThrow)
{
    MaxFlowGraph g(0, 0);
    const int a = g.addNode();
    const int b = g.addNode();
    g.addEdge(a, b, 1, 1);
    g.maxFlow();
    EXPECT_EQ(g.segment(a), MaxFlowGraph::Source);
    EXPECT_EQ(g.segment(b, MaxFlowGraph::Sink), MaxFlowGraph::Sink);
    EXPECT_THROW(g.addTerminalCapacities(2, 1, 0), ZException);
    EXPECT_THROW(g.addEdge(a, 5, 1, 1), ZException);
    EXPECT_THROW(g.segment(-1), ZException);
}

TEST(MaxFlowGraphTest, ResetRemovesNodesEdgesAndFlow)
{
    MaxFlowGraph g(2, 2);
    g.addNode();
    g.addNode();
    g.addTerminalCapacities(0, 9, 0);
    g.addTerminalCapacities(1, 0, 9);
    g.addEdge(0, 1, 9, 9);
    EXPECT_NEAR(g.maxFlow(), 9.0, 1e-6);
    g.reset();
    EXPECT_EQ(g.nodeCount(), 0);
    EXPECT_EQ(g.edgeCount(), 0);
    EXPECT_EQ(g.addNode(), 0);
    g.addTerminalCapacities(0, 0, 2);
    EXPECT_NEAR(g.maxFlow(), 0.0, 1e-6);
    EXPECT_EQ(g.segment(0), MaxFlowGraph::Sink);
    EXPECT_FLOAT_EQ(g.residual(0), -2.0f);
}

// Changing residuals and re-solving with reuse cuts the changed problem as a fresh graph does.
TEST(MaxFlowGraphTest, ResidualChangesWithReuseEqualAFreshSolve)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> cap(0.0f, 3.0f);
    std::uniform_real_distribution<float> term(-4.0f, 4.0f);
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 30;
        std::vector<float> terminal(n);
        std::vector<Cap> edges;
        MaxFlowGraph g(n, 4 * n);
        for (int i = 0; i < n; ++i) {
            g.addNode();
            terminal[std::size_t(i)] = term(rng);
            g.addTerminalCapacities(i, std::max(terminal[std::size_t(i)], 0.0f), std::max(-terminal[std::size_t(i)], 0.0f));
        }
        for (int i = 0; i + 1 < n; ++i) {
            edges.push_back({i, i + 1, cap(rng), cap(rng)});
            if (i + 5 < n)
                edges.push_back({i, i + 5, cap(rng), cap(rng)});
        }
        for (const Cap& e : edges)
            g.addEdge(e.i, e.j, e.cap, e.rev);
        const double first = g.maxFlow(false);

        for (int i = 0; i < n; i += 3) {
            const float delta = term(rng);
            g.setResidual(i, g.residual(i) + delta);
            g.markNode(i);
            terminal[std::size_t(i)] += delta;
        }
        const double second = g.maxFlow(true);

        MaxFlowGraph fresh(n, 4 * n);
        for (int i = 0; i < n; ++i) {
            fresh.addNode();
            fresh.addTerminalCapacities(i, terminal[std::size_t(i)], 0.0f);
        }
        for (const Cap& e : edges)
            fresh.addEdge(e.i, e.j, e.cap, e.rev);
        const double freshFlow = fresh.maxFlow(false);
        // Both cuts are minimum cuts of the changed capacities.
        EXPECT_NEAR(cutCost(terminal, edges, g), cutCost(terminal, edges, fresh), 1e-3) << trial;
        EXPECT_NEAR(cutCost(terminal, edges, fresh), freshFlow, 1e-3) << trial;
        // Without reuse the same graph gives the same minimum too.
        g.maxFlow(false);
        EXPECT_NEAR(cutCost(terminal, edges, g), freshFlow, 1e-3) << trial;
        (void)first;
        (void)second;
    }
}

namespace {

// A random 4- or 8-connected grid graph of w x h nodes: terminal differences in [-t, t] on a
// share of the nodes (the rest 0), edge capacities in [0, c] with some exact zeros, as the
// seam moves build them.
struct GridCase
{
    int w;
    int h;
    bool eight;
    float terminalShare;
    unsigned seed;
};

boostflow::Problem randomGrid(const GridCase& c)
{
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> cap(0.0f, 2.0f);
    std::uniform_real_distribution<float> term(-5.0f, 5.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    boostflow::Problem p;
    p.terminal.resize(std::size_t(c.w) * std::size_t(c.h));
    for (float& t : p.terminal)
        t = unit(rng) < c.terminalShare ? term(rng) : 0.0f;
    auto id = [&](int x, int y) { return y * c.w + x; };
    auto capacity = [&] { return unit(rng) < 0.1f ? 0.0f : cap(rng); };
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            if (x + 1 < c.w)
                p.edges.push_back({id(x, y), id(x + 1, y), capacity(), capacity()});
            if (y + 1 < c.h)
                p.edges.push_back({id(x, y), id(x, y + 1), capacity(), capacity()});
            if (c.eight && x + 1 < c.w && y + 1 < c.h)
                p.edges.push_back({id(x, y), id(x + 1, y + 1), capacity(), capacity()});
        }
    return p;
}

void buildGraph(const boostflow::Problem& p, MaxFlowGraph& g)
{
    g.reset();
    for (std::size_t i = 0; i < p.terminal.size(); ++i) {
        g.addNode();
        g.addTerminalCapacities(int(i), std::max(p.terminal[i], 0.0f), std::max(-p.terminal[i], 0.0f));
    }
    for (const MaxFlowGraph::Edge& e : p.edges)
        g.addEdge(e.from, e.to, e.cap, e.reverseCap);
}

double boostFlow(const boostflow::Problem& p)
{
    boostflow::Solver s(p);
    return s.solve();
}

} // namespace

// Our solver and Boost Graph's agree on the flow of random grid graphs, and our cut costs
// exactly its flow (a minimum cut).
TEST(MaxFlowGraphTest, RandomGridGraphsMatchBoostGraph)
{
    const std::vector<GridCase> cases = {
        {1, 1, false, 1.0f, 1}, {7, 5, false, 0.5f, 2}, {40, 30, false, 0.2f, 3},
        {40, 30, true, 0.05f, 4}, {120, 80, false, 0.02f, 5}, {120, 80, true, 0.9f, 6},
        {300, 3, false, 0.1f, 7}, {64, 64, false, 0.0f, 8},
    };
    MaxFlowGraph g(0, 0); // one graph for all: reset keeps its storage
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
        const boostflow::Problem p = randomGrid(c);
        buildGraph(p, g);
        const double ours = g.maxFlow();
        const double ref = boostFlow(p);
        EXPECT_NEAR(ours, ref, 1e-5 * std::max(1.0, ref));
        EXPECT_NEAR(p.cutCost(boostflow::Problem::sidesOf(g)), ours, 1e-4 * std::max(1.0, ref));
    }
}

// Long thin ladders fed at their two ends only: every path runs the whole length, far longer
// than the solver's first path and walk scratch, from both ends (the halves meet in the
// middle). The scratch growing on the way changes nothing: a graph that solved a small problem
// first finds the same flow and cut as when it solves the ladder again, and Boost Graph's flow.
TEST(MaxFlowGraphTest, PathsLongerThanTheScratchAreFollowed)
{
    for (unsigned seed : {10u, 11u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const int w = 5000;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> cap(0.5f, 2.0f);
        boostflow::Problem p;
        p.terminal.assign(std::size_t(2 * w), 0.0f);
        p.terminal[0] = p.terminal[std::size_t(w)] = 50.0f;
        p.terminal[std::size_t(w) - 1] = p.terminal[std::size_t(2 * w) - 1] = -50.0f;
        for (int x = 0; x < w; ++x) {
            p.edges.push_back({x, w + x, cap(rng), cap(rng)});
            if (x + 1 < w) {
                p.edges.push_back({x, x + 1, cap(rng), cap(rng)});
                p.edges.push_back({w + x, w + x + 1, cap(rng), cap(rng)});
            }
        }
        MaxFlowGraph g(0, 0);
        buildGraph(randomGrid({3, 2, false, 1.0f, 9}), g);
        g.maxFlow();
        buildGraph(p, g);
        const double grown = g.maxFlow();
        const std::vector<uint8_t> grownSides = boostflow::Problem::sidesOf(g);
        buildGraph(p, g);
        const double again = g.maxFlow();
        EXPECT_EQ(grown, again);
        EXPECT_EQ(grownSides, boostflow::Problem::sidesOf(g));
        const double ref = boostFlow(p);
        EXPECT_GT(ref, 0.0);
        EXPECT_NEAR(grown, ref, 1e-5 * std::max(1.0, ref));
        EXPECT_NEAR(p.cutCost(grownSides), grown, 1e-4 * std::max(1.0, ref));
    }
}

// A large flow and many small ones beside it: the total must keep the small ones, which a sum
// in float drops (one unit of the last place of 1e7 is 1), both ours and the reference's.
TEST(MaxFlowGraphTest, SmallFlowsBesideALargeOneAreCounted)
{
    boostflow::Problem p;
    auto pair = [&p](float flow) {
        const int a = int(p.terminal.size());
        p.terminal.push_back(flow);
        p.terminal.push_back(-flow);
        p.edges.push_back({a, a + 1, flow, 0.0f});
    };
    pair(1e7f);
    for (int k = 0; k < 1000; ++k)
        pair(0.25f);
    const double exact = 1e7 + 250.0;
    MaxFlowGraph g(0, 0);
    buildGraph(p, g);
    EXPECT_NEAR(g.maxFlow(), exact, 1e-6);
    EXPECT_NEAR(p.cutCost(boostflow::Problem::sidesOf(g)), exact, 1e-6);
    EXPECT_NEAR(boostFlow(p), exact, 1e-6);
}

// Rounds of residual changes solved with reuse of the trees (and nodes and edges added after a
// solve) cut the changed problem as Boost Graph's fresh solve of it does.
TEST(MaxFlowGraphTest, ReusedTreesCutEveryChangedProblemMinimally)
{
    for (const GridCase& c : {GridCase{30, 20, false, 0.3f, 11}, GridCase{50, 40, true, 0.05f, 12}}) {
        SCOPED_TRACE(c.seed);
        std::mt19937 rng(c.seed * 7);
        std::uniform_real_distribution<float> delta(-3.0f, 3.0f);
        std::uniform_int_distribution<int> node(0, c.w * c.h - 1);
        const boostflow::Problem p = randomGrid(c);
        MaxFlowGraph g(0, 0);
        buildGraph(p, g);
        g.maxFlow();
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            const int changes = round % 3 == 0 ? 1 : 25;
            for (int k = 0; k < changes; ++k) {
                const int i = node(rng);
                // Some changes set the difference to exactly 0 or flip its sign.
                const float v = k % 5 == 0 ? 0.0f : k % 5 == 1 ? -g.residual(i) : g.residual(i) + delta(rng);
                g.setResidual(i, v);
                g.markNode(i);
            }
            if (round == 7) {
                const int extra = g.addNode();
                g.addTerminalCapacities(extra, 4.0f, 0.0f);
                g.addEdge(extra, node(rng), 3.0f, 1.0f);
                g.addEdge(node(rng), extra, 2.0f, 0.5f);
            }
            g.maxFlow(true);
            const boostflow::Problem changed = boostflow::Problem::of(g);
            const double ref = boostFlow(changed);
            EXPECT_NEAR(changed.cutCost(boostflow::Problem::sidesOf(g)), ref, 1e-4 * std::max(1.0, ref));
        }
    }
}

// Neighbours joined by several pairs, in either direction, cut as one pair of the summed
// capacities would: fresh, after residual changes with reuse, and when more such pairs are
// added after a solve (the residuals of the pairs solved before are kept).
TEST(MaxFlowGraphTest, PairsBetweenTheSameNodesAddUp)
{
    const GridCase c{24, 18, true, 0.3f, 21};
    boostflow::Problem p = randomGrid(c);
    // Every pair again from the other side, as the seam graphs build them, and a third pair
    // on some of them.
    const std::size_t built = p.edges.size();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> cap(0.0f, 2.0f);
    for (std::size_t e = 0; e < built; ++e) {
        const MaxFlowGraph::Edge edge = p.edges[e];
        p.edges.push_back({edge.to, edge.from, cap(rng), cap(rng)});
        if (e % 7 == 0)
            p.edges.push_back({edge.from, edge.to, cap(rng), 0.0f});
    }
    MaxFlowGraph g(0, 0);
    buildGraph(p, g);
    const double fresh = g.maxFlow();
    const double ref = boostFlow(p);
    EXPECT_NEAR(fresh, ref, 1e-5 * ref);
    EXPECT_NEAR(p.cutCost(boostflow::Problem::sidesOf(g)), ref, 1e-4 * ref);

    std::uniform_int_distribution<int> node(0, c.w * c.h - 1);
    std::uniform_real_distribution<float> delta(-12.0f, 12.0f);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int k = 0; k < 80; ++k) {
            const int i = node(rng);
            g.setResidual(i, g.residual(i) + delta(rng));
        }
        if (round % 2 == 1) {
            // More pairs between neighbours already joined, one each way.
            const MaxFlowGraph::Edge a = p.edges[std::size_t(round) * 11];
            const MaxFlowGraph::Edge b = p.edges[std::size_t(round) * 13 + 1];
            g.addEdge(a.from, a.to, 5.0f, 0.25f);
            g.addEdge(b.to, b.from, 0.5f, 4.0f);
        }
        g.maxFlow(true);
        const boostflow::Problem changed = boostflow::Problem::of(g);
        const double changedRef = boostFlow(changed);
        EXPECT_NEAR(changed.cutCost(boostflow::Problem::sidesOf(g)), changedRef, 1e-4 * changedRef);
    }
}
