#include "seams/MaxFlowGraph.h"

#include "ZException.h"

// Boost Graph trips GCC's maybe-uninitialized analysis on its own edge iterators.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <algorithm>
#include <new>

namespace {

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
using EdgeDesc = Graph::edge_descriptor;

[[noreturn]] void outOfMemory()
{
    throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("MaxFlowGraph"));
}

} // namespace

struct MaxFlowGraph::Backend
{
    // The graph of the last solve, kept so that a solve with reuse only rewrites capacities.
    Graph graph;
    int nodes = -1;
    std::size_t edges = 0;
    // Edges of each built pair in the last solve's graph, to read the residuals back.
    std::vector<EdgeDesc> forward;
    std::vector<EdgeDesc> backward;
    std::vector<EdgeDesc> sourceEdge;
    std::vector<EdgeDesc> sinkEdge;
};

MaxFlowGraph::MaxFlowGraph(int nodeHint, int edgeHint) : m_backend(new Backend)
{
    try {
        if (nodeHint > 0) {
            m_terminal.reserve(std::size_t(nodeHint));
            m_residualTerminal.reserve(std::size_t(nodeHint));
        }
        if (edgeHint > 0) {
            m_edges.reserve(std::size_t(edgeHint));
            m_residualEdges.reserve(std::size_t(edgeHint));
        }
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::length_error&) {
        outOfMemory();
    }
}

MaxFlowGraph::~MaxFlowGraph() = default;

void MaxFlowGraph::reset()
{
    m_terminal.clear();
    m_edges.clear();
    m_residualTerminal.clear();
    m_residualEdges.clear();
    m_segment.clear();
    m_marked.clear();
    m_solved = false;
    m_backend->nodes = -1;
}

int MaxFlowGraph::addNode()
{
    try {
        m_terminal.push_back(0.0f);
        m_residualTerminal.push_back(0.0f);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    return int(m_terminal.size()) - 1;
}

void MaxFlowGraph::addTerminalCapacities(int i, float source, float sink)
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    // The built graph and the residual graph change alike, so that a solve with reuse sees
    // the new capacities too.
    m_terminal[std::size_t(i)] += source - sink;
    m_residualTerminal[std::size_t(i)] += source - sink;
}

void MaxFlowGraph::addEdge(int i, int j, float cap, float reverseCap)
{
    if (i < 0 || i >= nodeCount() || j < 0 || j >= nodeCount() || i == j)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    try {
        m_edges.push_back({i, j, cap, reverseCap});
        m_residualEdges.push_back({i, j, cap, reverseCap});
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

float MaxFlowGraph::terminalDifference(int i) const
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    return m_terminal[std::size_t(i)];
}

float MaxFlowGraph::residual(int i) const
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    return m_residualTerminal[std::size_t(i)];
}

void MaxFlowGraph::setResidual(int i, float value)
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    // The built difference moves by the same amount, so a fresh solve cuts the same problem.
    m_terminal[std::size_t(i)] += value - m_residualTerminal[std::size_t(i)];
    m_residualTerminal[std::size_t(i)] = value;
}

void MaxFlowGraph::markNode(int i)
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    if (m_marked.size() != m_terminal.size())
        m_marked.assign(m_terminal.size(), 0);
    m_marked[std::size_t(i)] = 1;
}

MaxFlowGraph::Segment MaxFlowGraph::segment(int i, Segment defaultSegment) const
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    if (std::size_t(i) >= m_segment.size())
        return defaultSegment;
    const uint8_t s = m_segment[std::size_t(i)];
    return s == 0 ? Source : s == 1 ? Sink : defaultSegment;
}

double MaxFlowGraph::maxFlow(bool reuse)
{
    double flow = 0.0;
    try {
        // The residual graph of the previous solve already holds every change made since
        // (residual writes, new capacities), so continuing from it needs no marks; they only
        // say which nodes changed.
        if (reuse && m_solved) {
            const std::vector<float> terminal = m_residualTerminal;
            const std::vector<Edge> edges = m_residualEdges;
            solve(terminal, edges, flow, true);
        } else {
            solve(m_terminal, m_edges, flow, false);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::length_error&) {
        outOfMemory();
    }
    m_marked.clear();
    m_solved = true;
    return flow;
}

void MaxFlowGraph::solve(const std::vector<float>& terminal, const std::vector<Edge>& edges, double& flow, bool reuse)
{
    const int n = nodeCount();
    const auto source = std::size_t(n);
    const auto sink = std::size_t(n + 1);
    Backend& b = *m_backend;
    Graph& g = b.graph;

    auto setTerminal = [&](int i, float c) {
        g[b.sourceEdge[std::size_t(i)]].capacity = std::max(c, 0.0f);
        g[b.sinkEdge[std::size_t(i)]].capacity = std::max(-c, 0.0f);
        g[g[b.sourceEdge[std::size_t(i)]].reverse].capacity = 0.0f;
        g[g[b.sinkEdge[std::size_t(i)]].reverse].capacity = 0.0f;
    };

    if (reuse && b.nodes == n && b.edges == edges.size()) {
        // The last solve's graph is still current: its residual capacities become the new
        // capacities, and the terminal edges take the (possibly changed) residual differences.
        Graph::edge_iterator ei, eEnd;
        for (boost::tie(ei, eEnd) = boost::edges(g); ei != eEnd; ++ei)
            g[*ei].capacity = g[*ei].residual;
        for (int i = 0; i < n; ++i)
            setTerminal(i, terminal[std::size_t(i)]);
    } else {
        g = Graph(std::size_t(n) + 2);
        b.forward.resize(edges.size());
        b.backward.resize(edges.size());
        b.sourceEdge.resize(std::size_t(n));
        b.sinkEdge.resize(std::size_t(n));
        auto addPair = [&g](std::size_t u, std::size_t v, float cap, float rev, EdgeDesc& fwd, EdgeDesc& bwd) {
            fwd = boost::add_edge(u, v, g).first;
            bwd = boost::add_edge(v, u, g).first;
            g[fwd].capacity = cap;
            g[fwd].reverse = bwd;
            g[bwd].capacity = rev;
            g[bwd].reverse = fwd;
        };
        // Every node gets both terminal edges; only the difference of its capacities is put
        // on one of them (the constant part min(source, sink) does not change the cut).
        EdgeDesc back;
        for (int i = 0; i < n; ++i) {
            addPair(source, std::size_t(i), 0.0f, 0.0f, b.sourceEdge[std::size_t(i)], back);
            addPair(std::size_t(i), sink, 0.0f, 0.0f, b.sinkEdge[std::size_t(i)], back);
            setTerminal(i, terminal[std::size_t(i)]);
        }
        for (std::size_t e = 0; e < edges.size(); ++e)
            addPair(std::size_t(edges[e].from), std::size_t(edges[e].to), edges[e].cap, edges[e].reverseCap,
                    b.forward[e], b.backward[e]);
        b.nodes = n;
        b.edges = edges.size();
    }

    flow = boost::boykov_kolmogorov_max_flow(
        g, boost::get(&EdgeProps::capacity, g), boost::get(&EdgeProps::residual, g), boost::get(&EdgeProps::reverse, g),
        boost::get(&VertexProps::predecessor, g), boost::get(&VertexProps::color, g),
        boost::get(&VertexProps::distance, g), boost::get(boost::vertex_index, g), source, sink);

    m_segment.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const boost::default_color_type c = g[std::size_t(i)].color;
        // Source tree black, sink tree white, free nodes grey.
        m_segment[std::size_t(i)] = c == boost::black_color ? 0 : c == boost::white_color ? 1 : 2;
        m_residualTerminal[std::size_t(i)] =
            g[b.sourceEdge[std::size_t(i)]].residual - g[b.sinkEdge[std::size_t(i)]].residual;
    }
    for (std::size_t e = 0; e < edges.size(); ++e) {
        m_residualEdges[e].cap = g[b.forward[e]].residual;
        m_residualEdges[e].reverseCap = g[b.backward[e]].residual;
    }
}
