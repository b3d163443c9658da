#include "seams/MaxFlowGraph.h"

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
