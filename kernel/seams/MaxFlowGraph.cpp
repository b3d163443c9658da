#include "seams/MaxFlowGraph.h"

#include "ZException.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <new>

// The small steps of the solver's loops are inlined into them: calls there cost more than the
// steps.
#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

// Tree marks kept in Node::parent besides arc indices.
constexpr int kTerminal = -1; // a root: its parent is the terminal of its tree
constexpr int kOrphan = -2;   // lost its parent arc, waiting for adoption
constexpr int kFree = -3;     // in neither tree
// The tree bit of Node::stamp and the times below it.
constexpr uint32_t kSinkBit = 0x80000000u;
constexpr uint32_t kTimeLimit = 0x7ffffff0u;

std::atomic<MaxFlowGraph::SolveObserver> g_observer{nullptr};

[[noreturn]] void outOfMemory()
{
    throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("MaxFlowGraph"));
}

// Sizes v to n elements; storage too small is replaced by a block of exactly n (its contents
// are rebuilt by the caller), so that the arrays hold what the largest graph solved needs.
template <class V>
void fitTo(V& v, std::size_t n)
{
    if (v.capacity() < n) {
        V().swap(v);
        v.reserve(n);
    }
    v.resize(n);
}

// The next capacity of an array that grows one element at a time: half again, so that at most
// a third of it lies unused.
std::size_t grownCapacity(std::size_t capacity)
{
    return std::max<std::size_t>(64, capacity + capacity / 2);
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
    reserve(nodeHint, edgeHint);
}

void MaxFlowGraph::reserve(int nodes, int edges)
{
    guarded([&] {
        if (nodes > 0) {
            m_terminal.reserve(std::size_t(nodes));
            m_residualTerminal.reserve(std::size_t(nodes));
        }
        if (edges > 0)
            m_edges.reserve(std::size_t(edges));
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

void MaxFlowGraph::invalidNode()
{
    throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
}

int MaxFlowGraph::addNodeGrowing()
{
    guarded([&] {
        if (m_terminal.size() == m_terminal.capacity())
            m_terminal.reserve(grownCapacity(m_terminal.capacity()));
        if (m_residualTerminal.size() == m_residualTerminal.capacity())
            m_residualTerminal.reserve(grownCapacity(m_residualTerminal.capacity()));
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

void MaxFlowGraph::addEdgeGrowing(int i, int j, float cap, float reverseCap)
{
    guarded([&] {
        m_edges.reserve(grownCapacity(m_edges.capacity()));
        m_edges.push_back({i, j, cap, reverseCap});
    });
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

namespace {
template <class V>
std::size_t bytesOf(const V& v)
{
    return v.capacity() * sizeof(typename V::value_type);
}
} // namespace

std::size_t MaxFlowGraph::storageBytes() const
{
    return bytesOf(m_terminal) + bytesOf(m_edges) + bytesOf(m_residualTerminal) + bytesOf(m_segment) +
           bytesOf(m_changed) + bytesOf(m_changedFlag) + bytesOf(m_firstArc) + bytesOf(m_arcOf) + bytesOf(m_arcs) +
           bytesOf(m_nodes) + bytesOf(m_queue) + bytesOf(m_queued) + bytesOf(m_orphans) + bytesOf(m_path) +
           bytesOf(m_walk);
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
        fitTo(m_segment, std::size_t(n));
        for (int i = 0; i < n; ++i) {
            const Node& node = m_nodes[std::size_t(i)];
            m_segment[std::size_t(i)] = node.parent == kFree ? 2 : uint8_t(node.stamp >> 31);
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
    // The pairs already solved keep their residual capacities.
    const std::size_t kept = keepResiduals ? std::min(m_builtEdges, edges) : 0;
    if (edges > std::size_t(INT_MAX / 2))
        outOfMemory();

    // Residual capacities of the pairs solved before, from to to and back. Pairs between the
    // same two nodes shared one arc pair, so each such group carries its residual once.
    std::vector<float> keptCaps(2 * kept);
    for (std::size_t e = 0; e < kept; ++e) {
        const Arc& arc = m_arcs[std::size_t(m_arcOf[e])];
        keptCaps[2 * e] = arc.cap;
        keptCaps[2 * e + 1] = arc.sisterCap;
    }

    // Pairs between the same two nodes become one arc pair with the summed capacities (the
    // seam graphs join most neighbours twice, once from each side): a path then saturates one
    // arc where it would saturate two, and scans read half the arcs. The pairs are grouped by
    // their lower node; within a group the first pair to each upper node stands for the rest.
    // The scratch lies in arrays that are filled afresh below: the pairs grouped by lower node
    // in the heads of the arcs (a graph has at least as many arcs as pairs unless three or more
    // pairs join the same two nodes), where the groups start in the arc bounds, the fill in
    // the ring of active nodes.
    FlatArray<int>& start = m_firstArc;
    FlatArray<int>& fill = m_queue;
    fitTo(start, std::size_t(n) + 1);
    std::fill(start.begin(), start.end(), 0);
    fitTo(fill, std::size_t(n));
    for (const Edge& e : m_edges)
        ++start[std::size_t(std::min(e.from, e.to)) + 1];
    for (int i = 0; i < n; ++i)
        start[std::size_t(i) + 1] += start[std::size_t(i)];
    fitTo(m_arcs, edges);
    Arc* byLow = m_arcs.data();
    std::copy(start.begin(), start.end() - 1, fill.begin());
    for (std::size_t e = 0; e < edges; ++e)
        byLow[fill[std::size_t(std::min(m_edges[e].from, m_edges[e].to))]++].head = int(e);
    // first[e]: the first pair between e's two nodes (e itself when it stands for its group).
    std::vector<int>& first = m_arcOf;
    fitTo(first, edges);
    FlatArray<int>& seen = fill; // per upper node: its standing pair in the current group
    std::fill(seen.begin(), seen.end(), -1);
    for (int u = 0; u < n; ++u) {
        const int begin = start[std::size_t(u)];
        const int end = start[std::size_t(u) + 1];
        for (int k = begin; k < end; ++k) {
            const int e = byLow[k].head;
            const int v = std::max(m_edges[std::size_t(e)].from, m_edges[std::size_t(e)].to);
            int& s = seen[std::size_t(v)];
            // The pairs of a group come in the order they were built.
            if (s < 0 || std::min(m_edges[std::size_t(s)].from, m_edges[std::size_t(s)].to) != u)
                s = e;
            first[std::size_t(e)] = s;
        }
    }

    // Degrees over the standing pairs, arcs in the order those pairs were built.
    std::fill(m_firstArc.begin(), m_firstArc.end(), 0);
    for (std::size_t e = 0; e < edges; ++e) {
        if (first[e] != int(e))
            continue;
        ++m_firstArc[std::size_t(m_edges[e].from) + 1];
        ++m_firstArc[std::size_t(m_edges[e].to) + 1];
    }
    // Where it costs few arcs, every node's arcs start a cache line (four arcs to a line), so
    // that a scan of four arcs reads one line rather than two: the nodes of fewer arcs, mostly
    // those at the borders, fill their line with arcs of no capacity.
    constexpr std::size_t kArcsPerLine = 64 / sizeof(Arc);
    std::size_t realArcs = 0;
    std::size_t paddedArcs = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t d = std::size_t(m_firstArc[std::size_t(i) + 1]);
        realArcs += d;
        paddedArcs += (d + kArcsPerLine - 1) / kArcsPerLine * kArcsPerLine;
    }
    const bool padded = 8 * paddedArcs <= 9 * realArcs && paddedArcs <= std::size_t(INT_MAX);
    for (int i = 0; i < n; ++i) {
        int& next = m_firstArc[std::size_t(i) + 1];
        if (padded)
            next = int((std::size_t(next) + kArcsPerLine - 1) / kArcsPerLine * kArcsPerLine);
        next += m_firstArc[std::size_t(i)];
    }
    const std::size_t arcCount = std::size_t(m_firstArc[std::size_t(n)]);
    std::copy(m_firstArc.begin(), m_firstArc.end() - 1, fill.begin());
    fitTo(m_arcs, arcCount);
    // Whether the group of a standing pair took the residual of the last solve already.
    std::vector<uint8_t> tookKept(kept, 0);
    for (std::size_t e = 0; e < edges; ++e) {
        const Edge& edge = m_edges[e];
        const int f = first[e];
        float cap = edge.cap;
        float reverseCap = edge.reverseCap;
        if (e < kept) {
            if (tookKept[std::size_t(f)]) {
                cap = reverseCap = 0.0f;
            } else {
                tookKept[std::size_t(f)] = 1;
                cap = keptCaps[2 * e];
                reverseCap = keptCaps[2 * e + 1];
            }
        }
        if (f == int(e)) {
            const int forward = fill[std::size_t(edge.from)]++;
            const int back = fill[std::size_t(edge.to)]++;
            m_arcs[std::size_t(forward)] = {edge.to, back, cap, reverseCap};
            m_arcs[std::size_t(back)] = {edge.from, forward, reverseCap, cap};
            first[e] = forward;
            continue;
        }
        // Added to the arc pair of its group, in that pair's direction.
        Arc& forward = m_arcs[std::size_t(first[std::size_t(f)])];
        Arc& back = m_arcs[std::size_t(forward.sister)];
        if (m_edges[std::size_t(f)].from != edge.from)
            std::swap(cap, reverseCap);
        forward.cap += cap;
        forward.sisterCap += reverseCap;
        back.cap += reverseCap;
        back.sisterCap += cap;
        first[e] = first[std::size_t(f)];
        // m_arcOf[e] is the arc from the standing pair's from node: the residuals above read
        // it in that direction.
        if (m_edges[std::size_t(f)].from != edge.from)
            first[e] = forward.sister;
    }
    // The fill of the lines: no capacity either way, leading back to the node itself.
    for (int i = 0; i < n; ++i)
        for (int a = fill[std::size_t(i)]; a < m_firstArc[std::size_t(i) + 1]; ++a)
            m_arcs[std::size_t(a)] = {i, a, 0.0f, 0.0f};
    fitTo(m_nodes, std::size_t(n));
    fitTo(m_queued, std::size_t(n));
    // The scratch of the walks grows with the longest path met (a path holds every node at
    // most once).
    if (m_path.empty())
        m_path.resize(std::min<std::size_t>(std::size_t(n), 1024));
    if (m_walk.empty())
        m_walk.resize(std::min<std::size_t>(std::size_t(n), 1024));
    m_builtNodes = n;
    m_builtEdges = edges;
}

// ----------------------------------------------------------------------------------------------
// Search trees

// The active nodes wait in a ring of node indices, each at most once: pushed and popped in
// sequence, so that the nodes to come are known a few places ahead.
ALWAYS_INLINE void MaxFlowGraph::setActive(int i)
{
    uint8_t& queued = m_queued[std::size_t(i)];
    if (queued)
        return;
    queued = 1;
    m_queue[std::size_t(m_queueTail)] = i;
    if (++m_queueTail == int(m_queue.size()))
        m_queueTail = 0;
    ++m_queueCount;
}

ALWAYS_INLINE int MaxFlowGraph::nextActive()
{
    while (m_queueCount > 0) {
        const int i = m_queue[std::size_t(m_queueHead)];
        if (++m_queueHead == int(m_queue.size()))
            m_queueHead = 0;
        --m_queueCount;
        m_queued[std::size_t(i)] = 0;
        if (m_nodes[std::size_t(i)].parent != kFree)
            return i;
    }
    return -1;
}

// The active node that comes ahead places after the next one, or -1.
ALWAYS_INLINE int MaxFlowGraph::activeAhead(int ahead) const
{
    if (ahead >= m_queueCount)
        return -1;
    int k = m_queueHead + ahead;
    if (k >= int(m_queue.size()))
        k -= int(m_queue.size());
    return m_queue[std::size_t(k)];
}

ALWAYS_INLINE void MaxFlowGraph::prefetchNeighbours(int i) const
{
    const Arc* arcs = m_arcs.data();
    const Node* nodes = m_nodes.data();
    const int last = m_firstArc[std::size_t(i) + 1];
    for (int a = m_firstArc[std::size_t(i)]; a < last; ++a)
        __builtin_prefetch(&nodes[arcs[a].head]);
}

ALWAYS_INLINE void MaxFlowGraph::makeOrphan(int i)
{
    m_nodes[std::size_t(i)].parent = kOrphan;
    m_orphans.push_back(i);
}

// The times of the distance checks start again from 0: every distance becomes unchecked, which
// only weakens the shortest-path preference for a while.
void MaxFlowGraph::restartClock()
{
    for (Node& node : m_nodes)
        node.stamp &= kSinkBit;
    m_time = 1;
}

void MaxFlowGraph::initTrees()
{
    m_queueHead = m_queueTail = m_queueCount = 0;
    m_orphans.clear();
    m_time = 0;
    const int n = nodeCount();
    for (int i = 0; i < n; ++i) {
        Node& node = m_nodes[std::size_t(i)];
        const float t = m_residualTerminal[std::size_t(i)];
        m_queued[std::size_t(i)] = 0;
        node.dist = 1;
        node.parentNode = -1;
        if (t != 0.0f) {
            node.parent = kTerminal;
            node.stamp = t < 0.0f ? kSinkBit : 0u;
            setActive(i);
        } else {
            node.parent = kFree;
            node.stamp = 0;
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
    m_queueHead = m_queueTail = m_queueCount = 0;
    m_orphans.clear();
    if (++m_time >= kTimeLimit)
        restartClock();
    for (int i : m_changed) {
        Node& node = m_nodes[std::size_t(i)];
        const float t = m_residualTerminal[std::size_t(i)];
        if (t == 0.0f) {
            if (node.parent == kTerminal)
                makeOrphan(i);
            continue;
        }
        const uint32_t tree = t < 0.0f ? kSinkBit : 0u;
        const uint32_t oldTree = node.stamp & kSinkBit;
        if (node.parent == kFree || oldTree != tree) {
            // Children in the old tree lose their parent; the neighbours of both trees that
            // were passive next to i may now reach the other tree through it.
            const bool wasInTree = node.parent != kFree;
            for (int k = m_firstArc[std::size_t(i)]; k < m_firstArc[std::size_t(i) + 1]; ++k) {
                const int j = m_arcs[std::size_t(k)].head;
                Node& nj = m_nodes[std::size_t(j)];
                if (nj.parent == kFree)
                    continue;
                setActive(j);
                if (wasInTree && nj.parent >= 0 && (nj.stamp & kSinkBit) == oldTree && nj.parentNode == i)
                    makeOrphan(j);
            }
        }
        node.parent = kTerminal;
        node.stamp = m_time | tree;
        node.dist = 1;
        setActive(i);
    }
    adoptOrphans();
}

// Pushes the bottleneck along the path through arc middle from s (source tree) to t (sink
// tree). Every tree arc carries the flow the same way along the path, parent to child on the
// source side and child to parent on the sink side, so both halves are walked alike: side by
// side, so that their loads overlap. The walk that finds the bottleneck notes the path (the
// source half from the front of the scratch, the sink half from its back), so that the update
// reads it without chasing the parents again.
//
// grown is s or t, the node whose growth found the path. Its half is kept: the node that grows
// again right after finds its next path through the same half (nearly always), and when no arc
// of that half and not its terminal ran out, the adoption left the half as it was (only
// orphans and their subtrees change parents); the half is then taken from the notes, its
// bottleneck lowered by the flow pushed.
void MaxFlowGraph::augment(int middle, int s, int t, int grown, double& flow)
{
    constexpr float kNone = std::numeric_limits<float>::infinity();
    Arc* arcs = m_arcs.data();
    const Node* nodes = m_nodes.data();
    float* trcap = m_residualTerminal.data();
    PathStep* path = m_path.data();
    std::size_t end = m_path.size();
    const bool fromSource = grown == s;
    const bool kept = m_kept.node == grown && m_kept.source == fromSource;
    std::size_t up = 0;     // source steps: path[0 .. up)
    std::size_t down = end; // sink steps: path[down .. end), the first one last
    float sourceMin = kNone;
    float sinkMin = kNone;
    int i = s;
    int j = t;
    int pi = nodes[i].parent;
    int pj = nodes[j].parent;
    if (kept) {
        if (fromSource) {
            up = m_kept.steps;
            i = m_kept.root;
            sourceMin = m_kept.min;
            pi = kTerminal;
        } else {
            down = end - m_kept.steps;
            j = m_kept.root;
            sinkMin = m_kept.min;
            pj = kTerminal;
        }
    }
    // The sisters of the path's arcs are fetched on the way: the update changes them too.
    while (pi != kTerminal && pj != kTerminal) {
        if (down - up < 2) {
            growPath(up, down, end);
            path = m_path.data();
        }
        path[up++] = {i, pi};
        path[--down] = {j, pj};
        __builtin_prefetch(&arcs[arcs[pi].sister]);
        __builtin_prefetch(&arcs[arcs[pj].sister]);
        sourceMin = std::min(sourceMin, arcs[pi].cap);
        sinkMin = std::min(sinkMin, arcs[pj].cap);
        i = nodes[i].parentNode;
        j = nodes[j].parentNode;
        pi = nodes[i].parent;
        pj = nodes[j].parent;
    }
    for (; pi != kTerminal; pi = nodes[i].parent) {
        if (up == down) {
            growPath(up, down, end);
            path = m_path.data();
        }
        path[up++] = {i, pi};
        __builtin_prefetch(&arcs[arcs[pi].sister]);
        sourceMin = std::min(sourceMin, arcs[pi].cap);
        i = nodes[i].parentNode;
    }
    for (; pj != kTerminal; pj = nodes[j].parent) {
        if (up == down) {
            growPath(up, down, end);
            path = m_path.data();
        }
        path[--down] = {j, pj};
        __builtin_prefetch(&arcs[arcs[pj].sister]);
        sinkMin = std::min(sinkMin, arcs[pj].cap);
        j = nodes[j].parentNode;
    }
    const float bottleneck =
        std::min(std::min(arcs[middle].cap, std::min(sourceMin, sinkMin)), std::min(trcap[i], -trcap[j]));

    // Both copies of each capacity change alike.
    auto pushAlong = [&](int a) {
        Arc& arc = arcs[a];
        Arc& sister = arcs[arc.sister];
        arc.cap -= bottleneck;
        arc.sisterCap += bottleneck;
        sister.cap += bottleneck;
        sister.sisterCap -= bottleneck;
        return arc.cap;
    };
    pushAlong(middle);
    // Orphans in the order of the walk, each half from the middle outwards, as the adoption
    // expects.
    const std::size_t orphansBefore = m_orphans.size();
    auto push = [&](const PathStep& step) {
        if (pushAlong(step.arc) == 0.0f)
            makeOrphan(step.node);
    };
    for (std::size_t k = 0; k < up; ++k)
        push(path[k]);
    trcap[i] -= bottleneck;
    if (trcap[i] == 0.0f)
        makeOrphan(i);
    const bool sourceIntact = m_orphans.size() == orphansBefore;
    const std::size_t sourceOrphans = m_orphans.size();
    for (std::size_t k = end; k > down; --k)
        push(path[k - 1]);
    trcap[j] += bottleneck;
    if (trcap[j] == 0.0f)
        makeOrphan(j);
    const bool sinkIntact = m_orphans.size() == sourceOrphans;
    flow += double(bottleneck);

    // Rounding is monotonic, so the least of the lowered capacities is the lowered least.
    m_kept.node = -1;
    if (fromSource ? sourceIntact : sinkIntact) {
        m_kept.node = grown;
        m_kept.source = fromSource;
        m_kept.steps = fromSource ? up : end - down;
        m_kept.root = fromSource ? i : j;
        m_kept.min = (fromSource ? sourceMin : sinkMin) - bottleneck;
    }
}

// Doubles the path scratch: the source steps stay in front, the sink steps move to the new end.
void MaxFlowGraph::growPath(std::size_t& up, std::size_t& down, std::size_t& end)
{
    const std::size_t size = std::max<std::size_t>(64, 2 * end);
    FlatArray<PathStep> grown(size);
    std::copy(m_path.begin(), m_path.begin() + std::ptrdiff_t(up), grown.begin());
    std::copy(m_path.begin() + std::ptrdiff_t(down), m_path.end(), grown.end() - std::ptrdiff_t(end - down));
    down += size - end;
    end = size;
    m_path.swap(grown);
}

void MaxFlowGraph::growWalk()
{
    m_walk.resize(std::max<std::size_t>(64, 2 * m_walk.size()));
}

void MaxFlowGraph::adoptOrphans()
{
    // The orphans a few places ahead have their arcs fetched while this one is settled: a
    // cascade of orphans spreads over the graph faster than the caches follow.
    // The orphans nearer ahead have the records of their neighbours fetched, from the arcs
    // fetched before.
    constexpr std::size_t kBoundsAhead = 6;
    constexpr std::size_t kAhead = 4;
    constexpr std::size_t kNeighboursAhead = 2;
    const int* firstArc = m_firstArc.data();
    const Arc* arcs = m_arcs.data();
    for (std::size_t k = 0; k < m_orphans.size(); ++k) {
        if (k + kBoundsAhead < m_orphans.size())
            __builtin_prefetch(&firstArc[m_orphans[k + kBoundsAhead]]);
        if (k + kAhead < m_orphans.size())
            __builtin_prefetch(&arcs[firstArc[m_orphans[k + kAhead]]]);
        if (k + kNeighboursAhead < m_orphans.size())
            prefetchNeighbours(m_orphans[k + kNeighboursAhead]);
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
    Arc* arcs = m_arcs.data();
    Node* nodes = m_nodes.data();
    int* walk = m_walk.data();
    std::size_t walkSize = m_walk.size();
    Node& node = nodes[i];
    const uint32_t tree = node.stamp & kSinkBit;
    const bool sink = tree != 0;
    // The stamp of a node of this tree checked now.
    const uint32_t now = m_time | tree;
    const int first = m_firstArc[std::size_t(i)];
    const int last = m_firstArc[std::size_t(i) + 1];
    int best = -1;
    int bestNode = -1;
    int bestDist = INT_MAX;
    for (int a = first; a < last; ++a) {
        const Arc& arc = arcs[a];
        // The arc that would carry the flow: neighbour to i (source tree) or i to it (sink tree).
        if ((sink ? arc.cap : arc.sisterCap) == 0.0f)
            continue;
        const int along = sink ? a : arc.sister;
        const int j = arc.head;
        const Node& nj = nodes[j];
        if (nj.parent == kFree || (nj.stamp & kSinkBit) != tree)
            continue;
        int d = 0;
        int k = j;
        int walked = 0;
        for (;;) {
            Node& nk = nodes[k];
            if (nk.stamp == now) {
                d += nk.dist;
                break;
            }
            const int pk = nk.parent;
            ++d;
            if (pk == kTerminal) {
                nk.stamp = now;
                nk.dist = 1;
                break;
            }
            if (pk == kOrphan) {
                d = INT_MAX;
                break;
            }
            if (std::size_t(walked) == walkSize) {
                growWalk();
                walk = m_walk.data();
                walkSize = m_walk.size();
            }
            walk[walked++] = k;
            k = nk.parentNode;
        }
        if (d == INT_MAX)
            continue;
        if (d < bestDist) {
            best = along;
            bestNode = j;
            bestDist = d;
        }
        // The nodes of the path learn their distances at this time, from the notes of the
        // walk rather than by chasing the parents again.
        for (int w = 0; w < walked; ++w) {
            Node& nw = nodes[walk[w]];
            nw.stamp = now;
            nw.dist = d - w;
        }
        // A neighbour next to the terminal cannot be bettered.
        if (bestDist == 1)
            break;
    }
    if (best >= 0) {
        node.parent = best;
        node.parentNode = bestNode;
        node.stamp = now;
        node.dist = bestDist + 1;
        return;
    }
    for (int a = first; a < last; ++a) {
        const Arc& arc = arcs[a];
        const int j = arc.head;
        Node& nj = nodes[j];
        if (nj.parent == kFree || (nj.stamp & kSinkBit) != tree)
            continue;
        if ((sink ? arc.cap : arc.sisterCap) > 0.0f)
            setActive(j);
        if (nj.parent >= 0 && nj.parentNode == i)
            makeOrphan(j);
    }
    node.parent = kFree;
}

double MaxFlowGraph::run()
{
    const Arc* arcs = m_arcs.data();
    Node* nodes = m_nodes.data();
    const int* firstArc = m_firstArc.data();
    double flow = 0.0;
    constexpr int kBoundsAhead = 5;
    constexpr int kGrowAhead = 3;
    constexpr int kNeighboursAhead = 1;
    int current = -1;
    for (;;) {
        int i = current;
        if (i < 0 || nodes[i].parent == kFree) {
            // The half of the path kept by the last augmentation serves its grown node only,
            // and only right after.
            m_kept.node = -1;
            i = nextActive();
            if (i < 0)
                break;
        }
        current = -1;
        // The arcs and record of an active node a few places ahead are fetched while this one
        // grows.
        // Three stages, each from what the stage before fetched: the node's record and arc
        // bounds far ahead, its arcs nearer, the records of its neighbours next in line.
        const int far = activeAhead(kBoundsAhead);
        if (far >= 0) {
            __builtin_prefetch(&firstArc[far]);
            __builtin_prefetch(&nodes[far]);
        }
        const int ahead = activeAhead(kGrowAhead);
        if (ahead >= 0)
            __builtin_prefetch(&arcs[firstArc[ahead]]);
        // The node next in line has the records of its neighbours fetched, from its arcs
        // fetched before.
        const int next = activeAhead(kNeighboursAhead);
        if (next >= 0)
            prefetchNeighbours(next);
        Node& ni = nodes[i];
        const int first = firstArc[i];
        const int last = firstArc[i + 1];
        const uint32_t tree = ni.stamp & kSinkBit;
        int middle = -1;
        int other = -1;
        // A neighbour joins i's tree with i's stamp (tree and time) one step further away.
        for (int a = first; a < last; ++a) {
            const Arc& arc = arcs[a];
            // The arc that would carry the flow between i and the neighbour.
            if ((tree ? arc.sisterCap : arc.cap) == 0.0f)
                continue;
            const int along = tree ? arc.sister : a;
            const int j = arc.head;
            Node& nj = nodes[j];
            if (nj.parent == kFree) {
                nj.parent = along;
                nj.parentNode = i;
                nj.stamp = ni.stamp;
                nj.dist = ni.dist + 1;
                setActive(j);
            } else if ((nj.stamp & kSinkBit) != tree) {
                middle = along;
                other = j;
                break;
            } else if (nj.stamp <= ni.stamp && nj.dist > ni.dist) {
                // A shorter path to the terminal.
                nj.parent = along;
                nj.parentNode = i;
                nj.stamp = ni.stamp;
                nj.dist = ni.dist + 1;
            }
        }
        if (++m_time >= kTimeLimit)
            restartClock();
        if (middle >= 0) {
            // i may open more paths: it is grown again once the orphans are settled.
            current = i;
            if (tree)
                augment(middle, other, i, i, flow);
            else
                augment(middle, i, other, i, flow);
            // The orphans nearest the terminals first (the path was walked from its middle):
            // the subtrees they free are settled from the top down, and the orphans found
            // while adopting queue behind them.
            std::reverse(m_orphans.begin(), m_orphans.end());
            adoptOrphans();
        }
    }
    return flow;
}
