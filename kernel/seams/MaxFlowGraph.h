#pragma once
// A small max-flow/min-cut graph with float capacities for the graph-cut seams, solved by our
// own Boykov-Kolmogorov augmenting-path algorithm (search trees grown from both terminals,
// orphans re-adopted after every augmentation).
//
// Nodes are numbered densely from 0 in order of creation. Every node carries accumulated
// terminal capacities (source, sink; either may be negative): only their difference source
// minus sink matters for the cut. Edges come in pairs (i to j, j to i), both capacities >= 0.
// The solver keeps nodes and arcs in flat arrays: the arcs of a node sit contiguously, each with
// the index of its reverse arc; pairs between the same two nodes (in either direction) share
// one arc pair with the summed capacities. All storage is kept across reset(), so one graph
// serves every move.
//
// After maxFlow() the cut is read with segment(). residual() and setResidual() read and change a
// node's remaining terminal difference; maxFlow(true) then continues from the residual graph
// and the search trees of the previous solve (only the nodes changed since are re-rooted),
// which gives a minimum cut of the changed capacities, exactly as a fresh solve of the changed
// graph would (ties may be broken differently).
//
// An allocation failure while building or solving throws ZException "Not enough memory".

#include "seams/HugePageAllocator.h"

#include <cstdint>
#include <vector>

class MaxFlowGraph
{
public:
    enum Segment { Source = 0, Sink = 1 };

    // One built edge pair: from to to with cap, to to from with reverseCap.
    struct Edge
    {
        int from;
        int to;
        float cap;
        float reverseCap;
    };

    MaxFlowGraph(int nodeHint, int edgeHint);
    ~MaxFlowGraph();
    MaxFlowGraph(const MaxFlowGraph&) = delete;
    MaxFlowGraph& operator=(const MaxFlowGraph&) = delete;

    // Removes all nodes, edges and flow; the storage is kept.
    void reset();
    // Makes room for a graph of this many nodes and edge pairs, so that building it allocates
    // nothing more (the constructor's hints do the same).
    void reserve(int nodes, int edges);

    // The calls that build a graph are inline: a seam move makes millions of them. They grow
    // the storage out of line.
    int addNode()
    {
        if (m_terminal.size() == m_terminal.capacity() || m_residualTerminal.size() == m_residualTerminal.capacity())
            return addNodeGrowing();
        m_terminal.push_back(0.0f);
        m_residualTerminal.push_back(0.0f);
        return int(m_terminal.size()) - 1;
    }
    int nodeCount() const { return int(m_terminal.size()); }
    int edgeCount() const { return int(m_edges.size()); }

    // Accumulates terminal capacities of node i.
    void addTerminalCapacities(int i, float source, float sink)
    {
        if (i < 0 || i >= nodeCount())
            invalidNode();
        // The built graph and the residual graph change alike, so that a solve with reuse
        // sees the new capacities too.
        m_terminal[std::size_t(i)] += source - sink;
        m_residualTerminal[std::size_t(i)] += source - sink;
        if (m_solved)
            noteChange(i);
    }
    // A pair of directed edges i to j (capacity cap) and j to i (capacity reverseCap).
    void addEdge(int i, int j, float cap, float reverseCap)
    {
        if (i < 0 || i >= nodeCount() || j < 0 || j >= nodeCount() || i == j)
            invalidNode();
        if (m_edges.size() == m_edges.capacity())
            addEdgeGrowing(i, j, cap, reverseCap);
        else
            m_edges.push_back({i, j, cap, reverseCap});
    }

    // Computes a minimum cut; returns the flow of this solve. With reuse the solve continues
    // from the residual graph of the previous one (with the changes made since).
    double maxFlow(bool reuse = false);

    // Side of node i after the last maxFlow(); a node on neither side takes defaultSegment.
    Segment segment(int i, Segment defaultSegment = Source) const;

    // Remaining terminal difference (source minus sink) of node i after the last maxFlow().
    float residual(int i) const;
    void setResidual(int i, float value);
    // Node i's terminal capacity changed since the last solve (every change through this
    // class is also noted without it).
    void markNode(int i);

    // Accumulated terminal difference of node i as built, and built edge pair e: together the
    // whole problem that the cuts of this graph minimise (for checks and tests).
    float terminalDifference(int i) const;
    const Edge& edge(int e) const;

    // Bytes the graph holds (capacities of all its arrays), for measurements.
    std::size_t storageBytes() const;

    // Called after every solve with the graph just solved, from the solving thread (tests and
    // benchmarks record real problems through it); nullptr for none.
    using SolveObserver = void (*)(const MaxFlowGraph& graph);
    static void setSolveObserver(SolveObserver observer);

private:
    template <class T>
    using FlatArray = std::vector<T, HugePageAllocator<T>>;

    // One node of the solver, four to a cache line. parent is the arc that carries the flow
    // between the node and its parent (parent to node in the source tree, node to parent in the
    // sink tree) or one of the tree marks; parentNode is that parent, so that walks along a path
    // read node records only. stamp holds the time of the last distance check in its low 31
    // bits and the tree in its top bit (set: sink tree; valid while parent is not free); nodes of
    // one tree compare their stamps as times.
    struct alignas(16) Node
    {
        int parent;
        int parentNode;
        uint32_t stamp;
        int dist; // distance to the terminal at the stamp's time
    };
    // The arcs of a node lie side by side, so that a node's scan is one linear read. Every arc
    // also carries its sister's residual capacity (the same value, changed in step), so that
    // the scans of both trees read the node's own arcs only.
    struct alignas(16) Arc
    {
        int head;
        int sister;
        float cap;       // residual capacity
        float sisterCap; // residual capacity of the sister, head to tail
    };

    struct PathStep
    {
        int node;
        int arc; // the node's parent arc
    };

    int addNodeGrowing();
    void addEdgeGrowing(int i, int j, float cap, float reverseCap);
    [[noreturn]] static void invalidNode();
    void noteChange(int i);
    void build(bool keepResiduals);
    void initTrees();
    void reuseTrees();
    double run();
    void setActive(int i);
    int nextActive();
    int activeAhead(int ahead) const;
    void prefetchNeighbours(int i) const;
    void augment(int middle, int s, int t, int grown, double& flow);
    void growPath(std::size_t& up, std::size_t& down, std::size_t& end);
    void growWalk();
    void adoptOrphans();
    void processOrphan(int i);
    void makeOrphan(int i);
    void restartClock();

    std::vector<float> m_terminal;          // built source minus sink per node
    std::vector<Edge> m_edges;              // built edge pairs
    FlatArray<float> m_residualTerminal;  // remaining terminal difference per node (the solver's own)
    std::vector<uint8_t> m_segment;         // 0 source tree, 1 sink tree, 2 free
    std::vector<int> m_changed;             // nodes changed since the last solve
    std::vector<uint8_t> m_changedFlag;
    bool m_solved = false;

    // The solver's flat arrays, in step with the built graph when m_builtNodes / m_builtEdges
    // match its size.
    FlatArray<int> m_firstArc;              // arcs of node i: m_arcs[m_firstArc[i] .. m_firstArc[i + 1]], in the order the pairs were built
    std::vector<int> m_arcOf;               // arc of built pair e from its from node to its to node
    FlatArray<Arc> m_arcs;
    FlatArray<Node> m_nodes;
    FlatArray<int> m_queue;                 // ring of the active nodes
    std::vector<uint8_t> m_queued;          // node i waits in the ring
    FlatArray<int> m_orphans;
    FlatArray<PathStep> m_path;             // scratch of augment, as long as the longest path met
    // The half path of the last augmentation's grown node, while it is still intact: its steps
    // in m_path, its root and the least residual capacity of its arcs.
    struct KeptHalf
    {
        int node = -1;
        bool source = false;
        std::size_t steps = 0;
        int root = -1;
        float min = 0.0f;
    };
    KeptHalf m_kept;
    FlatArray<int> m_walk;                  // scratch of an orphan's origin check: the nodes walked (grows alike)
    int m_builtNodes = -1;
    std::size_t m_builtEdges = 0;
    int m_queueHead = 0;
    int m_queueTail = 0;
    int m_queueCount = 0;
    uint32_t m_time = 0;
};
