#pragma once
// Boost Graph's Boykov-Kolmogorov max-flow on the problem a MaxFlowGraph was built with (or on
// plain arrays): the reference our own solver is checked and measured against.

// Boost Graph trips GCC's maybe-uninitialized analysis on its own edge iterators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#pragma GCC diagnostic pop

#include "seams/MaxFlowGraph.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace boostflow {

using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;

struct VertexProps
{
    boost::default_color_type color = boost::white_color;
    float distance = 0.0f;
    Traits::edge_descriptor predecessor;
};

struct EdgeProps
{
    float capacity = 0.0f;
    float residual = 0.0f;
    Traits::edge_descriptor reverse;
};

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, VertexProps, EdgeProps>;

// One problem: terminal differences (source minus sink) per node and edge pairs.
struct Problem
{
    std::vector<float> terminal;
    std::vector<MaxFlowGraph::Edge> edges;

    static Problem of(const MaxFlowGraph& g)
    {
        Problem p;
        p.terminal.resize(std::size_t(g.nodeCount()));
        for (int i = 0; i < g.nodeCount(); ++i)
            p.terminal[std::size_t(i)] = g.terminalDifference(i);
        p.edges.reserve(std::size_t(g.edgeCount()));
        for (int e = 0; e < g.edgeCount(); ++e)
            p.edges.push_back(g.edge(e));
        return p;
    }

    // Cost of a cut (sink[i] = node i on the sink side).
    double cutCost(const std::vector<uint8_t>& sink) const
    {
        double cost = 0.0;
        for (std::size_t i = 0; i < terminal.size(); ++i) {
            const float t = terminal[i];
            if (sink[i] && t > 0.0f)
                cost += t;
            if (!sink[i] && t < 0.0f)
                cost -= t;
        }
        for (const MaxFlowGraph::Edge& e : edges) {
            const bool si = sink[std::size_t(e.from)] != 0;
            const bool sj = sink[std::size_t(e.to)] != 0;
            if (!si && sj)
                cost += e.cap;
            if (si && !sj)
                cost += e.reverseCap;
        }
        return cost;
    }

    // The cut of a solved graph (free nodes on the source side).
    static std::vector<uint8_t> sidesOf(const MaxFlowGraph& g)
    {
        std::vector<uint8_t> s(std::size_t(g.nodeCount()));
        for (int i = 0; i < g.nodeCount(); ++i)
            s[std::size_t(i)] = g.segment(i) == MaxFlowGraph::Sink;
        return s;
    }
};

// The graph Boost solves: nodes, then source and sink, terminal edges per node.
class Solver
{
public:
    explicit Solver(const Problem& p) : m_problem(p), m_graph(p.terminal.size() + 2)
    {
        const std::size_t n = p.terminal.size();
        auto addPair = [this](std::size_t u, std::size_t v, float cap, float rev) {
            const auto fwd = boost::add_edge(u, v, m_graph).first;
            const auto bwd = boost::add_edge(v, u, m_graph).first;
            m_graph[fwd].capacity = cap;
            m_graph[fwd].reverse = bwd;
            m_graph[bwd].capacity = rev;
            m_graph[bwd].reverse = fwd;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const float t = p.terminal[i];
            addPair(n, i, std::max(t, 0.0f), 0.0f);
            addPair(i, n + 1, std::max(-t, 0.0f), 0.0f);
        }
        for (const MaxFlowGraph::Edge& e : p.edges)
            addPair(std::size_t(e.from), std::size_t(e.to), e.cap, e.reverseCap);
        m_nodes = n;
    }

    // The maximum flow: the cost of Boost's minimum cut summed in double. Boost's own return
    // value is its running sum of the augmentations in the capacity type (float here), which
    // drops the small ones once the sum is large; the cut's cost is the flow without that loss.
    double solve()
    {
        runningSum();
        return m_problem.cutCost(sides());
    }

    // Boost's own return value: the flow summed in float.
    double runningSum()
    {
        Graph& g = m_graph;
        return boost::boykov_kolmogorov_max_flow(
            g, boost::get(&EdgeProps::capacity, g), boost::get(&EdgeProps::residual, g),
            boost::get(&EdgeProps::reverse, g), boost::get(&VertexProps::predecessor, g),
            boost::get(&VertexProps::color, g), boost::get(&VertexProps::distance, g),
            boost::get(boost::vertex_index, g), m_nodes, m_nodes + 1);
    }

    // Source tree black, everything else on the sink side.
    std::vector<uint8_t> sides() const
    {
        std::vector<uint8_t> s(m_nodes);
        for (std::size_t i = 0; i < m_nodes; ++i)
            s[i] = m_graph[i].color != boost::black_color;
        return s;
    }

private:
    const Problem& m_problem;
    Graph m_graph;
    std::size_t m_nodes = 0;
};

} // namespace boostflow
