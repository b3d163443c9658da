#pragma once
// A small max-flow/min-cut graph with float capacities for the graph-cut seams, solved by
// Boost Graph's Boykov-Kolmogorov algorithm.
//
// Nodes are numbered densely from 0 in order of creation. Every node carries accumulated
// terminal capacities (source, sink; either may be negative): only their difference source
// minus sink matters for the cut. Edges come in pairs (i to j, j to i), both capacities >= 0.
//
// After maxFlow() the cut is read with segment(). residual() and setResidual() read and change a
// node's remaining terminal difference; maxFlow(true) then continues from the residual graph
// of the previous solve, which gives a minimum cut of the changed capacities, exactly as a fresh
// solve of the changed graph would (ties may be broken differently).
//
// An allocation failure while building or solving throws ZException "Not enough memory".

#include <cstdint>
#include <memory>
#include <vector>

class MaxFlowGraph
{
public:
    enum Segment { Source = 0, Sink = 1 };

    MaxFlowGraph(int nodeHint, int edgeHint);
    ~MaxFlowGraph();
    MaxFlowGraph(const MaxFlowGraph&) = delete;
    MaxFlowGraph& operator=(const MaxFlowGraph&) = delete;

    // Removes all nodes, edges and flow; the storage is kept.
    void reset();

    int addNode();
    int nodeCount() const { return int(m_terminal.size()); }
    int edgeCount() const { return int(m_edges.size()); }

    // Accumulates terminal capacities of node i.
    void addTerminalCapacities(int i, float source, float sink);
    // A pair of directed edges i to j (capacity cap) and j to i (capacity reverseCap).
    void addEdge(int i, int j, float cap, float reverseCap);

    // Computes a minimum cut; returns the flow of this solve. With reuse the solve continues
    // from the residual graph of the previous one (with the changes made since).
    double maxFlow(bool reuse = false);

    // Side of node i after the last maxFlow(); a node on neither side takes defaultSegment.
    Segment segment(int i, Segment defaultSegment = Source) const;

    // Remaining terminal difference (source minus sink) of node i after the last maxFlow().
    float residual(int i) const;
    void setResidual(int i, float value);
    // Node i's terminal capacity changed since the last solve.
    void markNode(int i);

    // Accumulated terminal difference of node i as built (for checks and tests).
    float terminalDifference(int i) const;

private:
    struct Edge
    {
        int from;
        int to;
        float cap;
        float reverseCap;
    };

    void solve(const std::vector<float>& terminal, const std::vector<Edge>& edges, double& flow, bool reuse);

    std::vector<float> m_terminal;          // built source minus sink per node
    std::vector<Edge> m_edges;              // built edge pairs
    std::vector<float> m_residualTerminal;  // after the last solve
    std::vector<Edge> m_residualEdges;      // residual capacities after the last solve
    std::vector<uint8_t> m_segment;         // 0 source tree, 1 sink tree, 2 free
    std::vector<uint8_t> m_marked;
    bool m_solved = false;

    struct Backend;
    std::unique_ptr<Backend> m_backend;
};
