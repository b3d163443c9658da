#include "seams/MaxFlowGraph.h"

#include "ZException.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

namespace {

// Tree marks kept in Node::parent besides arc indices.
constexpr int kTerminal = -1; // a root: its parent is the terminal of its tree
constexpr int kOrphan = -2;   // lost its parent arc, waiting for adoption
constexpr int kFree = -3;     // in neither tree
// Marks of Node::next besides node indices.
constexpr int kQueueEnd = -1;
constexpr int kNotQueued = -2;

std::atomic<MaxFlowGraph::SolveObserver> g_observer{nullptr};

[[noreturn]] void outOfMemory()
{
    throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("MaxFlowGraph"));
}

template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::length_error&) {
        outOfMemory();
    }
}

} // namespace

MaxFlowGraph::MaxFlowGraph(int nodeHint, int edgeHint)
{
    guarded([&] {
        if (nodeHint > 0) {
            m_terminal.reserve(std::size_t(nodeHint));
            m_residualTerminal.reserve(std::size_t(nodeHint));
        }
        if (edgeHint > 0)
            m_edges.reserve(std::size_t(edgeHint));
    });
}

MaxFlowGraph::~MaxFlowGraph() = default;

void MaxFlowGraph::setSolveObserver(SolveObserver observer)
{
    g_observer.store(observer);
}

void MaxFlowGraph::reset()
{
    m_terminal.clear();
    m_edges.clear();
    m_residualTerminal.clear();
    m_segment.clear();
    m_changed.clear();
    m_changedFlag.clear();
    m_solved = false;
    m_builtNodes = -1;
    m_builtEdges = 0;
}

int MaxFlowGraph::addNode()
{
    guarded([&] {
        m_terminal.push_back(0.0f);
        m_residualTerminal.push_back(0.0f);
    });
    return int(m_terminal.size()) - 1;
}

void MaxFlowGraph::noteChange(int i)
{
    if (!m_solved)
        return;
    guarded([&] {
        if (m_changedFlag.size() < m_terminal.size())
            m_changedFlag.resize(m_terminal.size(), 0);
        if (!m_changedFlag[std::size_t(i)]) {
            m_changedFlag[std::size_t(i)] = 1;
            m_changed.push_back(i);
        }
    });
}

void MaxFlowGraph::addTerminalCapacities(int i, float source, float sink)
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    // The built graph and the residual graph change alike, so that a solve with reuse sees
    // the new capacities too.
    m_terminal[std::size_t(i)] += source - sink;
    m_residualTerminal[std::size_t(i)] += source - sink;
    noteChange(i);
}

void MaxFlowGraph::addEdge(int i, int j, float cap, float reverseCap)
{
    if (i < 0 || i >= nodeCount() || j < 0 || j >= nodeCount() || i == j)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    guarded([&] { m_edges.push_back({i, j, cap, reverseCap}); });
}

float MaxFlowGraph::terminalDifference(int i) const
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    return m_terminal[std::size_t(i)];
}

const MaxFlowGraph::Edge& MaxFlowGraph::edge(int e) const
{
    if (e < 0 || e >= edgeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    return m_edges[std::size_t(e)];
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
    noteChange(i);
}

void MaxFlowGraph::markNode(int i)
{
    if (i < 0 || i >= nodeCount())
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    noteChange(i);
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
    const int n = nodeCount();
    double flow = 0.0;
    guarded([&] {
        const bool sameShape = m_builtNodes == n && m_builtEdges == m_edges.size();
        if (reuse && m_solved && sameShape) {
            // The arcs hold the residual capacities and the trees are those of the last
            // solve: only the changed nodes are re-rooted.
            reuseTrees();
        } else {
            if (reuse && m_solved) {
                // Nodes or edges were added since: the arrays are rebuilt, the edges already
                // solved keep their residual capacities.
                build(true);
            } else {
                build(false);
                std::copy(m_terminal.begin(), m_terminal.end(), m_residualTerminal.begin());
            }
            initTrees();
        }
        flow = run();
        m_segment.resize(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            const Node& node = m_nodes[std::size_t(i)];
            m_segment[std::size_t(i)] = node.parent == kFree ? 2 : node.sink;
        }
    });
    for (int i : m_changed)
        m_changedFlag[std::size_t(i)] = 0;
    m_changed.clear();
    m_solved = true;
    if (SolveObserver observer = g_observer.load())
        observer(*this);
    return flow;
}

// ----------------------------------------------------------------------------------------------
// The flat arrays

void MaxFlowGraph::build(bool keepResiduals)
{
    const int n = nodeCount();
    const std::size_t edges = m_edges.size();
    const std::size_t kept = keepResiduals ? std::min(m_builtEdges, edges) : 0;
    if (kept > 0) {
        m_keptCaps.resize(2 * kept);
        for (std::size_t e = 0; e < kept; ++e) {
            const Arc& a = m_arcs[std::size_t(m_arcOfEdge[e])];
            m_keptCaps[2 * e] = a.cap;
            m_keptCaps[2 * e + 1] = m_arcs[std::size_t(a.sister)].cap;
        }
    }
    if (edges > std::size_t(INT_MAX / 2))
        outOfMemory();

    m_firstArc.assign(std::size_t(n) + 1, 0);
    for (const Edge& e : m_edges) {
        ++m_firstArc[std::size_t(e.from) + 1];
        ++m_firstArc[std::size_t(e.to) + 1];
    }
    for (int i = 0; i < n; ++i)
        m_firstArc[std::size_t(i) + 1] += m_firstArc[std::size_t(i)];
    m_fill.assign(m_firstArc.begin(), m_firstArc.end() - 1);
    m_arcs.resize(2 * edges);
    m_arcOfEdge.resize(edges);
    for (std::size_t e = 0; e < edges; ++e) {
        const Edge& edge = m_edges[e];
        const int a = m_fill[std::size_t(edge.from)]++;
        const int b = m_fill[std::size_t(edge.to)]++;
        const bool old = e < kept;
        m_arcs[std::size_t(a)] = {edge.to, b, old ? m_keptCaps[2 * e] : edge.cap};
        m_arcs[std::size_t(b)] = {edge.from, a, old ? m_keptCaps[2 * e + 1] : edge.reverseCap};
        m_arcOfEdge[e] = a;
    }
    m_nodes.resize(std::size_t(n));
    m_orphans.reserve(std::size_t(n));
    m_builtNodes = n;
    m_builtEdges = edges;
}

// ----------------------------------------------------------------------------------------------
// Search trees

void MaxFlowGraph::setActive(int i)
{
    Node& node = m_nodes[std::size_t(i)];
    if (node.next != kNotQueued)
        return;
    node.next = kQueueEnd;
    if (m_activeLast >= 0)
        m_nodes[std::size_t(m_activeLast)].next = i;
    else
        m_activeFirst = i;
    m_activeLast = i;
}

int MaxFlowGraph::nextActive()
{
    while (m_activeFirst >= 0) {
        const int i = m_activeFirst;
        Node& node = m_nodes[std::size_t(i)];
        m_activeFirst = node.next;
        if (m_activeFirst < 0)
            m_activeLast = -1;
        node.next = kNotQueued;
        if (node.parent != kFree)
            return i;
    }
    return -1;
}

void MaxFlowGraph::makeOrphan(int i)
{
    m_nodes[std::size_t(i)].parent = kOrphan;
    m_orphans.push_back(i);
}

void MaxFlowGraph::initTrees()
{
    m_activeFirst = m_activeLast = -1;
    m_orphans.clear();
    m_time = 0;
    const int n = nodeCount();
    for (int i = 0; i < n; ++i) {
        Node& node = m_nodes[std::size_t(i)];
        const float t = m_residualTerminal[std::size_t(i)];
        node.next = kNotQueued;
        node.ts = 0;
        node.dist = 1;
        if (t != 0.0f) {
            node.parent = kTerminal;
            node.sink = t < 0.0f;
            setActive(i);
        } else {
            node.parent = kFree;
            node.sink = 0;
        }
    }
}

// After a finished solve no residual arc leads from the source tree into the sink tree or to a
// free node, nor from a free node into the sink tree, and nothing is active. A changed node is
// made a root of the tree its new difference points to or, with no difference left, an orphan
// of its own tree. A node that changes trees orphans its children in the old one and activates
// itself and its neighbours: passive nodes next to it may now touch the other tree.
void MaxFlowGraph::reuseTrees()
{
    m_activeFirst = m_activeLast = -1;
    m_orphans.clear();
    ++m_time;
    for (int i : m_changed) {
        Node& node = m_nodes[std::size_t(i)];
        const float t = m_residualTerminal[std::size_t(i)];
        if (t == 0.0f) {
            if (node.parent == kTerminal)
                makeOrphan(i);
            continue;
        }
        const uint8_t sink = t < 0.0f;
        if (node.parent == kFree || node.sink != sink) {
            // Children in the old tree lose their parent; the neighbours of both trees that
            // were passive next to i may now reach the other tree through it.
            const bool wasInTree = node.parent != kFree;
            for (int a = m_firstArc[std::size_t(i)]; a < m_firstArc[std::size_t(i) + 1]; ++a) {
                const int j = m_arcs[std::size_t(a)].head;
                Node& nj = m_nodes[std::size_t(j)];
                if (nj.parent == kFree)
                    continue;
                setActive(j);
                if (wasInTree && nj.parent >= 0 && nj.sink == node.sink && m_arcs[std::size_t(nj.parent)].head == i)
                    makeOrphan(j);
            }
        }
        node.parent = kTerminal;
        node.sink = sink;
        node.ts = m_time;
        node.dist = 1;
        setActive(i);
    }
    adoptOrphans();
}

// Pushes the bottleneck along the path through arc middle (source tree to sink tree).
void MaxFlowGraph::augment(int middle, double& flow)
{
    float bottleneck = m_arcs[std::size_t(middle)].cap;
    int i = tail(middle);
    for (int p; (p = m_nodes[std::size_t(i)].parent) != kTerminal; i = m_arcs[std::size_t(p)].head)
        bottleneck = std::min(bottleneck, m_arcs[std::size_t(m_arcs[std::size_t(p)].sister)].cap);
    bottleneck = std::min(bottleneck, m_residualTerminal[std::size_t(i)]);
    i = m_arcs[std::size_t(middle)].head;
    for (int p; (p = m_nodes[std::size_t(i)].parent) != kTerminal; i = m_arcs[std::size_t(p)].head)
        bottleneck = std::min(bottleneck, m_arcs[std::size_t(p)].cap);
    bottleneck = std::min(bottleneck, -m_residualTerminal[std::size_t(i)]);

    m_arcs[std::size_t(middle)].cap -= bottleneck;
    m_arcs[std::size_t(m_arcs[std::size_t(middle)].sister)].cap += bottleneck;
    // Source side: the flow runs from each parent down to its child.
    i = tail(middle);
    for (;;) {
        const int p = m_nodes[std::size_t(i)].parent;
        if (p == kTerminal) {
            float& t = m_residualTerminal[std::size_t(i)];
            t -= bottleneck;
            if (t == 0.0f)
                makeOrphan(i);
            break;
        }
        Arc& up = m_arcs[std::size_t(p)];
        Arc& down = m_arcs[std::size_t(up.sister)];
        up.cap += bottleneck;
        down.cap -= bottleneck;
        const int parent = up.head;
        if (down.cap == 0.0f)
            makeOrphan(i);
        i = parent;
    }
    // Sink side: the flow runs from each child up to its parent.
    i = m_arcs[std::size_t(middle)].head;
    for (;;) {
        const int p = m_nodes[std::size_t(i)].parent;
        if (p == kTerminal) {
            float& t = m_residualTerminal[std::size_t(i)];
            t += bottleneck;
            if (t == 0.0f)
                makeOrphan(i);
            break;
        }
        Arc& up = m_arcs[std::size_t(p)];
        up.cap -= bottleneck;
        m_arcs[std::size_t(up.sister)].cap += bottleneck;
        const int parent = up.head;
        if (up.cap == 0.0f)
            makeOrphan(i);
        i = parent;
    }
    flow += double(bottleneck);
}

void MaxFlowGraph::adoptOrphans()
{
    for (std::size_t k = 0; k < m_orphans.size(); ++k) {
        const int i = m_orphans[k];
        if (m_nodes[std::size_t(i)].parent == kOrphan)
            processOrphan(i);
    }
    m_orphans.clear();
}

// Finds the orphan a new parent in its tree whose path to the terminal is intact (the nearest
// one by the distances checked at this time), or frees it: its children become orphans and its
// neighbours that may reach it again become active.
void MaxFlowGraph::processOrphan(int i)
{
    Node& node = m_nodes[std::size_t(i)];
    const uint8_t sink = node.sink;
    const int first = m_firstArc[std::size_t(i)];
    const int last = m_firstArc[std::size_t(i) + 1];
    int best = -1;
    int bestDist = INT_MAX;
    for (int a = first; a < last; ++a) {
        const Arc& arc = m_arcs[std::size_t(a)];
        // Capacity from the neighbour towards i (source tree) or from i towards it (sink tree).
        const float cap = sink ? arc.cap : m_arcs[std::size_t(arc.sister)].cap;
        if (cap == 0.0f)
            continue;
        const int j = arc.head;
        const Node& nj = m_nodes[std::size_t(j)];
        if (nj.parent == kFree || nj.sink != sink)
            continue;
        int d = 0;
        int k = j;
        for (;;) {
            Node& nk = m_nodes[std::size_t(k)];
            if (nk.ts == m_time) {
                d += nk.dist;
                break;
            }
            const int p = nk.parent;
            ++d;
            if (p == kTerminal) {
                nk.ts = m_time;
                nk.dist = 1;
                break;
            }
            if (p == kOrphan) {
                d = INT_MAX;
                break;
            }
            k = m_arcs[std::size_t(p)].head;
        }
        if (d == INT_MAX)
            continue;
        if (d < bestDist) {
            best = a;
            bestDist = d;
        }
        // The nodes of the path learn their distances at this time.
        for (k = j; m_nodes[std::size_t(k)].ts != m_time; k = m_arcs[std::size_t(m_nodes[std::size_t(k)].parent)].head) {
            m_nodes[std::size_t(k)].ts = m_time;
            m_nodes[std::size_t(k)].dist = d--;
        }
    }
    if (best >= 0) {
        node.parent = best;
        node.ts = m_time;
        node.dist = bestDist + 1;
        return;
    }
    for (int a = first; a < last; ++a) {
        const Arc& arc = m_arcs[std::size_t(a)];
        const int j = arc.head;
        Node& nj = m_nodes[std::size_t(j)];
        if (nj.parent == kFree || nj.sink != sink)
            continue;
        const float cap = sink ? arc.cap : m_arcs[std::size_t(arc.sister)].cap;
        if (cap > 0.0f)
            setActive(j);
        if (nj.parent >= 0 && m_arcs[std::size_t(nj.parent)].head == i)
            makeOrphan(j);
    }
    node.parent = kFree;
}

double MaxFlowGraph::run()
{
    double flow = 0.0;
    int current = -1;
    for (;;) {
        int i = current;
        if (i < 0 || m_nodes[std::size_t(i)].parent == kFree) {
            i = nextActive();
            if (i < 0)
                break;
        }
        current = -1;
        Node& ni = m_nodes[std::size_t(i)];
        const int first = m_firstArc[std::size_t(i)];
        const int last = m_firstArc[std::size_t(i) + 1];
        int middle = -1;
        if (!ni.sink) {
            for (int a = first; a < last; ++a) {
                const Arc& arc = m_arcs[std::size_t(a)];
                if (arc.cap == 0.0f)
                    continue;
                const int j = arc.head;
                Node& nj = m_nodes[std::size_t(j)];
                if (nj.parent == kFree) {
                    nj.sink = 0;
                    nj.parent = arc.sister;
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                    setActive(j);
                } else if (nj.sink) {
                    middle = a;
                    break;
                } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
                    // A shorter path to the terminal.
                    nj.parent = arc.sister;
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                }
            }
        } else {
            for (int a = first; a < last; ++a) {
                const Arc& arc = m_arcs[std::size_t(a)];
                if (m_arcs[std::size_t(arc.sister)].cap == 0.0f)
                    continue;
                const int j = arc.head;
                Node& nj = m_nodes[std::size_t(j)];
                if (nj.parent == kFree) {
                    nj.sink = 1;
                    nj.parent = arc.sister;
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                    setActive(j);
                } else if (!nj.sink) {
                    middle = arc.sister;
                    break;
                } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
                    nj.parent = arc.sister;
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                }
            }
        }
        ++m_time;
        if (middle >= 0) {
            // i may open more paths: it is grown again once the orphans are settled.
            current = i;
            augment(middle, flow);
            // The orphans nearest the terminals first (the path was walked from its middle):
            // the subtrees they free are settled from the top down, and the orphans found
            // while adopting queue behind them.
            std::reverse(m_orphans.begin(), m_orphans.end());
            adoptOrphans();
        }
    }
    return flow;
}
